// Runs the zelkit program as a child process, the way a person or a script runs it: with its
// own settings files, capturing exit status, standard output and standard error.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <vector>

namespace Zelkit::Testing {

struct ToolResult {
  int status = -1;  // the exit status; 128 + n when killed by signal n
  std::string out;  // standard output
  std::string err;  // standard error
  // The lines of standard error that report something (failures, notes), without their line
  // breaks; progress lines are left out.
  std::vector<std::string> ErrLines() const;
};

// A scratch directory for one test, removed with the object. Every run made through it keeps
// its toolkit settings (ZELKIT_CONFIG) and driver settings (ZELKIT_SETTINGS) inside.
class ToolSandbox {
 public:
  ToolSandbox();
  ~ToolSandbox();
  ToolSandbox(const ToolSandbox&) = delete;
  ToolSandbox& operator=(const ToolSandbox&) = delete;

  const std::string& Dir() const { return m_Dir; }
  std::string Path(const std::string& name) const { return m_Dir + "/" + name; }
  // Names of the files in the directory (the settings files excepted), sorted.
  std::vector<std::string> Files() const;

  // Runs `zelkit args...` in the sandbox directory.
  ToolResult Run(const std::vector<std::string>& args) const;
  // Runs it and calls `onOutput` with standard output and then standard error as they grow;
  // onOutput answers a signal number to send to the process (once), or 0.
  ToolResult Run(const std::vector<std::string>& args,
                 const std::function<int(const std::string& outSoFar)>& onOutput) const;

  // Runs another program of the build the same way.
  ToolResult RunProgram(const std::string& program, const std::vector<std::string>& args) const;

  // Extra environment for the runs.
  std::map<std::string, std::string> environment;
  // Standard input of the runs: empty (/dev/null) unless set. With `inputIsTerminal` standard
  // input is a terminal that has `input` typed into it, then (with `inputEnds`) an end of
  // input.
  std::string input;
  bool inputIsTerminal = false;
  bool inputEnds = true;
  // Standard error on a terminal (what is written to it is still captured in `err`).
  bool errIsTerminal = false;

 private:
  // The environment of a run: ours without tracing, the sandbox's settings files, then
  // `environment`, as NAME=value strings.
  std::vector<std::string> ChildEnvironment() const;
  // The child's standard input (-1: /dev/null); `terminal` gets the terminal's other side.
  int OpenInput(int& terminal) const;
  ToolResult Spawn(const std::string& program, const std::vector<std::string>& args,
                   const std::function<int(const std::string&)>& onOutput) const;
  std::string m_Dir;
};

// One run of the tool and what it must give: its exit status, texts each found in standard
// output and a text found in standard error.
struct RunCase {
  std::vector<std::string> args;
  int status;
  std::vector<std::string> out;
  std::string err;
};
// The arguments in one line, for a test's trace.
std::string Joined(const std::vector<std::string>& args);
// Runs the case and checks it; a failing run must report exactly one line.
ToolResult Check(const ToolSandbox& sandbox, const RunCase& c);

// The path of the zelkit program under test.
std::string ToolPath();

// Reads a whole file; empty when it cannot be read.
std::string ReadFile(const std::string& path);
bool FileExists(const std::string& path);

}  // namespace Zelkit::Testing
