// zelkit scan, render and convert: the virtual scanner into real files, real files into PNGs
// and into other formats, through the real drivers.
#include <gtest/gtest.h>
#include <signal.h>

#include <fstream>

#include "platform/imaging/bitmap.h"
#include "tests/apps/tool_runner.h"

namespace Zelkit::Testing {
namespace {

const std::string kCorpus = ZELKIT_CORPUS_DIR;

// A small, quick scan setting: A5 paper at 75 dpi.
std::vector<std::string> Small(std::vector<std::string> args) {
  // A5 is 148 x 210 mm, which at 75 dpi makes the 437 x 620 pixels expected of grey.tif below. The
  // options go last, after those of the case.
  args.insert(args.end(), {"--dpi", "75", "--tag", "PaperSize=4"});
  return args;
}

TEST(ZelkitScan, WritesMultiPageFilesOfEachKind) {
  ToolSandbox sandbox;
  // Progress, a line per page, on standard error; the result on standard output.
  Check(sandbox, {{"scan", "-o", "five.tif", "--pages", "5", "--tag", "FeederSheets=5"},
                  0,
                  {"five.tif: 5 pages, TIFF\n"},
                  "page 1: 1654 x 2339, 200 dpi, 1-bit black and white\n"});
  Check(sandbox, {{"info", "five.tif"},
                  0,
                  {"five.tif: TIFF, 5 pages\n",
                   "page 5: 1654 x 2339, 200 x 200 dpi, 1-bit black and white, CCITT G4"},
                  ""});

  // Cases without --pages scan until the feeder is empty: three sheets give 3 pages, and 6 with
  // --duplex. The name noext has no extension to choose a format by, so --format has to.
  const RunCase cases[] = {
      {Small({"scan", "-o", "colour.pdf", "--mode", "color", "--pages", "2"}),
       0,
       {"colour.pdf: 2 pages, PDF"},
       "24-bit colour"},
      {Small({"scan", "-o", "grey.tif", "--mode", "gray", "-c", "lzw"}),
       0,
       {"grey.tif: 3 pages, TIFF"},
       ""},
      {Small({"scan", "-o", "duplex.tif", "--duplex", "--model", "VScan Compact"}),
       0,
       {"duplex.tif: 6 pages"},
       ""},
      {Small({"scan", "-o", "noext", "--format", "tiff", "--pages", "1"}),
       0,
       {"noext: 1 page, TIFF"},
       ""},
  };
  // All cases share one sandbox, since the info runs and the directory listing below need the
  // files they leave.
  for (const RunCase& c : cases) Check(sandbox, c);
  Check(sandbox,
        {{"info", "grey.tif"}, 0, {"page 3: 437 x 620, 75 x 75 dpi, 8-bit grey, LZW"}, ""});
  Check(sandbox, {{"info", "colour.pdf"}, 0, {"colour.pdf: PDF, 2 pages"}, ""});
  // Nothing but the finished files is left in the directory.
  EXPECT_EQ(sandbox.Files(), (std::vector<std::string>{"colour.pdf", "duplex.tif", "five.tif",
                                                       "grey.tif", "noext"}));
}

TEST(ZelkitScan, FailuresLeaveNoFileAndKeepAnExistingOne) {
  ToolSandbox sandbox;
  // The unnamed stream is closed at the end of the statement, so the text is on disk before the
  // tool runs.
  std::ofstream(sandbox.Path("keep.tif")) << "the earlier scan";
  // Status 2 marks a request that is wrong in itself, status 1 one that fails in the driver, the
  // scanner or the file system. So --dpi 301, a proper number the scanner refuses, ends with 1,
  // while --pages 0 ends with 2. The first case jams only after a page has been scanned, when an
  // output may already be begun, and still must not touch keep.tif.
  const RunCase cases[] = {
      // The scanner jams at the second page: its own words and code.
      {Small({"scan", "-o", "keep.tif", "--tag", "4121=2"}),
       1,
       {},
       "zelkit: vscan: Paper jam. Paper jam in the virtual feeder at page 2. (code -4426)"},
      {Small({"scan", "-o", "jam.tif", "--tag", "4121=1", "--tag", "4122=-4619"}),
       1,
       {},
       "(code -4619)"},
      {Small({"scan", "-o", "empty.tif", "--tag", "FeederSheets=0"}),
       1,
       {},
       "zelkit: vscan: no page to scan: the feeder is empty"},
      {Small({"scan", "-o", "x.tif", "--mode", "color", "-c", "g4"}),
       2,
       {},
       "TIFF files offer no CCITT G4 compression for 24-bit colour pages (offered: JPEG, LZW"},
      {{"scan", "-o", "x.tif", "--dpi", "301"}, 1, {}, "zelkit: vscan: --dpi 301: "},
      {{"scan", "-o", "x.xyz"}, 2, {}, "no write format for 'x.xyz' (formats: tiff, pdf)"},
      {{"scan", "-o", "x.tif", "--mode", "sepia"}, 2, {}, "--mode takes bw, gray or color"},
      {{"scan", "-o", "x.tif", "--pages", "0"}, 2, {}, "--pages takes a whole number from 1"},
      {{"scan", "-o", "x.tif", "-d", "no-such-driver"}, 1, {}, "zelkit: no-such-driver: "},
      {{"scan", "-o", "x.tif", "-d", "passthru"}, 1, {}, "zelkit: passthru: "},
      {{"scan", "-o", "x.tif", "--filter", "no-such-filter"}, 1, {}, "zelkit: no-such-filter: "},
      {{"scan", "-o", "no-such-dir/x.tif"},
       1,
       {},
       "zelkit: no-such-dir/x.tif: No such file or directory"},
      {{"scan"}, 2, {}, "missing --output FILE"},
  };
  for (const RunCase& c : cases) Check(sandbox, c);
  EXPECT_EQ(ReadFile(sandbox.Path("keep.tif")), "the earlier scan");
  // One check for every case above: a partial or temporary file left by any of them would appear
  // here.
  EXPECT_EQ(sandbox.Files(), std::vector<std::string>{"keep.tif"});
}

TEST(ZelkitScan, InterruptEndsTheStackAndLeavesNoFile) {
  ToolSandbox sandbox;
  // With 2000 sheets the stack is far from its end when page 2 is reported, so the interrupt and
  // not an empty feeder ends the scan.
  ToolResult r = sandbox.Run(
      Small({"scan", "-o", "long.tif", "--tag", "FeederSheets=2000"}),
      [](const std::string& out) { return out.find("page 2:") != std::string::npos ? SIGINT : 0; });
  EXPECT_EQ(r.status, 1) << r.err;
  // The text stops before the page count, which depends on when the signal arrives.
  EXPECT_NE(r.err.find("zelkit: long.tif: interrupted after "), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("the file was not written"), std::string::npos) << r.err;
  EXPECT_EQ(r.ErrLines().size(), 1u) << r.err;
  EXPECT_TRUE(sandbox.Files().empty());
}

TEST(ZelkitRender, RendersPagesIntoPngs) {
  ToolSandbox sandbox;
  const std::string fax = kCorpus + "/libtiff-images/testfax4.tiff";
  const std::string peppers = kCorpus + "/libtiff-images/palette-1c-8b.tiff";
  // The expected sizes follow from the 157 x 151 source: a turn by 90 swaps the sides, and a
  // region of 30 x 40 at 200% gives 60 x 80. The upright, turned and bw images are read back
  // below.
  const RunCase cases[] = {
      {{"render", fax, "-o", "fax.png", "--scale", "1/4", "--smooth"},
       0,
       {"fax.png: page 1 of ", ", 613 x 842\n"},
       ""},
      {{"render", peppers, "-o", "upright.png"}, 0, {"157 x 151"}, ""},
      {{"render", peppers, "-o", "turned.png", "--rotate", "90"}, 0, {"151 x 157"}, ""},
      {{"render", peppers, "-o", "bw.png", "--threshold", "otsu", "--invert"},
       0,
       {"157 x 151"},
       ""},
      {{"render", peppers, "-o", "part.png", "--region", "10,20,30,40", "--scale", "200%"},
       0,
       {"60 x 80"},
       ""},
      {{"render", kCorpus + "/image-tiff/subsubifds.tif", "-p", "3", "-o", "third.png"},
       0,
       {"page 3 of "},
       ""},
  };
  for (const RunCase& c : cases) Check(sandbox, c);

  // Turned clockwise: the upright page's left column is the turned page's top row.
  Platform::Bitmap upright = Platform::Bitmap::FromPng(sandbox.Path("upright.png"));
  Platform::Bitmap turned = Platform::Bitmap::FromPng(sandbox.Path("turned.png"));
  // Fatal, as the pixel positions below are computed from the upright height and would fall
  // outside an image of another shape.
  ASSERT_EQ(turned.Width(), upright.Height());
  for (int y : {0, 50, upright.Height() - 1}) {
    for (int x : {0, 77, upright.Width() - 1}) {
      // Upright (x, y) moves to (height - 1 - y, x). With a height of 151, the top left corner (0,
      // 0) lands at (150, 0), the top right, and the bottom left (0, 150) at (0, 0).
      EXPECT_EQ(turned.GetPixel(upright.Height() - 1 - y, x).ToArgb(),
                upright.GetPixel(x, y).ToArgb())
          << x << "," << y;
    }
  }
  // Thresholded: two colours only.
  Platform::Bitmap bw = Platform::Bitmap::FromPng(sandbox.Path("bw.png"));
  // Every seventh pixel both ways is a sample of 22 x 23 = 506 pixels, enough to meet a grey or
  // coloured one without reading the whole image.
  for (int y = 0; y < bw.Height(); y += 7) {
    for (int x = 0; x < bw.Width(); x += 7) {
      // Unsigned, to match the constants and to print as plain hex. The alpha byte is part of the
      // comparison, so --invert must leave the pixels opaque.
      const uint32_t argb = static_cast<uint32_t>(bw.GetPixel(x, y).ToArgb());
      EXPECT_TRUE(argb == 0xFF000000u || argb == 0xFFFFFFFFu) << std::hex << argb;
    }
  }
}

TEST(ZelkitRender, BadRequestsAndBrokenFiles) {
  ToolSandbox sandbox;
  // The length is given because the literal holds NUL bytes; without it the string would end after
  // "MM".
  std::ofstream(sandbox.Path("broken.tif"), std::ios::binary)
      << std::string("MM\0*\0\0\0\x08\0\x01", 10);
  const std::string peppers = kCorpus + "/libtiff-images/palette-1c-8b.tiff";
  // A page or region the file does not have ends with 1, as the file must be opened to find out; a
  // malformed option value ends with 2. The region reaches to 100 + 100 = 200, beyond both 157 and
  // 151.
  const RunCase cases[] = {
      {{"render", "broken.tif", "-o", "x.png"}, 1, {}, "zelkit: broken.tif: "},
      {{"render", peppers, "-p", "2", "-o", "x.png"},
       1,
       {},
       "palette-1c-8b.tiff: has 1 page; there is no page 2"},
      {{"render", peppers, "--region", "100,100,100,100", "-o", "x.png"},
       1,
       {},
       "reaches outside page 1 (157 x 151)"},
      {{"render", peppers, "-o", "no-such-dir/x.png"}, 1, {}, "zelkit: no-such-dir/x.png: "},
      {{"render", peppers, "--rotate", "45", "-o", "x.png"},
       2,
       {},
       "--rotate takes 90, 180 or 270"},
      {{"render", peppers, "--scale", "0", "-o", "x.png"}, 2, {}, "--scale takes a factor"},
      {{"render", peppers, "--threshold", "fixed:300", "-o", "x.png"},
       2,
       {},
       "level from 1 to 255"},
      {{"render", peppers, "--region", "1,2,3", "-o", "x.png"},
       2,
       {},
       "--region takes x,y,width,height"},
      {{"render", peppers}, 2, {}, "missing --output"},
  };
  for (const RunCase& c : cases) Check(sandbox, c);
  // Only the input is left: x.png, named by most of the cases, was never written.
  EXPECT_EQ(sandbox.Files(), std::vector<std::string>{"broken.tif"});
}

TEST(ZelkitConvert, RewritesFormatCompressionAndPageSelection) {
  ToolSandbox sandbox;
  // The scan made here is the input of the first two conversions, so it has to run before them.
  Check(sandbox, {Small({"scan", "-o", "scan.tif"}), 0, {"scan.tif: 3 pages"}, ""});
  // "3,1" is a selection and not a range: two of the three pages, the later one first.
  const RunCase cases[] = {
      {{"convert", "scan.tif", "lzw.tif", "-c", "lzw"}, 0, {"lzw.tif: 3 pages, TIFF"}, ""},
      {{"convert", "scan.tif", "picked.pdf", "--pages", "3,1"},
       0,
       {"picked.pdf: 2 pages, PDF"},
       ""},
      {{"convert", kCorpus + "/libtiff-images/palette-1c-8b.tiff", "peppers.tif", "-c", "deflate"},
       0,
       {"peppers.tif: 1 page"},
       ""},
  };
  for (const RunCase& c : cases) Check(sandbox, c);
  // The pages keep their descriptive tags.
  Check(sandbox, {{"info", "--tags", "lzw.tif"},
                  0,
                  {"1-bit black and white, LZW", "305 Software = \"vscan 1.0\""},
                  ""});
  Check(sandbox, {{"info", "picked.pdf"}, 0, {"picked.pdf: PDF, 2 pages"}, ""});
  // Only the compression was asked to change; the page must stay a palette image and not be
  // expanded to colour.
  Check(sandbox, {{"info", "peppers.tif"}, 0, {"157 x 151", "8-bit palette, Deflate"}, ""});
}

TEST(ZelkitConvert, BadInputOrRequestLeavesNoOutput) {
  ToolSandbox sandbox;
  std::ofstream(sandbox.Path("broken.tif"), std::ios::binary) << "II*\0garbage";
  const std::string fax = kCorpus + "/libtiff-images/testfax4.tiff";
  // A page outside the document ends with 2 here, unlike the -p option of render, where it ends
  // with 1.
  const RunCase cases[] = {
      {{"convert", "broken.tif", "out.tif"}, 1, {}, "zelkit: broken.tif: "},
      {{"convert", "missing.tif", "out.tif"},
       1,
       {},
       "zelkit: missing.tif: No such file or directory"},
      {{"convert", fax, "out.tif", "--pages", "2"}, 2, {}, "the document has 1 page"},
      {{"convert", fax, "out.tif", "--pages", "x"}, 2, {}, "--pages takes page numbers from 1"},
      {{"convert", fax, "out.tif", "-c", "bogus"}, 2, {}, "unknown compression 'bogus'"},
      {{"convert", fax}, 2, {}, "missing argument (IN OUT)"},
  };
  for (const RunCase& c : cases) Check(sandbox, c);
  // out.tif, the output named in each case, must not exist even where the failure comes only once
  // the input is read.
  EXPECT_EQ(sandbox.Files(), std::vector<std::string>{"broken.tif"});
}

}  // namespace
}  // namespace Zelkit::Testing
