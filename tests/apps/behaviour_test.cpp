// zelkit as people use it beside the usual scanning and conversion tools: interrupts, inputs
// that must survive, formats by name, standard output, resolutions, models, full disks, the
// feeder, progress, --json and --quiet. Each row: the command, its exit status, what it
// prints and the files it leaves.
#include <gtest/gtest.h>
#include <signal.h>

#include <filesystem>
#include <fstream>

#include "platform/imaging/bitmap.h"
#include "tests/apps/tool_runner.h"

namespace Zelkit::Testing {
namespace {

struct Row {
  std::vector<std::string> args;
  int status;
  std::string out;  // found in standard output ("" for anything)
  std::string err;  // found in standard error ("" for anything)
  // The whole listing of the sandbox after the command, compared for equality. It therefore
  // includes what earlier rows left behind and must follow the order in which Files() returns
  // names.
  std::vector<std::string> files;
};

// Runs the rows in order in one sandbox, so a later row sees the files and settings of the earlier
// ones. The checks are EXPECTs: a failing row is reported and the rest still run. An empty out or
// err is found at position 0 of any string, which is why "" accepts everything.
void CheckRows(ToolSandbox& sandbox, const std::vector<Row>& rows) {
  for (const Row& row : rows) {
    SCOPED_TRACE(Joined(row.args));
    ToolResult r = sandbox.Run(row.args);
    EXPECT_EQ(r.status, row.status) << r.out << r.err;
    EXPECT_NE(r.out.find(row.out), std::string::npos) << row.out << "\n" << r.out;
    EXPECT_NE(r.err.find(row.err), std::string::npos) << row.err << "\n" << r.err;
    EXPECT_EQ(sandbox.Files(), row.files);
  }
}

// Standard output of a run through the shell (for redirections).
ToolResult Shell(const ToolSandbox& sandbox, const std::string& command) {
  // The status is the shell's own, so a command that must report the tool's status either starts
  // it with exec or chains it with &&.
  return sandbox.RunProgram("/bin/sh", {"-c", command});
}

// Both halves wait for a progress line before the signal goes out, so the tool is known to be at
// work on the pages when it is interrupted. The inputs are made large (30 pages, then 600 dpi
// color) to leave time for that.
TEST(ZelkitBehaviour, InterruptedConvertAndRenderEndCleanlyAndLeaveNothing) {
  ToolSandbox sandbox;
  ASSERT_EQ(
      sandbox
          .Run({"scan", "-o", "big.tif", "--pages", "30", "--mode", "gray", "--dpi", "150", "-q"})
          .status,
      0);
  for (int sig : {SIGINT, SIGTERM}) {
    SCOPED_TRACE(sig);
    ToolResult r = sandbox.Run({"convert", "big.tif", "out.pdf", "-c", "deflate"},
                               [sig](const std::string& seen) {
                                 // Gives the signal to send once the second page is reported, and
                                 // 0, for no signal, until then.
                                 return seen.find("page 2 of 30") != std::string::npos ? sig : 0;
                               });
    // Status 1 with a message means that the tool handled the signal and ended by itself as an
    // ordinary failure.
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_NE(r.err.find("zelkit: out.pdf: interrupted; the file was not written"),
              std::string::npos)
        << r.err;
    // Comparing the full listing also catches a leftover temporary, not just a partial out.pdf. It
    // must hold after SIGINT too, or the SIGTERM round would start from a changed folder.
    EXPECT_EQ(sandbox.Files(), std::vector<std::string>{"big.tif"});
  }

  // A page large enough that reading it shows progress.
  ASSERT_EQ(
      sandbox
          .Run({"scan", "-o", "large.tif", "--pages", "1", "--mode", "color", "--dpi", "600", "-q"})
          .status,
      0);
  // The same for render, which has its own wording: "nothing was written" instead of "the file was
  // not written".
  ToolResult r =
      sandbox.Run({"render", "large.tif", "-o", "large.png"}, [](const std::string& seen) {
        return seen.find("render large.tif: page 1") != std::string::npos ? SIGTERM : 0;
      });
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_NE(r.err.find("zelkit: large.png: interrupted; nothing was written"), std::string::npos)
      << r.err;
  EXPECT_EQ(sandbox.Files(), (std::vector<std::string>{"big.tif", "large.tif"}));
}

TEST(ZelkitBehaviour, OutputsFollowTheirNamesAndNeverReplaceTheInput) {
  ToolSandbox sandbox;
  ASSERT_EQ(sandbox.Run({"scan", "-o", "in.tif", "--pages", "2", "--dpi", "100", "-q"}).status, 0);
  // The bytes are kept because a listing of names can't show that in.tif was overwritten.
  const std::string before = ReadFile(sandbox.Path("in.tif"));
  std::vector<std::string> in = {"in.tif"};
  // Every row is refused as a usage error, status 2, and leaves the folder as it was. The
  // "./in.tif" row shows that the input is recognised under another spelling of its path, and the
  // "-" row that standard output has no name to take a format from.
  CheckRows(
      sandbox,
      {
          {{"render", "in.tif", "-o", "in.tif"}, 2, "", "is the input file", in},
          {{"convert", "in.tif", "in.tif", "--format", "pdf"}, 2, "", "is the input file", in},
          {{"convert", "in.tif", "./in.tif", "--format", "pdf"}, 2, "", "is the input file", in},
          {{"render", "in.tif", "-o", "x.gif"}, 2, "", "render writes png, pnm, pbm", in},
          {{"render", "in.tif", "-o", "x"}, 2, "", "use --format", in},
          {{"convert", "in.tif", "x.png"}, 2, "", "no write format for 'x.png'", in},
          {{"render", "in.tif", "-o", "-"}, 2, "", "say which format with --format", in},
      });
  EXPECT_EQ(ReadFile(sandbox.Path("in.tif")), before);

  // Rewriting a file in its own format is an edit in place: the new file replaces it whole.
  CheckRows(sandbox, {{{"convert", "in.tif", "in.tif", "--pages", "2", "-c", "g4"},
                       0,
                       "in.tif: 1 page, TIFF",
                       "",
                       in}});
  // Reads the replaced file back to see that the new compression really is in it. From here on
  // in.tif holds a single page, the former page 2.
  CheckRows(sandbox, {{{"info", "in.tif"}, 0, "CCITT G4", "", in}});

  // An output name and the first bytes that its format must begin with.
  struct Named {
    std::string name;
    std::string signature;
  };
  // The TIFF signature is built with an explicit length of 4, since a plain literal would end at
  // its zero byte and compare only "II*". The .pnm name leaves the kind open and gets P5, grey,
  // while .pbm and .ppm fix theirs as P4 and P6.
  const Named images[] = {{"p.png", "\x89PNG"},       {"p.jpg", "\xFF\xD8\xFF"},
                          {"p.jpeg", "\xFF\xD8\xFF"}, {"p.pgm", "P5\n"},
                          {"p.pbm", "P4\n"},          {"p.ppm", "P6\n"},
                          {"p.pnm", "P5\n"},          {"p.tif", std::string("II*\0", 4)},
                          {"p.pdf", "%PDF-"}};
  for (const Named& image : images) {
    SCOPED_TRACE(image.name);
    // At 100 dpi the page is 827 x 1169 pixels, so a quarter is 206.75 x 292.25, which gives the
    // 207 x 292 that info must report for p.tif below.
    ToolResult r = sandbox.Run({"render", "in.tif", "--scale", "1/4", "-o", image.name});
    // Stops the test on a failure, as there would be no file to read in the next check.
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(ReadFile(sandbox.Path(image.name)).substr(0, image.signature.size()),
              image.signature);
  }
  // A rendered page kept as a one-page document: a quarter of the page, at a quarter of its
  // resolution.
  CheckRows(
      sandbox,
      {{{"info", "p.tif"}, 0, "page 1: 207 x 292, 25 x 25 dpi, 8-bit grey", "", sandbox.Files()}});
  // -o -: the whole image or document on standard output, nothing left behind.
  ToolResult png =
      sandbox.Run({"render", "in.tif", "--scale", "1/4", "-o", "-", "--format", "png"});
  EXPECT_EQ(png.status, 0) << png.err;
  EXPECT_EQ(png.out.substr(0, 4), "\x89PNG");
  ToolResult pdf = sandbox.Run({"convert", "in.tif", "-", "--format", "pdf"});
  EXPECT_EQ(pdf.status, 0) << pdf.err;
  EXPECT_EQ(pdf.out.substr(0, 5), "%PDF-");
  // The trailer shows that the document arrived to its end, not only its first bytes.
  EXPECT_NE(pdf.out.find("%%EOF"), std::string::npos);
  // The scan's progress stays on standard error, out of the file.
  ToolResult tiff = sandbox.Run({"scan", "-o", "-", "--format", "tiff", "--pages", "1"});
  EXPECT_EQ(tiff.status, 0) << tiff.err;
  // The length is given again so that the zero byte takes part in the comparison.
  EXPECT_EQ(tiff.out.substr(0, 4), std::string("II*\0", 4));
  EXPECT_TRUE(tiff.err.starts_with("page 1: ")) << tiff.err;
  // in.tif and the nine images of the table make ten. The three runs with "-" must have added
  // none.
  EXPECT_EQ(sandbox.Files().size(), 10u);

  // A full disk names the output and says so.
  ToolResult full =
      Shell(sandbox, "exec '" + ToolPath() + "' render in.tif -o - --format ppm > /dev/full");
  // Writes to /dev/full fail with ENOSPC although opening it succeeds, so the error comes up only
  // while the image is being written. Because of exec the status is the tool's.
  EXPECT_EQ(full.status, 1);
  EXPECT_NE(full.err.find("zelkit: standard output: no space left on the device"),
            std::string::npos)
      << full.err;
}

TEST(ZelkitBehaviour, RenderedImagesCarryTheResolutionOfTheirPixels) {
  ToolSandbox sandbox;
  ASSERT_EQ(sandbox.Run({"scan", "-o", "in.tif", "--pages", "1", "--dpi", "300", "-q"}).status, 0);
  ASSERT_EQ(sandbox.Run({"render", "in.tif", "--scale", "1/4", "-o", "q.png"}).status, 0);
  Platform::Bitmap quarter = Platform::Bitmap::FromPng(sandbox.Path("q.png"));
  // 300 dpi at a quarter of the size is 75 dpi. The tolerance is needed because PNG stores whole
  // pixels per metre: 75 dpi is 2952.76, stored as 2953, which reads back as about 75.006.
  EXPECT_NEAR(quarter.HorizontalResolution(), 75.0, 0.1);
  EXPECT_NEAR(quarter.VerticalResolution(), 75.0, 0.1);
}

TEST(ZelkitBehaviour, ScanRefusesBadModelsAndOutputsBeforeScanning) {
  ToolSandbox sandbox;
  // The answer of the model command serves as the reference: scan must fail with the same status
  // and the same words, so the text isn't repeated here.
  ToolResult model = sandbox.Run({"model", "No Such Model"});
  ToolResult scan = sandbox.Run({"scan", "--model", "No Such Model", "-o", "x.tif"});
  EXPECT_EQ(scan.status, model.status);
  EXPECT_EQ(scan.err, model.err);
  EXPECT_EQ(scan.out, "");
  // The settings file may be missing altogether; if it exists, the refused name must not have been
  // recorded in it.
  EXPECT_FALSE(FileExists(sandbox.Path(".settings-toolkit.ini")) &&
               ReadFile(sandbox.Path(".settings-toolkit.ini")).find("No Such Model") !=
                   std::string::npos);

  // Besides being a bad output, this directory is the only name the rows below allow, so an x.tif
  // left by the refused scan above would show up there.
  std::filesystem::create_directory(sandbox.Path("dir"));
  CheckRows(sandbox,
            {
                {{"scan", "-o", "dir"}, 1, "", "zelkit: dir: is a directory", {"dir"}},
                {{"scan", "-o", "missing/x.tif"}, 1, "", "No such file or directory", {"dir"}},
            });
  EXPECT_EQ(sandbox.Run({"scan", "-o", "dir"}).out, "");  // not one page went through
}

TEST(ZelkitBehaviour, TheFeederHoldsWhatTheScanAsksForUnlessToldOtherwise) {
  ToolSandbox sandbox;
  // Without --pages three sheets are scanned, and --pages 5 finds five. An explicit FeederSheets=3
  // wins over --pages 5: the scan still ends with status 0 and keeps its three pages, and the
  // shortfall is only noted on standard error.
  CheckRows(
      sandbox,
      {
          {{"scan", "--pages", "5", "--dpi", "75", "-o", "five.tif"},
           0,
           "five.tif: 5 pages",
           "",
           {"five.tif"}},
          {{"scan", "--dpi", "75", "-o", "three.tif"},
           0,
           "three.tif: 3 pages",
           "",
           {"five.tif", "three.tif"}},
          {{"scan", "--pages", "5", "--dpi", "75", "--tag", "FeederSheets=3", "-o", "short.tif"},
           0,
           "short.tif: 3 pages",
           "the feeder was empty after 3 of 5 pages",
           {"five.tif", "short.tif", "three.tif"}},
      });
}

TEST(ZelkitBehaviour, FailingSetAndInstallSayWhatIsWrong) {
  ToolSandbox sandbox;
  // A tag the driver does not keep: nothing is reported as set.
  ToolResult set = sandbox.Run({"set", "XResolution=150", "FeederSheets=5"});
  EXPECT_EQ(set.status, 1);
  EXPECT_EQ(set.out, "");
  EXPECT_NE(set.err.find("does not keep 4113 FeederSheets"), std::string::npos) << set.err;

  // Applies to the runs after this line, so it has to come after the set command, which needs the
  // vscan driver.
  sandbox.environment["ZELKIT_DRIVER_DIR"] = sandbox.Path("no-such-dir");
  ToolResult install =
      sandbox.Run({"install", "--yes", ZELKIT_TEST_INSTALLABLE_DIR "/revision1/installable.zdr"});
  EXPECT_EQ(install.status, 1);
  EXPECT_NE(install.err.find("the driver directory " + sandbox.Path("no-such-dir") +
                             " (ZELKIT_DRIVER_DIR) does not exist"),
            std::string::npos)
      << install.err;
}

TEST(ZelkitBehaviour, InfoTakesSeveralFilesAndJsonKeepsNumbersAsNumbers) {
  ToolSandbox sandbox;
  ASSERT_EQ(sandbox.Run({"scan", "-o", "a.tif", "--pages", "1", "--dpi", "200", "-q"}).status, 0);
  ASSERT_EQ(sandbox.Run({"convert", "a.tif", "b.pdf", "-q"}).status, 0);
  // The missing file stands in the middle on purpose: the file after it must still be described,
  // while the exit status reports the failure.
  ToolResult both = sandbox.Run({"info", "a.tif", "missing.tif", "b.pdf"});
  EXPECT_EQ(both.status, 1);
  EXPECT_NE(both.out.find("a.tif: TIFF, 1 page"), std::string::npos) << both.out;
  EXPECT_NE(both.out.find("b.pdf: PDF, 1 page"), std::string::npos) << both.out;
  // Compared whole, so the two good files must add nothing to standard error.
  EXPECT_EQ(both.err, "zelkit: missing.tif: No such file or directory\n");

  ToolResult info = sandbox.Run({"info", "--json", "a.tif"});
  EXPECT_NE(info.out.find("\"resolution\": {\"x\":200,\"y\":200,\"unit\":\"inch\"}"),
            std::string::npos)
      << info.out;
  // A rational is written as a pair of numerator and denominator: 200/1 here, and 22/10 for Gamma
  // below. Plain integers stay bare, such as the width 1654, which is 8.27 inches at 200 dpi.
  EXPECT_NE(info.out.find("\"282\": [200,1]"), std::string::npos) << info.out;
  EXPECT_NE(info.out.find("\"256\": 1654"), std::string::npos) << info.out;
  ToolResult tags = sandbox.Run({"tags", "--json", "FeederSheets", "Gamma"});
  EXPECT_NE(tags.out.find("{\"tag\": 4113, \"name\": \"FeederSheets\", \"value\": -1"),
            std::string::npos)
      << tags.out;
  EXPECT_NE(tags.out.find("\"value\": [22,10]"), std::string::npos) << tags.out;
  // Every --json output is JSON.
  for (const char* command : {"info --json a.tif b.pdf", "formats --json", "tags --json",
                              "drivers --json", "scanners --json"}) {
    // The assignment takes the exit status of the command inside it, so && stops when the tool
    // itself fails. printf %s passes backslashes on unchanged, which echo may not do, and
    // json.tool exits with an error on malformed input. This needs python3 on the machine.
    ToolResult r = Shell(sandbox, "out=$('" + ToolPath() + "' " + command +
                                      ") && printf %s \"$out\" | python3 -m json.tool > /dev/null");
    EXPECT_EQ(r.status, 0) << command << "\n" << r.err;
  }
}

TEST(ZelkitBehaviour, ReadmeExamplesPrintWhatTheReadmeSays) {
  ToolSandbox sandbox;
  ToolResult scanners = sandbox.Run({"scanners"});
  EXPECT_EQ(scanners.out, "vscan  VScan 600 Duplex (virtual port 1)\n");
  // Set values carry over to later runs in the same sandbox, so pipe starts from 8 bits and 3
  // samples and is asked for 1 bit at 150 dpi.
  ASSERT_EQ(sandbox.Run({"set", "BitsPerSample=8", "SamplesPerPixel=3"}).status, 0);
  ToolResult pipe =
      sandbox.Run({"pipe", "-d", "vscan", "BitsPerSample=1", "XResolution=150", "YResolution=150"});
  EXPECT_EQ(pipe.out, "vscan;scale(4200=150,4201=150);threshold\n");
}

TEST(ZelkitBehaviour, BiLevelPagesGoIntoPdfAsG4) {
  ToolSandbox sandbox;
  ASSERT_EQ(sandbox.Run({"scan", "-o", "bw.tif", "--pages", "2", "--mode", "bw", "-q"}).status, 0);
  ToolResult r = sandbox.Run({"convert", "bw.tif", "bw.pdf", "-c", "g4", "-q"});
  EXPECT_EQ(r.status, 0) << r.err;
  // pdfimages, a separate program that must be installed, prints one line for each image with its
  // encoding.
  ToolResult images = Shell(sandbox, "pdfimages -list bw.pdf");
  EXPECT_EQ(images.status, 0);
  size_t ccitt = 0;
  // Counts the occurrences by searching on from just behind the previous hit; two scanned pages
  // must give two.
  for (size_t at = images.out.find("ccitt"); at != std::string::npos;
       at = images.out.find("ccitt", at + 1))
    ++ccitt;
  EXPECT_EQ(ccitt, 2u) << images.out;
}

TEST(ZelkitBehaviour, QuietLeavesOnlyResultsAndFailures) {
  ToolSandbox sandbox;
  // The option stands before the command here and after it in the convert run, and must work in
  // both places.
  ToolResult scan = sandbox.Run({"-q", "scan", "--pages", "2", "--dpi", "75", "-o", "s.tif"});
  EXPECT_EQ(scan.status, 0);
  EXPECT_EQ(scan.out.find("page 1:"), std::string::npos) << scan.out;
  // The closing result line is no progress and survives -q.
  EXPECT_NE(scan.out.find("s.tif: 2 pages"), std::string::npos) << scan.out;
  ToolResult convert = sandbox.Run({"convert", "s.tif", "s.pdf", "--quiet"});
  EXPECT_EQ(convert.status, 0);
  EXPECT_EQ(convert.err, "");
  // The same conversion without --quiet does print progress, so the empty standard error above is
  // the work of the option.
  ToolResult loud = sandbox.Run({"convert", "s.tif", "t.pdf"});
  EXPECT_NE(loud.err.find("convert s.tif: page 2 of 2"), std::string::npos) << loud.err;
  // On a terminal: a bar redrawn in place and wiped at the end; the result on standard output.
  sandbox.errIsTerminal = true;
  ToolResult bar = sandbox.Run({"convert", "s.tif", "u.pdf"});
  EXPECT_EQ(bar.status, 0);
  // The carriage return moves back to the start of the line, so each bar overwrites the one
  // before.
  EXPECT_NE(bar.err.find("\r[###"), std::string::npos) << bar.err;
  EXPECT_NE(bar.err.find("% convert s.tif, page 2 of 2"), std::string::npos) << bar.err;
  // Compared whole, so nothing of the bar may slip into standard output.
  EXPECT_EQ(bar.out, "u.pdf: 2 pages, PDF\n");
}

}  // namespace
}  // namespace Zelkit::Testing
