// The automatic pipe: a proposal of drivers that turns what a source driver produces, as it
// is set now, into the requested tag values.
//
// The pipe string names the drivers in pipe order, separated by ';', the source first; a
// driver that needs settings carries them in parentheses as tag=value pairs:
//
//   vscan;scale(4200=150,4201=150);threshold
//
// Requests understood: bits per sample (258) 1 from 8-bit grey or colour output inserts
// "threshold"; a resolution (282, 283) other than the source's inserts "scale" with the
// target resolution (tags 4200, 4201). A request the source already meets needs nothing; any
// other request answers ZEL_ERR_NOT_AVAILABLE, and a filter that is not installed
// ZEL_ERR_FILTERNOTAVAIL.
#include <atomic>
#include <map>
#include <optional>
#include <string>

#include "zeldfltn/src/registry.h"
#include "zeldfltn/src/toolkit.h"

namespace Zelkit::Toolkit {
namespace {

// The scale driver's target resolutions.
enum PipeTag : int32_t {
  kScaleTargetX = 4200,
  kScaleTargetY = 4201,
};
constexpr int32_t kMaxResolution = 9600;

std::atomic<int> gOpenCount{0};

std::optional<int32_t> SourceValue(ZelDrvHandle* source, int32_t tag) {
  int32_t type = 0, value = 0;
  if (ZelTagGetType(source, tag, &type) < 0) return std::nullopt;
  if (type == ZELTAG_RATIONAL) {
    RAT r{};
    if (ZelTagGetRational(source, tag, 0, &r) < 0 || r.denominator == 0) return std::nullopt;
    return r.numerator / r.denominator;
  }
  if (type != ZELTAG_BYTE && type != ZELTAG_SHORT && type != ZELTAG_LONG) return std::nullopt;
  if (ZelTagGetLong(source, tag, 0, &value) < 0) return std::nullopt;
  return value;
}

ZELRESULT Propose(ZelDrvHandle* source, const TAGLIST* tags, std::string* pipe) {
  Node* node = Resolve(source);
  if (node == nullptr) return ZEL_ERR_HANDLE;
  const std::string name = node->instance->name;
  // A driver loaded from an entry function has no name a pipe could load it by.
  if (name.empty()) return ZEL_ERR_PARAM;
  if (tags->count < 0 || tags->count > 14) return ZEL_ERR_TOOMANYTAGS;

  std::map<int32_t, int32_t> wanted;
  for (int32_t i = 0; i < tags->count; ++i) wanted[tags->entries[i].tag] = tags->entries[i].value;

  const int32_t bits = SourceValue(source, ZEL_TAG_BITSPERSAMPLE).value_or(8);
  const int32_t samples = bits == 1 ? 1 : SourceValue(source, ZEL_TAG_SAMPLESPERPIXEL).value_or(1);
  const std::optional<int32_t> xDpi = SourceValue(source, ZEL_TAG_XRESOLUTION);
  const std::optional<int32_t> yDpi = SourceValue(source, ZEL_TAG_YRESOLUTION);

  bool threshold = false;
  std::optional<int32_t> targetX, targetY;
  for (const auto& [tag, value] : wanted) {
    switch (tag) {
      case ZEL_TAG_BITSPERSAMPLE:
        if (value == bits) break;
        if (value == 1 && bits == 8) {
          threshold = true;
          break;
        }
        return ZEL_ERR_NOT_AVAILABLE;
      case ZEL_TAG_SAMPLESPERPIXEL:
        if (value == samples) break;
        // One sample per pixel from colour only comes with thresholding.
        if (value == 1 && wanted.count(ZEL_TAG_BITSPERSAMPLE) != 0 &&
            wanted.at(ZEL_TAG_BITSPERSAMPLE) == 1)
          break;
        return ZEL_ERR_NOT_AVAILABLE;
      case ZEL_TAG_XRESOLUTION:
      case ZEL_TAG_YRESOLUTION: {
        std::optional<int32_t> current = tag == ZEL_TAG_XRESOLUTION ? xDpi : yDpi;
        if (current && *current == value) break;
        if (!current || value <= 0 || value > kMaxResolution) return ZEL_ERR_NOT_AVAILABLE;
        (tag == ZEL_TAG_XRESOLUTION ? targetX : targetY) = value;
        break;
      }
      default: {
        std::optional<int32_t> current = SourceValue(source, tag);
        if (current && *current == value) break;
        return ZEL_ERR_NOT_AVAILABLE;
      }
    }
  }

  *pipe = name;
  if (targetX || targetY) {
    if (!FindDriverFile("scale")) return ZEL_ERR_FILTERNOTAVAIL;
    *pipe += ";scale(" + std::to_string(kScaleTargetX) + "=" +
             std::to_string(targetX.value_or(xDpi.value_or(0))) + "," +
             std::to_string(kScaleTargetY) + "=" +
             std::to_string(targetY.value_or(yDpi.value_or(0))) + ")";
  }
  if (threshold) {
    if (!FindDriverFile("threshold")) return ZEL_ERR_FILTERNOTAVAIL;
    *pipe += ";threshold";
  }
  return ZEL_SUCCESS;
}

}  // namespace
}  // namespace Zelkit::Toolkit

using namespace Zelkit::Toolkit;

extern "C" {

// Opens the service; every open is matched by one ZelAutoPipeDone.
ZELRESULT ZELAPI ZelAutoPipeInit(void) {
  gOpenCount.fetch_add(1);
  return ZEL_SUCCESS;
}

ZELRESULT ZELAPI ZelAutoPipeOzix(ZelDrvHandle* source, const TAGLIST* tags, char* buffer) {
  if (buffer == nullptr || tags == nullptr) return ZEL_ERR_PARAM;
  buffer[0] = '\0';
  if (gOpenCount.load() <= 0) return ZEL_ERR_NOTOPEN;
  return Zelkit::CAbi::Guard([&]() -> ZELRESULT {
    std::string pipe;
    ZELRESULT r = Propose(source, tags, &pipe);
    if (r < 0) return r;
    return CopyText(pipe, buffer, ZEL_AUTOPIPE_TEXT_SIZE);
  });
}

ZELRESULT ZELAPI ZelAutoPipeDone(void) {
  int open = gOpenCount.load();
  while (open > 0 && !gOpenCount.compare_exchange_weak(open, open - 1)) {
  }
  return open > 0 ? ZEL_SUCCESS : ZEL_ERR_NOTOPEN;
}

}  // extern "C"
