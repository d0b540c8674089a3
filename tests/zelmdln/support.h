// Helpers for the image-page library tests: owning handles, pages made from a model page,
// settings written from a model's settings, deterministic random pixels.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

#include "reference.h"
#include "zelmdln/zelmdln.h"

namespace Zelkit::Testing {

// Owns one page handle for a scope: the constructor creates it and the destructor frees it, also
// when an ASSERT leaves the test early. Copying is deleted because two owners would free the same
// handle twice.
class PageHandle {
 public:
  PageHandle() { EXPECT_EQ(ZelmPageNew(&h_), ZEL_SUCCESS); }
  ~PageHandle() { ZelmPageFree(h_); }
  PageHandle(const PageHandle&) = delete;
  PageHandle& operator=(const PageHandle&) = delete;
  int32_t get() const { return h_; }
  // Lets the object stand wherever the library takes a raw handle; the number must not outlive the
  // object.
  operator int32_t() const { return h_; }

 private:
  int32_t h_ = 0;
};

class SettingsHandle {
 public:
  explicit SettingsHandle(int count = 1) { EXPECT_EQ(ZelmSettingsNew(&h_, count), ZEL_SUCCESS); }
  ~SettingsHandle() { ZelmSettingsFree(h_); }
  SettingsHandle(const SettingsHandle&) = delete;
  SettingsHandle& operator=(const SettingsHandle&) = delete;
  operator int32_t() const { return h_; }
  // ASSERT_EQ needs a void function and returns only from Set, so the caller goes on after a
  // failure.
  void Set(int32_t tag, int32_t value, int32_t index = 0) {
    ASSERT_EQ(ZelmSettingsSet(h_, tag, index, 0, value), ZEL_SUCCESS) << "tag " << tag;
  }
  // Uses EXPECT because it must return a value; after a failed call that writes nothing, that
  // value is -12345.
  int32_t Get(int32_t tag, int32_t index = 0) const {
    int32_t v = -12345;
    EXPECT_EQ(ZelmSettingsGet(h_, tag, index, &v), ZEL_SUCCESS) << "tag " << tag;
    return v;
  }

 private:
  int32_t h_ = 0;
};

class PaletteHandle {
 public:
  PaletteHandle() { EXPECT_EQ(ZelmPaletteNew(0, &h_), ZEL_SUCCESS); }
  ~PaletteHandle() { ZelmPaletteRelease(h_); }
  PaletteHandle(const PaletteHandle&) = delete;
  PaletteHandle& operator=(const PaletteHandle&) = delete;
  operator int32_t() const { return h_; }

