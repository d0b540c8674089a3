// The high-level API on the real drivers and libraries: scanning, documents, pages,
// rendering, conversion, typed failures, and the named tags against the drivers' own tables.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <set>

#include "nativedriver/scanners/scanners_list.h"
#include "tests/zelkit/api_fixture.h"
#include "zelcore/support.h"
#include "zelkit/zelkit.h"

namespace Zelkit::Api {
namespace {

namespace fs = std::filesystem;

// Returns the kind of the Failure that the work throws. If nothing is thrown the test is marked
// failed here, so the Other that comes back cannot pass for an expected one; exceptions of other
// types go through.
FailureKind KindOf(const std::function<void()>& work) {
  try {
    work();
  } catch (const Failure& failure) {
    return failure.Kind();
  }
  ADD_FAILURE() << "no failure";
  return FailureKind::Other;
}

TEST_F(ApiTest, ScanReopenReadTagsAndRenderAtHalfSize) {
  ScanFile(Path("scan.tif"), 3, 200);
  Document file = Document::Open(Path("scan.tif"));
  EXPECT_EQ(file.Format(), ZelFileType::TIFF);
  ASSERT_EQ(file.PageCount(), 3);
  Page page = file.GetPage(1);
  // A4 at 200 dpi.
  EXPECT_EQ(page.Width(), 1654);
  // 210 mm and 297 mm at 200 dpi are 1653.5 and 2338.6 pixels, rounded to 1654 and 2339.
  EXPECT_EQ(page.Height(), 2339);
  EXPECT_EQ(page.XResolution().ToDouble(), 200.0);
  EXPECT_EQ(page.Number(Tags::Tiff::ImageWidth), 1654);
  EXPECT_FALSE(page.Format().IsEmpty());

  Platform::Bitmap half = page.Render({.scale = Rational(1, 2), .smooth = true});
  EXPECT_EQ(half.Width(), 827);
  EXPECT_EQ(half.Height(), 1170);
  // The rendered pixels' own resolution, also when turned.
  EXPECT_FLOAT_EQ(half.HorizontalResolution(), 100.0f);
  Platform::Bitmap turned = page.Render({.scale = Rational(1, 4), .rotate = 90});
  // The quarter turn swaps the sides, so the width comes from the height: 2339 / 4 is 584.75,
  // rounded to 585.
  EXPECT_EQ(turned.Width(), 585);
  EXPECT_FLOAT_EQ(turned.VerticalResolution(), 50.0f);

  page.SavePng(Path("page2.png"), {.scale = Rational(1, 2)});
  Platform::Bitmap png = Platform::Bitmap::FromPng(Path("page2.png"));
  EXPECT_EQ(png.Width(), 827);
  // PNG stores whole pixels per metre, so 100 dpi becomes 3937 and reads back slightly below 100;
  // hence the tolerance.
  EXPECT_NEAR(png.HorizontalResolution(), 100.0f, 0.1f);
  EXPECT_EQ(Files(), (std::set<std::string>{"page2.png", "scan.tif"}));

  // The region runs from column 1600 to 1700, past the page's 1654 columns, and is refused rather
  // than clipped.
  EXPECT_EQ(KindOf([&] { page.Render({.region = Platform::Rectangle(1600, 0, 100, 10)}); }),
            FailureKind::Unsupported);
  // Page indexes start at 0, so 3 is one past the last of three pages.
  EXPECT_EQ(KindOf([&] { file.GetPage(3); }), FailureKind::Other);
}

TEST_F(ApiTest, PagesScannedOneByOneAreAppendedInsertedDeletedAndMoved) {
  std::vector<Page> pages;
  // Two resolutions give two page widths, and the widths later show the order of the pages.
  for (int dpi : {100, 150}) {
    Scanner scanner("vscan");
    scanner.Set(Tags::Vscan::XResolution, dpi);
    scanner.Set(Tags::Vscan::YResolution, dpi);
    EXPECT_EQ(scanner.Scan([&](Page& page) { pages.push_back(std::move(page)); }, 1), 1);
    EXPECT_FALSE(scanner.FeederEmptied());
  }
  ASSERT_EQ(pages.size(), 2u);
  const int32_t a = pages[0].Width(), b = pages[1].Width();
  ASSERT_NE(a, b);

  Document document = Document::Create(Path("edit.tif"));
  document.Append(pages[0]);
  document.Append(pages[1]);
  // pages[1] goes in twice: the order grows from a, b to b, a, b, which shows that adding a page
  // leaves it usable.
  document.Insert(0, pages[1]);
  auto widths = [](const Document& d) {
    std::vector<int32_t> w;
    for (int32_t i = 0; i < d.PageCount(); ++i) w.push_back(d.GetPage(i).Width());
    return w;
  };
  EXPECT_EQ(widths(document), (std::vector<int32_t>{b, a, b}));
  document.Move(0, 0, 2);
  EXPECT_EQ(widths(document), (std::vector<int32_t>{a, b, b}));
  // Nothing under the name before Save().
  EXPECT_FALSE(fs::exists(Path("edit.tif")));
  document.Save();
  EXPECT_EQ(widths(Document::Open(Path("edit.tif"))), (std::vector<int32_t>{a, b, b}));

  // An edit replaces the file only when saved.
  {
    Document edit = Document::Edit(Path("edit.tif"));
    edit.Delete(1, 2);
    EXPECT_EQ(edit.PageCount(), 1);
  }
  EXPECT_EQ(Document::Open(Path("edit.tif")).PageCount(), 3);
  Document edit = Document::Edit(Path("edit.tif"));
  edit.Delete(1, 2);
  edit.Save();
  EXPECT_EQ(widths(Document::Open(Path("edit.tif"))), (std::vector<int32_t>{a}));
  EXPECT_EQ(Files(), (std::set<std::string>{"edit.tif"}));
}

TEST_F(ApiTest, OptionsByNameWithTypedValuesAndChoices) {
  Scanner scanner("vscan");
  // Names match without regard to case: what is set as feedersheets is read back under the named
  // constant.
  scanner.Set("feedersheets", 7);
  EXPECT_EQ(std::get<int64_t>(scanner.Get(Tags::Vscan::FeederSheets)), 7);
  scanner.Set("Gamma", Rational(18, 10));
  EXPECT_EQ(std::get<Rational>(scanner.Get("Gamma")), Rational(18, 10));
  scanner.Set(Tags::Vscan::ScanArea, std::vector<int64_t>{0, 0, 4000, 5000});
  EXPECT_EQ(std::get<std::vector<int64_t>>(scanner.Get("ScanArea")),
            (std::vector<int64_t>{0, 0, 4000, 5000}));
  EXPECT_NE(scanner.Choices(Tags::Vscan::XResolution), nullptr);
  EXPECT_EQ(KindOf([&] { scanner.Set("NoSuchOption", 1); }), FailureKind::NotFound);
  // A known option with a value it does not accept is Unsupported, while an unknown name is
  // NotFound.
  EXPECT_EQ(KindOf([&] { scanner.Set(Tags::Vscan::Gamma, Rational(99, 1)); }),
            FailureKind::Unsupported);
}

TEST_F(ApiTest, FailuresAreTypedAndLeaveNoFileBehind) {
  EXPECT_EQ(KindOf([&] { Document::Open(Path("missing.tif")); }), FailureKind::NotFound);
  EXPECT_EQ(KindOf([] { Scanner scanner("no-such-driver"); }), FailureKind::NotFound);
  try {
    // The driver exists but the model does not; the failure names the driver, and its message
    // lists the models to choose from.
    Scanner scanner("vscan", "No Such Model");
    ADD_FAILURE();
  } catch (const Failure& failure) {
    EXPECT_EQ(failure.Subject(), "vscan");
    EXPECT_NE(failure.Message().find("(models: "), std::string::npos) << failure.Message();
  }
  struct Case {
    const char* what;
    std::function<void(Scanner&)> setup;
    FailureKind kind;
  };
  const Case cases[] = {
      {"empty feeder", [](Scanner& s) { s.Set(Tags::Vscan::FeederSheets, 0); },
       FailureKind::FeederEmpty},
      {"jam at page 2", [](Scanner& s) { s.Set(Tags::Vscan::FailAtPage, 2); },
       FailureKind::PaperJam},
      {"stopped at the second page",
       [](Scanner& s) {
         // std::function may copy the check, so the counter is shared and lives as long as any
         // copy. The check first answers true on call 41.
         auto calls = std::make_shared<int>(0);
         s.SetStopCheck([calls] { return ++*calls > 40; });
       },
       FailureKind::Cancelled},
  };
  // Cancel() from the page callback stops the stack before its next page.
  {
    Scanner scanner("vscan");
    scanner.Set(Tags::Vscan::FeederSheets, 5);
    int pages = 0;
    EXPECT_EQ(KindOf([&] {
                scanner.Scan([&](Page&) {
                  ++pages;
                  scanner.Cancel();
                });
              }),
              FailureKind::Cancelled);
    EXPECT_EQ(pages, 1);
  }
  for (const Case& c : cases) {
    Scanner scanner("vscan");
    scanner.Set(Tags::Vscan::FeederSheets, 3);
    // Runs after the default of three sheets is set, so a case can replace it, as the empty feeder
    // does with 0.
    c.setup(scanner);
    EXPECT_EQ(KindOf([&] {
                // The document lives inside the lambda, so it is destroyed as the failure unwinds,
                // before Files() looks at the directory.
                Document document = Document::Create(Path("out.tif"));
                scanner.ScanInto(document);
                document.Save();
              }),
              c.kind)
        << c.what;
    EXPECT_TRUE(Files().empty()) << c.what;
  }
}

TEST_F(ApiTest, ConvertKeepsChosenPagesAndRefusesToOverwriteItsInput) {
  ScanFile(Path("scan.tif"), 3);
  // The list picks pages by index from 0 and gives their order; no format is passed, so the .pdf
  // name decides it.
  ConvertResult result = Convert(Path("scan.tif"), Path("two.pdf"), {.pages = {2, 0}});
  EXPECT_EQ(result.pages, 2);
  EXPECT_EQ(result.format, ZelFileType::PDF);
  Document pdf = Document::Open(Path("two.pdf"));
  EXPECT_EQ(pdf.Format(), ZelFileType::PDF);
  EXPECT_EQ(pdf.PageCount(), 2);

  int reports = 0;
  Convert(Path("scan.tif"), Path("g4.tif"),
          {.compression = ZelCompression::CCITTG4, .progress = [&](const Progress& p) {
             EXPECT_EQ(p.pages, 3);
             ++reports;
             return true;
           }});
  EXPECT_GE(reports, 3);  // at least one a page (a stored copy reports each page once)
  EXPECT_EQ(Document::Open(Path("g4.tif")).GetPage(0).Compression(), ZelCompression::CCITTG4);

  // Input and output are the same file, which is refused even though another format is asked for.
  EXPECT_EQ(
      KindOf([&] { Convert(Path("scan.tif"), Path("scan.tif"), {.format = ZelFileType::PDF}); }),
      FailureKind::Unsupported);
  EXPECT_EQ(KindOf([&] { Convert(Path("scan.tif"), Path("x.nosuch")); }), FailureKind::Unsupported);
  EXPECT_EQ(KindOf([&] {
              // The callback returns false once page 2 is reported (2 < 2), which cancels the
              // conversion; stopped.tif must then be absent from the list below.
              Convert(Path("scan.tif"), Path("stopped.tif"),
                      {.progress = [](const Progress& p) { return p.page < 2; }});
            }),
            FailureKind::Cancelled);
  EXPECT_EQ(Files(), (std::set<std::string>{"g4.tif", "scan.tif", "two.pdf"}));
  EXPECT_EQ(Document::Open(Path("scan.tif")).PageCount(), 3);
}

TEST_F(ApiTest, BookmarksAreSavedAndFollowTheirPagesThroughConvert) {
  ScanFile(Path("scan.tif"), 3);
  Bookmark chapter;
  chapter.Title = "Chapter";
  chapter.Link.PageNumber = 0;
  Bookmark section;
  section.Title = "Section";
  section.Link.PageNumber = 2;
  chapter.ChildItems.push_back(section);
  {
    Document edit = Document::Edit(Path("scan.tif"));
    edit.SetBookmarks({chapter});
    edit.Save();
  }
  EXPECT_EQ(Document::Open(Path("scan.tif")).Bookmarks(), std::vector<Bookmark>{chapter});

  // Page 3 becomes page 1; the dropped page's bookmark gives way to its kept child.
  ConvertResult result = Convert(Path("scan.tif"), Path("picked.tif"), {.pages = {2, 1}});
  // Index 2 comes first in the list and becomes index 0, where Section now points. Chapter's page
  // 0 is dropped, but the count of bookmarks left out stays 0.
  EXPECT_EQ(result.bookmarksLeftOut, 0);
  const std::vector<Bookmark> kept = Document::Open(Path("picked.tif")).Bookmarks();
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_EQ(kept[0].Title, "Section");
  EXPECT_EQ(kept[0].Link.PageNumber, 0);
}

// Bytes in memory as the caller's I/O: only reading.
class MemoryIO : public Drivers::IReplaceableIO {
 public:
  explicit MemoryIO(std::vector<uint8_t> bytes) : m_Bytes(std::move(bytes)) {}
  std::any Create(const std::string&, ZelFileType) override { return {}; }
  // Open only rewinds. The returned 1 is a dummy handle that the other methods ignore, so the
  // object has one position and serves one reader at a time.
  std::any Open(const std::string&, ZelFileType, ZelFileAccess, ZelFileShare) override {
    m_Position = 0;
    return 1;
  }
  bool Close(const std::any&) override { return true; }
  bool Write(const std::any&, const std::vector<uint8_t>&) override { return false; }
  // Near the end fewer bytes come back than asked for: with 10 bytes and position 8, a count of 4
  // gives 2, and at the end 0. The buffer must already have room, as it is not resized here.
  int32_t Read(const std::any&, std::vector<uint8_t>& buffer, int32_t count) override {
    const size_t n = std::min(static_cast<size_t>(count), m_Bytes.size() - m_Position);
    std::copy_n(m_Bytes.begin() + static_cast<ptrdiff_t>(m_Position), n, buffer.begin());
    m_Position += n;
    return static_cast<int32_t>(n);
  }
  int32_t Seek(const std::any&, int32_t offset, SeekOrigin origin) override {
    const int64_t base = origin == SeekOrigin::Begin     ? 0
                         : origin == SeekOrigin::Current ? static_cast<int64_t>(m_Position)
                                                         : static_cast<int64_t>(m_Bytes.size());
    // Added in 64 bits so that the sum cannot overflow. For 100 bytes, -8 from the end gives 92; 1
    // past the end gives 101, which returns -1 and leaves the position unchanged. The end itself
    // is allowed.
    const int64_t target = base + offset;
    if (target < 0 || target > static_cast<int64_t>(m_Bytes.size())) return -1;
    m_Position = static_cast<size_t>(target);
    return static_cast<int32_t>(target);
  }
  bool Unlink(const std::string&) override { return false; }

