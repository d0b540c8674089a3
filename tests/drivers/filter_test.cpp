// The page filters against the virtual scanner's known truth: vscan prints known words on
// sheets it can skew, speckle, feed upside down or leave blank, and each filter must undo
// exactly that, and leave alone what it was told to leave alone.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "drivers/vscan/synthetic_page.h"
#include "drivers/vscan/vscan_tags.h"
#include "nativedriver/bridge/native_driver.h"
#include "nativedriver/bridge/zeldflt.h"
#include "tests/support/files.h"
#include "tests/support/pipes.h"
#include "tests/support/shell.h"
#include "tests/support/tiff_pages.h"
#include "zelcore/collector_driver.h"
#include "zeldfltn/zeldfltn.h"
#include "zeltiffn/formats/pdf/pdf_text_layer.h"

namespace Zelkit::Drivers {
namespace {

using Testing::CollectedPage;
using Testing::PagesOf;
using Testing::Shell;

// Result tags of the filters and their settings used here.
enum : int32_t {
  kSkewFound = 65440,
  kRotationFound = 65441,
  kOcrWords = 65442,
  kBlankPage = 65443,
  kBlankMarkOnly = 4303,
  kBlankDropped = 4304,
  kDeskewMeasureOnly = 4322,
  kOrientMarkOnly = 4330,
  kDespeckleSize = 4310,
  kOcrHocrFile = 4341,
};

struct Filter {
  std::string name;
  std::vector<std::pair<int32_t, int32_t>> settings;
};

struct Sheets {
  int32_t dpi = 150, bits = 8, samples = 1, sheets = 1;
  std::vector<std::pair<int32_t, int32_t>> settings;  // further vscan tags
  std::string folder;                                 // scan these PNG images instead
};

Sheets Stack(int32_t dpi, int32_t bits, int32_t samples = 1, int32_t sheets = 1) {
  Sheets stack;
  stack.dpi = dpi, stack.bits = bits, stack.samples = samples, stack.sheets = sheets;
  return stack;
}

// Scans the sheets through the filters into a collector; the pages as they arrived.
std::vector<CollectedPage> Scan(const Sheets& sheets, const std::vector<Filter>& filters,
                                std::vector<std::shared_ptr<NativeDriver>>* loaded = nullptr) {
  auto scanner = std::make_shared<NativeDriver>("vscan");
  scanner->Initialize({});
  Testing::SetNumber(*scanner, ZEL_TAG_XRESOLUTION, sheets.dpi);
  Testing::SetNumber(*scanner, ZEL_TAG_YRESOLUTION, sheets.dpi);
  Testing::SetNumber(*scanner, kTagPaperSize, kPaperA4);
  Testing::SetNumber(*scanner, ZEL_TAG_BITSPERSAMPLE, sheets.bits);
  Testing::SetNumber(*scanner, ZEL_TAG_SAMPLESPERPIXEL, sheets.samples);
  Testing::SetNumber(*scanner, kTagFeederSheets, sheets.sheets);
  for (const auto& [id, value] : sheets.settings) Testing::SetNumber(*scanner, id, value);
  if (!sheets.folder.empty())
    scanner->SetTag(std::make_shared<TagString>(kTagImageFolder, sheets.folder));
  auto collector = std::make_shared<CollectorDriver>();
  std::shared_ptr<IOzixDriver> next = collector;
  std::vector<std::shared_ptr<NativeDriver>> chain;
  for (auto f = filters.rbegin(); f != filters.rend(); ++f) {
    auto driver = std::make_shared<NativeDriver>(f->name);
    driver->Initialize({});
    for (const auto& [id, value] : f->settings) Testing::SetNumber(*driver, id, value);
    driver->Link(next);
    next = driver;
    chain.insert(chain.begin(), driver);
  }
  scanner->Link(next);
  Testing::ScanStack(*scanner);
  if (loaded != nullptr) *loaded = chain;

  return PagesOf(*collector);
}

int64_t BlackPixels(const std::vector<uint8_t>& bilevel) {
  int64_t count = 0;
  for (uint8_t b : bilevel) count += __builtin_popcount(b);
  return count;
}

struct DustyStack {
  int32_t dpi, bits, specks;  // specks per square inch
};

class BlankFilter : public ::testing::TestWithParam<DustyStack> {};

TEST_P(BlankFilter, DropsTheBlankBacksOfADuplexStackAndKeepsTheFronts) {
  // Dusty backs: the specks must not make them count as printed.
  const DustyStack c = GetParam();
  Sheets stack = Stack(c.dpi, c.bits, 1, 3);
  stack.settings = {{kTagDuplex, 1}, {kTagBlankBacks, 1}, {kTagSpeckles, c.specks}};
  const std::vector<CollectedPage> scanned = Scan(stack, {});
  ASSERT_EQ(scanned.size(), 6u);
  std::vector<std::shared_ptr<NativeDriver>> filters;
  const std::vector<CollectedPage> kept = Scan(stack, {{"blank", {}}}, &filters);
  ASSERT_EQ(kept.size(), 3u);
  for (size_t i = 0; i < kept.size(); ++i) {
    EXPECT_EQ(kept[i], scanned[2 * i]) << "front " << i;
    EXPECT_EQ(kept[i].Number(297), static_cast<int32_t>(2 * i)) << "page number of front " << i;
  }
  EXPECT_EQ(filters[0]->GetTag(kBlankDropped)->ValueAsInt32(0), 3);

  // Told to only mark them, it keeps every page as it was and tags the blank ones.
  const std::vector<CollectedPage> marked = Scan(stack, {{"blank", {{kBlankMarkOnly, 1}}}});
  ASSERT_EQ(marked.size(), 6u);
  for (size_t i = 0; i < marked.size(); ++i) {
    EXPECT_EQ(marked[i], scanned[i]) << "page " << i;
    const int32_t coverage = marked[i].Number(kBlankPage);
    if (i % 2 == 0)
      EXPECT_EQ(coverage, INT32_MIN) << "front " << i << " marked blank";
    else
      EXPECT_GE(coverage, 0) << "back " << i << " not marked";
  }
}

// A light stack, and a very dusty one at 300 dpi (more speck pixels than a page of text).
INSTANTIATE_TEST_SUITE_P(Stacks, BlankFilter,
                         ::testing::Values(DustyStack{150, 1, 40}, DustyStack{300, 8, 600}),
                         [](const ::testing::TestParamInfo<DustyStack>& info) {
                           return std::to_string(info.param.dpi) + "dpi_" +
                                  std::to_string(info.param.bits) + "bit_" +
                                  std::to_string(info.param.specks) + "specks";
                         });

TEST(BlankFilterText, KeepsABackWithALittleText) {
  // Duplex backs without BlankBacks carry a few lines: never blank.
  Sheets stack = Stack(100, 8, 1, 2);
  stack.settings = {{kTagDuplex, 1}};
  EXPECT_EQ(Scan(stack, {{"blank", {}}}).size(), 4u);
}

struct SkewCase {
  int32_t bits, samples, skew;  // 1/100 degree
};

class DeskewFilter : public ::testing::TestWithParam<SkewCase> {};

TEST_P(DeskewFilter, FindsTheSkewWithinAFifthOfADegreeAndStraightensThePage) {
  const SkewCase c = GetParam();
  Sheets sheet = Stack(200, c.bits, c.samples, 1);
  sheet.settings = {{kTagSkew, c.skew}};
  const std::vector<CollectedPage> pages =
      Scan(sheet, {{"deskew", {}}, {"deskew", {{kDeskewMeasureOnly, 1}}}});
  ASSERT_EQ(pages.size(), 1u);
  // The first deskew's angle is overwritten by the second's measure of its result; the
  // first one's is checked through a measure-only run.
  const std::vector<CollectedPage> measured = Scan(sheet, {{"deskew", {{kDeskewMeasureOnly, 1}}}});
  EXPECT_NEAR(measured[0].Number(kSkewFound), c.skew, 20);
  EXPECT_NEAR(pages[0].Number(kSkewFound), 0, 20) << "the page is still skewed";
  EXPECT_EQ(pages[0].Number(258), c.bits) << "the page changed form";
  EXPECT_EQ(pages[0].Number(256), measured[0].Number(256)) << "the page changed size";
}

INSTANTIATE_TEST_SUITE_P(Pages, DeskewFilter,
                         ::testing::Values(SkewCase{8, 1, 370}, SkewCase{1, 1, 370},
                                           SkewCase{8, 3, -520}, SkewCase{1, 1, -1200}),
                         [](const ::testing::TestParamInfo<SkewCase>& info) {
                           const SkewCase& c = info.param;
                           return std::string(c.samples == 3 ? "colour"
                                              : c.bits == 1  ? "bilevel"
                                                             : "grey") +
                                  (c.skew < 0 ? "_minus" : "_plus") +
                                  std::to_string(std::abs(c.skew));
                         });

TEST(OrientFilter, TurnsUpsideDownSheetsUpright) {
  // Every second sheet goes in upside down; turned back, it is the upright sheet again.
  Sheets stack = Stack(150, 8, 1, 2);
  const std::vector<CollectedPage> upright = Scan(stack, {});
  stack.settings = {{kTagUpsideDown, 2}};
  const std::vector<CollectedPage> turned = Scan(stack, {{"orient", {}}});
  ASSERT_EQ(turned.size(), 2u);
  EXPECT_EQ(turned[0].Number(kRotationFound), 0);
  EXPECT_EQ(turned[1].Number(kRotationFound), 180);
  EXPECT_EQ(turned[0], upright[0]);
  EXPECT_EQ(turned[1], upright[1]);

  // Told to only mark, it sets the orientation that shows the page upright.
  const std::vector<CollectedPage> scanned = Scan(stack, {});
  const std::vector<CollectedPage> marked = Scan(stack, {{"orient", {{kOrientMarkOnly, 1}}}});
  ASSERT_EQ(marked.size(), 2u);
  EXPECT_EQ(marked[1], scanned[1]);
  EXPECT_EQ(marked[1].Number(ZEL_TAG_ORIENTATION), 3);
  EXPECT_EQ(marked[0].Number(ZEL_TAG_ORIENTATION), INT32_MIN);
}

TEST(OrientFilter, TurnsSidewaysSheetsUpright) {
  // A page turned a quarter either way (as images for vscan to scan) comes back upright.
  const Testing::TempDir temp;
  const std::string dir = temp.Path().string();
  int status = 0;
  std::string out = Shell(std::string(ZELTEST_ZELKIT) + " scan -n 1 --dpi 150 --mode gray -o '" +
                              dir + "/page.tif' 2>&1 && mkdir '" + dir + "/upright' '" + dir +
                              "/sideways' && cd '" + dir +
                              "' && convert page.tif upright/1.png 2>/dev/null && "
                              "convert page.tif -rotate 90 sideways/1.png 2>/dev/null && "
                              "convert page.tif -rotate 270 sideways/2.png 2>/dev/null",
                          &status);
  ASSERT_EQ(status, 0) << out;
  Sheets upright = Stack(150, 8);
  upright.settings = {{ZEL_TAG_YRESOLUTION, 100}};  // the turn swaps the resolutions too
  upright.folder = dir + "/upright";
  Sheets sideways = upright;
  sideways.folder = dir + "/sideways";
  const std::vector<CollectedPage> expected = Scan(upright, {});
  const std::vector<CollectedPage> turned = Scan(sideways, {{"orient", {}}});
  ASSERT_EQ(expected.size(), 1u);
  ASSERT_EQ(turned.size(), 2u);
  EXPECT_EQ(turned[0].Number(kRotationFound), 270);  // turned 90 clockwise: back by 270
  EXPECT_EQ(turned[1].Number(kRotationFound), 90);
  EXPECT_EQ(turned[0], expected[0]);
  EXPECT_EQ(turned[1], expected[0]);
  auto value = [](const CollectedPage& page, int32_t tag) {
    const std::string text = page.tags.at(tag)->ToString();  // "Tag(282: 150/1)"
    return text.substr(text.find(':'));
  };
  for (const CollectedPage& page : turned) {
    EXPECT_EQ(value(page, 282), value(expected[0], 283));
    EXPECT_EQ(value(page, 283), value(expected[0], 282));
  }
}

TEST(DespeckleFilter, RemovesTheSpecksAndKeepsEveryLetter) {
  Sheets clean = Stack(300, 1, 1, 1);
  Sheets dusty = clean;
  dusty.settings = {{kTagSpeckles, 60}};
  const std::vector<uint8_t> truth = Scan(clean, {})[0].data;
  const std::vector<uint8_t> spotted = Scan(dusty, {})[0].data;
  const std::vector<uint8_t> cleaned = Scan(dusty, {{"despeckle", {{kDespeckleSize, 9}}}})[0].data;
  ASSERT_EQ(truth.size(), cleaned.size());
  // Ink the page printed near (x, y): specks that land on a letter become part of it.
  const size_t row = (static_cast<size_t>(Scan(clean, {})[0].Number(256)) + 7) / 8;
  auto inkNear = [&](size_t x, size_t y) {
    for (size_t v = y > 3 ? y - 3 : 0; v <= y + 3 && v * row < truth.size(); ++v)
      for (size_t u = x > 3 ? x - 3 : 0; u <= x + 3 && u < row * 8; ++u)
        if (truth[v * row + u / 8] & (0x80 >> (u % 8))) return true;
    return false;
  };
  int64_t lost = 0, left = 0, added = 0;
  for (size_t i = 0; i < truth.size(); ++i) {
    lost += __builtin_popcount(truth[i] & ~cleaned[i]);
    added += __builtin_popcount(spotted[i] & ~truth[i]);
    const uint8_t extra = cleaned[i] & ~truth[i];
    for (int bit = 0; bit < 8; ++bit)
      if ((extra & (0x80 >> bit)) && !inkNear((i % row) * 8 + static_cast<size_t>(bit), i / row))
        ++left;
  }
  EXPECT_GT(added, 10000) << "vscan printed too few specks to tell";
  EXPECT_EQ(lost, 0) << "ink of the letters was removed";
  // Only specks that fell on one another (larger together than the size) may stay.
  EXPECT_LT(left, added / 30) << "specks left";
  EXPECT_GT(BlackPixels(truth), 0);
}

// Pages a filter was told to leave alone, or cannot handle, pass exactly as they came.
TEST(PageFilters, LeaveAloneWhatTheyWereToldToLeaveAlone) {
  struct Case {
    Sheets sheet;
    Filter filter;
  };
  Sheets gray = Stack(100, 8, 1, 1);
  Sheets color = Stack(100, 8, 3, 1);
  Sheets skewedBilevel = Stack(100, 1, 1, 1);
  skewedBilevel.settings = {{kTagSkew, 400}, {kTagSpeckles, 30}};
  const Case cases[] = {
      {gray, {"deskew", {}}},  // straight already
      {skewedBilevel, {"deskew", {{kDeskewMeasureOnly, 1}}}},
      {gray, {"blank", {{kBlankMarkOnly, 1}}}},  // printed, so not marked either
      {color, {"despeckle", {}}},                // specks are taken off bi-level pages only
      {gray, {"orient", {}}},                    // upright already
      {color, {"ocr", {}}},                      // reads, never changes the image
  };
  for (const Case& c : cases) {
    const std::vector<CollectedPage> before = Scan(c.sheet, {});
    const std::vector<CollectedPage> after = Scan(c.sheet, {c.filter});
    ASSERT_EQ(after.size(), before.size()) << c.filter.name;
    EXPECT_EQ(after[0], before[0]) << c.filter.name;
    EXPECT_EQ(after[0].tags.at(282)->ToString(), before[0].tags.at(282)->ToString())
        << c.filter.name;
  }
}

// ---- Pages a filter cannot take whole ----

// What reached the end of the pipe: the messages (tags by number) and the data.
struct Received {
  std::vector<int32_t> messages;
  std::vector<uint8_t> data;
};
Received gReceived;

ZELRESULT ZELAPI Receive(ZelDrvHandle*, int32_t message, intptr_t param1, intptr_t param2) {
  gReceived.messages.push_back(message);
  if (message == ZEL_DRV_DATA) {
    const auto* p = reinterpret_cast<const uint8_t*>(param2);
    gReceived.data.insert(gReceived.data.end(), p, p + param1);
  }
  return ZEL_SUCCESS;
}

// Sends one page of `rows` to the filter, described by `tags` (LONG values), toolkit calls
// only, as a scanner in front would.
void SendPage(ZelDrvHandle* filter, const std::vector<std::pair<int32_t, int32_t>>& tags,
              const std::vector<uint8_t>& rows) {
  ZelDrvHandle stack{}, page{}, zone{};
  ASSERT_EQ(ZelDrvSend(filter, ZEL_DRV_START_STACK, 0, reinterpret_cast<intptr_t>(&stack)), 0);
  ASSERT_EQ(ZelDrvSend(&stack, ZEL_DRV_START_PAGE, 0, reinterpret_cast<intptr_t>(&page)), 0);
  ASSERT_EQ(ZelDrvSend(&page, ZEL_DRV_START_ZONE, 0, reinterpret_cast<intptr_t>(&zone)), 0);
  for (const auto& [tag, value] : tags) {
    ASSERT_EQ(ZelDrvSend(&zone, ZEL_TAG_SET_LENGTH, tag, 1), 0);
    ASSERT_EQ(ZelDrvSend(&zone, ZEL_TAG_SET_LONG, tag, value), 0);
  }
  ASSERT_EQ(ZelDrvSend(&zone, ZEL_DRV_START_DATA, 0, 0), 0);
  if (!rows.empty()) {
    ASSERT_EQ(ZelDrvSend(&zone, ZEL_DRV_DATA, static_cast<intptr_t>(rows.size()),
                         reinterpret_cast<intptr_t>(rows.data())),
              0);
  }
  ASSERT_EQ(ZelDrvSend(&zone, ZEL_DRV_END_ZONE, 0, 0), 0);
  ASSERT_EQ(ZelDrvSend(&page, ZEL_DRV_END_PAGE, 0, 0), 0);
  ASSERT_EQ(ZelDrvSend(&stack, ZEL_DRV_END_STACK, 0, 0), 0);
}

TEST(PageFilters, PassPagesTheyCannotReadWholeAsTheyCame) {
  const std::vector<uint8_t> rows(100 * 40, 0x5A);  // 100 grey rows of 40 pixels
  struct Case {
    const char* what;
    std::vector<std::pair<int32_t, int32_t>> tags;
    size_t bytes;
  };
  const Case cases[] = {
      {"rows missing", {{256, 40}, {257, 200}, {258, 8}, {277, 1}}, rows.size()},
      {"rows beyond the length", {{256, 40}, {257, 50}, {258, 8}, {277, 1}}, 50 * 40},
      {"no size", {{258, 8}, {277, 1}}, rows.size()},
      {"compressed", {{256, 40}, {257, 100}, {258, 8}, {277, 1}, {259, 5}}, rows.size()},
      {"4-bit samples", {{256, 80}, {257, 100}, {258, 4}, {277, 1}}, rows.size()},
      {"a size beyond reason", {{256, 1 << 30}, {257, 1 << 30}, {258, 8}, {277, 1}}, rows.size()},
  };
  for (const char* name : {"blank", "deskew", "despeckle", "orient"}) {
    for (const Case& c : cases) {
      ZelDrvHandle filter{}, sink{};
      ASSERT_EQ(ZelDrvLoad(nullptr, name, &filter, 0), ZEL_SUCCESS);
      ASSERT_EQ(ZelDrvInitialize(&filter, name, 0), ZEL_SUCCESS);
      ASSERT_EQ(ZelDrvLoad(nullptr, "stubdrv", &sink, 0), ZEL_SUCCESS);
      ASSERT_EQ(ZelTagSetLong(&sink, TAG_EDRIVER_CALLBACK, 0, reinterpret_cast<intptr_t>(&Receive)),
                ZEL_SUCCESS);
      ASSERT_EQ(ZelDrvLink(&filter, &sink), ZEL_SUCCESS);
      gReceived = {};
      SendPage(&filter, c.tags, rows);
      EXPECT_EQ(gReceived.data, std::vector<uint8_t>(rows.begin(), rows.begin() + c.bytes))
          << name << ": " << c.what;
      EXPECT_EQ(std::count(gReceived.messages.begin(), gReceived.messages.end(), ZEL_DRV_END_PAGE),
                1)
          << name << ": " << c.what;
      ZelDrvUnload(&filter);
      ZelDrvUnload(&sink);
    }
  }
}

// ---- Text recognition into PDF ----

std::string Normalised(std::string word);

// The share of the printed words that the words read contain (each read word counts once).
double ShareRead(const std::vector<Vscan::PrintedWord>& printed, const CollectedPage& page) {
  const auto found = page.tags.find(kOcrWords);
  if (found == page.tags.end()) return 0;
  std::multiset<std::string> read;
  for (const Tiffn::Pdf::TextWord& w :
       Tiffn::Pdf::DecodeWords(found->second->ValuesAs<std::string>().at(0)))
    read.insert(Normalised(w.text));
  size_t matched = 0;
  for (const Vscan::PrintedWord& w : printed) {
    const auto at = read.find(Normalised(w.text));
    if (at == read.end()) continue;
    read.erase(at);
    ++matched;
  }
  return static_cast<double>(matched) / static_cast<double>(printed.size());
}

TEST(OcrFilter, ReadsASkewedDustyPageThatWasNotStraightened) {
  // A frame around skewed text makes the layout analysis see one picture; the second reading
  // as a block of text must still find the words.
  Sheets sheet = Stack(200, 8);
  sheet.settings = {{kTagSkew, 370}, {kTagSpeckles, 20}};
  const std::vector<CollectedPage> pages = Scan(sheet, {{"ocr", {}}});
  ASSERT_EQ(pages.size(), 1u);
  const Vscan::SyntheticPage truth(8268, 11693, 200, 200, 1, false);
  EXPECT_GE(ShareRead(truth.Words(), pages[0]), 0.7);
}

std::string Normalised(std::string word) {
  std::string out;
  for (char c : word)
    if (std::isalnum(static_cast<unsigned char>(c)))
      out += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

struct BoxedWord {
  std::string text;
  double x0, y0, x1, y1;
};

// pdftotext -bbox of a one-page file, in the page's points.
std::vector<BoxedWord> PdfWords(const std::string& path) {
  const std::string xml = Shell("pdftotext -bbox '" + path + "' -");
  std::vector<BoxedWord> words;
  for (size_t at = 0; (at = xml.find("<word ", at)) != std::string::npos;) {
    BoxedWord w{};
    const size_t close = xml.find('>', at), end = xml.find("</word>", close);
    if (close == std::string::npos || end == std::string::npos) break;
    const std::string attributes = xml.substr(at, close - at);
    std::sscanf(attributes.c_str(), "<word xMin=\"%lf\" yMin=\"%lf\" xMax=\"%lf\" yMax=\"%lf\"",
                &w.x0, &w.y0, &w.x1, &w.y1);
    w.text = Normalised(xml.substr(close + 1, end - close - 1));
    words.push_back(w);
    at = end;
  }
  return words;
}

TEST(OcrIntoPdf, TheTextLayerHoldsTheWordsWhereThePageShowsThem) {
  const Testing::TempDir temp;
  const std::string dir = temp.Path().string();
  const std::string pdf = dir + "/scan.pdf";
  int status = 0;
  const std::string out =
      Shell(std::string(ZELTEST_ZELKIT) + " scan -n 1 --dpi 300 --mode gray --ocr eng -o '" + pdf +
                "' 2>&1",
            &status);
  ASSERT_EQ(status, 0) << out;
  const Vscan::SyntheticPage page(8268, 11693, 300, 300, 1, false);
  const std::vector<BoxedWord> found = PdfWords(pdf);
  ASSERT_FALSE(found.empty());
  // Each printed word must be in the text, in a box over the place it was printed.
  const double scale = 72.0 / 300;
  size_t matched = 0;
  for (const Vscan::PrintedWord& w : page.Words()) {
    const double cx = (w.x0 + w.x1) / 2.0 * scale, cy = (w.y0 + w.y1) / 2.0 * scale;
    for (const BoxedWord& f : found) {
      if (f.text == Normalised(w.text) && cx >= f.x0 - 1 && cx <= f.x1 + 1 && cy >= f.y0 - 1 &&
          cy <= f.y1 + 1) {
        ++matched;
        break;
      }
    }
  }
  EXPECT_GE(matched * 100, page.Words().size() * 95)
      << matched << " of " << page.Words().size() << " words";
  // And the boxes are no larger than the words (a box over the whole line would pass above).
  double width = 0;
  for (const BoxedWord& f : found) width = std::max(width, f.x1 - f.x0);
  EXPECT_LT(width, 200);
  EXPECT_NE(Shell("pdffonts '" + pdf + "'").find("yes"), std::string::npos)
      << "the font is not embedded";
}

TEST(OcrIntoPdf, ConvertAddsTheTextLayerAndTiffGetsAnHocrFile) {
  const Testing::TempDir temp;
  const std::string dir = temp.Path().string();
  const std::string zelkit = ZELTEST_ZELKIT;
  int status = 0;
  std::string out =
      Shell(zelkit + " scan -n 1 --dpi 200 --mode bw -o '" + dir + "/in.tif' 2>&1", &status);
  ASSERT_EQ(status, 0) << out;
  out =
      Shell(zelkit + " convert '" + dir + "/in.tif' '" + dir + "/out.pdf' --ocr eng 2>&1", &status);
  ASSERT_EQ(status, 0) << out;
  const std::string text = Shell("pdftotext '" + dir + "/out.pdf' -");
  const Vscan::SyntheticPage page(8268, 11693, 200, 200, 1, false);
  EXPECT_NE(text.find(page.Words()[5].text), std::string::npos) << text.substr(0, 400);

  out =
      Shell(zelkit + " convert '" + dir + "/in.tif' '" + dir + "/out.tif' --ocr eng 2>&1", &status);
  ASSERT_EQ(status, 0) << out;
  std::ifstream hocr(dir + "/out.hocr");
  std::stringstream content;
  content << hocr.rdbuf();
  const std::string html = content.str();
  EXPECT_NE(html.find("class=\"ocr_page\""), std::string::npos);
  size_t words = 0;
  for (size_t at = 0; (at = html.find("ocrx_word", at)) != std::string::npos; ++at) ++words;
  EXPECT_GE(words * 100, page.Words().size() * 90);
  EXPECT_NE(html.find(">" + page.Words()[5].text + "<"), std::string::npos);

  // The words the TIFF keeps with its pages become the text layer of a plain conversion.
  out = Shell(zelkit + " convert '" + dir + "/out.tif' '" + dir + "/again.pdf' 2>&1", &status);
  ASSERT_EQ(status, 0) << out;
  EXPECT_EQ(Shell("pdftotext '" + dir + "/again.pdf' -"), text);

  // A language name that could reach outside the data folder is refused.
  out = Shell(zelkit + " convert '" + dir + "/in.tif' '" + dir + "/bad.pdf' --ocr ../x 2>&1",
              &status);
  EXPECT_NE(status, 0);
  EXPECT_NE(out.find("not a language name"), std::string::npos) << out;
}

TEST(BlankFilterInTheTool, TheScanSaysHowManyPagesTheFileHolds) {
  const Testing::TempDir temp;
  const std::string pdf = temp.Path().string() + "/stack.pdf";
  int status = 0;
  const std::string out =
      Shell(std::string(ZELTEST_ZELKIT) + " scan --dpi 100 --duplex -t 4128=1 --filter blank -o '" +
                pdf + "' 2>&1",
            &status);
  ASSERT_EQ(status, 0) << out;
  EXPECT_NE(out.find("stack.pdf: 3 pages, PDF (3 left out by the filters)"), std::string::npos)
      << out;
  EXPECT_NE(Shell("pdfinfo '" + pdf + "'").find("Pages:           3"), std::string::npos);

  // The same in convert, over the ranges of --pages (a stack each).
  const std::string tif = temp.Path().string() + "/stack.tif";
  const std::string zelkit = ZELTEST_ZELKIT;
  std::string converted =
      Shell(zelkit + " scan --dpi 100 --duplex -t 4128=1 -o '" + tif + "' 2>&1 && " + zelkit +
                " convert '" + tif + "' '" + pdf + "' --pages 1-2,4,5 --filter blank 2>&1",
            &status);
  ASSERT_EQ(status, 0) << converted;
  EXPECT_NE(converted.find("stack.pdf: 2 pages, PDF (2 left out by the filters)"),
            std::string::npos)
      << converted;
  converted =
      Shell(zelkit + " convert '" + tif + "' '" + pdf + "' --pages 2 --filter blank 2>&1", &status);
  EXPECT_NE(status, 0);
  EXPECT_NE(converted.find("the filters left every page out"), std::string::npos) << converted;
}

}  // namespace
}  // namespace Zelkit::Drivers
