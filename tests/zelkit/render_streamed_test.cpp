// Reduced renderings of file pages are made band by band while the rows are read; their pixels
// must be those of the rendering of the whole page in memory, for every kind of page, layout
// in the file, scale, turn and option, including odd sizes, partial strips and tiles.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <tiffio.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/imaging/bitmap.h"
#include "zelkit/page_render.h"
#include "zelkit/zelkit.h"
#include "zelmdln/zelmdln.h"

namespace Zelkit::Api {
namespace {

// Failure messages print the numeric value, so the order matters when reading them: "kind 3" is
// Palette4.
enum class Kind { Bilevel, Gray4, Gray8, Palette4, Palette8, Rgb };
// Printed by number as well, "layout 1" being Tiles. OneStripJpeg is used here with Gray8 and
// OneStripFax with Bilevel, as Fax coding takes 1-bit pixels only.
enum class Layout { Strips, Tiles, OneStrip, OneStripJpeg, OneStripFax };

// The tests fill this by position, so the order of the fields matters.
struct PageSpec {
  Kind kind;
  Layout layout;
  uint32_t width, height;
};

// Bits for a whole pixel, not a sample: Rgb gives 24, which WritePage divides into three samples
// of 8. The default covers Gray8 and Palette8.
int BitsOf(Kind kind) {
  switch (kind) {
    case Kind::Bilevel:
      return 1;
    case Kind::Gray4:
    case Kind::Palette4:
      return 4;
    case Kind::Rgb:
      return 24;
    default:
      return 8;
  }
}

// Rows with structure (runs, gradients) and noise, the same for a given size.
std::vector<uint8_t> Pixels(const PageSpec& page, size_t rowBytes) {
  std::vector<uint8_t> rows(rowBytes * page.height);
  // A fixed seed makes the noise repeatable, so a failing case fails again with the same pixels.
  uint32_t seed = 12345;
  for (uint32_t y = 0; y < page.height; ++y) {
    for (size_t i = 0; i < rowBytes; ++i) {
      seed = seed * 1103515245u + 12345u;
      // The top byte is taken because the low bits of a generator of this type repeat after short
      // periods.
      const uint8_t noise = static_cast<uint8_t>(seed >> 24);
      // A gradient that wraps at 256: byte 10 of row 20 is 50 + 60 + 3 = 113.
      uint8_t v = static_cast<uint8_t>(i * 5 + y * 3 + ((i * y) >> 6));
      // Bi-level pages are divided into cells of 3 bytes by 5 rows, every fourth one noise.
      // Elsewhere each ninth row is all ones and the others zeros, giving long runs. Byte 4 of row
      // 15 is noise, as 1 + 3 = 4; byte 0 of row 9 is 0xFF.
      if (page.kind == Kind::Bilevel) v = ((i / 3 + y / 5) % 4 == 0) ? noise : ((y % 9) ? 0 : 0xFF);
      // Flips at most the lowest bit of each half byte, so a 4-bit pixel moves by no more than one
      // level. Spare bits at a row's end get data too, which ExpectSamePixels has to mask out.
      rows[y * rowBytes + i] = static_cast<uint8_t>(v ^ (noise & 0x11));
    }
  }
  return rows;
}

// Returns void because the ASSERT macros need it. A failed one leaves this function only, and the
// caller goes on.
void WritePage(const std::string& path, const PageSpec& page) {
  TIFF* tif = TIFFOpen(path.c_str(), "w");
  ASSERT_NE(tif, nullptr);
  const int bits = BitsOf(page.kind);
  const bool palette = page.kind == Kind::Palette4 || page.kind == Kind::Palette8;
  const uint16_t photometric = page.kind == Kind::Bilevel ? PHOTOMETRIC_MINISWHITE
                               : palette                  ? PHOTOMETRIC_PALETTE
                               : page.kind == Kind::Rgb   ? PHOTOMETRIC_RGB
                                                          : PHOTOMETRIC_MINISBLACK;
  TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, page.width);
  TIFFSetField(tif, TIFFTAG_IMAGELENGTH, page.height);
  TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, bits == 24 ? 8 : bits);
  TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, bits == 24 ? 3 : 1);
  TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, photometric);
  TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
  TIFFSetField(tif, TIFFTAG_XRESOLUTION, 300.0f);
  TIFFSetField(tif, TIFFTAG_YRESOLUTION, 300.0f);
  TIFFSetField(tif, TIFFTAG_RESOLUTIONUNIT, RESUNIT_INCH);
  std::vector<uint16_t> map;
  if (palette) {
    const size_t n = size_t{1} << bits;
    // The multiplier is odd, so all entries differ in their 16 bits. Entry 2 is 81006 - 65536 =
    // 15470.
    for (size_t i = 0; i < 3 * n; ++i) map.push_back(static_cast<uint16_t>((i * 40503u) & 0xFFFF));
    TIFFSetField(tif, TIFFTAG_COLORMAP, map.data(), map.data() + n, map.data() + 2 * n);
  }
  // Rounded up to whole bytes: 157 pixels take 20 bytes at 1 bit with 3 bits spare, and 79 bytes
  // at 4 bits with 4 spare.
  const size_t rowBytes = (static_cast<size_t>(page.width) * bits + 7) / 8;
  const std::vector<uint8_t> rows = Pixels(page, rowBytes);
  switch (page.layout) {
    case Layout::Strips:
      TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_LZW);
      TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, 7);  // the last strip is partial
      break;
    case Layout::OneStrip:
    // For tiles, the tile size set further down takes the place of the rows per strip given here.
    case Layout::Tiles:
      TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_ADOBE_DEFLATE);
      TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, page.height);
      break;
    case Layout::OneStripJpeg:
      TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_JPEG);
      TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, page.height);
      break;
    case Layout::OneStripFax:
      TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_CCITTFAX4);
      TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, page.height);
      break;
  }
  if (page.layout == Layout::Tiles) {
    // Partial tiles at the right and bottom.
    const uint32_t tw = 32, th = 16;
    TIFFSetField(tif, TIFFTAG_TILEWIDTH, tw);
    TIFFSetField(tif, TIFFTAG_TILELENGTH, th);
    // Tiles are 32 pixels wide, so a tile row is a whole number of bytes at each depth, from 4 at
    // 1 bit to 96 at 24 bits, and each tile starts on a byte boundary of the page row.
    const size_t tileRow = static_cast<size_t>(tw) * bits / 8;
    std::vector<uint8_t> tile(tileRow * th);
    for (uint32_t ty = 0; ty < page.height; ty += th) {
      for (uint32_t tx = 0; tx < page.width; tx += tw) {
        // The buffer is used for every tile; without clearing, the padding of an edge tile would
        // hold pixels of the tile before it.
        std::fill(tile.begin(), tile.end(), 0);
        const size_t at = static_cast<size_t>(tx) * bits / 8;
        // Cuts the copy at the end of the page row. For 157 grey pixels the last tile starts at
        // byte 128 and takes 29 bytes of 32.
        const size_t n = std::min(tileRow, rowBytes - at);
        for (uint32_t r = 0; r < th && ty + r < page.height; ++r)
          std::memcpy(tile.data() + r * tileRow, rows.data() + (ty + r) * rowBytes + at, n);
        ASSERT_GE(TIFFWriteTile(tif, tile.data(), tx, ty, 0, 0), 0);
      }
    }
  } else {
    // TIFFWriteScanline wants a non-const buffer, so each row goes through this copy and `rows`
    // stays as made.
    std::vector<uint8_t> row(rowBytes);
    for (uint32_t y = 0; y < page.height; ++y) {
      std::memcpy(row.data(), rows.data() + y * rowBytes, rowBytes);
      ASSERT_GE(TIFFWriteScanline(tif, row.data(), y, 0), 0);
    }
  }
  // Closing also writes the directory, so a file of one page needs no separate call for it.
  TIFFClose(tif);
}