 private:
  std::vector<uint8_t> m_Bytes;
  size_t m_Position = 0;
};

TEST_F(ApiTest, DocumentsOpenThroughTheCallersIO) {
  ScanFile(Path("scan.tif"), 2);
  std::ifstream in(Path("scan.tif"), std::ios::binary);
  std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), {});
  // With the file gone, the pages can only come from the bytes in memory.
  fs::remove(Path("scan.tif"));
  Document document = Document::Open(std::make_shared<MemoryIO>(bytes), "memory.tif");
  EXPECT_EQ(document.PageCount(), 2);
  Page page = document.GetPage(1);
  EXPECT_EQ(page.Width(), 827);  // A4 at 100 dpi
  // 827 / 2 is 413.5, rounded up to 414.
  EXPECT_EQ(page.Render({.scale = Rational(1, 2)}).Width(), 414);
}

// Every driver option has its named constant and every constant names a tag of its driver.
TEST(ApiTags, NamedConstantsMatchTheDriversOwnTables) {
  for (const char* driver : {"vscan", "ifwrite", "ifread", "threshold", "scale", "blank",
                             "despeckle", "deskew", "orient", "ocr"}) {
    Scanner loaded(driver);
    std::set<int32_t> own;
    std::optional<Drivers::TagList> list = loaded.Driver().GetTagList();
    ASSERT_TRUE(list) << driver;
    for (const auto& tag : *list) own.insert(tag->TagId());
    std::set<int32_t> named;
    for (const Tags::NamedTag& tag : Tags::DriverTags(driver)) named.insert(tag.number);
    // Equal sets check both directions: an option without a constant and a constant without an
    // option both fail.
    EXPECT_EQ(named, own) << driver;
  }
  EXPECT_EQ(Tags::Find("feedersheets", "vscan"), 4113);
  EXPECT_EQ(Tags::Find("XResolution"), 282);
  // The same name stands for different tags: 4890 in the table of ifwrite, 259 when no driver is
  // given.
  EXPECT_EQ(Tags::NameOf(4890, "ifwrite"), "Compression");
  EXPECT_EQ(Tags::NameOf(259), "Compression");
  EXPECT_FALSE(Tags::Find("NoSuchTag"));
}

