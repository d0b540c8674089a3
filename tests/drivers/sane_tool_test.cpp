// zelkit with the SANE driver, run as a person runs it: options set by their SANE names,
// the connected scanners listed beside vscan's, settings kept between runs.
#include <gtest/gtest.h>

#include <fstream>
#include <regex>

#include "tests/apps/tool_runner.h"
#include "tests/drivers/sane_support.h"

namespace Zelkit::Testing {
namespace {

// A skip in SetUp keeps the test body from running, so the tests need no checks of their own for
// the backend or scanimage.
class SaneTool : public ::testing::Test {
 protected:
  void SetUp() override {
    if (std::string missing = MissingTestBackend(); !missing.empty()) GTEST_SKIP() << missing;
    if (!HaveScanimage()) GTEST_SKIP() << "scanimage (sane-utils) is not installed";
  }
  // A wrong page count is recorded without stopping the test. With no pages an empty image comes
  // back, so pages[0] is never read out of range.
  Image OnlyPage(const std::string& file) {
    std::vector<Testing::TestPage> pages = Testing::ReadTiff(m_Box.Path(file));
    EXPECT_EQ(pages.size(), 1u);
    return pages.empty() ? Image{} : FromTiffPage(pages[0]);
  }
  ToolSandbox m_Box;
};

TEST_F(SaneTool, ScanSetsOptionsByTheirSaneNames) {
  ToolResult r = m_Box.Run({"scan", "-d", "sane", "--model", "test:0", "--tag", "test-picture=Grid",
                            "--mode", "color", "--dpi", "100", "-o", "grid.tif"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("grid.tif: 1 page"), std::string::npos) << r.out;
  const Image expected =
      Scanimage({{"test-picture", "Grid"}, {"mode", "Color"}, {"resolution", "100"}}, m_Box.Dir());
  const Image scanned = OnlyPage("grid.tif");
  EXPECT_EQ(scanned.width, expected.width);
  EXPECT_EQ(scanned.height, expected.height);
  // Comparing inside EXPECT_TRUE keeps a mismatch from printing the pixel data.
  EXPECT_TRUE(scanned.rows == expected.rows);

  // A name the device does not have is refused before anything is scanned.
  r = m_Box.Run({"scan", "-d", "sane", "--tag", "no-such-option=1", "-o", "none.tif"});
  EXPECT_EQ(r.status, 2);
  EXPECT_NE(r.err.find("'no-such-option' is not a tag number or a known tag name"),
            std::string::npos)
      << r.err;
}

TEST_F(SaneTool, ScannersListsSaneDevicesBesideVscan) {
  ToolResult r = m_Box.Run({"scanners"});
  ASSERT_EQ(r.status, 0) << r.err;
  // Both devices come from number_of_devices 2 in the private test.conf, which the tool finds
  // through the inherited SANE_CONFIG_DIR.
  EXPECT_TRUE(std::regex_search(r.out, std::regex("sane +test:0\n")));
  EXPECT_TRUE(std::regex_search(r.out, std::regex("sane +test:1\n")));
  EXPECT_TRUE(std::regex_search(r.out, std::regex("vscan ")));
}

TEST_F(SaneTool, SettingsAreKeptAndOptionsTheDeviceLacksAreSkipped) {
  ToolResult r = m_Box.Run({"set", "-d", "sane", "test-picture=Grid"});
  ASSERT_EQ(r.status, 0) << r.err;
  // Settings made with a device that had one more option.
  const std::string settings = m_Box.Path(".settings-drivers.ini");
  std::string text = Zelkit::Testing::ReadFile(settings);
  ASSERT_NE(text.find("SaneOptions=mode,"), std::string::npos) << text;
  // "SaneOptions=" has 12 characters and a replaced length of 0 inserts, so "SaneOptions=mode,"
  // becomes "SaneOptions=lamp-off-time,mode,". The value follows as a line of its own at the end
  // of the file.
  text.replace(text.find("SaneOptions=") + 12, 0, "lamp-off-time,");
  text += "lamp-off-time=15\n";
  std::ofstream(settings) << text;

  // The message about the skipped option is looked for in the trace output.
  m_Box.environment["ZELKIT_TRACE"] = "sane";
  r = m_Box.Run({"scan", "-d", "sane", "-o", "kept.tif"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.err.find("sane: the saved option lamp-off-time is not an option of test:0; skipped"),
            std::string::npos)
      << r.err;
  // The scan command names no picture, so Grid can only come from the saved settings; the
  // configuration alone would give solid black.
  const Image expected = Scanimage({{"test-picture", "Grid"}}, m_Box.Dir());
  EXPECT_TRUE(OnlyPage("kept.tif").rows == expected.rows);
}

}  // namespace
}  // namespace Zelkit::Testing
