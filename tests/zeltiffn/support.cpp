/*
 * Builds test pages in memory, writes them through the library's handle interface and reads them
 * back for comparison. Pattern makes the rows and describes their form; SetFormatTags turns that
 * form into page tags, and WritePage sends the rows after them. Document holds one library
 * document, passes its open arguments as tags and appends pages through WritePage. Documents and
 * EnvTag share the one environment from Environment, so a tag changed there affects other
 * documents until the EnvTag goes out of scope. The remaining helpers compare samples, clear
 * padding and list what formats can be written.
 */
#include "support.h"

#include <stdlib.h>

#include <array>
#include <cmath>
#include <cstdio>
#include <cstring>

namespace Zelkit::Testing {

ZELIFENV Environment() {
  // Initialised on the first call, once per process, and not freed here. A failure to load the
  // drivers is therefore reported in whichever test happens to call first.
  static ZELIFENV env = [] {
    ZELIFENV e = 0;
    EXPECT_EQ(ZelIFEnvNew(&e), 0);
    EXPECT_EQ(ZelIFEnvAdd(e, "*"), 0);
    return e;
  }();
  return env;
}

// Replaces the whole value of a tag, creating it if the list lacks it. The values are packed into
// the element size of the type: 2 bytes for SHORT, 1 for BYTE, 4 for anything else, in the
// machine's byte order.
void SetLongs(int32_t list, int32_t id, int32_t type, const std::vector<int32_t>& values) {
  int32_t tag = ZeltListFind(list, id);
  if (!tag) {
    tag = ZeltTagNew(id, type, ZELT_FLAG_WRITE);
    ASSERT_GT(tag, 0);
    // From here on the list owns the tag and frees it.
    ASSERT_EQ(ZeltListInsert(list, tag), 0);
  } else {
    // Emptying drops the old values, so a shorter set leaves no tail, and lets the tag take a
    // different type with the next write.
    ASSERT_EQ(ZeltTagSetCount(tag, 0), 0);
  }
  std::vector<uint8_t> data;
  for (int32_t v : values) {
    if (type == ZELT_SHORT) {
      // The cast keeps the low 16 bits, so unsigned values survive as a bit pattern: 65535 becomes
      // -1 and is stored as FF FF.
      const int16_t s = static_cast<int16_t>(v);
      data.insert(data.end(), reinterpret_cast<const uint8_t*>(&s),
                  reinterpret_cast<const uint8_t*>(&s) + 2);
    } else if (type == ZELT_BYTE) {
      data.push_back(static_cast<uint8_t>(v));
    } else {
      data.insert(data.end(), reinterpret_cast<const uint8_t*>(&v),
                  reinterpret_cast<const uint8_t*>(&v) + 4);
    }
  }
  // The count is in elements, not bytes: three SHORT values are 6 bytes but count 3.
  ASSERT_EQ(ZeltTagSetData(tag, 0, type, static_cast<int32_t>(values.size()), data.data()), 0);
}

void SetLong(int32_t list, int32_t id, int32_t value) {
  SetLongs(list, id, ZELT_LONG, {value});
}

void SetText(int32_t list, int32_t id, const std::string& text8) {
  int32_t tag = ZeltListFind(list, id);
  if (!tag) {
    tag = ZeltTagNew(id, ZELT_ASCII, ZELT_FLAG_WRITE);
    ASSERT_EQ(ZeltListInsert(list, tag), 0);
  } else {
    ASSERT_EQ(ZeltTagSetCount(tag, 0), 0);
  }
  // With count 0 the text is measured up to its NUL, so an embedded NUL would cut it short.
  ASSERT_EQ(ZeltTagSetData(tag, 0, ZELT_ASCII, 0, text8.c_str()), 0);
}

void SetRational(int32_t list, int32_t id, int32_t numerator, int32_t denominator) {
  int32_t tag = ZeltListFind(list, id);
  if (!tag) {
    tag = ZeltTagNew(id, ZELT_RATIONAL, ZELT_FLAG_WRITE);
    ASSERT_EQ(ZeltListInsert(list, tag), 0);
  }
  // A numerator and denominator together are one element, hence count 1 for two integers.
  const int32_t value[2] = {numerator, denominator};
  ASSERT_EQ(ZeltTagSetData(tag, 0, ZELT_RATIONAL, 1, value), 0);
}

// Gives the fallback both when the tag is absent and when it does not yield exactly one value, so
// callers cannot tell the two apart.
int32_t GetLong(int32_t list, int32_t id, int32_t fallback) {
  const int32_t tag = ZeltListFind(list, id);
  int32_t value = fallback;
  if (tag && ZeltTagGetData(tag, 0, ZELT_LONG, 1, &value) != 1) return fallback;
  return value;
}

// The rows depend on nothing but the arguments, so a test can call it again to get the expected
// pixels instead of keeping them. Different seeds give different pages. An unlisted colour format
// keeps the defaults of one bit and one sample.
PageImage Pattern(int32_t colorFormat, int32_t compression, int32_t width, int32_t height,
                  int seed) {
  PageImage p;
  p.width = width;
  p.height = height;
  p.compression = compression;
  p.colorFormat = colorFormat;
  switch (colorFormat) {
    case ZEL_IF_CF_BW_MINISWHITE:
    case ZEL_IF_CF_BW_MINISBLACK:
      p.photometric = colorFormat == ZEL_IF_CF_BW_MINISWHITE ? 0 : 1;
      break;
    case ZEL_IF_CF_GRAY4:
      p.bitsPerSample = 4, p.photometric = 1;
      break;
    case ZEL_IF_CF_GRAY8:
      p.bitsPerSample = 8, p.photometric = 1;
      break;
    case ZEL_IF_CF_PALETTE4:
      p.bitsPerSample = 4, p.photometric = 3;
      break;
    case ZEL_IF_CF_PALETTE8:
      p.bitsPerSample = 8, p.photometric = 3;
      break;
    case ZEL_IF_CF_RGB24:
      p.samplesPerPixel = 3, p.bitsPerSample = 8, p.photometric = 2;
      break;
  }
  // Must come after the switch, as the row length follows from the samples and bits set there.
  const int32_t bpr = p.BytesPerRow();
  p.rows.assign(static_cast<size_t>(bpr) * height, 0);
  for (int32_t y = 0; y < height; ++y) {
    uint8_t* row = &p.rows[static_cast<size_t>(y) * bpr];
    for (int32_t x = 0; x < width; ++x) {
      // Blocks are 7 pixels wide and 5 rows high, one in three black, and each second band of 16
      // rows stays blank. In row 0 with seed 0, pixels 0 to 6 are black, 7 to 20 white and 21 to
      // 27 black again.
      if (p.bitsPerSample == 1) {
        // Text-like blocks: what a fax coder sees on a page.
        const bool black = ((x / 7 + y / 5 + seed) % 3 == 0) && ((y / 16) % 2 == 0);
        if (black) row[x / 8] |= static_cast<uint8_t>(0x80 >> (x % 8));
      } else if (p.bitsPerSample == 4) {
        // The left pixel goes into the high nibble. For x = 4, y = 7 and seed 1 the value is 1 + 2
        // + 1 = 4, stored as 0x40.
        const uint8_t v = static_cast<uint8_t>((x / 3 + y / 3 + seed) & 15);
        row[x / 2] |= x % 2 ? v : static_cast<uint8_t>(v << 4);
      } else {
        // Smooth, so that JPEG stays close.
        for (int32_t c = 0; c < p.samplesPerPixel; ++c)
          row[x * p.samplesPerPixel + c] = static_cast<uint8_t>(
              (x * 170 / (width + 1)) * (c + 1) / 3 + (y * 60) / (height + 1) + seed * 11);
      }
    }
  }
  if (p.photometric == 3) {
    const int n = 1 << p.bitsPerSample;
    // All reds come first, then all greens, then all blues, as TIFF orders a colour map. With 16
    // colours a step is 65535 / 15 = 4369, so entry 1 has red 5 * 4369 = 21845, green 61166 and
    // blue 48059. The odd factors 37 and 11 visit each level once, so no two entries are equal.
    p.colorMap.resize(3 * n);
    for (int i = 0; i < n; ++i) {
      p.colorMap[i] = static_cast<uint16_t>((i * 37 % n) * 65535 / (n - 1));
      p.colorMap[n + i] = static_cast<uint16_t>((n - 1 - i) * 65535 / (n - 1));
      p.colorMap[2 * n + i] = static_cast<uint16_t>((i * 11 % n) * 65535 / (n - 1));
    }
  }
  return p;
}

void SetFormatTags(int32_t page, const PageImage& image, int32_t dpi) {
  const int32_t tags = ZelIFPageTags(page);
  ASSERT_GT(tags, 0);
  SetLong(tags, 256, image.width);
  SetLong(tags, 257, image.height);
  // One value per sample: RGB24 gives 8, 8, 8.
  SetLongs(tags, 258, ZELT_SHORT, std::vector<int32_t>(image.samplesPerPixel, image.bitsPerSample));
  SetLongs(tags, 277, ZELT_SHORT, {image.samplesPerPixel});
  SetLongs(tags, 262, ZELT_SHORT, {image.photometric});
  SetLongs(tags, 259, ZELT_SHORT, {image.compression});
  // A dpi of 0 or less leaves the resolution tags unset.
  if (dpi > 0) {
    SetRational(tags, 282, dpi, 1);
    SetRational(tags, 283, dpi, 1);
    // Unit 2 is the inch, which makes the two rationals dots per inch.
    SetLongs(tags, 296, ZELT_SHORT, {2});
  }
  if (!image.colorMap.empty())
    SetLongs(tags, 320, ZELT_SHORT,
             std::vector<int32_t>(image.colorMap.begin(), image.colorMap.end()));
}

void WritePage(int32_t page, const PageImage& image, int32_t dpi) {
  // The form has to be known before rows arrive, as it determines how they are read and coded.
  SetFormatTags(page, image, dpi);
  ASSERT_EQ(ZelIFPageWriteRows(page, 0, image.height, image.rows.data(), image.BytesPerRow()),
            image.height);
}

// Takes the row length from the library rather than computing it. Since it returns a value it
// cannot use ASSERT; if the info call fails and leaves info zeroed, the result is an empty vector.
std::vector<uint8_t> ReadAllRows(int32_t page, ZelIFPageInfo* infoOut) {
  ZelIFPageInfo info{};
  EXPECT_EQ(ZelIFPageGetInfo(page, &info), 0);
  std::vector<uint8_t> rows(static_cast<size_t>(info.bytesPerRow) * info.height);
  EXPECT_EQ(ZelIFPageReadRows(page, 0, info.height, rows.data(), info.bytesPerRow), info.height);
  if (infoOut) *infoOut = info;
  return rows;
}

Document::Document() {
  // ASSERT cannot be used in a constructor. If creation fails and doc_ stays 0, the destructor
  // skips the free.
  EXPECT_EQ(ZelIFNew(&doc_, Environment()), 0);
}

Document::~Document() {
  if (doc_) ZelIFFree(doc_);
}

int32_t Document::Open(const fs::path& path, int32_t attributes, int32_t fileType) {
  const int32_t tags = ZelIFDocTags(doc_);
  SetText(tags, ZEL_IF_TAG_FILENAME, path.string());
  SetLong(tags, ZEL_IF_TAG_OPENATTR, attributes);
  // Without a type the tag is left alone, as when opening an existing file for reading.
  if (fileType) SetLong(tags, ZEL_IF_TAG_FILETYPE, fileType);
  return ZelIFDocOpen(doc_);
}

void Document::Append(const std::vector<PageImage>& pages) {
  for (const PageImage& image : pages) {
    int32_t page = 0;
    ASSERT_EQ(ZelIFPageOpen(doc_, &page, -1, ZEL_IF_PAGE_WRITE), 0);
    WritePage(page, image);
    ASSERT_EQ(ZelIFPageClose(page), 0);
  }
}

void WriteFile(const fs::path& path, const std::vector<PageImage>& pages, int32_t fileType) {
  Document doc;
  ASSERT_EQ(doc.Open(path, ZEL_IF_OPEN_CREATE, fileType), 0);
  doc.Append(pages);
  ASSERT_EQ(doc.Close(), 0);
}

// Asks in two levels: first for the colour formats of the packaging, then for the compressions of
// each one. The counts start at 0, so a query that fails without setting them gives no
// combinations.
std::vector<Combination> WriteCombinations(int32_t driver, int32_t packaging) {
  ZelIFFormat record{};
  record.pEnv = Environment();
  record.iDriver = driver;
  record.lPackaging = packaging;
  std::vector<Combination> out;
  int16_t colorFormats = 0;
  ZelIFEnvGetFormatCount(&record, ZEL_IF_COLORFORMAT, &colorFormats);
  for (int16_t i = 0; i < colorFormats; ++i) {
    // A fresh copy each time, so the restriction to one colour format does not leak into the next
    // query.
    ZelIFFormat part = record;
    ZelIFEnvGetFormatW(&record, ZEL_IF_COLORFORMAT, i, nullptr, &part.lColorFormat);
    part.dwFlags |= ZEL_IF_RESTRICTPARTS_CF;
    int16_t compressions = 0;
    ZelIFEnvGetFormatCount(&part, ZEL_IF_COMPRESSION, &compressions);
    for (int16_t k = 0; k < compressions; ++k) {
      int32_t compression = 0;
      ZelIFEnvGetFormatW(&part, ZEL_IF_COMPRESSION, k, nullptr, &compression);
      out.push_back({part.lColorFormat, compression});
    }
  }
  return out;
}

double MeanDifference(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
  // Two empty arrays also count as far apart, so a read that returned nothing cannot pass as a
  // close match.
  if (a.size() != b.size() || a.empty()) return 1e9;
  double sum = 0;
  for (size_t i = 0; i < a.size(); ++i) sum += std::abs(int(a[i]) - int(b[i]));
  return sum / static_cast<double>(a.size());
}

std::vector<uint8_t> Masked(std::vector<uint8_t> rows, const ZelIFPageInfo& info) {
  // Widened to 64 bits before multiplying, so a large page does not overflow.
  const int64_t bits = int64_t{info.width} * info.samplesPerPixel * info.bitsPerSample;
  if (bits % 8 == 0 || info.bytesPerRow == 0) return rows;
  // Full rows have returned above, so the shift is 1 to 7. A bi-level row of 613 pixels leaves 5
  // bits in its last byte and gives 0xF8.
  const uint8_t mask = static_cast<uint8_t>(0xFF << (8 - bits % 8));
  for (size_t y = 0; y < rows.size() / info.bytesPerRow; ++y)
    rows[(y + 1) * info.bytesPerRow - 1] &= mask;
  return rows;
}

std::vector<int32_t> Widths(Document& doc) {
  std::vector<int32_t> widths;
  for (int32_t i = 0; i < doc.PageCount(); ++i) {
    int32_t page = 0;
    EXPECT_EQ(ZelIFPageOpen(doc.handle(), &page, i, ZEL_IF_PAGE_READ), 0);
    widths.push_back(GetLong(ZelIFPageTags(page), 256));
    ZelIFPageClose(page);
  }
  return widths;
}

// The old value is saved in the initialiser list, before the body overwrites it.
EnvTag::EnvTag(int32_t id, int32_t value)
    : id_(id), saved_(GetLong(ZelIFEnvGetTags(Environment(), 0), id)) {
  SetLong(ZelIFEnvGetTags(Environment(), 0), id, value);
}

EnvTag::~EnvTag() {
  SetLong(ZelIFEnvGetTags(Environment(), 0), id_, saved_);
}

}  // namespace Zelkit::Testing