#ifdef ZELKIT_TEST_HOME_DRIVER_DIR
// A driver in the application's driver directory is listed and loads, without
// ZELKIT_DRIVER_DIR.
TEST(ApiHomeDirectory, ADriverListedFromTheHomeDirectoryLoads) {
  unsetenv("ZELKIT_DRIVER_DIR");
  // Shows first that the driver is not found by default, so the later load can only come from the
  // home directory.
  EXPECT_EQ(KindOf([] { Scanner scanner("installable"); }), FailureKind::NotFound);
  Drivers::SetZelhomeDir(std::string(ZELKIT_TEST_HOME_DRIVER_DIR));
  bool listed = false;
  Drivers::AvailableScannersList list(nullptr);
  for (const auto& info : list.GetScannerDrivers()) {
    if (info && info->FullPath().find("installable.zdr") != std::string::npos) listed = true;
  }
  EXPECT_TRUE(listed);
  Scanner scanner("installable");
  EXPECT_FALSE(scanner.Models().empty());
  // The home directory is shared by the whole process, so it is reset here for later tests; the
  // last check proves that the reset took effect.
  Drivers::SetZelhomeDir(std::nullopt);
  EXPECT_EQ(KindOf([] { Scanner again("installable"); }), FailureKind::NotFound);
}
#endif

}  // namespace
}  // namespace Zelkit::Api
