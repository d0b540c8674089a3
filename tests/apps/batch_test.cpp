// zelkit batch and zelkit check: many files through one operation, bad inputs on their own
// results lines, resumed and sharded runs, and the merged summary.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

#include "tests/apps/tool_runner.h"

namespace Zelkit::Testing {
namespace {

namespace fs = std::filesystem;

// Binary mode keeps "\r\n" and control characters as given. The temporary stream closes at the end
// of the statement, so the file is complete before the tool runs.
void Write(const std::string& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

// A file that cannot be opened reads as empty text, so a missing results file shows up as a failed
// search or line count in the test.
std::string Read(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Empty lines are kept, and a last line without a newline still counts, so a cut-off record would
// be seen too.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// The results line of `input`, or empty.
std::string ResultOf(const std::string& results, const std::string& input) {
  // Compares raw JSON text, so input must be given in its escaped form and must be the first key
  // of the line. The closing quote makes it a whole-name match: "a.tif" does not find "a.tiff".
  for (const std::string& line : Lines(results)) {
    if (line.find("{\"input\":\"" + input + "\"") == 0) return line;
  }
  return {};
}

// Files anywhere under `dir`, relative to it, sorted.
std::set<std::string> Tree(const std::string& dir) {
  // Folders themselves are left out, so an empty folder goes unnoticed; the set supplies the
  // sorting and compares directly with an expected set.
  std::set<std::string> files;
  for (const auto& entry : fs::recursive_directory_iterator(dir)) {
    if (entry.is_regular_file()) files.insert(fs::relative(entry.path(), dir).string());
  }
  return files;
}

// googletest builds a new fixture for every test, so SetUp runs again each time and no test
// depends on the outputs of another.
class ZelkitBatch : public ::testing::Test {
 protected:
  // Two small two-page scans, a copy in a sub-folder and a damaged file.
  void SetUp() override {
    for (const char* name : {"a.tif", "b.tif"}) {
      // The page count is part of later expectations: three good inputs of two pages each make the
      // 6 pages in the merged summaries.
      ToolResult r = sandbox.Run({"scan", "-o", name, "--pages", "2", "--tag", "FeederSheets=2",
                                  "--dpi", "75", "--tag", "PaperSize=4"});
      // A fatal failure here keeps the test body from running, so it never works on missing scans.
      ASSERT_EQ(r.status, 0) << r.err;
    }
    fs::create_directory(sandbox.Path("sub"));
    fs::copy_file(sandbox.Path("a.tif"), sandbox.Path("sub/a.tif"));
    Write(sandbox.Path("damaged.tif"), "II*\0garbage that is no directory");
  }
  ToolSandbox sandbox;
};

TEST_F(ZelkitBatch, EveryInputGetsItsLineAndBadOnesNeverStopTheBatch) {
  fs::copy_file(sandbox.Path("a.tif"), sandbox.Path("a.tiff"));  // the same output as a.tif
  Write(sandbox.Path("list.txt"),
        "# scans of today\n"
        "a.tif\n"
        "\n"
        "b.tif\r\n"
        "sub/a.tif\n"
        "missing.tif\n"
        "sub\n"
        "damaged.tif\n"
        "a.tiff\n"
        "bad\x01name\n");
  ToolResult r = sandbox.Run(
      {"batch", "-m", "list.txt", "--out", "pdf", "-j", "3", "convert", "--to", "pdf", "-c", "g4"});
  // Status 1 means that some inputs failed although the batch ran to its end; wrong usage gives 2,
  // as the next test shows.
  EXPECT_EQ(r.status, 1) << r.out << r.err;
  EXPECT_NE(r.out.find("batch convert: 8 inputs, 3 done, 5 failed"), std::string::npos) << r.out;

  const std::string results = Read(sandbox.Path("pdf/batch-results.jsonl"));
  EXPECT_EQ(Lines(results).size(), 8u) << results;
  struct Expected {
    std::string input, text;
  };
  // Each text is only a fragment of the results line. For damaged.tif just the minus sign of the
  // code is checked, not its value, and the control character is looked up as the JSON escape the
  // tool writes.
  for (const Expected& e : std::vector<Expected>{
           {"a.tif", "\"output\":\"pdf/a.pdf\",\"status\":\"done\",\"pages\":2"},
           {"b.tif", "\"line\":4,\"output\":\"pdf/b.pdf\",\"status\":\"done\""},
           {"sub/a.tif", "\"output\":\"pdf/sub/a.pdf\",\"status\":\"done\""},
           {"missing.tif",
            "\"status\":\"failed\",\"pages\":0,\"bytes\":0,\"seconds\":0.000,"
            "\"error\":\"missing.tif: No such file or directory\""},
           {"sub", "\"error\":\"sub: is a folder, not a file\""},
           {"damaged.tif", "\"code\":-"},
           {"a.tiff", "\"error\":\"its output pdf/a.pdf is already that of a.tif (line 2)\""},
           {"bad\\u0001name", "\"error\":\"manifest line 10 is not a path (control characters)\""},
       }) {
    // A missing line comes back empty and fails the search, so this also proves that the input was
    // recorded at all.
    const std::string line = ResultOf(results, e.input);
    EXPECT_NE(line.find(e.text), std::string::npos) << e.input << ": " << line;
  }
  // Only complete outputs, no temporaries.
  EXPECT_EQ(Tree(sandbox.Path("pdf")),
            (std::set<std::string>{"a.pdf", "b.pdf", "batch-results.jsonl", "sub/a.pdf"}));
  // Opens one result to prove that it is a readable document with both pages, not just a file with
  // the right name.
  ToolResult info = sandbox.Run({"info", "pdf/sub/a.pdf"});
  EXPECT_NE(info.out.find("2 pages"), std::string::npos) << info.out << info.err;
}

TEST_F(ZelkitBatch, OperationsWithOnePageEachAndNoOutputs) {
  ToolResult render =
      sandbox.Run({"batch", "--glob", "?.tif", "--out", "png", "-q", "render", "--scale", "1/4"});
  EXPECT_EQ(render.status, 0) << render.err;
  // The one-character glob takes a.tif and b.tif, but neither damaged.tif nor the copy in the
  // sub-folder. Two files of two pages make four images beside the results file.
  EXPECT_EQ(Tree(sandbox.Path("png")), (std::set<std::string>{"a-1.png", "a-2.png", "b-1.png",
                                                              "b-2.png", "batch-results.jsonl"}));
  // An input with several outputs lists them as an array, where a single output is a plain string.
  EXPECT_NE(
      Read(sandbox.Path("png/batch-results.jsonl"))
          .find("\"output\":[\"png/a-1.png\",\"png/a-2.png\"],\"status\":\"done\",\"pages\":2"),
      std::string::npos);

  // The command below names neither a manifest nor a glob, so the inputs come from here. Without
  // --out the results file is expected in the current folder.
  sandbox.input = "a.tif\ndamaged.tif\n";
  ToolResult check = sandbox.Run({"batch", "check"});
  EXPECT_EQ(check.status, 1) << check.err;
  const std::string results = Read(sandbox.Path("batch-results.jsonl"));
  EXPECT_NE(ResultOf(results, "a.tif").find("\"status\":\"done\",\"pages\":2"), std::string::npos);
  EXPECT_NE(ResultOf(results, "damaged.tif").find("\"status\":\"failed\""), std::string::npos);

  // Options the operation refuses end the batch once, as wrong usage.
  ToolResult usage =
      sandbox.Run({"batch", "--glob", "?.tif", "--out", "png2", "render", "--scale", "seven"});
  EXPECT_EQ(usage.status, 2) << usage.err;
  EXPECT_NE(usage.err.find("--scale takes a factor"), std::string::npos) << usage.err;
}

TEST_F(ZelkitBatch, ShardsShareTheInputsAndResumeRedoesOnlyWhatIsMissing) {
  Write(sandbox.Path("list.txt"), "a.tif\nb.tif\nsub/a.tif\ndamaged.tif\n");
  for (const char* shard : {"0/3", "1/3", "2/3"}) {
    ToolResult r = sandbox.Run({"batch", "-m", "list.txt", "--out", "out", "--shard", shard, "-q",
                                "convert", "--to", "tif"});
    // Only shard 0 fails, because it holds damaged.tif. That fits dealing the inputs out in turn:
    // of the indexes 0 to 3, shard 0 of 3 gets 0 and 3, which also explains its two results lines
    // below.
    EXPECT_EQ(r.status, std::string(shard) == "0/3" ? 1 : 0) << shard << r.out << r.err;
  }
  EXPECT_EQ(Lines(Read(sandbox.Path("out/batch-results.0-of-3.jsonl"))).size(), 2u);
  ToolResult merged =
      sandbox.Run({"batch", "merge", "out/batch-results.0-of-3.jsonl",
                   "out/batch-results.1-of-3.jsonl", "out/batch-results.2-of-3.jsonl"});
  // Merging succeeds as such, yet the status still reports the failed input found in the results.
  EXPECT_EQ(merged.status, 1);
  EXPECT_NE(merged.out.find("4 inputs: 3 done, 1 failed; 6 pages"), std::string::npos)
      << merged.out;
  EXPECT_NE(merged.out.find("failed: damaged.tif: "), std::string::npos) << merged.out;

  // A whole run, then a lost output and a line cut short by a kill: --resume redoes that
  // input and the failed one, and nothing else.
  ASSERT_EQ(sandbox.Run({"batch", "-m", "list.txt", "--out", "all", "-q", "convert", "--to", "pdf"})
                .status,
            1);
  // The results file still records b.tif as done, so resuming has to look at the outputs as well
  // as the records.
  fs::remove(sandbox.Path("all/b.pdf"));
  // Appended without a closing quote or newline. The complete line for sub/a.tif is still there,
  // so the fragment must neither spoil it nor count as another input.
  std::ofstream(sandbox.Path("all/batch-results.jsonl"), std::ios::app) << "{\"input\":\"sub/a";
  ToolResult resumed = sandbox.Run(
      {"batch", "-m", "list.txt", "--out", "all", "--resume", "convert", "--to", "pdf"});
  EXPECT_EQ(resumed.status, 1) << resumed.err;
  // The two done before are a.tif and sub/a.tif. b.tif is made again, which gives three, and
  // damaged.tif is tried again and fails again.
  EXPECT_NE(resumed.out.find("4 inputs, 3 done (2 before), 1 failed"), std::string::npos)
      << resumed.out;
  EXPECT_TRUE(fs::exists(sandbox.Path("all/b.pdf")));
  // After the resumed run each input must count once in the summary: four inputs and 3 x 2 = 6
  // pages.
  ToolResult all = sandbox.Run({"batch", "merge", "--json", "all/batch-results.jsonl"});
  EXPECT_NE(all.out.find("{\"inputs\":4,\"done\":3,\"failed\":1,\"pages\":6,"), std::string::npos)
      << all.out;
}

TEST_F(ZelkitBatch, OutputsStayInsideTheOutputFolder) {
  // One relative and one absolute path, so that both kinds are placed under the output folder in
  // the second run.
  Write(sandbox.Path("list.txt"), "a.tif\n" + sandbox.Path("b.tif") + "\n");
  ToolResult escape = sandbox.Run({"batch", "-m", "list.txt", "--out", "out", "--name",
                                   "../{stem}.{ext}", "convert", "--to", "pdf"});
  EXPECT_EQ(escape.status, 1);
  EXPECT_NE(escape.err.find("would lie outside out"), std::string::npos) << escape.err;
  // The pattern would turn a.tif into out/../a.pdf, which is this path; the error message alone
  // would not prove that nothing was written there.
  EXPECT_FALSE(fs::exists(sandbox.Path("a.pdf")));

  // An absolute input inside the current folder keeps its place relative to it.
  ToolResult placed =
      sandbox.Run({"batch", "-m", "list.txt", "--out", "out", "-q", "convert", "--to", "pdf"});
  EXPECT_EQ(placed.status, 0) << placed.err;
  EXPECT_TRUE(fs::exists(sandbox.Path("out/a.pdf")));
  // b.tif was given by its absolute path, yet its output lies directly in out, with none of the
  // leading folders repeated.
  EXPECT_TRUE(fs::exists(sandbox.Path("out/b.pdf")));
}

TEST(ZelkitCheck, NamesTheFileThatCannotBeRead) {
  ToolSandbox sandbox;
  // Fatal, because the checks below mean nothing without a good file to compare with.
  ASSERT_EQ(
      sandbox
          .Run({"scan", "-o", "good.tif", "--dpi", "75", "--pages", "3", "--tag", "FeederSheets=3"})
          .status,
      0);
  Write(sandbox.Path("bad.tif"), "II*\0nothing");
  ToolResult one = sandbox.Run({"check", "good.tif"});
  EXPECT_EQ(one.status, 0) << one.err;
  EXPECT_NE(one.out.find("good.tif: 3 pages, all read"), std::string::npos) << one.out;
  ToolResult both = sandbox.Run({"check", "good.tif", "bad.tif"});
  // One unreadable file is enough for status 1, even with a good one beside it. The failure is
  // reported on the error stream, while the good file's line above goes to normal output.
  EXPECT_EQ(both.status, 1);
  EXPECT_NE(both.err.find("bad.tif: "), std::string::npos) << both.err;
}

}  // namespace
}  // namespace Zelkit::Testing
