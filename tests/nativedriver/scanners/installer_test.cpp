// ScanDriverInstaller: the exact calls of a step, texts of any length, the done result, and
// a whole installation through the real toolkit.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "nativedriver/platform/scoped_import.h"
#include "nativedriver/platform/zeldflt_native_methods.h"
#include "nativedriver/scanners/scan_driver_installer.h"

namespace Zelkit::Drivers {
namespace {

namespace fs = std::filesystem;
using Native = ZelDflt::NativeMethods;
using Reason = ScannerInstallBreakReason;

// Records the calls of the installer family and answers them from a script.
struct FakeToolkit {
  // One line of text for each call in the order made, with the tag and value or length where there
  // is one, so whole sequences can be compared.
  std::vector<std::string> calls;
  // This and the next three fields are the script. The fakes read them when called, so a test can
  // change them between steps.
  int32_t stepResult = 1;
  int32_t request = 100;
  int32_t doneResult = 0;
  std::string text = "Install it?";

  ScopedImport<&Native::ZelInstallDriverStep> step{[this](uint32_t) {
    calls.push_back("Step");
    return stepResult;
  }};
  ScopedImport<&Native::ZelInstallDriverSetLong> setLong{[this](uint32_t, int32_t tag, int32_t v) {
    calls.push_back("SetLong " + std::to_string(tag) + "=" + std::to_string(v));
    return ZEL_SUCCESS;
  }};
  ScopedImport<&Native::ZelInstallDriverGetLong> getLong{[this](uint32_t, int32_t tag, int32_t* v) {
    calls.push_back("GetLong " + std::to_string(tag));
    *v = request;
    return ZEL_SUCCESS;
  }};
  // Ignores which text is asked for and gives the same one for the title and the message.
  ScopedImport<&Native::ZelInstallDriverGetAscii> getAscii{
      [this](uint32_t, int32_t tag, char* buffer, int32_t length) {
        calls.push_back("GetAscii " + std::to_string(tag) + " " + std::to_string(length));
        // A null buffer is a question for the length, answered without counting the terminator.
        if (buffer == nullptr) return static_cast<int32_t>(text.size());
        std::snprintf(buffer, static_cast<size_t>(length), "%s", text.c_str());
        // Braced to int32_t because the lambda's return type is deduced and must match that of the
        // length answer above.
        return int32_t{ZEL_SUCCESS};
      }};
  ScopedImport<&Native::ZelInstallDriverDone> done{[this](uint32_t) {
    calls.push_back("Done");
    return doneResult;
  }};
};

TEST(ScanDriverInstaller, AnInteractiveStepMarksItAnsweredBeforeReadingTheRequest) {
  FakeToolkit toolkit;
  // Building the installer makes no toolkit call that is recorded: the expected list starts with
  // "Step".
  ScanDriverInstaller installer("/nowhere/driver.zdr");
  EXPECT_TRUE(installer.DoInstallStep());
  EXPECT_EQ(installer.BreakReason(), Reason::YesNo);
  // The order is the point here: 199 is set to 1 after the step and before the request is read
  // from 102.
  EXPECT_EQ(toolkit.calls, (std::vector<std::string>{"Step", "SetLong 199=1", "GetLong 102"}));
  EXPECT_EQ(installer.GetMessage(), "Install it?");
  // GetMessage added its own text calls, which would otherwise stand before those of the answer.
  toolkit.calls.clear();
  // The answer No is written as 0 to 299, and then 199 is set to 1 again.
  installer.SetYesNoAnswer(false);
  EXPECT_EQ(toolkit.calls, (std::vector<std::string>{"SetLong 299=0", "SetLong 199=1"}));
}

TEST(ScanDriverInstaller, StepResultsAndMessages) {
  FakeToolkit toolkit;
  ScanDriverInstaller installer("driver.zdr");
  // A step result of 1 means that the request number gives the reason, for example 101 for a
  // message. With other results the reason is the result itself: 2 goes on with reason 2, while 0
  // and negative results end the loop.
  struct Case {
    int32_t step, request;
    bool goesOn;
    Reason reason;
    bool hasMessage;
  } cases[] = {
      {1, 101, true, Reason::ShowMessage, true},
      {1, 108, true, Reason::ShowInformation, true},
      {1, 102, true, Reason::AskString, true},
      {1, 103, true, static_cast<Reason>(103), false},
      {2, 0, true, static_cast<Reason>(2), false},
      {0, 0, false, Reason::None, false},
      {ZEL_ERR_CANCEL, 0, false, static_cast<Reason>(ZEL_ERR_CANCEL), false},
  };
  // One installer runs through the cases, so each step must overwrite what the one before it left.
  // After the AskString case, for instance, request 103 must no longer have a message.
  for (const Case& c : cases) {
    toolkit.stepResult = c.step;
    toolkit.request = c.request;
    EXPECT_EQ(installer.DoInstallStep(), c.goesOn) << c.step << "/" << c.request;
    EXPECT_EQ(installer.BreakReason(), c.reason);
    EXPECT_EQ(installer.GetMessage().has_value(), c.hasMessage) << c.request;
  }
}

TEST(ScanDriverInstaller, ATextLongerThanTheBufferIsReadWhole) {
  FakeToolkit toolkit;
  toolkit.text = std::string(3000, 'q');
  ScanDriverInstaller installer("driver.zdr");
  EXPECT_EQ(installer.GetTitle(), toolkit.text);
  // Two calls: the first asks for the length with size 0, the second reads with 3000 + 1 bytes to
  // make room for the terminator.
  EXPECT_EQ(toolkit.calls, (std::vector<std::string>{"GetAscii 103 0", "GetAscii 103 3001"}));
}

TEST(ScanDriverInstaller, DoneIsFiftyOnlyForFifty) {
  FakeToolkit toolkit;
  ScanDriverInstaller installer("driver.zdr");
  // Neighbours of 50, its negative and a failure code all give None. The failure code is not
  // raised either.
  for (int32_t result : {0, 1, 49, 51, -50, int32_t{ZEL_ERR_HANDLE}}) {
    toolkit.doneResult = result;
    EXPECT_EQ(installer.InstallDone(), Reason::None) << result;
  }
  toolkit.doneResult = 50;
  EXPECT_EQ(installer.InstallDone(), Reason::Done);
}

TEST(ScanDriverInstaller, InstallsADriverFileThroughTheToolkit) {
  const std::string directory = ::testing::TempDir() + "scanners_installer";
  // Clears what an earlier run installed, so the file found at the end was put there by this one.
  fs::remove_all(directory);
  fs::create_directories(directory);
  // Directs the installation into the test's own directory. The setting lives in the toolkit, not
  // in the installer, so it is cleared again on the last line.
  ZelDrvSetDirectory(directory.c_str());
  ScanDriverInstaller installer(std::string(ZELKIT_TEST_FIXTURE_DIR) +
                                "/revision1/installable.zdr");
  std::vector<Reason> reasons;
  // Each request is answered inside the loop, before the next step is taken. The expected order is
  // the question, the model name and then the closing message.
  while (installer.DoInstallStep()) {
    reasons.push_back(installer.BreakReason());
    EXPECT_EQ(installer.GetTitle(), "Scanner driver installation");
    EXPECT_TRUE(installer.GetMessage().has_value());
    if (installer.BreakReason() == Reason::YesNo) installer.SetYesNoAnswer(true);
    if (installer.BreakReason() == Reason::AskString) installer.SetRequestedString("Model One");
  }
  EXPECT_EQ(reasons, (std::vector<Reason>{Reason::YesNo, Reason::AskString, Reason::ShowMessage}));
  EXPECT_EQ(installer.BreakReason(), Reason::None);
  // Asked once the steps have ended with reason None; this is what tells a finished installation
  // from one that merely stopped.
  EXPECT_EQ(installer.InstallDone(), Reason::Done);
  EXPECT_TRUE(fs::exists(directory + "/installable.zdr"));
  ZelDrvSetDirectory(nullptr);
}

}  // namespace
}  // namespace Zelkit::Drivers
