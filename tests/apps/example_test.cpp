// The example program of the README: scans a page and saves it as a PNG.
#include <gtest/gtest.h>

#include "platform/imaging/bitmap.h"
#include "tests/apps/tool_runner.h"

namespace Zelkit::Testing {
namespace {

#ifdef ZELKIT_EXAMPLE_SCAN_TO_PNG
TEST(ZelkitExample, ScanToPngWritesTheHalfSizePage) {
  ToolSandbox sandbox;
  ToolResult r = sandbox.RunProgram(ZELKIT_EXAMPLE_SCAN_TO_PNG, {"page.png"});
  ASSERT_EQ(r.status, 0) << r.err;
  // An A4 page at 150 dpi, rendered at half size.
  EXPECT_EQ(r.out, "page.png: 620 x 877 pixels from vscan\n");
  Platform::Bitmap page = Platform::Bitmap::FromPng(sandbox.Path("page.png"));
  EXPECT_EQ(page.Width(), 620);
  EXPECT_EQ(page.Height(), 877);

  ToolResult failed = sandbox.RunProgram(ZELKIT_EXAMPLE_SCAN_TO_PNG, {"x.png", "no-such-driver"});
  EXPECT_EQ(failed.status, 1);
  EXPECT_NE(failed.err.find("no-such-driver: "), std::string::npos) << failed.err;
}
#endif

}  // namespace
}  // namespace Zelkit::Testing
