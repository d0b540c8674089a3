// zelkit drivers lists what it can read of driver files it cannot describe, without running
// them: a file built without the driver note, and a file that is no driver at all.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "tests/apps/tool_runner.h"

namespace Zelkit::Testing {
namespace {

TEST(ZelkitDriverListing, FilesWithoutADescriptionAreListedWithTheReason) {
  ToolSandbox sandbox;
  const std::string directory = sandbox.Path("drivers");
  std::filesystem::create_directory(directory);
  std::filesystem::copy_file(std::string(ZELKIT_TEST_OLD_DRIVER), directory + "/olddriver.zdr");
  std::ofstream(directory + "/notes.zdr") << "not a driver";
  sandbox.environment["ZELKIT_DRIVER_DIR"] = directory;
  sandbox.environment["ZELKIT_TEST_LOAD_MARK"] = sandbox.Path("ran");

  const ToolResult r = sandbox.Run({"drivers"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("vscan  1.0.0.1  "), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("olddriver  0.9.0.0  " + directory +
                       "/olddriver.zdr\n"
                       "    (no driver description in the file"),
            std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("notes  (no version)  " + directory +
                       "/notes.zdr\n    (not a usable driver file: "),
            std::string::npos)
      << r.out;
  EXPECT_FALSE(std::filesystem::exists(sandbox.Path("ran"))) << "listing ran a driver file";
}

}  // namespace
}  // namespace Zelkit::Testing
