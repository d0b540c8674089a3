// zelkit drivers, tags, set and model on the real virtual scanner.
#include <gtest/gtest.h>

#include "tests/apps/tool_runner.h"

namespace Zelkit::Testing {
namespace {

// The common check, and: a success prints nothing on standard error, a failure's line starts
// as the tool's failures do.
void CheckQuiet(const ToolSandbox& sandbox, const RunCase& c) {
  SCOPED_TRACE(Joined(c.args));
  const ToolResult r = Check(sandbox, c);
  if (c.status == 0) {
    EXPECT_EQ(r.err, "");
  } else {
    EXPECT_TRUE(r.err.starts_with(c.status == 1 ? "zelkit: " : "zelkit ")) << r.err;
  }
}

TEST(ZelkitDriverCommands, EachCommandOnAFreshSetUp) {
  const RunCase cases[] = {
      {{"drivers", "vscan"},
       0,
       {"vscan  1.0.0.1  ", "vscan.zdr", "type: scanner", "    VScan 600 Duplex", "connected:"},
       ""},
      {{"drivers", "no-such-driver"}, 1, {}, "zelkit: no-such-driver: "},
      {{"drivers", "../drivers/vscan"}, 1, {}, "zelkit: ../drivers/vscan: "},
      {{"tags"},
       0,
       {"vscan: ", "  282 XResolution = 200\n", "      {75, 100, 150, 200, 240, 300, 400, 600}"},
       ""},
      // A choice that depends on another tag shows its condition.
      {{"tags", "-d", "vscan", "SamplesPerPixel"},
       0,
       {"277 SamplesPerPixel = 1", "{1, 3}  if BitsPerSample = 8"},
       ""},
      {{"tags", "4106"}, 0, {"4106 Gamma = 22/10", "1/10..40/10 step 1/10"}, ""},
      {{"tags", "9999"}, 1, {}, "zelkit: vscan: has no tag 9999"},
      {{"tags", "-d", "no-such-driver"}, 1, {}, "zelkit: no-such-driver: "},
      {{"set", "XResolution=300", "Gamma=1.8"},
       0,
       {"282 XResolution = 300", "4106 Gamma = 18/10"},
       ""},
      // The driver refuses a value outside its choices: its code is in the line.
      {{"set", "XResolution=301"}, 1, {}, "zelkit: vscan: tag 282 XResolution = 301: "},
      {{"set", "XResolution=abc"}, 2, {}, "tag 282 XResolution takes whole numbers, not 'abc'"},
      {{"set", "4113=5"}, 1, {}, "does not keep 4113 FeederSheets between runs"},
      {{"set", "9999=1"}, 1, {}, "zelkit: vscan: has no tag 9999"},
      {{"model", "VScan Compact"}, 0, {"vscan: model VScan Compact is the current scanner"}, ""},
      {{"model", "-d", "vscan", "No Such Model"},
       1,
       {},
       "has no model 'No Such Model' (models: VScan 300 Flatbed,"},
  };
  for (const RunCase& c : cases) {
    ToolSandbox sandbox;
    CheckQuiet(sandbox, c);
  }
}

TEST(ZelkitDriverCommands, SetValuesAreRestoredByLaterRunsAndARefusedValueKeepsThem) {
  ToolSandbox sandbox;
  CheckQuiet(sandbox,
             {{"set", "-d", "vscan", "XResolution=300", "BitsPerSample=8", "SamplesPerPixel=3"},
              0,
              {},
              ""});
  CheckQuiet(sandbox, {{"tags", "282", "277"},
                       0,
                       {"282 XResolution = 300  (default 200)", "277 SamplesPerPixel = 3"},
                       ""});
  CheckQuiet(sandbox, {{"set", "YResolution=999"}, 1, {}, "YResolution"});
  CheckQuiet(sandbox, {{"tags", "282"}, 0, {"282 XResolution = 300"}, ""});
  // The settings file holds what was kept, readable by people.
  EXPECT_NE(ReadFile(sandbox.Path(".settings-drivers.ini")).find("XResolution=300"),
            std::string::npos);
}

TEST(ZelkitDriverCommands, ModelIsRecordedAsTheCurrentScannerAndConfiguredOnce) {
  ToolSandbox sandbox;
  CheckQuiet(sandbox, {{"model", "VScan Mono Sheetfed"}, 0, {}, ""});
  const std::string toolkit = ReadFile(sandbox.Path(".settings-toolkit.ini"));
  EXPECT_NE(toolkit.find("Driver=vscan"), std::string::npos) << toolkit;
  EXPECT_NE(toolkit.find("Model=VScan Mono Sheetfed"), std::string::npos) << toolkit;
  EXPECT_NE(toolkit.find("Setup=Yes"), std::string::npos) << toolkit;
  // The driver works as that model from now on: a monochrome model offers 1 bit only.
  CheckQuiet(sandbox, {{"tags", "258"}, 0, {"258 BitsPerSample = 1\n      {1}\n"}, ""});
}

}  // namespace
}  // namespace Zelkit::Testing
