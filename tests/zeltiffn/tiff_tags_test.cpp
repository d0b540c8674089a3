// Tags TIFF defines are written as themselves, so that every reader sees them; only tags TIFF
// has no field for go into the library's private record (65423).
#include "support.h"

namespace Zelkit::Testing {
namespace {

TEST(TiffTags, TagsTiffDefinesAreWrittenAsThemselves) {
  if (!HaveTool("tiffinfo")) GTEST_SKIP() << "needs libtiff-tools";
  TempDir dir;
  const fs::path path = dir / "tags.tif";
  const PageImage image = Pattern(ZEL_IF_CF_GRAY8, ZEL_IF_COMP_LZW, 64, 48, 1);
  // Both passes write the same path, so the second one creates the file anew over the first; 5000
  // is the one tag that differs between them.
  for (bool withPrivate : {false, true}) {
    SCOPED_TRACE(withPrivate);
    {
      // The inner scope ends the writing document before tiffinfo and the second Document open the
      // same path.
      Document doc;
      ASSERT_EQ(doc.Open(path, ZEL_IF_OPEN_CREATE, ZEL_IF_FILETYPE_TIFF), 0);
      int32_t page = 0;
      ASSERT_EQ(ZelIFPageOpen(doc.handle(), &page, -1, ZEL_IF_PAGE_WRITE), 0);
      const int32_t tags = ZelIFPageTags(page);
      SetLong(tags, 254, 2);
      // In TIFF, orientation 6 means row 0 is the right side and column 0 the top, which is the
      // text looked for below.
      SetLongs(tags, 274, ZELT_SHORT, {6});
      // Numerator and denominator pairs: 3127/10000 is 0.3127 and 3290/10000 is 0.329. The count
      // passed below is in rationals, so 2 covers these four integers.
      const int32_t whitePoint[] = {3127, 10000, 3290, 10000};
      int32_t tag = ZeltTagNew(318, ZELT_RATIONAL, 0);
      ASSERT_EQ(ZeltTagSetData(tag, 0, ZELT_RATIONAL, 2, whitePoint), 0);
      ASSERT_EQ(ZeltListInsert(tags, tag), 0);
      const int32_t primaries[] = {64, 100, 33, 100, 30, 100, 60, 100, 15, 100, 6, 100};
      tag = ZeltTagNew(319, ZELT_RATIONAL, 0);
      ASSERT_EQ(ZeltTagSetData(tag, 0, ZELT_RATIONAL, 6, primaries), 0);
      ASSERT_EQ(ZeltListInsert(tags, tag), 0);
      // A tag of the library's own numbering has no TIFF field.
      if (withPrivate) SetLong(tags, 5000, 7);
      WritePage(page, image);
      ASSERT_EQ(ZelIFPageClose(page), 0);
      ASSERT_EQ(doc.Close(), 0);
    }
    const std::string info = Shell("tiffinfo '" + path.string() + "'");
    EXPECT_NE(info.find("Subfile Type: multi-page document"), std::string::npos) << info;
    EXPECT_NE(info.find("Orientation: row 0 rhs, col 0 top"), std::string::npos) << info;
    EXPECT_NE(info.find("White Point: 0.3127-0.329"), std::string::npos) << info;
    EXPECT_NE(info.find("PrimaryChromaticities: 0.640000,0.330000"), std::string::npos) << info;
    // Checked both ways: the private record must be there with tag 5000 and must be absent without
    // it.
    EXPECT_EQ(info.find("65423") != std::string::npos, withPrivate) << info;

    Document doc;
    ASSERT_EQ(doc.Open(path, ZEL_IF_OPEN_READ), 0);
    int32_t page = 0;
    ASSERT_EQ(ZelIFPageOpen(doc.handle(), &page, 0, ZEL_IF_PAGE_READ), 0);
    EXPECT_EQ(GetLong(ZelIFPageTags(page), 274), 6);
    // The private tag has to survive the round trip too; -1 is the answer expected when it was not
    // written.
    EXPECT_EQ(GetLong(ZelIFPageTags(page), 5000), withPrivate ? 7 : -1);
    int32_t count = 0;
    ZeltTagGetCount(ZeltListFind(ZelIFPageTags(page), 319), &count);
    // Six rationals, not the twelve integers they were set from.
    EXPECT_EQ(count, 6);
    ZelIFPageClose(page);
  }
}

}  // namespace
}  // namespace Zelkit::Testing
