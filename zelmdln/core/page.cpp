/*
 * Collects tags and bytes until End works out the row distance and height, pads or trims the data
 * and freezes it. State then gives a rendering copies of the small values and raw pointers to the
 * rows; these hold because Append and End both refuse to touch the buffers once ended_ is set.
 * Tags and colour map stay under mutex_, while the histogram cache has its own lock, so using it
 * does not hold up tag access.
 */
#include "zelmdln/core/page.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "zelmdln/zelmdln.h"

namespace Zelkit::Mdln {
namespace {

// The tags End turns into layout_. Set refuses negative values for them and locks them after End.
bool IsLayoutTag(int32_t tag) {
  return tag == ZELM_TAG_IMAGEWIDTH || tag == ZELM_TAG_IMAGELENGTH ||
         tag == ZELM_TAG_BITSPERSAMPLE || tag == ZELM_TAG_SAMPLESPERPIXEL;
}

// Tags that Get reports as 0 when they were never set; other unset tags are an error.
bool IsKnownTag(int32_t tag) {
  return IsLayoutTag(tag) || tag == ZELM_TAG_COMPRESSION || tag == ZELM_TAG_PHOTOMETRIC ||
         tag == ZELM_TAG_XRESOLUTION || tag == ZELM_TAG_YRESOLUTION;
}

// Bytes that read as white in a page of this photometric, for lines the data did not bring.
uint8_t WhiteFill(int32_t photometric) {
  return (photometric == ZELM_PHOTOMETRIC_WHITEISZERO || photometric == ZELM_PHOTOMETRIC_PALETTE)
             ? 0x00
             : 0xFF;
}

// Packed bytes of one row of `width` pixels of `bits` x `samples`, or -1 when that exceeds
// kMaxRowBytes (tag values are 32-bit, so the product of three of them can overflow 64 bits).
int64_t PackedRowBytes(int64_t width, int64_t bits, int64_t samples) {
  int64_t pixelBits = 0, rowBits = 0;
  if (__builtin_mul_overflow(bits, samples, &pixelBits) ||
      __builtin_mul_overflow(width, pixelBits, &rowBits) || rowBits / 8 >= kMaxRowBytes)
    return -1;
  // Rounds up to whole bytes: 10 pixels of 1 bit x 3 samples are 30 bits, so 4 bytes. The limit
  // above keeps the + 7 from overflowing.
  return (rowBits + 7) / 8;
}

}  // namespace

// Takes no lock: the caller must already hold mutex_, which is not recursive.
int32_t Page::TagOrZero(int32_t tag) const {
  auto it = tags_.find(tag);
  return it == tags_.end() ? 0 : it->second;
}

ZELRESULT Page::Get(int32_t tag, int32_t* value) const {
  std::lock_guard lock(mutex_);
  if (tag == ZELM_TAG_COLORMAP) {
    *value = static_cast<int32_t>(colormap_.size());
    return ZEL_SUCCESS;
  }
  // Stored values are looked up before the known-tag test, because Set accepts tags outside that
  // list and they must read back.
  auto it = tags_.find(tag);
  if (it != tags_.end()) {
    *value = it->second;
    return ZEL_SUCCESS;
  }
  if (!IsKnownTag(tag)) return ZEL_ERR_BADTAG;
  *value = 0;
  return ZEL_SUCCESS;
}

ZELRESULT Page::Set(int32_t tag, int32_t value) {
  std::lock_guard lock(mutex_);
  if (tag == ZELM_TAG_COLORMAP) return ZEL_ERR_BADTYPE;
  if (IsLayoutTag(tag)) {
    if (value < 0) return ZEL_ERR_PARAM;
    // Repeating the current value is harmless and allowed; a different one would contradict the
    // frozen layout. For the image length, the current value is the height End wrote.
    if (ended_ && value != TagOrZero(tag)) return ZEL_ERR_LOCKED;
  }
  tags_[tag] = value;
  return ZEL_SUCCESS;
}

ZELRESULT Page::SetColormap(const uint16_t* values, int32_t count) {
  if (count < 0 || count % 3 != 0 || count > 3 * kMaxPaletteColors) return ZEL_ERR_PARAM;
  if (count > 0 && !values) return ZEL_ERR_PARAM;
  // Copying before the lock keeps the allocation out of it, and a throw leaves the old map and
  // version untouched.
  std::vector<uint16_t> copy(values, values + count);
  std::lock_guard lock(mutex_);
  colormap_ = std::move(copy);
  ++colormapVersion_;
  return ZEL_SUCCESS;
}

ZELRESULT Page::Append(const void* bytes, uint64_t count) {
  if (count > 0 && !bytes) return ZEL_ERR_PARAM;
  std::lock_guard lock(mutex_);
  if (ended_) return ZEL_ERR_LOCKED;
  // Only a hint, made at the first store: 2480 x 3508 pixels of 1 bit reserve 310 * 3508 = 1087480
  // bytes. Missing tags, overflow or more than 2 GiB just skip it.
  if (data_.empty()) {
    // Most pages arrive in many small stores; reserve what the declared size needs.
    const int64_t packed =
        PackedRowBytes(TagOrZero(ZELM_TAG_IMAGEWIDTH), TagOrZero(ZELM_TAG_BITSPERSAMPLE),
                       TagOrZero(ZELM_TAG_SAMPLESPERPIXEL));
    int64_t expected = 0;
    if (packed > 0 &&
        !__builtin_mul_overflow(packed, int64_t{TagOrZero(ZELM_TAG_IMAGELENGTH)}, &expected) &&
        expected <= (int64_t{1} << 31))
      data_.reserve(static_cast<size_t>(expected));
  }
  const auto* p = static_cast<const uint8_t*>(bytes);
  data_.insert(data_.end(), p, p + count);
  return ZEL_SUCCESS;
}

// The checks precede any change, so a page they refuse stays open and can be corrected and ended
// again.
ZELRESULT Page::End() {
  std::lock_guard lock(mutex_);
  if (ended_) return ZEL_ERR_LOCKED;
  const int64_t width = TagOrZero(ZELM_TAG_IMAGEWIDTH);
  const int bits = TagOrZero(ZELM_TAG_BITSPERSAMPLE);
  const int samples = TagOrZero(ZELM_TAG_SAMPLESPERPIXEL);
  if (width <= 0 || bits <= 0 || bits > 16 || samples <= 0 || samples > 4) return ZEL_ERR_PARAM;
  const int64_t packed = PackedRowBytes(width, bits, samples);
  if (packed < 0) return ZEL_ERR_IMAGETOOWIDE;
  const int64_t declared = TagOrZero(ZELM_TAG_IMAGELENGTH);
  const auto size = static_cast<int64_t>(data_.size());

  int64_t stride = packed;
  if (TagOrZero(ZELM_TAG_COMPRESSION) == ZELM_COMPRESSION_BITMAPROWS) {
    // Bitmap rows: every row carries the bitmap's alignment bytes, so the height tells the
    // row distance. Short data falls back on the usual 4-byte row alignment.
    if (declared <= 0) return ZEL_ERR_PARAM;
    // With packed 13 and 50 rows, 800 bytes give a stride of 16. 790 bytes do not divide evenly,
    // so 13 is rounded up to 16.
    if (size % declared == 0 && size / declared >= packed)
      stride = size / declared;
    else
      stride = (packed + 3) / 4 * 4;
  }
  if (declared == 0 && size == 0) return ZEL_ERR_TOOSMALL;
  // Without a declared length this sets the height: 30 bytes at stride 13 make 3 rows, the last
  // padded with white.
  int64_t stored = (size + stride - 1) / stride;  // a partial last line counts
  const int64_t height = declared > 0 ? declared : stored;
  if (height > INT32_MAX) return ZEL_ERR_IMAGETOOLONG;
  stored = std::min(stored, height);

  const uint8_t white = WhiteFill(TagOrZero(ZELM_TAG_PHOTOMETRIC));
  try {
    data_.resize(static_cast<size_t>(stored * stride), white);
    data_.shrink_to_fit();
    // One shared row stands in for every missing one, so a large declared height with little data
    // costs little memory.
    if (stored < height) whiteRow_.assign(static_cast<size_t>(stride), white);
  } catch (const std::exception&) {
    return ZEL_ERR_NOMEM;
  }
  layout_ = {width, height, bits, samples, stride};
  storedRows_ = stored;
  tags_[ZELM_TAG_IMAGELENGTH] = static_cast<int32_t>(height);
  ended_ = true;
  return stored < height ? ZEL_ERR_TOOSMALL : ZEL_SUCCESS;
}

PageState Page::State() const {
  std::lock_guard lock(mutex_);
  PageState s;
  s.ended = ended_;
  s.layout = layout_;
  s.photometric = TagOrZero(ZELM_TAG_PHOTOMETRIC);
  s.colormapVersion = colormapVersion_;
  // Before End a later Append may move this buffer, so use the pointer only when ended is true.
  s.data = data_.data();
  s.storedRows = storedRows_;
  s.whiteRow = whiteRow_.empty() ? nullptr : whiteRow_.data();
  const int count = static_cast<int>(colormap_.size() / 3);
  const int bits = ended_ ? layout_.bitsPerSample : TagOrZero(ZELM_TAG_BITSPERSAMPLE);
  // A 4-bit page with a 256-colour map gets 16 entries, a 16-bit page none. The planes below are
  // still spaced by the full count.
  const int wanted = bits > 0 && bits <= 8 ? std::min(count, 1 << bits) : 0;
  s.colormap.resize(static_cast<size_t>(wanted));
  for (int i = 0; i < wanted; ++i) {
    s.colormap[i] = {Narrow(colormap_[i]), Narrow(colormap_[count + i]),
                     Narrow(colormap_[2 * count + i])};
  }
  // layout_ is still all zeros here, so the tags supply what is known; height and stride stay 0.
  if (!ended_) {
    s.layout.width = TagOrZero(ZELM_TAG_IMAGEWIDTH);
    s.layout.bitsPerSample = bits;
    s.layout.samplesPerPixel = TagOrZero(ZELM_TAG_SAMPLESPERPIXEL);
  }
  return s;
}

bool Page::FindHistogram(uint64_t key, Histogram* out) const {
  std::lock_guard lock(cacheMutex_);
  if (!histogramValid_ || histogramKey_ != key) return false;
  *out = histogram_;
  return true;
}

// There is a single cache slot, so a new key replaces the previous histogram.
void Page::KeepHistogram(uint64_t key, const Histogram& histogram) const {
  std::lock_guard lock(cacheMutex_);
  histogram_ = histogram;
  histogramKey_ = key;
  histogramValid_ = true;
}

}  // namespace Zelkit::Mdln
