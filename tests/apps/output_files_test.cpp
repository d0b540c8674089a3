// The files zelkit writes: the mode of new and replaced outputs (documents and rendered pages),
// and the temporaries of killed writes that the next write into the folder clears away.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>

#include "tests/apps/tool_runner.h"

namespace Zelkit::Testing {
namespace {

// Appends the options for a quick one-page scan to a copy of the arguments.
std::vector<std::string> Small(std::vector<std::string> args) {
  args.insert(args.end(), {"--dpi", "75", "--tag", "PaperSize=4", "--pages", "1"});
  return args;
}

// Keeps the permission, set-id and sticky bits and drops the file type. If stat fails, the check
// is recorded and the zeroed structure gives 0.
mode_t ModeOf(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
  return st.st_mode & 07777;
}

TEST(ZelkitOutputs, NewFilesGetTheUsualModeAndReplacedOnesKeepTheirs) {
  ToolSandbox sandbox;
  // The umask belongs to the whole process and is inherited by the tool, so it is saved here and
  // put back at the end.
  const mode_t saved = ::umask(022);
  for (const char* name : {"doc.tif", "doc.pdf"}) {
    SCOPED_TRACE(name);
    const std::string path = sandbox.Path(name);
    ::umask(022);
    ASSERT_EQ(sandbox.Run(Small({"scan", "-o", name})).status, 0);
    // A new file gets 0666 less the umask: 0644 with 022, and 0600 with 077 for the copy below.
    EXPECT_EQ(ModeOf(path), 0644u);
    ::chmod(path.c_str(), 0640);
    ASSERT_EQ(sandbox.Run(Small({"scan", "-o", name})).status, 0);
    // A newly made file would have 0644 again, so 0640 shows that the old mode was carried over.
    EXPECT_EQ(ModeOf(path), 0640u);
    ::umask(077);
    const std::string copy = std::string("private-") + name;
    ASSERT_EQ(sandbox.Run({"convert", name, copy}).status, 0);
    EXPECT_EQ(ModeOf(sandbox.Path(copy)), 0600u);
  }
  // A rendered page the same.
  ::umask(022);
  ASSERT_EQ(sandbox.Run({"render", "doc.tif", "-o", "page.png"}).status, 0);
  EXPECT_EQ(ModeOf(sandbox.Path("page.png")), 0644u);
  ::chmod(sandbox.Path("page.png").c_str(), 0600);
  ASSERT_EQ(sandbox.Run({"render", "doc.tif", "-o", "page.png"}).status, 0);
  EXPECT_EQ(ModeOf(sandbox.Path("page.png")), 0600u);
  ::umask(saved);
}

TEST(ZelkitOutputs, AWriteClearsTemporariesOfGoneWritersFromItsFolder) {
  ToolSandbox sandbox;
  // This child ends at once and is reaped, which leaves a process number that no longer belongs to
  // a running process.
  const pid_t ended = ::fork();
  if (ended == 0) ::_exit(0);
  ::waitpid(ended, nullptr, 0);
  // This one sleeps until it is killed, so its number stays in use during the scan.
  const pid_t running = ::fork();
  if (running == 0) {
    ::pause();
    ::_exit(0);
  }
  const std::string gone = std::to_string(ended), live = std::to_string(running);
  // The names carry their writer's process number. None belongs to new.tif: the clearing goes by
  // folder, not by output.
  const std::vector<std::string> stale = {
      ".scan.tif.zelkit-" + gone + "-0123abcd.part",
      "..scan.tif.zelkit-" + gone + "-0123abcd.part.zeltmp-" + gone + "-89abcdef",
      ".other.pdf.zeltmp-" + gone + "-01234567",
  };
  // The last name has seven hex digits at its end where the stale ones have eight.
  const std::vector<std::string> kept = {
      ".scan.tif.zelkit-" + live + "-0123abcd.part",  // its writer runs
      ".scan.tif.0123abcd.part",                      // no writer to tell
      "notes.part",
      ".other.pdf.zeltmp-" + gone + "-0123456",  // not a name of ours
  };
  for (const auto& name : stale) std::ofstream(sandbox.Path(name)) << "left behind";
  for (const auto& name : kept) std::ofstream(sandbox.Path(name)) << "keep";
  const ToolResult r = sandbox.Run(Small({"scan", "-o", "new.tif"}));
  ::kill(running, SIGKILL);
  ::waitpid(running, nullptr, 0);
  ASSERT_EQ(r.status, 0) << r.err;
  // One comparison covers both sides: the stale files are gone and the kept ones remain beside the
  // new scan.
  std::vector<std::string> expected = kept;
  expected.push_back("new.tif");
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(sandbox.Files(), expected);
}

}  // namespace
}  // namespace Zelkit::Testing
