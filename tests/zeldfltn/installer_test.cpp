// The step-wise installer: a full installation answering yes, a refusal, a newer version
// already installed, and files that are not drivers.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "platform/system/file_version.h"
#include "tests/zeldfltn/toolkit_fixture.h"

namespace Zelkit::Testing {
namespace {

namespace fs = std::filesystem;

// Drives the step-wise installer with fixture driver files and compares the requests it makes, the
// done result and the files left in the target directory. Install plays the application: it opens
// a handle, steps while the result is 1, answers through tags, closes the handle and returns a
// Transcript. InstallerTest supplies an empty directory, so a test that needs an installed version
// runs Install first. The two files share one name and differ in version, which decides whether a
// second question comes.
const std::string kRevision1 = std::string(ZELKIT_TEST_FIXTURE_DIR) + "/revision1/installable.zdr";
const std::string kRevision2 = std::string(ZELKIT_TEST_FIXTURE_DIR) + "/revision2/installable.zdr";

// The first call passes no buffer and gets the length without the terminator; the second fills a
// buffer one larger, and the zero is trimmed off. A length of 7 takes 8 characters and is cut back
// to 7. A negative result is returned as text in angle brackets, so a failed read shows up in the
// comparison.
std::string Text(uint32_t h, int32_t tag) {
  int32_t n = ZelInstallDriverGetAscii(h, tag, nullptr, 0);
  if (n < 0) return "<" + std::to_string(n) + ">";
  std::string text(static_cast<size_t>(n) + 1, '\0');
  EXPECT_EQ(ZelInstallDriverGetAscii(h, tag, text.data(), n + 1), ZEL_SUCCESS);
  text.resize(static_cast<size_t>(n));
  return text;
}

// Runs an installation as an application would; each yes/no question takes the next answer.
// Returns the break reasons in order, the final step result last, and the done result.
struct Transcript {
  std::vector<int32_t> reasons;
  // One entry per break, so messages[1] belongs to reasons[1]; the final step result has no
  // message.
  std::vector<std::string> messages;
  int32_t done = 0;
};

// Takes answers from the front: {1, 0} agrees to the first question and declines the second. A
// question with no answer left fails the test and is answered 0. With a null model, tag 499 is
// left unset.
Transcript Install(const std::string& file, std::vector<int32_t> answers,
                   const char* model = nullptr) {
  Transcript run;
  uint32_t h = 0;
  EXPECT_EQ(ZelInstallDriverInit(&h, file.c_str()), ZEL_SUCCESS);
  // Keeps an installer that never finishes from hanging the test; after 20 breaks, reasons lacks a
  // final result.
  for (int guard = 0; guard < 20; ++guard) {
    ZELRESULT r = ZelInstallDriverStep(h);
    if (r != 1) {
      run.reasons.push_back(r);
      break;
    }
    ZelInstallDriverSetLong(h, 199, 1);
    int32_t request = 0;
    EXPECT_EQ(ZelInstallDriverGetLong(h, 102, &request), ZEL_SUCCESS);
    run.reasons.push_back(request);
    EXPECT_EQ(Text(h, 103), "Scanner driver installation");
    // Request 100 is a yes/no question (text 201, answer 299) and 102 the choice of a model (text
    // 401, answer 499). The others met here, 101 and 108, carry only text 301 and need no answer.
    if (request == 100) {
      run.messages.push_back(Text(h, 201));
      EXPECT_FALSE(answers.empty());
      int32_t answer = answers.empty() ? 0 : answers.front();
      if (!answers.empty()) answers.erase(answers.begin());
      ZelInstallDriverSetLong(h, 299, answer);
    } else if (request == 102) {
      run.messages.push_back(Text(h, 401));
      if (model != nullptr) ZelInstallDriverSetAscii(h, 499, model);
    } else {
      run.messages.push_back(Text(h, 301));
    }
  }
  // Needed after a refusal or an error too, since it releases the handle. The tests expect 50
  // after an installation and 0 when nothing was installed.
  run.done = ZelInstallDriverDone(h);
  EXPECT_EQ(ZelInstallDriverStep(h), ZEL_ERR_HANDLE);  // the handle is gone
  return run;
}

class InstallerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    directory = TempDirectory() + "/installed";
    // A driver left by an earlier test would show up in Files() and could bring up the
    // newer-version question.
    fs::remove_all(directory);
    fs::create_directories(directory);
    ZelDrvSetDirectory(directory.c_str());
    ZelEnvPut(nullptr, "installable", nullptr, nullptr);
  }
  void TearDown() override { ZelDrvSetDirectory(nullptr); }
  std::vector<std::string> Files() const {
    std::vector<std::string> files;
    for (const auto& entry : fs::directory_iterator(directory))
      files.push_back(entry.path().filename().string());
    return files;
  }
  uint32_t InstalledRevision() const {
    auto note = Zelkit::Platform::ReadVersionNote(directory + "/installable.zdr");
    return note ? (note->fileVersionLS & 0xFFFF) : 0;
  }
  std::string directory;
};

