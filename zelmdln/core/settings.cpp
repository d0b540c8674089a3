/*
 * Maps tag and value pairs onto the fields of numbered parameter sets, all behind one mutex. Set
 * checks the range of some tags and stores the rest as given; Get reverses the mapping, with some
 * loss where several fields or colours share a tag. Snapshot copies a whole set under the same
 * lock, so a rendering sees a set before or after a change, never in the middle of one.
 */
#include "zelmdln/core/settings.h"

#include "zelmdln/zelmdln.h"

namespace Zelkit::Mdln {
namespace {

bool IsByte(int32_t v) {
  return v >= 0 && v <= 255;
}

// Both halves must be nonzero: 0x00020001 is 1/2, while 0x00000001 has a zero denominator and is
// refused. The unsigned cast keeps the shift from spreading the sign bit when the denominator is
// 0x8000 or more.
bool IsScale(int32_t packed) {
  const auto bits = static_cast<uint32_t>(packed);
  return (bits & 0xFFFFu) != 0 && (bits >> 16) != 0;
}

}  // namespace

// A refused call changes nothing. The index is checked before the tag, so a bad index gives
// ZEL_ERR_PARAM even with an unknown tag.
ZELRESULT Settings::Set(int32_t tag, int32_t index, int32_t value) {
  std::lock_guard lock(mutex_);
  if (index < 0 || static_cast<size_t>(index) >= sets_.size()) return ZEL_ERR_PARAM;
  RenderSettings& s = sets_[static_cast<size_t>(index)];
  switch (tag) {
    case TAG_ORIENTATION:
      if (value < 1 || value > 8) return ZEL_ERR_PARAM;
      s.orientation = value;
      return ZEL_SUCCESS;
    case TAG_OFFSET_X:
      s.offsetX = value;
      return ZEL_SUCCESS;
    case TAG_OFFSET_Y:
      s.offsetY = value;
      return ZEL_SUCCESS;
    // Stored without a range check, like the offsets, so code reading the set must cope with any
    // 32-bit value.
    case TAG_DITHER:
      s.dither = value;
      return ZEL_SUCCESS;
    case TAG_INVERT:
      s.invert = value;
      return ZEL_SUCCESS;
    case TAG_CONTRAST:
    case TAG_BRIGHTNESS: {
      if (!IsByte(value)) return ZEL_ERR_PARAM;
      // Writes all three channels and so overwrites earlier per-channel values; set the overall
      // value first, then the single channels.
      int32_t* channels = tag == TAG_CONTRAST ? s.contrast : s.brightness;
      channels[0] = channels[1] = channels[2] = value;
      return ZEL_SUCCESS;
    }
    case TAG_REDCONTRAST:
    case TAG_GREENCONTRAST:
    case TAG_BLUECONTRAST:
      if (!IsByte(value)) return ZEL_ERR_PARAM;
      // The subtraction needs the red, green and blue tags to be consecutive in that order, giving
      // indexes 0, 1 and 2.
      s.contrast[tag - TAG_REDCONTRAST] = value;
      return ZEL_SUCCESS;
    case TAG_REDBRIGHTNESS:
    case TAG_GREENBRIGHTNESS:
    case TAG_BLUEBRIGHTNESS:
      if (!IsByte(value)) return ZEL_ERR_PARAM;
      s.brightness[tag - TAG_REDBRIGHTNESS] = value;
      return ZEL_SUCCESS;
    case TAG_SCALE_X:
    case TAG_SCALE_Y:
      if (!IsScale(value)) return ZEL_ERR_PARAM;
      (tag == TAG_SCALE_X ? s.scaleX : s.scaleY) = static_cast<uint32_t>(value);
      return ZEL_SUCCESS;
    case TAG_OVERSCAN:
      if (value != TAG_OVERSCAN_BLACK && value != TAG_OVERSCAN_WHITE) return ZEL_ERR_PARAM;
      // Shares its field with TAG_OVERSCAN_COLOR, so whichever tag is set last wins.
      s.overscan = value == TAG_OVERSCAN_WHITE ? 0xFFFFFFu : 0u;
      return ZEL_SUCCESS;
    case TAG_OVERSCAN_COLOR:
      // The top byte must be clear; 0x0000FF is pure red.
      if ((static_cast<uint32_t>(value) & 0xFF000000u) != 0) return ZEL_ERR_PARAM;
      s.overscan = static_cast<uint32_t>(value);
      return ZEL_SUCCESS;
    case TAG_SCALING_EX:
      s.scaling = value;
      return ZEL_SUCCESS;
    case TAG_ZELM_THRESHOLDTYPE:
      if (value < ZELM_THRESHOLD_NONE || value > ZELM_THRESHOLD_SAUVOLA) return ZEL_ERR_PARAM;
      s.thresholdType = value;
      return ZEL_SUCCESS;
    // Kept in its encoded form; ThresholdParameter decodes it, so a stored 51 means 50, while 1
    // and the unset 0 both yield 0.
    case TAG_ZELM_THRESHOLDMODE:
      s.thresholdMode = value;
      return ZEL_SUCCESS;
    case TAG_ZELM_FASTKERNELS:
      s.fastKernels = value;
      return ZEL_SUCCESS;
    case TAG_ZELM_THREADS:
      if (value < 0 || value > 256) return ZEL_ERR_PARAM;
      s.threads = value;
      return ZEL_SUCCESS;
    default:
      return ZEL_ERR_BADTAG;
  }
}

ZELRESULT Settings::Get(int32_t tag, int32_t index, int32_t* value) const {
  std::lock_guard lock(mutex_);
  if (index < 0 || static_cast<size_t>(index) >= sets_.size()) return ZEL_ERR_PARAM;
  const RenderSettings& s = sets_[static_cast<size_t>(index)];
  switch (tag) {
    case TAG_ORIENTATION:
      *value = s.orientation;
      break;
    case TAG_OFFSET_X:
      *value = s.offsetX;
      break;
    case TAG_OFFSET_Y:
      *value = s.offsetY;
      break;
    case TAG_DITHER:
      *value = s.dither;
      break;
    case TAG_INVERT:
      *value = s.invert;
      break;
    // Reports the red channel only, which stands for all three just as long as no channel was set
    // separately.
    case TAG_CONTRAST:
      *value = s.contrast[0];
      break;
    case TAG_BRIGHTNESS:
      *value = s.brightness[0];
      break;
    case TAG_REDCONTRAST:
    case TAG_GREENCONTRAST:
    case TAG_BLUECONTRAST:
      *value = s.contrast[tag - TAG_REDCONTRAST];
      break;
    case TAG_REDBRIGHTNESS:
    case TAG_GREENBRIGHTNESS:
    case TAG_BLUEBRIGHTNESS:
      *value = s.brightness[tag - TAG_REDBRIGHTNESS];
      break;
    case TAG_SCALE_X:
      *value = static_cast<int32_t>(s.scaleX);
      break;
    case TAG_SCALE_Y:
      *value = static_cast<int32_t>(s.scaleY);
      break;
    // Any colour other than full white reads back as black here, 0x0000FF included;
    // TAG_OVERSCAN_COLOR returns the exact value.
    case TAG_OVERSCAN:
      *value = s.overscan == 0xFFFFFFu ? TAG_OVERSCAN_WHITE : TAG_OVERSCAN_BLACK;
      break;
    case TAG_OVERSCAN_COLOR:
      *value = static_cast<int32_t>(s.overscan);
      break;
    case TAG_SCALING_EX:
      *value = s.scaling;
      break;
    case TAG_ZELM_THRESHOLDTYPE:
      *value = s.thresholdType;
      break;
    case TAG_ZELM_THRESHOLDMODE:
      *value = s.thresholdMode;
      break;
    case TAG_ZELM_FASTKERNELS:
      *value = s.fastKernels;
      break;
    case TAG_ZELM_THREADS:
      *value = s.threads;
      break;
    // The caller's variable is left as it was.
    default:
      return ZEL_ERR_BADTAG;
  }
  return ZEL_SUCCESS;
}

bool Settings::Snapshot(int32_t index, RenderSettings* out) const {
  std::lock_guard lock(mutex_);
  if (index < 0 || static_cast<size_t>(index) >= sets_.size()) return false;
  *out = sets_[static_cast<size_t>(index)];
  return true;
}

}  // namespace Zelkit::Mdln
