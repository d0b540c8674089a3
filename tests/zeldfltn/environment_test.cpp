// The environment file: entries, names that would break it, writers in parallel processes,
// and a writer killed in the middle of its work.
#include <gtest/gtest.h>

#include <dirent.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/zeldfltn/toolkit_fixture.h"

namespace Zelkit::Testing {
namespace {

// Exercises the settings file through ZelEnvPut and ZelEnvGet, and reads its raw text where the
// layout matters. Each test gets a path of its own through ZELKIT_CONFIG, which the forked writers
// inherit, so parent and children work on the same file. The tests go from plain entries and
// refused names to writers that compete or are killed in mid-work, and end with oversized values,
// links and special files at the path. The variable is shared by the whole process and is
// therefore saved before each test and put back after it.
class EnvironmentTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* old = getenv("ZELKIT_CONFIG");
    // Copied, because the setenv below may invalidate the pointer getenv returned.
    saved_ = old != nullptr ? old : "";
    static int counter = 0;
    // The directory is only named here. The first ZelEnvPut creates it, and a test that needs it
    // earlier has to create it itself.
    directory_ = TempDirectory() + "/env" + std::to_string(++counter) + "/nested";
    path_ = directory_ + "/zelkit.ini";
    setenv("ZELKIT_CONFIG", path_.c_str(), 1);
  }
  void TearDown() override { setenv("ZELKIT_CONFIG", saved_.c_str(), 1); }

  std::string Get(const char* section, const char* entry, int16_t* result = nullptr) {
    char value[256];
    int16_t r = ZelEnvGet(nullptr, section, entry, value, sizeof value);
    if (result != nullptr) *result = r;
    // The text is returned whatever the result was, so a caller that has to tell an empty value
    // from a missing one must look at result.
    return value;
  }
  std::string FileText() {
    std::ifstream file(path_);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
  }

  std::string saved_, directory_, path_;
};

TEST_F(EnvironmentTest, EntriesAreStoredFoundIgnoringCaseReplacedAndRemoved) {
  int16_t r;
  EXPECT_EQ(Get("Scanner", "Driver", &r), "");
  EXPECT_EQ(r, ZEL_ERR_NOTFOUND) << "a missing file is an empty environment";
  ASSERT_EQ(ZelEnvPut(nullptr, "Scanner", "Driver", "vscan"),
            ZEL_SUCCESS);  // makes the directories
  ASSERT_EQ(ZelEnvPut(nullptr, "vscan", "Model", "VScan 600 Duplex"), ZEL_SUCCESS);
  ASSERT_EQ(ZelEnvPut(nullptr, "vscan", "Setup", ""), ZEL_SUCCESS);
  EXPECT_EQ(Get("SCANNER", "driver", &r), "vscan");
  // Success returns the length of the value, 5 for "vscan".
  EXPECT_EQ(r, 5);
  EXPECT_EQ(Get("vscan", "Setup", &r), "");
  EXPECT_EQ(r, 0) << "an empty value is a value";
  ASSERT_EQ(ZelEnvPut(nullptr, "scanner", "DRIVER", "other"), ZEL_SUCCESS);
  EXPECT_EQ(Get("Scanner", "Driver"), "other");
  // Replacing through "scanner" and "DRIVER" changed the value only: the first spelling and the
  // position stay.
  EXPECT_EQ(FileText(), "[Scanner]\nDriver=other\n\n[vscan]\nModel=VScan 600 Duplex\nSetup=\n");
  // Removing an entry, then a section.
  ASSERT_EQ(ZelEnvPut(nullptr, "vscan", "Setup", nullptr), ZEL_SUCCESS);
  EXPECT_EQ(Get("vscan", "Setup", &r), "");
  EXPECT_EQ(r, ZEL_ERR_NOTFOUND);
  // A null entry removes the whole section, where a null value removes one entry.
  ASSERT_EQ(ZelEnvPut(nullptr, "vscan", nullptr, nullptr), ZEL_SUCCESS);
  EXPECT_EQ(Get("vscan", "Model", &r), "");
  EXPECT_EQ(r, ZEL_ERR_NOTFOUND);
  // A value longer than the buffer is cut.
  char small[4];
  EXPECT_EQ(ZelEnvGet(nullptr, "Scanner", "Driver", small, sizeof small), ZEL_ERR_TOOSMALL);
  // Four bytes hold three characters of "other" and the terminator.
  EXPECT_STREQ(small, "oth");
}

TEST_F(EnvironmentTest, CommentsAndLinesOfOthersSurviveARewrite) {
  // Makes the directory, without which the stream below could not create its file.
  ASSERT_EQ(ZelEnvPut(nullptr, "a", "x", "1"), ZEL_SUCCESS);
  {
    std::ofstream file(path_);
    file << "; written by hand\n[a]\nx=1\n# keep me\nnot an entry\n[b]\n y = spaced\n";
  }
  ASSERT_EQ(ZelEnvPut(nullptr, "a", "z", "2"), ZEL_SUCCESS);
  // The new entry goes straight after the last entry of its section, ahead of the comment and the
  // unknown line.
  EXPECT_EQ(FileText(),
            "; written by hand\n[a]\nx=1\nz=2\n# keep me\nnot an entry\n[b]\n y = spaced\n");
  // The blank before the name is ignored, but the one after the equals sign belongs to the value.
  EXPECT_EQ(Get("b", "y"), " spaced");
}

