// Opens a document from arbitrary bytes (TIFF or PDF, decided by the content) through the
// caller I/O callbacks and reads every page, row by row. Built twice: PDF pages rendered at
// 20 dpi (fast, reaches deep into the structure) and at the library's default resolution,
// the one the zelkit tool renders at (ZELFUZZ_DEFAULT_RESOLUTION).
//   zeltiffn_open_fuzzer -dict=.../corpus/fuzz-seeds/dictionaries/tiff.dict corpus-dir
#include <algorithm>
#include <cstring>
#include <vector>

#include "tests/support/list_tags.h"
#include "zeltiffn/zeltiffn.h"

namespace {

using Zelkit::Testing::SetListTag;

const uint8_t* g_data = nullptr;
size_t g_size = 0;
int64_t g_position = 0;

int32_t Create(const char16_t*, uint32_t, int32_t, int32_t, int32_t) {
  return ZEL_ERR_CREAT;
}
int32_t Open(const char16_t*, uint32_t, int32_t, int32_t, int32_t) {
  g_position = 0;
  return 1;
}
int32_t Close(int32_t) {
  return 0;
}
int32_t Write(int32_t, const void*, int32_t) {
  return ZEL_ERR_WRITE;
}
int32_t Read(int32_t, void* buffer, int32_t count) {
  const int64_t n =
      std::max<int64_t>(0, std::min<int64_t>(count, static_cast<int64_t>(g_size) - g_position));
  if (n > 0) std::memcpy(buffer, g_data + g_position, n);
  g_position += n;
  return static_cast<int32_t>(n);
}
int32_t Seek(int32_t, int32_t offset, int32_t origin) {
  const int64_t base = origin == 0 ? 0 : origin == 1 ? g_position : static_cast<int64_t>(g_size);
  if (base + offset < 0) return ZEL_ERR_SEEK;
  g_position = base + offset;
  return static_cast<int32_t>(g_position);
}
int32_t Unlink(const char16_t*, int16_t) {
  return ZEL_ERR_UNLINK;
}

const ZelIOStruct kRecord = {ZEL_IO_VERSION, Create,  Unlink,  Open,    Close,   Write,  Read,
                             Seek,           nullptr, nullptr, nullptr, nullptr, nullptr};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const ZELIFENV env = [] {
    ZELIFENV e = 0;
    ZelIFEnvNew(&e);
    ZelIFEnvAdd(e, "*");
#ifndef ZELFUZZ_DEFAULT_RESOLUTION
    // Keep rendered PDF pages small.
    const int32_t resolution = 20;
    const int32_t tag = ZeltListFind(ZelIFEnvGetTags(e, 0), ZEL_IF_TAG_PDF_RESOLUTION);
    ZeltTagSetData(tag, 0, ZELT_LONG, 1, &resolution);
#endif
    return e;
  }();
  g_data = data;
  g_size = size;
  ZELIFDOC doc = 0;
  if (ZelIFNew(&doc, env) != 0) return 0;
  ZelIFSetIOFnsW(doc, reinterpret_cast<intptr_t>(&kRecord));
  const int32_t tags = ZelIFDocTags(doc);
  const int32_t attributes = ZEL_IF_OPEN_READ;
  SetListTag(tags, ZEL_IF_TAG_FILENAME, ZELT_ASCII, "input", 0);
  SetListTag(tags, ZEL_IF_TAG_OPENATTR, ZELT_LONG, &attributes, 1);
  if (ZelIFDocOpen(doc) == 0) {
    const int32_t pages = std::min(ZelIFDocPageCount(doc), 8);
    for (int32_t i = 0; i < pages; ++i) {
      int32_t page = 0;
      if (ZelIFPageOpen(doc, &page, i, ZEL_IF_PAGE_READ) != 0) continue;
      ZelIFPageInfo info{};
      if (ZelIFPageGetInfo(page, &info) == 0 && info.bytesPerRow > 0) {
        // Enough rows to reach every strip of a small page, not so many that a huge one hangs.
        std::vector<uint8_t> row(info.bytesPerRow);
        const int64_t budget = std::max<int64_t>(1, (int64_t{64} << 20) / info.bytesPerRow);
        for (int32_t y = 0; y < info.height && y < budget; ++y)
          if (ZelIFPageReadRows(page, y, 1, row.data(), info.bytesPerRow) < 0) break;
      }
      const int32_t list = ZelIFPageTags(page);
      for (int32_t k = 0, n = ZeltListSize(list); k < n; ++k) {
        const int32_t tag = ZeltListIndex(list, k);
        int32_t count = 0;
        ZeltTagGetCount(tag, &count);
        std::vector<uint8_t> buffer(static_cast<size_t>(std::min(count, 1 << 16)) * 8 + 1);
        int32_t type = 0;
        ZeltTagGetType(tag, &type);
        ZelIFPageGetData(page, tag, 0, type == ZELT_ASCII ? ZELT_ASCII : type,
                         std::min(count, 1 << 16), buffer.data());
      }
      ZelIFPageClose(page);
    }
  }
  ZelIFFree(doc);
  return 0;
}
