// A document with one page that cannot be read: zelkit info still describes it (the page
// marked with its failure), its good pages render, and convert stops naming the page unless
// told to leave bad pages out.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <tiffio.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>

#include "tests/support/tiff_pages.h"

namespace Zelkit::Testing {
namespace {

namespace fs = std::filesystem;

struct ToolRun {
  int status = -1;
  std::string output;  // standard output and standard error
};

ToolRun Zelkit(const std::string& arguments) {
  ToolRun run;
  const std::string command = std::string("'") + ZELKIT_TOOL + "' " + arguments + " 2>&1";
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return run;
  std::array<char, 4096> buffer;
  for (size_t n; (n = fread(buffer.data(), 1, buffer.size(), pipe)) > 0;)
    run.output.append(buffer.data(), n);
  const int rc = pclose(pipe);
  run.status = WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
  return run;
}

class BadPage : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("zelkit-badpage-" + std::to_string(getpid()));
    fs::create_directories(dir_);
    TestPage good = GrayPage(4, 2);
    good.width = 16;
    good.height = 8;
    good.rows.assign(16 * 8, 200);
    TestPage bad = good;  // complex samples: no reader shows those as an image
    bad.bitsPerSample = 32;
    bad.sampleFormat = SAMPLEFORMAT_COMPLEXINT;
    bad.rows.assign(16 * 8 * 4, 0);
    ASSERT_TRUE(WriteTiff(Path("three.tif"), {good, bad, good}));
  }
  void TearDown() override { fs::remove_all(dir_); }
  std::string Path(const std::string& name) const { return (dir_ / name).string(); }

  fs::path dir_;
};

TEST_F(BadPage, InfoDescribesEveryPageAndMarksTheBadOne) {
  const ToolRun info = Zelkit("info '" + Path("three.tif") + "'");
  EXPECT_EQ(info.status, 0) << info.output;
  EXPECT_NE(info.output.find("3 pages"), std::string::npos) << info.output;
  EXPECT_NE(info.output.find("page 1: 16 x 8"), std::string::npos) << info.output;
  EXPECT_NE(info.output.find("page 2: unreadable: "), std::string::npos) << info.output;
  // The refusal (its text from the toolkit's table) and the page after it.
  EXPECT_NE(info.output.find("page 3: 16 x 8"), std::string::npos) << info.output;
  const ToolRun json = Zelkit("info --json '" + Path("three.tif") + "'");
  EXPECT_EQ(json.status, 0);
  EXPECT_NE(json.output.find("{\"page\": 2, \"error\": "), std::string::npos) << json.output;
}

TEST_F(BadPage, GoodPagesRender) {
  const ToolRun render =
      Zelkit("render '" + Path("three.tif") + "' -o '" + Path("page3.png") + "' --page 3");
  EXPECT_EQ(render.status, 0) << render.output;
  EXPECT_TRUE(fs::exists(Path("page3.png"))) << render.output;
}

TEST_F(BadPage, ConvertStopsNamingThePageUnlessToldToSkipIt) {
  const ToolRun stopped = Zelkit("convert '" + Path("three.tif") + "' '" + Path("out.tif") + "'");
  EXPECT_NE(stopped.status, 0);
  EXPECT_NE(stopped.output.find("three.tif page 2"), std::string::npos) << stopped.output;
  EXPECT_FALSE(fs::exists(Path("out.tif")));

  const ToolRun skipped =
      Zelkit("convert --skip-bad-pages '" + Path("three.tif") + "' '" + Path("out.tif") + "'");
  EXPECT_EQ(skipped.status, 0) << skipped.output;
  EXPECT_NE(skipped.output.find("three.tif page 2: skipped"), std::string::npos) << skipped.output;
  const ToolRun info = Zelkit("info '" + Path("out.tif") + "'");
  EXPECT_NE(info.output.find("2 pages"), std::string::npos) << info.output;
  EXPECT_EQ(info.output.find("unreadable"), std::string::npos) << info.output;
}

}  // namespace
}  // namespace Zelkit::Testing