// Every pixel of two bitmaps (the spare bits of 1-bit and 4-bit rows aside), their formats and
// palettes.
void ExpectSamePixels(Platform::Bitmap& streamed, Platform::Bitmap& whole,
                      const std::string& what) {
  // Size, format and palette are settled before any bits are locked, as the row comparison uses
  // the same width and format for both bitmaps.
  ASSERT_EQ(streamed.Width(), whole.Width()) << what;
  ASSERT_EQ(streamed.Height(), whole.Height()) << what;
  ASSERT_EQ(streamed.PixelFormat(), whole.PixelFormat()) << what;
  ASSERT_EQ(streamed.Palette().Entries.size(), whole.Palette().Entries.size()) << what;
  for (size_t i = 0; i < whole.Palette().Entries.size(); ++i)
    ASSERT_EQ(streamed.Palette().Entries[i].ToArgb(), whole.Palette().Entries[i].ToArgb()) << what;
  const Platform::Rectangle all(0, 0, whole.Width(), whole.Height());
  const Platform::PixelFormat format = whole.PixelFormat();
  Platform::BitmapData a = streamed.LockBits(all, Platform::ImageLockMode::ReadOnly, format);
  Platform::BitmapData b = whole.LockBits(all, Platform::ImageLockMode::ReadOnly, format);
  const int64_t bits = int64_t{whole.Width()} * Platform::GetPixelFormatSize(format);
  const size_t full = static_cast<size_t>(bits / 8);
  const int spare = static_cast<int>(bits % 8);
  for (int y = 0; y < whole.Height(); ++y) {
    const uint8_t* p = static_cast<const uint8_t*>(a.Scan0) + static_cast<ptrdiff_t>(y) * a.Stride;
    const uint8_t* q = static_cast<const uint8_t*>(b.Scan0) + static_cast<ptrdiff_t>(y) * b.Stride;
    bool same = std::memcmp(p, q, full) == 0;
    // Compares only the used high bits of the last byte. A 1-bit row of 39 pixels has 4 full bytes
    // and 7 bits more, and the mask 0xFF00 >> 7 cut to a byte is 0xFE.
    if (spare) same = same && ((p[full] ^ q[full]) & (0xFF00 >> spare) & 0xFF) == 0;
    if (!same) {
      // Reports the first differing row without returning, so that both bitmaps are still unlocked
      // below.
      ADD_FAILURE() << what << ": row " << y << " differs";
      break;
    }
  }
  streamed.UnlockBits(a);
  whole.UnlockBits(b);
}

class StreamedRenderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // An array rather than a string literal, since mkdtemp writes the chosen name over the X's.
    char pattern[] = "/tmp/zelkit-streamed-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    m_Dir = pattern;
    // Bands of a few rows, so that every page renders in many bands.
    Internal::SetStreamedBandBytes(1500);
  }
  void TearDown() override {
    // The band size is not held by the fixture and would outlast it, so 4 MiB is set here whatever
    // value a test used.
    Internal::SetStreamedBandBytes(size_t{4} << 20);
    std::filesystem::remove_all(m_Dir);
  }

  // The counter gives each page its own file. The path is returned even if WritePage failed, the
  // failure being recorded by then.
  std::string Write(const PageSpec& page) {
    const std::string path = m_Dir + "/page" + std::to_string(m_Count++) + ".tif";
    WritePage(path, page);
    return path;
  }

  void ExpectSameAsWhole(const std::string& path, const RenderOptions& options,
                         const std::string& what) {
    // Without this check, options that are not streamed would compare two whole-page renderings
    // and pass without testing anything.
    ASSERT_TRUE(Internal::RendersStreamed(options)) << what;
    Document document = Document::Open(path);
    Platform::Bitmap streamed = document.GetPage(0).Render(options);
    // A separate Page object is loaded, after the streamed bitmap has been made, so loading cannot
    // affect that rendering.
    Page page = document.GetPage(0);
    page.Load();  // rows in memory: the whole-page rendering
    Platform::Bitmap whole = page.Render(options);
    ExpectSamePixels(streamed, whole, what);
  }

  std::string m_Dir;
  int m_Count = 0;
};

TEST_F(StreamedRenderTest, KindsScalesTurnsAndLayoutsMatchTheWholePage) {
  const std::vector<Rational> scales = {{1, 4}, {1, 8}, {3, 10}, {1, 1}, {3, 2}};
  // Runs on across pages. With five scales and four turns, the first page gets 0, 90, 180, 270, 0
  // and the next one starts at 90, so a scale meets different turns from page to page.
  int turn = 0;
  for (Kind kind :
       {Kind::Bilevel, Kind::Gray4, Kind::Gray8, Kind::Palette4, Kind::Palette8, Kind::Rgb}) {
    for (Layout layout : {Layout::Strips, Layout::Tiles, Layout::OneStrip}) {
      const std::string path = Write({kind, layout, 157, 101});
      for (const Rational& scale : scales) {
        // Each page and scale turned one way; over the table every turn meets every kind.
        const int32_t rotate = 90 * (turn++ % 4);
        for (bool smooth : {false, true}) {
          // Smoothing is tried on bi-level pages only, with the same turn as the plain rendering.
          if (smooth && kind != Kind::Bilevel) continue;
          const std::string what = "kind " + std::to_string(static_cast<int>(kind)) + " layout " +
                                   std::to_string(static_cast<int>(layout)) + " scale " +
                                   scale.ToString() + " rotate " + std::to_string(rotate) +
                                   (smooth ? " smooth" : "");
          ExpectSameAsWhole(path, {.scale = scale, .rotate = rotate, .smooth = smooth}, what);
        }
      }
    }
  }
}

