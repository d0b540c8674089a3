// PNG writing: the band-deflated image data reads back sample for sample through libpng, the
// file's bytes do not depend on the number of threads, and a failed write leaves nothing.
#include "platform/imaging/png_io.h"

#include <gtest/gtest.h>
#include <png.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csetjmp>
#include <cstring>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>

namespace Zelkit::Platform {
namespace {

using Kind = PngImage::Kind;

std::string TempPath(const std::string& name) {
  return ::testing::TempDir() + "zelkit-png-" + std::to_string(getpid()) + "-" + name + ".png";
}

std::string ReadBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// Rows of a test picture: smooth ramps (the filters pay), noise (they do not) and flat runs,
// packed as the format packs them.
struct Picture {
  int width, height;
  size_t rowBytes;
  std::vector<uint8_t> bytes;
  Picture(Kind kind, int depth, int w, int h) : width(w), height(h) {
    const int channels = kind == Kind::kRgb ? 3 : kind == Kind::kRgba ? 4 : 1;
    rowBytes = (static_cast<size_t>(w) * channels * depth + 7) / 8;
    bytes.resize(rowBytes * static_cast<size_t>(h));
    std::mt19937 random(42);
    for (int y = 0; y < h; ++y) {
      uint8_t* row = &bytes[rowBytes * static_cast<size_t>(y)];
      for (size_t i = 0; i < rowBytes; ++i) {
        const int band = (y / 7) % 3;
        row[i] = band == 0   ? static_cast<uint8_t>(i + 3 * y)
                 : band == 1 ? static_cast<uint8_t>(random())
                             : static_cast<uint8_t>(y & 0x10 ? 0xFF : 0);
      }
      // Bits past the last pixel of a packed row are not the picture's.
      const int used = static_cast<int>((static_cast<size_t>(w) * channels * depth) % 8);
      if (used != 0) row[rowBytes - 1] &= static_cast<uint8_t>(0xFF << (8 - used));
    }
  }
  PngImage Image(Kind kind, int depth) const {
    PngImage image;
    image.width = width;
    image.height = height;
    image.kind = kind;
    image.bitDepth = depth;
    image.row = [this](int y) { return &bytes[rowBytes * static_cast<size_t>(y)]; };
    if (kind == Kind::kPalette) {
      for (int i = 0; i < (1 << depth); ++i)
        image.paletteRgba.insert(image.paletteRgba.end(),
                                 {static_cast<uint8_t>(i * 17), static_cast<uint8_t>(255 - i), 7,
                                  static_cast<uint8_t>(i == 1 ? 128 : 255)});
    }
    image.xDpi = 300;
    image.yDpi = 150;
    return image;
  }
};

struct Decoded {
  int width = 0, height = 0, depth = 0, colorType = -1;
  std::vector<uint8_t> rows;  // packed as stored
  std::vector<png_color> palette;
  std::vector<uint8_t> alpha;
  png_uint_32 xPerMetre = 0, yPerMetre = 0;
};

// Reads the file with libpng without transformations; false when libpng finds fault with it
// (a bad CRC or zlib stream included).
bool Decode(const std::string& path, Decoded& out) {
  FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) return false;
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_read_struct(&png, &info, nullptr);
    std::fclose(file);
    return false;
  }
  png_init_io(png, file);
  png_read_info(png, info);
  out.width = static_cast<int>(png_get_image_width(png, info));
  out.height = static_cast<int>(png_get_image_height(png, info));
  out.depth = png_get_bit_depth(png, info);
  out.colorType = png_get_color_type(png, info);
  png_colorp colors = nullptr;
  int count = 0;
  if (png_get_PLTE(png, info, &colors, &count)) out.palette.assign(colors, colors + count);
  png_bytep alpha = nullptr;
  int alphaCount = 0;
  if (png_get_tRNS(png, info, &alpha, &alphaCount, nullptr))
    out.alpha.assign(alpha, alpha + alphaCount);
  int unit = 0;
  png_get_pHYs(png, info, &out.xPerMetre, &out.yPerMetre, &unit);
  const size_t rowBytes = png_get_rowbytes(png, info);
  out.rows.resize(rowBytes * static_cast<size_t>(out.height));
  for (int y = 0; y < out.height; ++y) png_read_row(png, &out.rows[rowBytes * y], nullptr);
  png_read_end(png, nullptr);
  png_destroy_read_struct(&png, &info, nullptr);
  std::fclose(file);
  return true;
}

struct Case {
  const char* name;
  Kind kind;
  int depth;
  int width;
  int height;
};

// Rows a band holds for a row of `rowBytes` (plus the filter byte).
int BandRows(size_t rowBytes) {
  return static_cast<int>(std::max<size_t>(1, kPngBandBytes / (rowBytes + 1)));
}