TEST_F(EnvironmentTest, NamesAndValuesThatWouldBreakTheFileAreRefusedAndNothingIsWritten) {
  ASSERT_EQ(ZelEnvPut(nullptr, "safe", "entry", "value"), ZEL_SUCCESS);
  std::string before = FileText();
  struct Case {
    const char* section;
    const char* entry;
    const char* value;
  } cases[] = {
      {"a]b", "e", "v"},  {"[a", "e", "v"},  {"a", "e=x", "v"},    {"a", "e]", "v"},
      {"a\nb", "e", "v"}, {"a", "e\r", "v"}, {"a", "e", "v\nx=y"}, {"a", "e", "v\r"},
      {"", "e", "v"},     {"a", "", "v"},    {" a", "e", "v"},     {"a", "e ", "v"},
      {";a", "e", "v"},   {"a", "#e", "v"},  {nullptr, "e", "v"},  {"a\tb", "e", "v"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ZelEnvPut(nullptr, c.section, c.entry, c.value), ZEL_ERR_PARAM)
        << (c.section ? c.section : "(null)") << " / " << (c.entry ? c.entry : "(null)");
    char value[8];
    // Rows with a bad value have legal names, so reading is expected to fail only where the
    // section or entry is at fault.
    if (c.value == std::string("v")) {
      EXPECT_EQ(ZelEnvGet(nullptr, c.section, c.entry, value, sizeof value), ZEL_ERR_PARAM);
    }
  }
  EXPECT_EQ(FileText(), before);
  EXPECT_EQ(ZelEnvGet(nullptr, "safe", "entry", nullptr, 10), ZEL_ERR_PARAM);
  // Lengths are returned as int16_t, which ends at 32767, so 40000 characters could not be
  // reported back.
  EXPECT_EQ(ZelEnvPut(nullptr, "safe", "long", std::string(40000, 'x').c_str()), ZEL_ERR_PARAM);
}

TEST_F(EnvironmentTest, WritersInParallelProcessesLoseNothing) {
  constexpr int kWriters = 4, kEntries = 10;
  ASSERT_EQ(ZelEnvPut(nullptr, "shared", "start", "yes"), ZEL_SUCCESS);
  pid_t children[kWriters];
  for (int w = 0; w < kWriters; ++w) {
    children[w] = fork();
    ASSERT_GE(children[w], 0);
    if (children[w] == 0) {
      for (int e = 0; e < kEntries; ++e) {
        std::string entry = "w" + std::to_string(w) + "e" + std::to_string(e);
        // All writers add to one shared section and also to one of their own, so an update based
        // on an old copy of the file would lose entries of either kind.
        if (ZelEnvPut(nullptr, "shared", entry.c_str(), std::to_string(e).c_str()) != ZEL_SUCCESS)
          _exit(1);
        if (ZelEnvPut(nullptr, ("own" + std::to_string(w)).c_str(), entry.c_str(), "x") !=
            ZEL_SUCCESS)
          _exit(1);
      }
      // Ends the child here, so it neither forks further writers nor runs the rest of the test.
      _exit(0);
    }
  }
  for (pid_t child : children) {
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    // A failed check inside a child would not reach this process, so the exit status carries the
    // outcome.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  for (int w = 0; w < kWriters; ++w) {
    for (int e = 0; e < kEntries; ++e) {
      std::string entry = "w" + std::to_string(w) + "e" + std::to_string(e);
      ASSERT_EQ(Get("shared", entry.c_str()), std::to_string(e)) << entry;
      ASSERT_EQ(Get(("own" + std::to_string(w)).c_str(), entry.c_str()), "x") << entry;
    }
  }
  EXPECT_EQ(Get("shared", "start"), "yes");
}

