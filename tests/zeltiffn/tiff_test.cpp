// TIFF files written and read through the library: every colour format and compression the
// catalogue offers, files of other tools, peers reading ours.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <numeric>

#include "support.h"

namespace Zelkit::Testing {
namespace {

// Pages of every combination the catalogue offers read back as they went in (formats_test.cpp,
// for every format); here libtiff's own tool reads them.
TEST(Tiff, TiffinfoReadsEveryOfferedCombination) {
  if (!HaveTool("tiffinfo")) GTEST_SKIP() << "tiffinfo (libtiff-tools) is missing";
  const auto combinations = WriteCombinations(0, ZEL_IF_FILETYPE_TIFF);
  ASSERT_GE(combinations.size(), 30u);
  TempDir dir;
  for (const Combination& c : combinations) {
    SCOPED_TRACE("colour format " + std::to_string(c.colorFormat) + ", compression " +
                 std::to_string(c.compression));
    const fs::path path = dir / ("cf" + std::to_string(c.colorFormat) + "-c" +
                                 std::to_string(c.compression) + ".tif");
    WriteFile(path, {Pattern(c.colorFormat, c.compression, 203, 67, 0),
                     Pattern(c.colorFormat, c.compression, 64, 40, 1)});
    int status = 0;
    const std::string out = Shell("tiffinfo -D '" + path.string() + "'", &status);
    EXPECT_EQ(status, 0) << out;
    EXPECT_EQ(out.find("rror"), std::string::npos) << out;
  }
}

std::vector<std::vector<uint8_t>> DecodeAll(const fs::path& path) {
  Document doc;
  EXPECT_EQ(doc.Open(path, ZEL_IF_OPEN_READ), 0);
  std::vector<std::vector<uint8_t>> pages;
  for (int32_t i = 0; i < doc.PageCount(); ++i) {
    int32_t page = 0;
    EXPECT_EQ(ZelIFPageOpen(doc.handle(), &page, i, ZEL_IF_PAGE_READ), 0);
    pages.push_back(ReadAllRows(page));
    ZelIFPageClose(page);
  }
  return pages;
}

// Rewrites copy pages as they are stored: every colour format and compression, tiles, and
// old-style JPEG (which libtiff cannot write, so it is stored anew) come out the same.
TEST(Tiff, RewritesKeepEveryPageAsStored) {
  TempDir dir;
  const fs::path path = dir / "all.tif";
  std::vector<PageImage> pages;
  for (const Combination& c : WriteCombinations(0, ZEL_IF_FILETYPE_TIFF))
    pages.push_back(Pattern(c.colorFormat, c.compression, 77, 33, 1));
  WriteFile(path, pages);
  const auto before = DecodeAll(path);
  {
    Document doc;
    ASSERT_EQ(doc.Open(path, ZEL_IF_OPEN_READWRITE), 0);
    ASSERT_EQ(ZelIFDocPageMove(doc.handle(), 0, 0, doc.PageCount() - 1), 0);
  }
  auto after = DecodeAll(path);
  ASSERT_EQ(after.size(), before.size());
  std::rotate(after.rbegin(), after.rbegin() + 1, after.rend());
  EXPECT_EQ(after, before);

  if (!HaveTool("tiffcp")) return;
  const struct {
    const char* name;
    const char* corpusFile;  // or made by tiffcp from our file
  } sources[] = {
      {"tiled", nullptr},
      {"tiled-jpeg", "image-tiff/images/tiled-jpeg-ycbcr.tif"},
      {"ojpeg", "libtiff-images/ojpeg_zackthecat_subsamp22_single_strip.tiff"},
  };
  for (const auto& source : sources) {
    SCOPED_TRACE(source.name);
    const fs::path file = dir / (std::string(source.name) + ".tif");
    if (!source.corpusFile) {
      const std::string command =
          "tiffcp -t -w 16 -l 16 -c zip '" + path.string() + "' '" + file.string() + "'";
      ASSERT_EQ(system(command.c_str()), 0);
    } else {
      if (Corpus().empty()) continue;
      fs::copy_file(Corpus() / source.corpusFile, file);
    }
    const auto original = DecodeAll(file);
    {
      Document doc;
      ASSERT_EQ(doc.Open(file, ZEL_IF_OPEN_READWRITE), 0);
      int32_t page = 0;
      ASSERT_EQ(ZelIFPageOpen(doc.handle(), &page, 0, ZEL_IF_PAGE_UPDATE), 0);
      SetText(ZelIFPageTags(page), 270, "rewritten");
      ASSERT_EQ(ZelIFPageClose(page), 0);
    }
    EXPECT_EQ(DecodeAll(file), original);
  }
}

}  // namespace
}  // namespace Zelkit::Testing