TEST(PngWriteTest, BandDeflatedPagesReadBackExactlyAndAlikeForAnyThreads) {
  const Case cases[] = {
      {"gray_one_row", Kind::kGray, 8, 777, 1},
      {"gray_one_pixel", Kind::kGray, 8, 1, 1},
      // The last band holds a single row / ends exactly on a band boundary.
      {"gray_last_band_one_row", Kind::kGray, 8, 1001, 3 * BandRows(1001) + 1},
      {"gray_band_boundary_at_end", Kind::kGray, 8, 1001, 3 * BandRows(1001)},
      {"rgb_odd_width", Kind::kRgb, 8, 333, 2 * BandRows(999) + 5},
      {"rgba", Kind::kRgba, 8, 257, 300},
      {"bilevel_odd_width", Kind::kGray, 1, 2483, 1000},
      {"gray_4bit", Kind::kGray, 4, 1169, 827},
      {"palette_4bit", Kind::kPalette, 4, 1169, 827},
      {"palette_2bit_narrow", Kind::kPalette, 2, 3, 1500},
      // Rows wider than a band: one row a band.
      {"rgb_rows_wider_than_a_band", Kind::kRgb, 8, 50000, 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Picture picture(c.kind, c.depth, c.width, c.height);
    std::string first;
    for (int threads : {1, 2, 3, 8}) {
      PngImage image = picture.Image(c.kind, c.depth);
      image.threads = threads;
      const std::string path = TempPath(std::string(c.name) + std::to_string(threads));
      ASSERT_TRUE(WritePng(path, image)) << std::strerror(errno);
      const std::string bytes = ReadBytes(path);
      if (threads == 1) {
        first = bytes;
        Decoded decoded;
        ASSERT_TRUE(Decode(path, decoded));
        EXPECT_EQ(decoded.width, c.width);
        EXPECT_EQ(decoded.height, c.height);
        EXPECT_EQ(decoded.depth, c.depth);
        EXPECT_TRUE(decoded.rows == picture.bytes);
        EXPECT_EQ(decoded.xPerMetre, 11811u);
        EXPECT_EQ(decoded.yPerMetre, 5906u);
        if (c.kind == Kind::kPalette) {
          ASSERT_EQ(decoded.palette.size(), size_t{1} << c.depth);
          EXPECT_EQ(decoded.palette[2].red, 34);
          EXPECT_EQ(decoded.alpha, std::vector<uint8_t>({255, 128}));
        }
      } else {
        EXPECT_TRUE(bytes == first) << threads << " threads";
      }
      std::filesystem::remove(path);
    }
  }
}

TEST(PngWriteTest, FilteredImagesStayAboutAsSmallAsLibpngMakesThem) {
  // A smooth 8-bit picture: libpng's own writer with its default filters and level is the
  // measure; the bands may add a little, not a lot.
  const Picture picture(Kind::kRgb, 8, 1200, 900);
  const std::string ours = TempPath("size-ours");
  ASSERT_TRUE(WritePng(ours, picture.Image(Kind::kRgb, 8)));
  png_image reference{};
  reference.version = PNG_IMAGE_VERSION;
  reference.width = 1200;
  reference.height = 900;
  reference.format = PNG_FORMAT_RGB;
  const std::string theirs = TempPath("size-libpng");
  ASSERT_TRUE(
      png_image_write_to_file(&reference, theirs.c_str(), 0, picture.bytes.data(), 0, nullptr));
  const auto ourSize = std::filesystem::file_size(ours);
  const auto theirSize = std::filesystem::file_size(theirs);
  EXPECT_LT(static_cast<double>(ourSize), 1.02 * static_cast<double>(theirSize));
  std::filesystem::remove(ours);
  std::filesystem::remove(theirs);
}

TEST(PngWriteTest, RefusesWhatIsNotAnImage) {
  const Picture picture(Kind::kGray, 8, 10, 10);
  const std::string path = TempPath("invalid");
  PngImage deep = picture.Image(Kind::kGray, 8);
  deep.bitDepth = 16;
  PngImage noPalette = picture.Image(Kind::kPalette, 8);
  noPalette.paletteRgba.clear();
  PngImage noRows = picture.Image(Kind::kGray, 8);
  noRows.row = [](int) -> const uint8_t* { return nullptr; };
  for (const PngImage* image : {&deep, &noPalette, &noRows}) {
    errno = 0;
    EXPECT_FALSE(WritePng(path, *image));
    EXPECT_EQ(errno, EINVAL);
    EXPECT_FALSE(std::filesystem::exists(path));
  }
}

TEST(PngWriteTest, AFailedWriteLeavesTheOldFileAndNoTemporary) {
  const std::string directory =
      ::testing::TempDir() + "zelkit-png-full-" + std::to_string(getpid());
  std::filesystem::create_directories(directory);
  const std::string path = directory + "/page.png";
  { std::ofstream(path) << "old"; }
  // In a child whose files may not grow past 4 KiB: the writes fail half way (EFBIG).
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    signal(SIGXFSZ, SIG_IGN);
    rlimit limit{4096, 4096};
    setrlimit(RLIMIT_FSIZE, &limit);
    const Picture picture(Kind::kGray, 8, 1000, 1000);
    PngImage image = picture.Image(Kind::kGray, 8);
    image.threads = 4;
    const bool written = WritePng(path, image);
    _exit(!written && errno == EFBIG ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_EQ(ReadBytes(path), "old");
  size_t files = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(directory)) ++files;
  EXPECT_EQ(files, 1u);
  std::filesystem::remove_all(directory);
}

}  // namespace
}  // namespace Zelkit::Platform