TEST_F(StreamedRenderTest, RegionsInversionAndFixedThresholdMatchTheWholePage) {
  struct Case {
    Kind kind;
    RenderOptions options;
  };
  // Several regions end exactly at the edge of the 301 x 203 page: 13 + 288 = 301 across, 190 + 13
  // = 203 down. The odd offsets make 1-bit and 4-bit rows start within a byte.
  const std::vector<Case> cases = {
      // Regions starting inside a byte of 1-bit and 4-bit rows, near the ends of the page.
      {Kind::Bilevel, {.scale = {1, 4}, .region = Platform::Rectangle(3, 5, 203, 117)}},
      {Kind::Bilevel,
       {.scale = {1, 8},
        .rotate = 90,
        .region = Platform::Rectangle(13, 0, 288, 203),
        .smooth = true}},
      {Kind::Gray4,
       {.scale = {1, 4}, .rotate = 180, .region = Platform::Rectangle(1, 190, 77, 13)}},
      {Kind::Rgb,
       {.scale = {2, 9}, .rotate = 270, .region = Platform::Rectangle(100, 1, 201, 150)}},
      {Kind::Palette8, {.scale = {1, 4}, .region = Platform::Rectangle(0, 0, 9, 9)}},
      {Kind::Gray8, {.scale = {1, 4}, .invert = true}},
      {Kind::Bilevel, {.scale = {1, 8}, .rotate = 90, .smooth = true, .invert = true}},
      {Kind::Gray8, {.scale = {1, 4}, .thresholdType = ZELM_THRESHOLD_FIXED}},
      {Kind::Rgb,
       {.scale = {1, 8},
        .rotate = 270,
        .thresholdType = ZELM_THRESHOLD_FIXED,
        .thresholdParameter = 90}},
  };
  for (size_t i = 0; i < cases.size(); ++i) {
    const std::string path = Write({cases[i].kind, Layout::Strips, 301, 203});
    ExpectSameAsWhole(path, cases[i].options, "case " + std::to_string(i));
  }
}

// Pages whose one strip is decoded row by row (larger than what the reader decodes at once).
TEST_F(StreamedRenderTest, LargeOneStripPagesMatchTheWholePage) {
  // Each page decodes to a little over 4 MiB: 4334409, 4327803 and 4506751 bytes in this order.
  // Making them smaller could lose the row-by-row decoding this test is for.
  const std::vector<PageSpec> pages = {
      {Kind::Rgb, Layout::OneStrip, 1201, 1203},
      {Kind::Gray8, Layout::OneStripJpeg, 2403, 1801},
      {Kind::Bilevel, Layout::OneStripFax, 6007, 6001},
  };
  // Takes the place of the 1500 bytes from SetUp, which is less than one 3603-byte row of the Rgb
  // page.
  Internal::SetStreamedBandBytes(64 << 10);
  for (const PageSpec& spec : pages) {
    const std::string path = Write(spec);
    for (int32_t rotate : {0, 90}) {
      ExpectSameAsWhole(path, {.scale = {1, 8}, .rotate = rotate},
                        "layout " + std::to_string(static_cast<int>(spec.layout)));
    }
  }
}

// A 1/8 preview of a page far larger than the memory the rendering may use: the rendering runs
// in a child whose address space is capped below the decoded page.
TEST_F(StreamedRenderTest, PreviewOfALargePageStaysWithinABoundOfMemory) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the address sanitizer reserves more address space than the bound";
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
  GTEST_SKIP() << "the address sanitizer reserves more address space than the bound";
#endif
#endif
  const PageSpec spec{Kind::Rgb, Layout::Strips, 6000, 8000};  // 144 MB decoded
  const std::string path = Write(spec);
  Internal::SetStreamedBandBytes(size_t{4} << 20);
  // The limit is set in a child because a lowered hard limit cannot be raised again by an ordinary
  // process and would hold for the tests that follow.
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    rlimit limit{};
    // The address space in use now (libraries, test framework), then 96 MB more: far below
    // the decoded page.
    size_t pages = 0;
    // The first number in statm is the total size of the address space in pages, hence the
    // multiplication by the page size below. If it cannot be read, the bound is the 96 MiB alone.
    if (FILE* f = fopen("/proc/self/statm", "r")) {
      if (fscanf(f, "%zu", &pages) != 1) pages = 0;
      fclose(f);
    }
    const rlim_t bound = pages * static_cast<size_t>(sysconf(_SC_PAGESIZE)) + (96u << 20);
    limit.rlim_cur = limit.rlim_max = bound;
    // The child leaves through _exit on every path, so it neither returns into the test framework
    // nor flushes output buffers copied from the parent. Status 3 means that the limit could not
    // be set.
    if (setrlimit(RLIMIT_AS, &limit) != 0) _exit(3);
    try {
      Document document = Document::Open(path);
      Platform::Bitmap preview = document.GetPage(0).Render({.scale = {1, 8}});
      // An eighth of 6000 x 8000 is 750 x 1000.
      _exit(preview.Width() == 750 && preview.Height() == 1000 ? 0 : 2);
    } catch (...) {
      _exit(1);
    }
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  // A child ended by a signal has no exit status, so this is checked before the status is read.
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "1: the rendering failed within the bound; 2: wrong size";
}

}  // namespace
}  // namespace Zelkit::Api
