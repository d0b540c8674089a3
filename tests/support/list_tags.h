// Tags of the image-file library's lists, set as its callers set them: the tag found in the
// list, or a new one inserted first. Header-only: fuzz targets use it too.
#pragma once

#include <cstdint>

#include "zeltiffn/zeltiffn.h"

namespace Zelkit::Testing {

inline void SetListTag(int32_t list, int32_t id, int32_t type, const void* data, int32_t count) {
  int32_t tag = ZeltListFind(list, id);
  if (tag <= 0) {
    tag = ZeltTagNew(id, type, ZELT_FLAG_WRITE);
    ZeltListInsert(list, tag);
  }
  ZeltTagSetData(tag, 0, type, count, data);
}

}  // namespace Zelkit::Testing
