/*
 * Runs a program as a child process in a temporary directory and turns what it leaves behind into
 * a ToolResult. Run and RunProgram both end in Spawn, which prepares environment, arguments and
 * standard input, forks, lets CollectOutput drain both output streams and only then reaps the
 * child. The sandbox's public fields are read at the start of a run, so a test sets them before
 * calling Run. Check builds on Run and compares the result with a RunCase.
 */
#include "tests/apps/tool_runner.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

extern char** environ;

namespace Zelkit::Testing {

namespace fs = std::filesystem;

// A line beginning with "zelkit" is kept even if it contains ": page ", so "zelkit: page 3: bad"
// is a report while "a.tif: page 2 of 5" is not. An empty line counts as a report too.
std::vector<std::string> ToolResult::ErrLines() const {
  std::vector<std::string> lines;
  std::istringstream in(err);
  for (std::string line; std::getline(in, line);) {
    // Progress ("page 2: ...", "convert a.tif: page 2 of 5") is not a report.
    const bool progress = line.starts_with("page ") || (!line.starts_with("zelkit") &&
                                                        line.find(": page ") != std::string::npos);
    if (!progress) lines.push_back(line);
  }
  return lines;
}

std::string Joined(const std::vector<std::string>& args) {
  std::string line;
  for (const std::string& a : args) line += a + " ";
  return line;
}

ToolResult Check(const ToolSandbox& sandbox, const RunCase& c) {
  SCOPED_TRACE(Joined(c.args));
  ToolResult r = sandbox.Run(c.args);
  EXPECT_EQ(r.status, c.status) << r.out << r.err;
  for (const std::string& text : c.out)
    EXPECT_NE(r.out.find(text), std::string::npos) << text << "\n" << r.out;
  // An empty `c.err` is found at position 0 in any text, so such a case demands nothing of
  // standard error.
  EXPECT_NE(r.err.find(c.err), std::string::npos) << r.err;
  // A successful run may write notes, so the number of reports matters only after a failure.
  if (c.status != 0) {
    EXPECT_EQ(r.ErrLines().size(), 1u) << r.err;
  }
  return r;
}

std::string ToolPath() {
  return ZELKIT_TOOL;
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

bool FileExists(const std::string& path) {
  return ::access(path.c_str(), F_OK) == 0;
}

namespace {

// A terminal pair with neither echo nor output processing, so that what passes through it
// arrives as it was written.
void OpenTerminal(int& master, int& slave) {
  // O_NOCTTY keeps the terminal from becoming the test process's controlling one, and O_CLOEXEC
  // keeps the child from inheriting the master side.
  master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  char name[128];
  // The order is fixed: the slave can be opened only after grantpt and unlockpt, under the name
  // ptsname_r delivers.
  if (master < 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0 ||
      ::ptsname_r(master, name, sizeof name) != 0 ||
      (slave = ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC)) < 0) {
    throw std::runtime_error("no terminal");
  }
  termios mode{};
  ::tcgetattr(slave, &mode);
  // The other local flags stay, so input is still handled line by line, which is what makes ^D an
  // end of input in OpenInput.
  mode.c_lflag &= ~static_cast<tcflag_t>(ECHO);
  mode.c_oflag &= ~static_cast<tcflag_t>(OPOST);
  ::tcsetattr(slave, TCSANOW, &mode);
}

}  // namespace

ToolSandbox::ToolSandbox() {
  // mkdtemp replaces the XXXXXX in place, so it needs a writable string, which afterwards holds
  // the real name.
  std::string pattern = (fs::temp_directory_path() / "zelkit-apps-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  m_Dir = pattern;
}

ToolSandbox::~ToolSandbox() {
  // The overload taking an error code does not throw for file system errors, which would end the
  // process in a destructor.
  std::error_code ignored;
  fs::remove_all(m_Dir, ignored);
}

std::vector<std::string> ToolSandbox::Files() const {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(m_Dir)) {
    const std::string name = entry.path().filename().string();
    if (name.starts_with(".settings")) continue;
    names.push_back(name);
  }
  // Directory iteration has no defined order; sorting lets tests compare against a fixed list.
  std::sort(names.begin(), names.end());
  return names;
}

ToolResult ToolSandbox::Run(const std::vector<std::string>& args) const {
  return Run(args, nullptr);
}

ToolResult ToolSandbox::Run(const std::vector<std::string>& args,
                            const std::function<int(const std::string&)>& onOutput) const {
  return Spawn(ToolPath(), args, onOutput);
}

ToolResult ToolSandbox::RunProgram(const std::string& program,
                                   const std::vector<std::string>& args) const {
  return Spawn(program, args, nullptr);
}

std::vector<std::string> ToolSandbox::ChildEnvironment() const {
  std::map<std::string, std::string> env;
  for (char** e = environ; *e != nullptr; ++e) {
    std::string entry = *e;
    size_t equals = entry.find('=');
    // Only the first '=' separates, so "A=b=c" gives the value "b=c".
    if (equals != std::string::npos) env[entry.substr(0, equals)] = entry.substr(equals + 1);
  }
  env.erase("ZELKIT_TRACE");
  env["ZELKIT_CONFIG"] = Path(".settings-toolkit.ini");
  env["ZELKIT_SETTINGS"] = Path(".settings-drivers.ini");
  // Applied last, so a test can replace the settings paths or bring ZELKIT_TRACE back.
  for (const auto& [name, value] : environment) env[name] = value;

  std::vector<std::string> envStrings;
  for (const auto& [name, value] : env) envStrings.push_back(name + "=" + value);
  return envStrings;
}

int ToolSandbox::OpenInput(int& terminal) const {
  int inputFd = -1;
  if (inputIsTerminal) {
    OpenTerminal(terminal, inputFd);
    // ^D ends the input only at the start of a line: after "yes\n" the next read returns nothing,
    // but after "yes" it merely hands over those three characters.
    const std::string typed = input + (inputEnds ? "\x04" : "");  // ^D: an end of input
    if (::write(terminal, typed.data(), typed.size()) != static_cast<ssize_t>(typed.size()))
      throw std::runtime_error("typing into the terminal failed");
  } else if (!input.empty()) {
    // Nobody reads yet, so the input has to fit the pipe's buffer. Closing the write end
    // afterwards is what ends the input, whatever `inputEnds` says.
    int inPipe[2];
    if (::pipe2(inPipe, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    const bool written =
        ::write(inPipe[1], input.data(), input.size()) == static_cast<ssize_t>(input.size());
    ::close(inPipe[1]);
    if (!written) throw std::runtime_error("writing the input failed");
    inputFd = inPipe[0];
  }
  return inputFd;
}

namespace {

// Pointers for execve into strings that outlive the call, ending in null.
std::vector<char*> NullTerminated(std::vector<std::string>& strings) {
  std::vector<char*> pointers;
  // The pointers lead into the strings themselves, so the vector must not grow or change until
  // execve has used them.
  for (std::string& s : strings) pointers.push_back(s.data());
  pointers.push_back(nullptr);
  return pointers;
}

// Reads the child's standard output and error until both end (or a minute has passed, when
// the child is killed); `onOutput` sees all output so far and may ask for a signal once.
void CollectOutput(pid_t pid, int outFd, int errFd,
                   const std::function<int(const std::string&)>& onOutput, ToolResult& result) {
  bool signalled = false;
  pollfd fds[2] = {{outFd, POLLIN, 0}, {errFd, POLLIN, 0}};
  int open = 2;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (open > 0) {
    if (std::chrono::steady_clock::now() > deadline) {
      ::kill(pid, SIGKILL);
      break;
    }
    // The one-second limit brings a silent child back to the deadline check; an interrupted poll
    // is simply repeated.
    if (::poll(fds, 2, 1000) < 0) continue;
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || (fds[i].revents & (POLLIN | POLLHUP | POLLERR)) == 0) continue;
      char buffer[4096];
      ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
      // A pipe ends with 0, but a terminal whose other side has closed fails with an error, so
      // both count as the end.
      if (n <= 0) {
        ::close(fds[i].fd);
        fds[i].fd = -1;
        --open;
        continue;
      }
      (i == 0 ? result.out : result.err).append(buffer, static_cast<size_t>(n));
      if (onOutput && !signalled) {
        if (int sig = onOutput(result.out + result.err); sig != 0) {
          ::kill(pid, sig);
          signalled = true;
        }
      }
    }
  }
  for (pollfd& fd : fds) {
    if (fd.fd >= 0) ::close(fd.fd);
  }
}

}  // namespace

ToolResult ToolSandbox::Spawn(const std::string& program, const std::vector<std::string>& args,
                              const std::function<int(const std::string&)>& onOutput) const {
  std::vector<std::string> envStrings = ChildEnvironment();
  std::vector<char*> envp = NullTerminated(envStrings);

  // The child changes directory before execve, which does not search PATH, so a relative program
  // path would be resolved inside the sandbox.
  std::vector<std::string> argStrings = {program};
  argStrings.insert(argStrings.end(), args.begin(), args.end());
  std::vector<char*> argv = NullTerminated(argStrings);

  // Standard input, made before the child starts and filled with what is typed into it.
  int terminal = -1;  // the terminal's other side, open until the child ends
  const int inputFd = OpenInput(terminal);

  // errPipe[0] is read, errPipe[1] is the child's standard error: a pipe or a terminal.
  int outPipe[2], errPipe[2];
  if (::pipe2(outPipe, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  if (errIsTerminal) {
    OpenTerminal(errPipe[0], errPipe[1]);
  } else if (::pipe2(errPipe, O_CLOEXEC) != 0) {
    throw std::runtime_error("pipe failed");
  }
  const pid_t pid = ::fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    ::dup2(outPipe[1], STDOUT_FILENO);
    ::dup2(errPipe[1], STDERR_FILENO);
    int in = inputFd >= 0 ? inputFd : ::open("/dev/null", O_RDONLY);
    if (in >= 0) ::dup2(in, STDIN_FILENO);
    // A child that cannot start ends with 127, which the test sees as an ordinary exit status.
    if (::chdir(m_Dir.c_str()) != 0) ::_exit(127);
    ::execve(argv[0], argv.data(), envp.data());
    ::_exit(127);
  }
  ::close(outPipe[1]);
  ::close(errPipe[1]);
  if (inputFd >= 0) ::close(inputFd);

  ToolResult result;
  // The parent has closed its copies of the write ends by now; with one still open, that stream
  // would not end before the deadline.
  CollectOutput(pid, outPipe[0], errPipe[0], onOutput, result);
  int status = 0;
  ::waitpid(pid, &status, 0);
  // Closing this side earlier would hang up the terminal the child may still be reading from.
  if (terminal >= 0) ::close(terminal);
  // A child killed at the deadline by SIGKILL (9) gives 137.
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return result;
}

}  // namespace Zelkit::Testing
