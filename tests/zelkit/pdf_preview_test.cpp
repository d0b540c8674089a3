// Reduced renderings of PDF pages that poppler draws are drawn at the resolution the output
// needs: the output has the size the reduction of the full drawing has, pixels close to it, and
// the document is left as it was. Pages that are one image keep the exact stored-image path.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "nativedriver/imagefile/zel_if_driver.h"
#include "platform/imaging/bitmap.h"
#include "tests/support/pdf_objects.h"
#include "zelkit/page_render.h"
#include "zelkit/zelkit.h"
#include "zeltiffn/zeltiffn.h"

namespace Zelkit::Api {
namespace {

namespace fs = std::filesystem;

// The sanitizers' runtimes: children forked while other threads run may hang in them.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define ZELKIT_UNDER_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define ZELKIT_UNDER_SANITIZER 1
#endif
#endif
#ifndef ZELKIT_UNDER_SANITIZER
#define ZELKIT_UNDER_SANITIZER 0
#endif

class Folder {
 public:
  Folder() {
    std::string pattern = (fs::temp_directory_path() / "zelkit-pdf-preview-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) throw std::runtime_error("no temporary folder");
    m_Path = pattern;
  }
  ~Folder() {
    std::error_code ignored;
    fs::remove_all(m_Path, ignored);
  }
  fs::path operator/(const std::string& name) const { return m_Path / name; }

 private:
  fs::path m_Path;
};

// A one-page PDF of `width` x `height` points with the given content and, when `image` is
// set, a 120 x 90 grey image named /Im0.
void WritePdf(const fs::path& path, int width, int height, const std::string& content, bool image) {
  std::vector<std::string> objects = {
      "<< /Type /Catalog /Pages 2 0 R >>",
      "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
      "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 " + std::to_string(width) + " " +
          std::to_string(height) +
          "] /Resources << /Font << /F1 5 0 R >> /XObject << /Im0 6 0 R >> >> /Contents 4 0 R "
          ">>",
      "<< /Length " + std::to_string(content.size()) + " >>\nstream\n" + content + "\nendstream",
      "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>",
  };
  if (image) {
    std::string pixels;
    for (int y = 0; y < 90; ++y)
      for (int x = 0; x < 120; ++x) pixels += static_cast<char>((x * 2 + y * 3) ^ (x * y));
    objects.push_back(
        "<< /Type /XObject /Subtype /Image /Width 120 /Height 90 /ColorSpace /DeviceGray "
        "/BitsPerComponent 8 /Length " +
        std::to_string(pixels.size()) + " >>\nstream\n" + pixels + "\nendstream");
  } else {
    objects.push_back("<< >>");
  }
  std::ofstream(path, std::ios::binary) << Testing::PdfOfObjects(objects);
}

// Colour fills, a stroke and text on a 211 x 157 point page (879 x 654 pixels at 300 dpi).
std::string VectorContent() {
  std::string content;
  for (int i = 0; i < 4; ++i) {
    for (int j = 0; j < 3; ++j) {
      char cell[96];
      std::snprintf(cell, sizeof cell, "%.2f %.2f 0.6 rg %d %d 41 33 re f\n", i / 4.0, j / 3.0,
                    9 + 49 * i, 7 + 41 * j);
      content += cell;
    }
  }
  content += "0 0 1 RG 4 w 10 10 m 80 150 120 0 200 140 c S\n";
  content += "BT /F1 14 Tf 0 0 0 rg 12 137 Td (Drawn as asked) Tj ET\n";
  return content;
}

// The mean difference of two bitmaps of the same size, read as 24-bit colour, over blocks of
// `block` x `block` pixels: drawings at two resolutions place edges a fraction of a pixel
// apart, which blocks average out, while a misplaced or turned drawing stays far apart.
double MeanDifference(Platform::Bitmap& a, Platform::Bitmap& b, int block = 1) {
  const Platform::Rectangle all(0, 0, a.Width(), a.Height());
  const auto format = Platform::PixelFormat::Format24bppRgb;
  Platform::BitmapData p = a.LockBits(all, Platform::ImageLockMode::ReadOnly, format);
  Platform::BitmapData q = b.LockBits(all, Platform::ImageLockMode::ReadOnly, format);
  auto sample = [](const Platform::BitmapData& data, int x, int y, int i) {
    return static_cast<const uint8_t*>(
        data.Scan0)[static_cast<ptrdiff_t>(y) * data.Stride + 3 * x + i];
  };
  double sum = 0;
  int64_t count = 0;
  for (int y0 = 0; y0 + block <= a.Height(); y0 += block) {
    for (int x0 = 0; x0 + block <= a.Width(); x0 += block) {
      for (int i = 0; i < 3; ++i) {
        int difference = 0;
        for (int y = y0; y < y0 + block; ++y)
          for (int x = x0; x < x0 + block; ++x)
            difference += sample(p, x, y, i) - sample(q, x, y, i);
        sum += std::abs(difference) / double(block * block);
        ++count;
      }
    }
  }
  a.UnlockBits(p);
  b.UnlockBits(q);
  return count ? sum / static_cast<double>(count) : 0;
}

// The rendering of the full drawing held in memory: what a reduced preview was before.
Platform::Bitmap RenderFullDrawing(const Document& document, const RenderOptions& options) {
  Page page = document.GetPage(0);
  page.Load();
  return page.Render(options);
}

RenderOptions Options(Rational scale, int rotate = 0,
                      std::optional<Platform::Rectangle> region = std::nullopt,
                      bool smooth = true) {
  RenderOptions options;
  options.scale = scale;
  options.smooth = smooth;
  options.rotate = rotate;
  options.region = region;
  return options;
}

TEST(PdfPreview, DrawnPagesKeepTheirSizeWithPixelsCloseToTheFullDrawingReduced) {
  Folder dir;
  const fs::path path = dir / "vector.pdf";
  WritePdf(path, 211, 157, VectorContent(), false);
  const Document document = Document::Open(path.string());
  ASSERT_EQ(document.GetPage(0).Width(), 879);
  // The full drawing at 300 dpi reduced, the way previews were made before, is the reference.
  struct Case {
    const char* what;
    RenderOptions options;
  } const cases[] = {
      {"1/8", Options({1, 8})},
      {"1/4", Options({1, 4})},
      {"1/3", Options({1, 3})},
      {"2/3", Options({2, 3})},
      {"1", Options({1, 1})},
      {"1/4 turned 90", Options({1, 4}, 90)},
      {"1/3 turned 270", Options({1, 3}, 270)},
      {"1/4 of a region", Options({1, 4}, 0, Platform::Rectangle(101, 57, 503, 301))},
      {"1/3 of a region turned 90", Options({1, 3}, 90, Platform::Rectangle(7, 300, 870, 333))},
      {"1/8 unsmoothed", Options({1, 8}, 0, std::nullopt, false)},
      {"1/3 unsmoothed", Options({1, 3}, 0, std::nullopt, false)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Platform::Bitmap preview = document.GetPage(0).Render(c.options);
    Platform::Bitmap full = RenderFullDrawing(document, c.options);
    ASSERT_EQ(preview.Width(), full.Width());
    ASSERT_EQ(preview.Height(), full.Height());
    EXPECT_EQ(preview.PixelFormat(), full.PixelFormat());
    EXPECT_EQ(preview.HorizontalResolution(), full.HorizontalResolution());
    // The drawing at the lower resolution is poppler's own antialiasing of the shapes, not an
    // average of the full drawing's pixels: close, not equal.
    // The drawing at the lower resolution is poppler's own antialiasing and hinting of the
    // shapes and text, not an average of the full drawing's pixels: close, not equal. A
    // misplaced or turned drawing is 60 or more apart.
    EXPECT_LT(MeanDifference(preview, full, 3), c.options.smooth ? 14.0 : 22.0);
  }
  // The document reads its pages as before: the resolution it was drawn at is not left on it.
  EXPECT_EQ(document.Bridge().GetTag(ZEL_IF_TAG_PDF_RESOLUTION, false), nullptr);
  EXPECT_EQ(document.GetPage(0).Width(), 879);
}

TEST(PdfPreview, OnlyReducedDrawingsAreDrawnSmaller) {
  Folder dir;
  const fs::path vector = dir / "vector.pdf", scanned = dir / "scanned.pdf";
  WritePdf(vector, 211, 157, VectorContent(), false);
  // One image over the whole page: read as that image, 120 x 90 at 72 x 72 / 1.5 dpi.
  WritePdf(scanned, 180, 135, "q 180 0 0 135 0 0 cm /Im0 Do Q", true);
  const Document drawn = Document::Open(vector.string());
  const Document image = Document::Open(scanned.string());
  ASSERT_EQ(image.GetPage(0).Width(), 120);
  auto reduced = [](const Document& document, const RenderOptions& options) {
    Page page = document.GetPage(0);
    return Internal::RenderDrawnReduced(document, 0, page.Width(), page.Height(),
                                        page.XResolution().ToDouble(), options, "page", {})
        .has_value();
  };
  EXPECT_TRUE(reduced(drawn, Options({1, 8})));
  EXPECT_TRUE(reduced(drawn, Options({1, 3}, 90)));
  EXPECT_FALSE(reduced(drawn, Options({1, 1})));
  EXPECT_FALSE(reduced(drawn, Options({3, 2})));
  EXPECT_FALSE(reduced(image, Options({1, 4})));
  // The stored image renders exactly as the whole image in memory does.
  Platform::Bitmap preview = image.GetPage(0).Render(Options({1, 4}));
  Platform::Bitmap full = RenderFullDrawing(image, Options({1, 4}));
  ASSERT_EQ(preview.Width(), full.Width());
  EXPECT_EQ(MeanDifference(preview, full), 0.0);
}

TEST(PdfPreview, AResolutionTheCallerSetOnTheDocumentIsKept) {
  Folder dir;
  const fs::path path = dir / "vector.pdf";
  WritePdf(path, 211, 157, VectorContent(), false);
  const Document document = Document::Open(path.string());
  // The caller's own choice: 144 dpi, so the page is 422 x 314 and its preview a quarter of it.
  document.Bridge().SetTag(Drivers::TagInt(ZEL_IF_TAG_PDF_RESOLUTION, 144), false);
  ASSERT_EQ(document.GetPage(0).Width(), 422);
  Platform::Bitmap preview = document.GetPage(0).Render(Options({1, 4}));
  EXPECT_EQ(preview.Width(), 106);
  EXPECT_EQ(preview.Height(), 79);
  auto tag = document.Bridge().GetTag(ZEL_IF_TAG_PDF_RESOLUTION, false);
  ASSERT_NE(tag, nullptr);
  EXPECT_EQ(tag->ValueAsInt32(0), 144);
}

TEST(PdfPreview, ThreadsWithADocumentEachRenderTheirOwnPreview) {
#if ZELKIT_UNDER_SANITIZER
  // Each drawing forks its render child; children forked while other threads run hang in the
  // sanitizers' runtimes. The library's own test covers the documents' tags on threads.
  GTEST_SKIP() << "forks from several threads under a sanitizer";
#endif
  Folder dir;
  const fs::path path = dir / "vector.pdf";
  WritePdf(path, 211, 157, VectorContent(), false);
  const Rational scales[] = {{1, 8}, {1, 4}, {1, 3}, {1, 2}};
  std::vector<int> wrong(4, 0);
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      try {
        const Document document = Document::Open(path.string());
        RenderOptions options = Options(scales[t]);
        options.threads = 1;
        const int expected = static_cast<int>(
            (2 * 879 * scales[t].Numerator + scales[t].Denominator) / (2 * scales[t].Denominator));
        for (int i = 0; i < 3; ++i)
          wrong[t] += document.GetPage(0).Render(options).Width() != expected;
      } catch (const Failure& failure) {
        ADD_FAILURE() << failure.what();
        wrong[t] = -1;
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(wrong, std::vector<int>(4, 0));
}

}  // namespace
}  // namespace Zelkit::Api
