// Bookmark trees through the document driver and a real TIFF file.
#include <gtest/gtest.h>

#include <vector>

#include "nativedriver/imagefile/zel_if_driver.h"
#include "tests/support/files.h"
#include "tests/support/shell.h"
#include "tests/support/tiff_pages.h"
#include "zelcore/exceptions.h"

namespace Zelkit::Drivers {
namespace {

using namespace Testing;

Bookmark Mark(std::optional<std::string> title, int32_t page, std::vector<Bookmark> children = {}) {
  Bookmark b;
  b.Title = std::move(title);
  b.Link.PageNumber = page;
  b.Link.Mode = page == 0 ? DestDisplayMode::XYZ : DestDisplayMode::FitR;
  b.Link.Zoom = page == 0 ? 0.0 : 1.25 * page;
  if (page != 0) b.Link.Rect = DestPageRect{1.5, 2.5 * page, 100.25, 200.0};
  b.ChildItems = std::move(children);
  return b;
}

TEST(Bookmarks, AThreeLevelTreeSurvivesATiffFile) {
  TempDir dir;
  const std::string path = (dir / "outline.tif").string();
  WriteTiff(path, {PatternPage(16, 4, 1, 8, 1), PatternPage(16, 4, 1, 8, 2)});
  // Titles outside every 8-bit code page, one without a title, one all-zero destination.
  const std::vector<Bookmark> tree = {
      Mark("\xD0\x93\xD0\xBB\xD0\xB0\xD0\xB2\xD0\xB0 1", 1,
           {Mark("\xCE\x91\xCF\x81\xCF\x87\xCE\xAE", 1, {Mark("\xE6\x96\x87\xE6\x9B\xB8", 2)}),
            Mark(std::nullopt, 2)}),
      Mark("", 0),
  };
  {
    ZelIFDriver driver;
    driver.CreateDriver();
    driver.OpenFile(path, ZelFileType::TIFF, ZEL_IF_OPEN_WRITE);
    EXPECT_TRUE(driver.GetBookmarks().empty());
    driver.SetBookmarks(tree);
    EXPECT_EQ(driver.GetBookmarks(), tree);
    driver.CloseFile();
  }
  ZelIFDriver driver;
  driver.CreateDriver();
  driver.OpenFile(path, ZEL_IF_OPEN_READWRITE);
  EXPECT_EQ(driver.GetBookmarks(), tree);

  // An empty list empties the tree; a missing one changes nothing.
  EXPECT_THROW(driver.SetBookmarks(nullptr), InvalidArgumentException);
  EXPECT_EQ(driver.GetBookmarks(), tree);
  driver.SetBookmarks(std::vector<Bookmark>{});
  EXPECT_TRUE(driver.GetBookmarks().empty());
}

}  // namespace
}  // namespace Zelkit::Drivers