TEST_F(InstallerTest, AnsweringYesInstallsTheFileAndTheChosenModel) {
  Transcript run = Install(kRevision1, {1}, "Model Two");
  EXPECT_EQ(run.reasons, (std::vector<int32_t>{100, 102, 101, ZEL_SUCCESS}));
  EXPECT_NE(run.messages[0].find("installable 1.0.0.1"), std::string::npos) << run.messages[0];
  EXPECT_EQ(run.done, 50);
  EXPECT_EQ(Files(), std::vector<std::string>{"installable.zdr"});  // no temporary file left
  EXPECT_EQ(InstalledRevision(), 1u);
  char model[64] = {};
  ZelEnvGet(nullptr, "installable", "Model", model, sizeof model);
  EXPECT_STREQ(model, "Model Two");
  // It is a driver now: loadable by name.
  LoadedDriver driver("installable");
  EXPECT_EQ(driver.result(), ZEL_SUCCESS);
}

TEST_F(InstallerTest, AnUnknownModelAnswerTakesTheFirstModel) {
  Transcript run = Install(kRevision1, {1}, "Model Nine");
  EXPECT_EQ(run.done, 50);
  char model[64] = {};
  ZelEnvGet(nullptr, "installable", "Model", model, sizeof model);
  EXPECT_STREQ(model, "Model One");
}

TEST_F(InstallerTest, AnsweringNoLeavesTheDirectoryAsItWas) {
  Transcript run = Install(kRevision1, {0});
  EXPECT_EQ(run.reasons, (std::vector<int32_t>{100, 108, ZEL_ERR_CANCEL}));
  EXPECT_EQ(run.done, 0);
  EXPECT_TRUE(Files().empty());
}

TEST_F(InstallerTest, ReplacingANewerVersionIsAskedAndRefusedByDefault) {
  ASSERT_EQ(Install(kRevision2, {1}).done, 50);
  // Revision 2 is in place, so revision 1 meets a second question; the 0 answers that one, and the
  // newer file stays.
  Transcript refused = Install(kRevision1, {1, 0});
  EXPECT_EQ(refused.reasons, (std::vector<int32_t>{100, 100, 108, ZEL_ERR_CANCEL}));
  EXPECT_NE(refused.messages[1].find("newer version (1.0.0.2)"), std::string::npos)
      << refused.messages[1];
  EXPECT_EQ(refused.done, 0);
  EXPECT_EQ(InstalledRevision(), 2u);

  Transcript replaced = Install(kRevision1, {1, 1});
  EXPECT_EQ(replaced.done, 50);
  EXPECT_EQ(InstalledRevision(), 1u);
  // An older version installed is replaced after the one question.
  EXPECT_EQ(Install(kRevision2, {1}).reasons, (std::vector<int32_t>{100, 102, 101, ZEL_SUCCESS}));
  EXPECT_EQ(InstalledRevision(), 2u);
  EXPECT_EQ(Files(), std::vector<std::string>{"installable.zdr"});
}

TEST_F(InstallerTest, FilesThatAreNotDriversEndTheFirstStep) {
  const std::string fixtures = ZELKIT_TEST_FIXTURE_DIR;
  // The last case cuts the four characters of ".zdr" off a good path, so it names no existing file
  // and must end like missing.zdr.
  struct Case {
    std::string file;
    int32_t result;
  } cases[] = {
      {fixtures + "/no_note.zdr", ZEL_ERR_UNSAFE_DRIVER},
      {fixtures + "/abi_mismatch.zdr", ZEL_ERR_ZELVERSION},
      {fixtures + "/no_entry.zdr", ZEL_ERR_NOFUNC},
      {fixtures + "/missing.zdr", ZEL_ERR_CANT_LOAD_DRIVER},
      {kRevision1.substr(0, kRevision1.size() - 4), ZEL_ERR_CANT_LOAD_DRIVER},
  };
  for (const Case& c : cases) {
    // No answers are given because the first step must already end with the error; a question
    // would fail inside Install.
    Transcript run = Install(c.file, {});
    EXPECT_EQ(run.reasons, std::vector<int32_t>{c.result}) << c.file;
    EXPECT_EQ(run.done, 0);
  }
  EXPECT_TRUE(Files().empty());
}

TEST_F(InstallerTest, ValuesAndHandlesAreChecked) {
  uint32_t h = 0;
  EXPECT_EQ(ZelInstallDriverInit(&h, nullptr), ZEL_ERR_PARAM);
  EXPECT_EQ(h, 0u);
  for (uint32_t bad : {0u, 77777u}) {
    int32_t value = 0;
    EXPECT_EQ(ZelInstallDriverStep(bad), ZEL_ERR_HANDLE);
    EXPECT_EQ(ZelInstallDriverGetLong(bad, 102, &value), ZEL_ERR_HANDLE);
    EXPECT_EQ(ZelInstallDriverDone(bad), ZEL_ERR_HANDLE);
  }
  ASSERT_EQ(ZelInstallDriverInit(&h, kRevision1.c_str()), ZEL_SUCCESS);
  // Stops at the first question, which gives tag 201 a text to cut: seven characters and the
  // terminator fill the 8 bytes.
  ASSERT_EQ(ZelInstallDriverStep(h), 1);
  // A text cut to a small buffer stays terminated.
  char small[8];
  EXPECT_EQ(ZelInstallDriverGetAscii(h, 201, small, sizeof small), ZEL_ERR_TOOSMALL);
  EXPECT_EQ(std::string(small), "Install");
  int32_t value = 0;
  EXPECT_EQ(ZelInstallDriverGetLong(h, 4242, &value), ZEL_ERR_BADTAG);
  EXPECT_EQ(ZelInstallDriverGetAscii(h, 201, nullptr, 5), ZEL_ERR_PARAM);
  EXPECT_EQ(ZelInstallDriverDone(h), 0);  // abandoned: nothing installed
}

}  // namespace
}  // namespace Zelkit::Testing
