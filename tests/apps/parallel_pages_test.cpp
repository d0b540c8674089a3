// zelkit render --pages and convert with several pages at once (-j): the same results as one
// page after the other, in page order, a bad page named, and Ctrl-C leaving only whole files.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <iterator>

#include <tiffio.h>
#include "tests/apps/tool_runner.h"

#include "platform/imaging/bitmap.h"
#include "tests/support/tiff_pages.h"

namespace Zelkit::Testing {
namespace {

using Zelkit::Testing::TestPage;

// Grey and bi-level pages, told apart by their width; a `bad` page has complex samples.
void WritePages(const std::string& path, int count, int size, int bad = -1) {
  // Page i is size + i wide and size high: with size 64 and nine pages the widths run from 64 to
  // 72, all of height 64. `bad` is a zero-based index, so 5 spoils the page the tool calls page 6;
  // -1 matches no index.
  std::vector<TestPage> pages;
  for (int i = 0; i < count; ++i) {
    TestPage page;
    page.width = static_cast<int32_t>(size + i);
    page.height = static_cast<int32_t>(size);
    if (i == bad) {
      page.bitsPerSample = 32;
      page.sampleFormat = SAMPLEFORMAT_COMPLEXINT;
      // A complex sample of 32 bits takes four bytes per pixel; zeros are enough, as the page is
      // meant to fail whatever it holds.
      page.rows.assign(page.width * page.height * 4, 0);
    } else if (i % 2 == 0) {
      page.bitsPerSample = 1;
      page.photometric = PHOTOMETRIC_MINISWHITE;
      // Each bi-level row is padded to a whole byte: a width of 66 needs (66 + 7) / 8 = 9 bytes.
      page.rows.resize((page.width + 7) / 8 * page.height);
    } else {
      page.rows.resize(page.width * page.height);
    }
    // The bytes depend on the page index as well as on the position, so two pages do not share the
    // same start. The bad page keeps its zeros.
    for (size_t b = 0; b < page.rows.size() && i != bad; ++b)
      page.rows[b] = static_cast<uint8_t>(b * 31 + static_cast<size_t>(i));
    pages.push_back(std::move(page));
  }
  // ASSERT_TRUE returns from the function it stands in, which is why this helper must be void.
  ASSERT_TRUE(Zelkit::Testing::WriteTiff(path, pages));
}

// Whatever is not the input is listed, so a leftover temporary file would show up here too. The
// callers compare the list in the order Files() gives.
std::vector<std::string> Pngs(const ToolSandbox& sandbox) {
  std::vector<std::string> names;
  for (const std::string& name : sandbox.Files())
    if (name != "in.tif") names.push_back(name);
  return names;
}

TEST(ZelkitPages, RenderAndConvertGiveTheSameFilesWithAnyNumberOfJobs) {
  ToolSandbox sandbox;
  WritePages(sandbox.Path("in.tif"), 9, 64);
  std::string firstOut;
  // The job count is part of each output name, so both runs leave their files side by side for the
  // comparison at the end.
  for (const std::string jobs : {"1", "4"}) {
    // Page 1 is asked for last, so a tool that sorted its pages would fail the line check. Every
    // page is 64 high; a quarter turn makes that the width, and a third of it is 21, the number
    // expected on each line.
    const ToolResult render =
        sandbox.Run({"render", "in.tif", "--pages", "2-9,1", "-o", "j" + jobs + "-%02d.png", "-j",
                     jobs, "-r", "90", "-s", "1/3", "--smooth"});
    ASSERT_EQ(render.status, 0) << render.err;
    // One line per image, in the order asked for.
    std::vector<std::string> lines;
    for (size_t at = 0, end; (end = render.out.find('\n', at)) != std::string::npos; at = end + 1)
      lines.push_back(render.out.substr(at, end - at));
    const int order[] = {2, 3, 4, 5, 6, 7, 8, 9, 1};
    // Fatal, because the loop below uses the line number as an index into `order`.
    ASSERT_EQ(lines.size(), std::size(order)) << render.out;
    for (size_t i = 0; i < lines.size(); ++i) {
      const std::string page = std::to_string(order[i]);
      EXPECT_TRUE(lines[i].starts_with("j" + jobs + "-0" + page + ".png: page " + page +
                                       " of in.tif, 21 x "))
          << lines[i];
    }
    const ToolResult convert =
        sandbox.Run({"convert", "in.tif", "j" + jobs + ".tif", "-c", "lzw", "-j", jobs});
    ASSERT_EQ(convert.status, 0) << convert.err;
  }
  for (int page = 1; page <= 9; ++page) {
    const std::string n = "-0" + std::to_string(page) + ".png";
    EXPECT_EQ(ReadFile(sandbox.Path("j1" + n)), ReadFile(sandbox.Path("j4" + n))) << page;
  }
  EXPECT_EQ(ReadFile(sandbox.Path("j1.tif")), ReadFile(sandbox.Path("j4.tif")));
}

// Pages of several deflate bands each: the tail of a batch and a single page encode on the
// idle threads, and the files are the same bytes for any -j, holding the page's samples.
TEST(ZelkitPages, LargePagesGiveTheSameImagesWithAnyNumberOfJobs) {
  ToolSandbox sandbox;
  std::vector<TestPage> pages;
  for (int seed = 0; seed < 3; ++seed) pages.push_back(PatternPage(1203, 997, 1, 8, seed));
  pages.push_back(PatternPage(611, 1501, 3, 8, 7));
  ASSERT_TRUE(WriteTiff(sandbox.Path("in.tif"), pages));
  // One job is the reference, two is fewer than the four pages, and eight leaves more jobs than
  // pages. The same page 4 is also rendered alone to compare it with its copy from the batch.
  for (const std::string jobs : {"1", "2", "8"}) {
    const ToolResult render = sandbox.Run(
        {"render", "in.tif", "--pages", "1-4", "-o", "j" + jobs + "-%d.png", "-j", jobs});
    ASSERT_EQ(render.status, 0) << render.err;
    const ToolResult single = sandbox.Run(
        {"render", "in.tif", "--page", "4", "-o", "single" + jobs + ".png", "-j", jobs});
    ASSERT_EQ(single.status, 0) << single.err;
  }
  for (int page = 1; page <= 4; ++page) {
    const std::string n = "-" + std::to_string(page) + ".png";
    const std::string one = ReadFile(sandbox.Path("j1" + n));
    EXPECT_EQ(one, ReadFile(sandbox.Path("j2" + n))) << page;
    EXPECT_EQ(one, ReadFile(sandbox.Path("j8" + n))) << page;
  }
  // Crosses both differences at once: page 4 from a batch with one job against page 4 alone with
  // eight.
  EXPECT_EQ(ReadFile(sandbox.Path("j1-4.png")), ReadFile(sandbox.Path("single8.png")));
  EXPECT_EQ(ReadFile(sandbox.Path("single1.png")), ReadFile(sandbox.Path("single8.png")));
  // Equal files could still be equally wrong, so the decoded pixels are held against the samples
  // written to the TIFF.
  const Platform::Bitmap grey = Platform::Bitmap::FromPng(sandbox.Path("j8-2.png"));
  ASSERT_EQ(grey.Width(), 1203);
  ASSERT_EQ(grey.Height(), 997);
  // The four corners and a point near the middle, which would show a band that is missing or out
  // of place.
  for (const auto& [x, y] : {std::pair{0, 0}, {1202, 0}, {601, 500}, {0, 996}, {1202, 996}}) {
    EXPECT_EQ(grey.GetPixel(x, y).R(), pages[1].rows[static_cast<size_t>(y) * 1203 + x])
        << x << "," << y;
  }
  const Platform::Bitmap color = Platform::Bitmap::FromPng(sandbox.Path("j8-4.png"));
  // Offset of the last pixel: (1500 * 611 + 610) * 3 = 2751330, three bytes before the end of the
  // 611 x 1501 page. Blue and red are both checked so that swapped channels are noticed.
  const uint8_t* last = &pages[3].rows[(static_cast<size_t>(1500) * 611 + 610) * 3];
  EXPECT_EQ(color.GetPixel(610, 1500).B(), last[2]);
  EXPECT_EQ(color.GetPixel(610, 1500).R(), last[0]);
}

TEST(ZelkitPages, ABadPageInTheMiddleIsNamedAndTheImagesAfterItAreNotWritten) {
  ToolSandbox sandbox;
  WritePages(sandbox.Path("in.tif"), 10, 32, 5);
  const ToolResult render =
      sandbox.Run({"render", "in.tif", "--pages", "1-10", "-o", "p%02d.png", "-j", "4"});
  EXPECT_EQ(render.status, 1);
  ASSERT_EQ(render.ErrLines().size(), 1u) << render.err;
  EXPECT_TRUE(render.ErrLines()[0].starts_with("zelkit: in.tif page 6: ")) << render.err;
  // Pages 7 to 10 may be in work on other threads when page 6 fails; the files must still be those
  // of a run that takes one page after the other.
  EXPECT_EQ(Pngs(sandbox),
            (std::vector<std::string>{"p01.png", "p02.png", "p03.png", "p04.png", "p05.png"}));

  const ToolResult convert = sandbox.Run({"convert", "in.tif", "out.tif", "-c", "lzw", "-j", "4"});
  EXPECT_EQ(convert.status, 1);
  EXPECT_NE(convert.err.find("zelkit: in.tif page 6: "), std::string::npos) << convert.err;
  // Convert puts all pages into one file, so a single bad page means no output at all, not a
  // shorter document.
  EXPECT_FALSE(FileExists(sandbox.Path("out.tif")));
}

TEST(ZelkitPages, InterruptLeavesOnlyWholeImagesOfThePagesBeforeIt) {
  ToolSandbox sandbox;
  WritePages(sandbox.Path("in.tif"), 60, 300);
  // Sixty pages enlarged three times keep the tool busy well after p02 is reported, so the signal
  // arrives in mid-run. The callback answers 0 until that line appears, then SIGINT.
  const ToolResult r =
      sandbox.Run({"render", "in.tif", "--pages", "1-60", "-o", "p%02d.png", "-j", "4", "-s", "3"},
                  [](const std::string& out) {
                    return out.find("p02.png:") != std::string::npos ? SIGINT : 0;
                  });
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_NE(r.err.find("interrupted; "), std::string::npos) << r.err;
  const std::vector<std::string> written = Pngs(sandbox);
  // Two at least, as p02 had been reported before the signal; fewer than 60, or the interrupt had
  // no effect.
  ASSERT_GE(written.size(), 2u);
  ASSERT_LT(written.size(), 60u);
  // p01 up to the last one written, every one complete; no temporary names are left.
  for (size_t i = 0; i < written.size(); ++i) {
    // Index 8 gives p09.png and index 9 gives p10.png. Comparing by position makes a gap or a
    // stray name fail.
    const std::string name =
        std::string("p") + (i + 1 < 10 ? "0" : "") + std::to_string(i + 1) + ".png";
    EXPECT_EQ(written[i], name);
    EXPECT_EQ(ReadFile(sandbox.Path(name)).substr(1, 3), "PNG");
  }
}

TEST(ZelkitPages, SeveralPagesNeedAPageNumberInTheName) {
  ToolSandbox sandbox;
  WritePages(sandbox.Path("in.tif"), 3, 16);
  struct Case {
    std::vector<std::string> args;
    std::string err;
  };
  const Case cases[] = {
      {{"render", "in.tif", "--pages", "1-2", "-o", "out.png"}, "need a page number in OUT"},
      {{"render", "in.tif", "--pages", "1-2", "-o", "-", "-f", "png"}, "need a page number"},
      {{"render", "in.tif", "--pages", "1-2", "-o", "p%x.png"}, "a page number is %d or %0Nd"},
      {{"render", "in.tif", "--pages", "4", "-o", "p%d.png"}, "the document has 3 pages"},
      {{"render", "in.tif", "--pages", "1", "-o", "p%d.png", "-j", "0"}, "--jobs"},
  };
  for (const Case& c : cases) {
    const ToolResult r = sandbox.Run(c.args);
    // args[5] is the value of -o, used to label a failure; a new case must keep at least six
    // arguments in this order.
    EXPECT_EQ(r.status, 2) << c.args[5];
    EXPECT_NE(r.err.find(c.err), std::string::npos) << r.err;
  }
  // Checked before the good runs below add files: a rejected request must not have written any
  // image.
  EXPECT_TRUE(Pngs(sandbox).empty());
  // One page through a pattern; a single page's name stays as it is (a % is a %).
  EXPECT_EQ(sandbox.Run({"render", "in.tif", "--pages", "3", "-o", "p%03d.png"}).status, 0);
  EXPECT_EQ(sandbox.Run({"render", "in.tif", "-p", "2", "-o", "100%.png"}).status, 0);
  EXPECT_EQ(Pngs(sandbox), (std::vector<std::string>{"100%.png", "p003.png"}));
}

}  // namespace
}  // namespace Zelkit::Testing
