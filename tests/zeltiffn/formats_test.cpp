// Every format the environment loads, through one set of checks: pages of every colour
// format and compression its catalogue offers come back as they went in (near, for lossy
// compressions), through the file system and through the caller's I/O callbacks alike, and a
// file that cannot be created ends in an error and leaves nothing behind. The formats are
// those of the registry, asked through the catalogue: a new format is covered by its line.
#include <cctype>
#include <cmath>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "memory_files.h"
#include "support.h"

namespace Zelkit::Testing {
namespace {

struct Format {
  int32_t driver = 0;
  int32_t packaging = 0;
  std::string name;  // for the test's name
};

// A test name from the packaging's filter (after the name and its NUL): its first extension.
std::string NameOf(const char16_t* text, int32_t packaging) {
  const std::u16string filter(text + std::char_traits<char16_t>::length(text) + 1);
  std::string name;
  const size_t start = filter.find(u"*.");
  for (size_t i = start == std::u16string::npos ? filter.size() : start + 2;
       i < filter.size() && filter[i] < 128 && std::isalnum(static_cast<int>(filter[i])); ++i)
    name += static_cast<char>(std::toupper(static_cast<int>(filter[i])));
  return name.empty() ? "Packaging" + std::to_string(packaging) : name;
}

// Each packaging each loaded driver writes.
std::vector<Format> RegisteredFormats() {
  int32_t drivers = 0;
  ZelIFEnvGetCount(Environment(), &drivers);
  std::vector<Format> formats;
  for (int32_t d = 0; d < drivers; ++d) {
    ZelIFFormat record{};
    record.pEnv = Environment();
    record.iDriver = d;
    int16_t packagings = 0;
    ZelIFEnvGetFormatCount(&record, ZEL_IF_PACKAGE, &packagings);
    for (int16_t i = 0; i < packagings; ++i) {
      char16_t name[1024] = {};
      int32_t packaging = 0;
      ZelIFEnvGetFormatW(&record, ZEL_IF_PACKAGE, i, name, &packaging);
      formats.push_back({d, packaging, NameOf(name, packaging)});
    }
  }
  return formats;
}

// Two pages of every combination; an odd width leaves partial bytes at the ends of rows.
std::vector<PageImage> PagesOf(const std::vector<Combination>& combinations) {
  std::vector<PageImage> pages;
  for (const Combination& c : combinations) {
    pages.push_back(Pattern(c.colorFormat, c.compression, 203, 67, 0));
    pages.push_back(Pattern(c.colorFormat, c.compression, 64, 40, 1));
  }
  return pages;
}

void ExpectPages(Document& doc, const std::vector<PageImage>& pages) {
  ASSERT_EQ(doc.PageCount(), static_cast<int32_t>(pages.size()));
  for (size_t i = 0; i < pages.size(); ++i) {
    SCOPED_TRACE("page " + std::to_string(i) + ", compression " +
                 std::to_string(pages[i].compression));
    int32_t page = 0;
    ASSERT_EQ(ZelIFPageOpen(doc.handle(), &page, static_cast<int32_t>(i), ZEL_IF_PAGE_READ), 0);
    ZelIFPageInfo info{};
    const std::vector<uint8_t> rows = ReadAllRows(page, &info);
    EXPECT_EQ(info.colorFormat, pages[i].colorFormat);
    EXPECT_EQ(info.compression, pages[i].compression);
    EXPECT_EQ(info.width, pages[i].width);
    EXPECT_EQ(info.height, pages[i].height);
    if (pages[i].compression == ZEL_IF_COMP_JPEG)
      EXPECT_LT(MeanDifference(rows, pages[i].rows), 3.0);
    else
      EXPECT_EQ(Masked(rows, info), Masked(pages[i].rows, info));
    EXPECT_EQ(info.xResolution, 300);
    EXPECT_EQ(info.yResolution, 300);
    if (!pages[i].colorMap.empty()) {
      // The palette to the precision of 8-bit colours, which is what a PDF keeps.
      std::vector<uint16_t> map(pages[i].colorMap.size());
      const int32_t tag = ZeltListFind(ZelIFPageTags(page), 320);
      ASSERT_NE(tag, 0);
      ASSERT_EQ(
          ZelIFPageGetData(page, tag, 0, ZELT_SHORT, static_cast<int32_t>(map.size()), map.data()),
          static_cast<int32_t>(map.size()));
      for (size_t k = 0; k < map.size(); ++k)
        EXPECT_EQ(map[k] >> 8, pages[i].colorMap[k] >> 8) << "colour map entry " << k;
    }
    EXPECT_EQ(ZelIFPageClose(page), 0);
  }
}

class EveryFormat : public ::testing::TestWithParam<Format> {
 protected:
  void SetUp() override {
    combinations_ = WriteCombinations(GetParam().driver, GetParam().packaging);
    ASSERT_FALSE(combinations_.empty()) << "the format writes nothing";
    pages_ = PagesOf(combinations_);
  }
  std::vector<Combination> combinations_;
  std::vector<PageImage> pages_;
};

TEST_P(EveryFormat, EveryOfferedCombinationRoundTrips) {
  const TempDir dir;
  const fs::path path = dir / "pages";
  WriteFile(path, pages_, GetParam().packaging);
  Document doc;
  ASSERT_EQ(doc.Open(path, ZEL_IF_OPEN_READ), 0);
  EXPECT_EQ(GetLong(doc.tags(), ZEL_IF_TAG_FILETYPE), GetParam().packaging)
      << "the content tells the format";
  ExpectPages(doc, pages_);
}

TEST_P(EveryFormat, TheCallersIoWritesAndReadsTheSameFile) {
  Memory() = {};
  const TempDir dir;
  WriteFile(dir / "pages", pages_, GetParam().packaging);
  {
    Document doc;
    ASSERT_EQ(ZelIFSetIOFnsW(doc.handle(), reinterpret_cast<intptr_t>(&MemoryIo())), 0);
    ASSERT_EQ(doc.Open("pages", ZEL_IF_OPEN_CREATE, GetParam().packaging), 0);
    doc.Append(pages_);
    ASSERT_EQ(doc.Close(), 0);
  }
  ASSERT_EQ(Memory().files.count(u"pages"), 1u);
  EXPECT_EQ(Memory().files[u"pages"], ReadBytes(dir / "pages"))
      << "the same file, written through the callbacks";
  Document doc;
  ASSERT_EQ(ZelIFSetIOFnsW(doc.handle(), reinterpret_cast<intptr_t>(&MemoryIo())), 0);
  ASSERT_EQ(doc.Open("pages", ZEL_IF_OPEN_READ), 0);
  ExpectPages(doc, pages_);
  ASSERT_EQ(doc.Close(), 0);
  EXPECT_TRUE(Memory().open.empty()) << "every file the library opened is closed";
}

// Creates the file and writes a page into it; the first failure, or 0.
int32_t TryToWrite(const fs::path& path, int32_t packaging, const PageImage& image) {
  Document doc;
  int32_t rc = doc.Open(path, ZEL_IF_OPEN_CREATE, packaging);
  if (rc < 0) return rc;
  int32_t page = 0;
  if ((rc = ZelIFPageOpen(doc.handle(), &page, -1, ZEL_IF_PAGE_WRITE)) < 0) return rc;
  SetFormatTags(page, image);
  rc = ZelIFPageWriteRows(page, 0, image.height, image.rows.data(), image.BytesPerRow());
  const int32_t closed = ZelIFPageClose(page);
  if (rc >= 0) rc = closed;
  const int32_t documentClosed = doc.Close();
  return rc < 0 ? rc : documentClosed;
}

TEST_P(EveryFormat, AFileThatCannotBeWrittenIsAnErrorAndLeavesNothing) {
  // A folder that does not exist, and a folder in the place of the file.
  const TempDir dir;
  fs::create_directory(dir / "taken");
  for (const fs::path& path : {dir / "missing" / "pages", dir / "taken"}) {
    SCOPED_TRACE(path.string());
    EXPECT_LT(TryToWrite(path, GetParam().packaging, pages_[0]), 0);
  }
  EXPECT_FALSE(fs::exists(dir / "missing"));
  EXPECT_TRUE(fs::is_directory(dir / "taken"));
  EXPECT_TRUE(fs::is_empty(dir / "taken"));
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.Path()), fs::directory_iterator()), 1)
      << "no temporary or partial file is left";
}

INSTANTIATE_TEST_SUITE_P(Registry, EveryFormat, ::testing::ValuesIn(RegisteredFormats()),
                         [](const ::testing::TestParamInfo<Format>& info) {
                           return info.param.name;
                         });

}  // namespace
}  // namespace Zelkit::Testing