TEST_F(EnvironmentTest, AWriterKilledAtAnyMomentLeavesACompleteFile) {
  ASSERT_EQ(ZelEnvPut(nullptr, "keep", "me", "intact"), ZEL_SUCCESS);
  // Long enough that a value cut short by a kill would show in its length or its tail.
  const std::string big(20000, 'b');
  for (int round = 0; round < 12; ++round) {
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      for (int i = 0;; ++i) {
        std::string value = std::to_string(i) + big;
        // Only five entry names are reused, so the file levels off at about 100 KB however long
        // the loop runs.
        ZelEnvPut(nullptr, "busy", ("e" + std::to_string(i % 5)).c_str(), value.c_str());
      }
    }
    // The delay grows from 200 to 2950 microseconds over the 12 rounds, so the kills land at
    // different stages of the writing.
    usleep(static_cast<useconds_t>(200 + round * 250));
    kill(child, SIGKILL);
    // Collects the child before the file is read, so no writer is active during the checks.
    waitpid(child, nullptr, 0);
    // The file is always one that was complete: the old entry is there, every busy value whole.
    ASSERT_EQ(Get("keep", "me"), "intact") << "round " << round;
    for (int e = 0; e < 5; ++e) {
      char value[32000];
      int16_t r =
          ZelEnvGet(nullptr, "busy", ("e" + std::to_string(e)).c_str(), value, sizeof value);
      // The child may have been killed before it ever wrote this entry.
      if (r == ZEL_ERR_NOTFOUND) continue;
      // The number in front of the filler adds at least one digit, so a whole value is longer than
      // 20000.
      ASSERT_GT(r, 20000) << "round " << round;
      ASSERT_EQ(std::string(value).substr(std::string(value).size() - big.size()), big);
    }
  }
  // The next writer clears what killed writers left behind.
  ASSERT_EQ(ZelEnvPut(nullptr, "keep", "after", "yes"), ZEL_SUCCESS);
  DIR* dir = opendir(directory_.c_str());
  ASSERT_NE(dir, nullptr);
  std::vector<std::string> names;
  while (dirent* entry = readdir(dir)) {
    if (entry->d_name[0] != '.') names.push_back(entry->d_name);
  }
  closedir(dir);
  // readdir returns names in no particular order.
  std::sort(names.begin(), names.end());
  // The lock file stays on purpose of the check; other names without a leading dot would be
  // leftovers.
  EXPECT_EQ(names, (std::vector<std::string>{"zelkit.ini", "zelkit.ini.lock"}));
}

}  // namespace
}  // namespace Zelkit::Testing

namespace Zelkit::Testing {
namespace {

// Uses the fixture unchanged, for tests that prepare the file or node at the path by other means
// than ZelEnvPut.
class SettingsPathTest : public EnvironmentTest {};

TEST_F(SettingsPathTest, AValueLongerThanAResultCanCountIsReportedNotCut) {
  ASSERT_EQ(ZelEnvPut(nullptr, "section", "short", "x"), ZEL_SUCCESS);
  {
    // Written directly because ZelEnvPut refuses a value this long. Appended text falls into
    // [section], the only section in the file.
    std::ofstream file(path_, std::ios::app);
    file << "long=" << std::string(40000, 'v') << "\n";
  }
  std::vector<char> value(65535);
  // The buffer would hold all 40000 characters; it is the int16_t result that cannot count them.
  EXPECT_EQ(ZelEnvGet(nullptr, "section", "long", value.data(), 65535), ZEL_ERR_TOOSMALL);
  EXPECT_EQ(ZelEnvGet(nullptr, "section", "short", value.data(), 65535), 1);
}

TEST_F(SettingsPathTest, ASymbolicLinkIsWrittenThroughAndStaysALink) {
  for (bool dangling : {false, true}) {
    SCOPED_TRACE(dangling ? "dangling link" : "link to a file");
    const std::string target = directory_ + (dangling ? "/absent.ini" : "/real.ini");
    std::filesystem::create_directories(directory_);
    // Removes the link itself and not its target, so the second pass can create a new one.
    std::filesystem::remove(path_);
    std::filesystem::remove(target);
    if (!dangling) std::ofstream(target) << "[kept]\nentry=1\n";
    // The dangling link is relative, so it has to be resolved against the link's own directory,
    // not the working directory.
    std::filesystem::create_symlink(dangling ? "absent.ini" : target, path_);

    ASSERT_EQ(ZelEnvPut(nullptr, "section", "entry", "value"), ZEL_SUCCESS);
    EXPECT_TRUE(std::filesystem::is_symlink(path_));
    EXPECT_EQ(Get("section", "entry"), "value");
    std::ifstream file(target);
    std::stringstream text;
    text << file.rdbuf();
    EXPECT_NE(text.str().find("entry=value"), std::string::npos);
    // Existing content must survive in the real file, while the file made behind the dangling link
    // must not contain it.
    EXPECT_EQ(text.str().find("[kept]") != std::string::npos, !dangling);
  }
}

TEST_F(SettingsPathTest, ADeviceOrFifoIsRefusedAndKept) {
  std::filesystem::create_directories(directory_);
  struct Case {
    const char* name;
    mode_t mode;
    dev_t device;
  };
  for (const Case& c :
       {Case{"fifo", S_IFIFO | 0600, 0}, Case{"device", S_IFCHR | 0600, makedev(1, 3)}}) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove(path_);
    if (::mknod(path_.c_str(), c.mode, c.device) != 0) {
      ASSERT_EQ(errno, EPERM);
      continue;  // no devices without the right to make them
    }
    int16_t result = 0;
    // Opening a FIFO for reading normally blocks until a writer comes, so the refusal has to
    // happen without waiting for one.
    Get("section", "entry", &result);
    EXPECT_EQ(result, ZEL_ERR_BADPATH);
    EXPECT_EQ(ZelEnvPut(nullptr, "section", "entry", "value"), ZEL_ERR_BADPATH);
    struct stat info;
    // lstat looks at the node itself, so a link or regular file put in its place would show as
    // another type.
    ASSERT_EQ(::lstat(path_.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & S_IFMT, c.mode & S_IFMT) << "the node was replaced";
  }
  std::filesystem::remove(path_);
}

}  // namespace
}  // namespace Zelkit::Testing