 private:
  int32_t h_ = 0;
};

// Puts the denominator in the high 16 bits and the numerator in the low: 3/2 becomes 0x00020003. A
// numerator outside 0 to 65535 would spill into the denominator.
inline int32_t Packed(int n, int d) {
  return static_cast<int32_t>((uint32_t(d) << 16) | uint32_t(n));
}

// Rounds up to whole bytes: 10 pixels of 1 bit take 2.
inline int RowBytes(const reference::Page& p) {
  return (p.width * p.bits * p.samples + 7) / 8;
}

// A model page with random pixels; `ink` is the share of black for bi-level pages.
inline reference::Page RandomPage(int width, int height, int bits, int samples, int photometric,
                                  uint32_t seed, double ink = 0.5) {
  reference::Page p{width, height, bits, samples, photometric, {}, {}};
  std::mt19937 rng(seed);
  p.rows.resize(static_cast<size_t>(RowBytes(p)) * height);
  if (bits == 1) {
    std::bernoulli_distribution bit(ink);
    for (int y = 0; y < height; ++y)
      for (int x = 0; x < width; ++x)
        if (bit(rng))
          p.rows[static_cast<size_t>(y) * RowBytes(p) + x / 8] |= uint8_t(0x80 >> (x % 8));
  } else {
    // Pixels are drawn before the colour map, so the map doesn't alter them for a given seed.
    for (auto& b : p.rows) b = static_cast<uint8_t>(rng());
    // Keep the bits after the last pixel of each row at 0, as packed rows have them.
    const int usedBits = width * bits * samples;
    // With 10 used bits the mask is 0xC0, keeping the top two. Whole-byte rows must skip this, as
    // a shift of 0 would clear their last byte.
    if (usedBits % 8)
      for (int y = 0; y < height; ++y)
        p.rows[static_cast<size_t>(y + 1) * RowBytes(p) - 1] &= uint8_t(0xFF00 >> (usedBits % 8));
  }
  if (photometric == 3) {
    // At 4 bits this makes 13 entries, so pixels 13 to 15 have none; at 1 bit the map stays empty.
    for (int i = 0; i < (1 << bits) - 3; ++i)  // a map a little shorter than the index range
      p.colormap.push_back({int(rng() & 255), int(rng() & 255), int(rng() & 255)});
  }
  return p;
}

// Describes and fills a library page from a model page.
inline void Load(int32_t page, const reference::Page& p) {
  ASSERT_EQ(ZelmPageSet(page, ZELM_TAG_IMAGEWIDTH, p.width), ZEL_SUCCESS);
  ASSERT_EQ(ZelmPageSet(page, ZELM_TAG_BITSPERSAMPLE, p.bits), ZEL_SUCCESS);
  ASSERT_EQ(ZelmPageSet(page, ZELM_TAG_SAMPLESPERPIXEL, p.samples), ZEL_SUCCESS);
  ASSERT_EQ(ZelmPageSet(page, ZELM_TAG_PHOTOMETRIC, p.photometric), ZEL_SUCCESS);
  if (!p.colormap.empty()) {
    const size_t n = p.colormap.size();
    // The map is planar: all reds, then all greens, then all blues.
    std::vector<uint16_t> map(3 * n);
    for (size_t i = 0; i < n; ++i) {
      // Multiplying by 257 stretches 8 bits to 16, so 255 becomes 65535.
      map[i] = uint16_t(p.colormap[i].r * 257);
      map[n + i] = uint16_t(p.colormap[i].g * 257);
      map[2 * n + i] = uint16_t(p.colormap[i].b * 257);
    }
    ASSERT_EQ(ZelmPageSetMany(page, ZELM_TAG_COLORMAP, int32_t(3 * n), map.data()), ZEL_SUCCESS);
  }
  // In stores of at most 32767 bytes, as callers send bands.
  for (size_t at = 0; at < p.rows.size(); at += 32767) {
    // Pieces ignore row boundaries: 70000 bytes go as 32767, 32767 and 4466.
    const auto n = static_cast<uint32_t>(std::min<size_t>(32767, p.rows.size() - at));
    ASSERT_EQ(ZelmPageStore(page, p.rows.data() + at, n), ZEL_SUCCESS);
  }
  ASSERT_EQ(ZelmPageEnd(page), ZEL_SUCCESS);
}

inline void Apply(SettingsHandle& h, const reference::Settings& s) {
  h.Set(TAG_ORIENTATION, s.orientation);
  h.Set(TAG_SCALE_X, Packed(s.xn, s.xd));
  h.Set(TAG_SCALE_Y, Packed(s.yn, s.yd));
  h.Set(TAG_SCALING_EX, s.scaling);
  h.Set(TAG_INVERT, s.invert);
  h.Set(TAG_DITHER, s.dither);
  // Relies on the three channels having consecutive tags.
  for (int c = 0; c < 3; ++c) {
    h.Set(TAG_REDCONTRAST + c, s.contrast[c]);
    h.Set(TAG_REDBRIGHTNESS + c, s.brightness[c]);
  }
  h.Set(TAG_OVERSCAN_COLOR, static_cast<int32_t>(s.overscan));
  h.Set(TAG_ZELM_THRESHOLDTYPE, s.thresholdType);
  // The library's value is one above the model's, so 0 is sent as 1.
  h.Set(TAG_ZELM_THRESHOLDMODE, s.thresholdParameter + 1);
}

inline int OutputBits(int32_t format) {
  // Only the masked code decides the depth, so other format bits have no effect.
  const int code = format & ZELM_COLOR_CODE_MASK;
  if (code == 0) return 1;
  if (code == ZELM_COLOR_GRAY4 || code == (ZELM_COLOR_PALETTE4 & ZELM_COLOR_CODE_MASK)) return 4;
  return code >= ZELM_COLOR_RGB24 ? 24 : 8;
}

// Renders rect into a packed buffer; returns the result code.
inline int32_t RenderPacked(int32_t page, int32_t settings, const ZELM_RECT& rect, int32_t format,
                            bool invertion, std::vector<uint8_t>* out) {
  const int64_t rowBytes = (int64_t{rect.right - rect.left} * OutputBits(format) + 7) / 8;
  // The nonzero fill makes bytes the library leaves unwritten stand out from zeros.
  out->assign(static_cast<size_t>(rowBytes * (rect.bottom - rect.top)), 0xA5);
  // The code is returned unchecked, so tests can also expect failures.
  return ZelmRectGetEx(page, settings, 0, &rect, out->data(), 0, invertion, format);
}

}  // namespace Zelkit::Testing
