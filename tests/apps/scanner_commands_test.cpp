// zelkit drivers (the installed list), scanners, watch, pipe and install as processes, on the
// virtual scanner and a scanner driver file built for installing.
#include <gtest/gtest.h>
#include <signal.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

#include "tests/apps/tool_runner.h"

namespace Zelkit::Testing {
namespace {

const std::string kInstallable1 =
    std::string(ZELKIT_TEST_INSTALLABLE_DIR) + "/revision1/installable.zdr";
const std::string kInstallable2 =
    std::string(ZELKIT_TEST_INSTALLABLE_DIR) + "/revision2/installable.zdr";

// The toolkit settings of the sandbox's runs, replaced as a whole (a new file), the way an
// editor saves it.
void WriteToolkitSettings(const ToolSandbox& sandbox, const std::string& text) {
  const std::string path = sandbox.Path(".settings-toolkit.ini");
  {
    std::ofstream out(path + ".new");
    out << text;
  }
  std::filesystem::rename(path + ".new", path);
}

std::string Connected(const std::string& list) {
  return "[vscan]\nConnected=" + list + "\n";
}

struct CommandCase {
  std::vector<std::string> args;
  std::string settings;  // the toolkit settings
  int status;
  std::vector<std::string> out;  // each expected in standard output
  std::string err;               // expected in the one line of standard error when failing
};

void Check(const ToolResult& r, const CommandCase& c) {
  EXPECT_EQ(r.status, c.status) << r.out << r.err;
  for (const std::string& text : c.out)
    EXPECT_NE(r.out.find(text), std::string::npos) << text << "\n" << r.out;
  if (c.status == 0) {
    EXPECT_EQ(r.err, "");
  } else {
    ASSERT_EQ(r.ErrLines().size(), 1u) << r.err;
    EXPECT_NE(r.err.find(c.err), std::string::npos) << r.err;
  }
}

TEST(ZelkitScannerCommands, ListsPipesAndTheirFailures) {
  std::vector<std::string> tooMany = {"pipe"};
  for (int i = 0; i < 15; ++i) tooMany.push_back("258=1");
  const CommandCase cases[] = {
      // Installed scanner drivers only (no progress bar when standard error is not a terminal).
      {{"drivers"},
       "",
       0,
       {"vscan  1.0.0.1  ", "/vscan.zdr\n    VScan 300 Flatbed\n", "    VScan 600 Duplex\n"},
       ""},
      {{"scanners"}, Connected("a;b"), 0, {"vscan  a\nvscan  b\n"}, ""},
      {{"scanners"}, Connected(""), 0, {"no scanners connected\n"}, ""},
      {{"scanners", "extra"}, "", 2, {}, "zelkit scanners: unexpected argument 'extra'"},
      {{"pipe", "-d", "vscan", "BitsPerSample=1", "XResolution=150", "YResolution=150"},
       "",
       0,
       {"vscan;scale(4200=150,4201=150)\n"},
       ""},
      // A request the source meets as it is set needs no other driver.
      {{"pipe", "BitsPerSample=1"}, "", 0, {"vscan\n"}, ""},
      {{"pipe", "4500=3"},
       "",
       1,
       {},
       "zelkit: vscan: no pipe of the installed drivers turns its output, as it is set now, into "
       "4500 = 3 (code -4602)"},
      {{"pipe", "BitsPerSample=4"}, "", 1, {}, "into 258 BitsPerSample = 4 (code -4602)"},
      {{"pipe", "-d", "no-such-driver", "258=1"}, "", 1, {}, "zelkit: no-such-driver: "},
      {{"pipe", "XResolution=1.5"}, "", 2, {}, "not '1.5'"},
      {{"pipe", "XResolution=99999999999"}, "", 2, {}, "not '99999999999'"},
      {{"pipe"}, "", 2, {}, "missing argument (TAG=VALUE...)"},
      {tooMany, "", 2, {}, "unexpected argument"},
      {{"watch", "now"}, "", 2, {}, "zelkit watch: unexpected argument 'now'"},
  };
  for (const CommandCase& c : cases) {
    SCOPED_TRACE(c.args.front() + (c.args.size() > 1 ? " " + c.args[1] : ""));
    ToolSandbox sandbox;
    if (!c.settings.empty()) WriteToolkitSettings(sandbox, c.settings);
    Check(sandbox.Run(c.args), c);
  }
}

TEST(ZelkitScannerCommands, InstalledDriversShowAProgressBarOnATerminalOnly) {
  ToolSandbox sandbox;
  sandbox.errIsTerminal = true;
  ToolResult r = sandbox.Run({"drivers"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("vscan  1.0.0.1  "), std::string::npos) << r.out;
  // The bar reaches 100 % and is wiped, so the terminal is left clean.
  EXPECT_NE(r.err.find("\r[##############################] 100%"), std::string::npos) << r.err;
  EXPECT_TRUE(r.err.starts_with("\r[")) << r.err;
  ASSERT_FALSE(r.err.empty());
  EXPECT_EQ(r.err.back(), '\r');
  EXPECT_EQ(r.err.find('\n'), std::string::npos) << r.err;
}

TEST(ZelkitScannerCommands, PipeStartsFromTheSourceAsItIsSet) {
  ToolSandbox sandbox;
  ASSERT_EQ(sandbox.Run({"set", "BitsPerSample=8", "SamplesPerPixel=3"}).status, 0);
  Check(sandbox.Run({"pipe", "BitsPerSample=1"}), {{}, "", 0, {"vscan;threshold\n"}, ""});
}

TEST(ZelkitScannerCommands, WatchPrintsEachChangeAndEndsCleanlyOnCtrlC) {
  ToolSandbox sandbox;
  WriteToolkitSettings(sandbox, Connected("a;b"));
  bool changed = false;
  ToolResult r = sandbox.Run({"watch"}, [&](const std::string& out) {
    if (!changed && out.find("Ctrl-C ends\n") != std::string::npos) {
      WriteToolkitSettings(sandbox, Connected("a;c"));
      changed = true;
    }
    const bool seen = out.find("  connected  vscan  c\n") != std::string::npos &&
                      out.find("  removed    vscan  b\n") != std::string::npos;
    return seen ? SIGINT : 0;
  });
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_NE(r.out.find("  present    vscan  a\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("  present    vscan  b\n"), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("vscan  a\n", r.out.find("Ctrl-C ends")), std::string::npos)
      << "a scanner that stayed is not reported again:\n"
      << r.out;
}

struct InstallCase {
  std::string name;
  std::string installed;  // the driver file in the driver directory before, or none
  std::string file;
  std::vector<std::string> options;
  std::string typed;  // answers typed on the terminal
  int status;
  std::string versionAfter;  // "1.0.0.1": the installed file's version afterwards; "" none
  std::string model;         // the model recorded for the driver, "" none
  std::string out;           // expected in the conversation
};

// Runs `zelkit install` as the case says and checks the conversation, what is installed and
// the model recorded.
void ExpectInstall(const InstallCase& c) {
  ToolSandbox sandbox;
  const std::string directory = sandbox.Path("drivers");
  std::filesystem::create_directory(directory);
  if (!c.installed.empty()) std::filesystem::copy_file(c.installed, directory + "/installable.zdr");
  sandbox.environment["ZELKIT_DRIVER_DIR"] = directory;
  sandbox.input = c.typed;
  sandbox.inputIsTerminal = c.options.empty();

  std::vector<std::string> args = {"install", c.file};
  args.insert(args.end(), c.options.begin(), c.options.end());
  ToolResult r = sandbox.Run(args);
  EXPECT_EQ(r.status, c.status) << r.out << r.err;
  // The questions are on standard error, what the installer shows on standard output.
  EXPECT_NE((r.err + r.out).find(c.out), std::string::npos) << r.err << r.out;
  // Standard error holds the questions; a failure adds its one line at the end.
  if (c.status != 0) {
    EXPECT_NE(r.err.find("zelkit: " + c.file + ": "), std::string::npos) << r.err;
  }

  // What is installed is what `zelkit drivers` lists; no temporary file is left behind.
  const std::string listed = sandbox.Run({"drivers"}).out;
  if (c.versionAfter.empty()) {
    EXPECT_FALSE(FileExists(directory + "/installable.zdr"));
    EXPECT_EQ(listed.find("installable"), std::string::npos) << listed;
  } else {
    EXPECT_NE(listed.find("installable  " + c.versionAfter + "  " + directory), std::string::npos)
        << listed;
  }
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(directory),
                          std::filesystem::directory_iterator()),
            c.versionAfter.empty() ? 0 : 1);
  const std::string settings = ReadFile(sandbox.Path(".settings-toolkit.ini"));
  if (c.model.empty()) {
    EXPECT_EQ(settings.find("Model="), std::string::npos) << settings;
  } else {
    EXPECT_NE(settings.find("Model=" + c.model), std::string::npos) << settings;
  }
}

TEST(ZelkitInstall, AsksOnTheTerminalAndInstallsOnlyWhatTheAnswersSay) {
  const InstallCase cases[] = {
      {"yes answers everything",
       "",
       kInstallable1,
       {"--yes"},
       "",
       0,
       "1.0.0.1",
       "Model One",
       "The scanner driver installable 1.0.0.1 was installed in "},
      {"no on the terminal",
       "",
       kInstallable1,
       {},
       "n\n",
       1,
       "",
       "",
       "was not installed; nothing was changed."},
      {"an answer it does not understand is asked again",
       "",
       kInstallable1,
       {},
       "maybe\ny\nModel Two\n",
       0,
       "1.0.0.1",
       "Model Two",
       "was installed"},
      {"an empty model answer keeps the first model",
       "",
       kInstallable1,
       {},
       "yes\n\n",
       0,
       "1.0.0.1",
       "Model One",
       "was installed"},
      {"an end of input answers no", "", kInstallable1, {}, "", 1, "", "", "was not installed"},
      {"a newer installed version is kept on no",
       kInstallable2,
       kInstallable1,
       {},
       "y\nn\n",
       1,
       "1.0.0.2",
       "",
       "was not installed"},
      {"a newer installed version is replaced by --yes",
       kInstallable2,
       kInstallable1,
       {"-y"},
       "",
       0,
       "1.0.0.1",
       "Model One",
       "A newer version (1.0.0.2) of the scanner driver installable"},
      {"an older installed version is replaced",
       kInstallable1,
       kInstallable2,
       {},
       "y\nModel Two\n",
       0,
       "1.0.0.2",
       "Model Two",
       "Version 1.0.0.1 of the scanner driver installable is installed"},
  };
  for (const InstallCase& c : cases) {
    SCOPED_TRACE(c.name);
    ExpectInstall(c);
  }
}

TEST(ZelkitInstall, CtrlCAtAQuestionInstallsNothing) {
  ToolSandbox sandbox;
  sandbox.environment["ZELKIT_DRIVER_DIR"] = sandbox.Dir();
  sandbox.inputIsTerminal = true;
  sandbox.inputEnds = false;  // the question waits for an answer
  ToolResult r = sandbox.Run({"install", kInstallable1}, [](const std::string& out) {
    return out.find("Scanner driver installation\n") != std::string::npos ? SIGINT : 0;
  });
  EXPECT_EQ(r.status, 1) << r.out << r.err;
  EXPECT_NE(r.err.find("zelkit: " + kInstallable1 + ": interrupted; nothing was installed\n"),
            std::string::npos)
      << r.err;
  EXPECT_EQ(sandbox.Files(), std::vector<std::string>{});
}

TEST(ZelkitInstall, RefusesWithoutATerminalAndFailsForABadFile) {
  ToolSandbox sandbox;
  sandbox.environment["ZELKIT_DRIVER_DIR"] = sandbox.Dir();
  sandbox.input = "y\n";  // piped answers are not a terminal
  const std::string notADriver = sandbox.Path("notes.zdr");
  std::ofstream(notADriver) << "not a driver";
  const CommandCase cases[] = {
      {{"install", kInstallable1}, "", 2, {}, "zelkit install: the questions need a terminal"},
      {{"install", "-y", sandbox.Path("missing.zdr")}, "", 1, {}, "missing.zdr: no such file"},
      {{"install", "-y", sandbox.Dir()}, "", 1, {}, ": not a regular file"},
      {{"install", "-y", notADriver}, "", 1, {}, "zelkit: " + notADriver + ": "},
      {{"install"}, "", 2, {}, "missing argument (FILE)"},
  };
  for (const CommandCase& c : cases) {
    SCOPED_TRACE(c.args.back());
    Check(sandbox.Run(c.args), c);
  }
  EXPECT_FALSE(FileExists(sandbox.Path("installable.zdr")));
}

}  // namespace
}  // namespace Zelkit::Testing
