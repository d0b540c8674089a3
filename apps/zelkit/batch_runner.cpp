/*
 * Runs one piece of work in a child copy of the running program and turns the way it ended into a
 * ChildOutcome. RunChild makes two pipes, SpawnWorker starts the child on them, and a loop drains
 * both while watching the time limit and the stop flag. The child is normally reaped once both
 * streams have ended. Its exit status or signal is decoded first, then ReadReport adds the JSON
 * report, and the last line of standard error stands in when the report names no failure.
 */
#include "apps/zelkit/batch_runner.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <climits>
#include <cstring>
#include <thread>

#include "apps/zelkit/batch_plan.h"

extern char** environ;

namespace Zelkit::Cli::Batch {

namespace {

using Clock = std::chrono::steady_clock;

// The child's descriptor for its report (see WorkReport).
constexpr int kReportFd = 3;
// Standard error kept for a failure without a report: the last few lines are enough.
constexpr size_t kErrorTail = 4096;
// How long a child asked to stop may take before it is killed.
constexpr auto kStopGrace = std::chrono::seconds(5);

// The link is read once and the path kept for later calls. readlink writes no terminating zero, so
// the string is built from the returned length.
const std::string& OwnProgram() {
  static const std::string path = [] {
    char buffer[PATH_MAX];
    const ssize_t length = ::readlink("/proc/self/exe", buffer, sizeof buffer - 1);
    return length > 0 ? std::string(buffer, static_cast<size_t>(length)) : std::string("zelkit");
  }();
  return path;
}

// Both ends are close-on-exec, so a child spawned meanwhile by another thread does not hold a
// write end open and delay end of input here. A closed end becomes -1, which prevents a second
// close and tells RunChild's loop that the stream is over.
struct Pipe {
  int read = -1, write = -1;
  Pipe() {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0)
      throw std::system_error(errno, std::generic_category(), "pipe");
    read = fds[0];
    write = fds[1];
  }
  ~Pipe() {
    CloseRead();
    CloseWrite();
  }
  void CloseRead() {
    if (read >= 0) ::close(read);
    read = -1;
  }
  void CloseWrite() {
    if (write >= 0) ::close(write);
    write = -1;
  }
};

struct SpawnActions {
  posix_spawn_file_actions_t actions;
  SpawnActions() { posix_spawn_file_actions_init(&actions); }
  ~SpawnActions() { posix_spawn_file_actions_destroy(&actions); }
};

// Appends what is readable on `fd` to `text`; false at end of input.
bool Drain(int fd, std::string* text, size_t keep) {
  char buffer[4096];
  const ssize_t got = ::read(fd, buffer, sizeof buffer);
  // An interrupted or empty read is no end of input, so the caller keeps the descriptor; other
  // errors count as the end.
  if (got < 0) return errno == EINTR || errno == EAGAIN;
  if (got == 0) return false;
  text->append(buffer, static_cast<size_t>(got));
  // Cutting only past twice `keep` avoids moving the text on every read. With keep 4096, a text of
  // 8500 bytes loses its first 4404. A keep of 0 means no limit, as the report needs.
  if (keep > 0 && text->size() > 2 * keep) text->erase(0, text->size() - keep);
  return true;
}

// Trailing blanks and line breaks are passed over first, so "note\nzelkit: bad file\n" gives "bad
// file". The prefix goes because RunCommand in cli.cpp puts it before a failure's text.
std::string LastLine(const std::string& text) {
  size_t end = text.find_last_not_of("\n\r ");
  if (end == std::string::npos) return {};
  size_t start = text.rfind('\n', end);
  std::string line = text.substr(start == std::string::npos ? 0 : start + 1,
                                 end + 1 - (start == std::string::npos ? 0 : start + 1));
  if (line.rfind("zelkit: ", 0) == 0) line.erase(0, 8);
  return line;
}

// Text that does not parse, such as a report cut short by a crash, leaves the outcome untouched
// with `reported` false.
void ReadReport(const std::string& text, ChildOutcome* outcome) {
  const std::optional<std::map<std::string, FlatValue>> values = ParseFlatJson(LastLine(text));
  if (!values) return;
  outcome->reported = true;
  for (const auto& [key, value] : *values) {
    if (key == "pages") outcome->pages = value.Integer().value_or(0);
    if (key == "document_pages") outcome->documentPages = value.Integer().value_or(-1);
    if (key == "error") outcome->error = value.text;
    if (key == "code") outcome->code = value.Integer();
  }
}

}  // namespace

// The order matters: a timeout or a stop also leaves a signal behind, so both are tested before
// it, or a timed-out child would read as ended on signal 9.
std::string ChildOutcome::Failure() const {
  if (timedOut) return "took longer than the time allowed and was ended";
  if (stopped) return "stopped before it was done";
  if (!error.empty()) return error;
  if (signal != 0) {
    return std::string("the worker ended on signal ") + std::to_string(signal) + " (" +
           ::strsignal(signal) + ")";
  }
  return "the worker failed with exit status " + std::to_string(exitStatus);
}

namespace {

// Starts this program with `args` as a worker: standard input empty, standard output into
// `stdoutPath` (nothing when empty), standard error and the work report into the pipes. The
// posix_spawn result.
int SpawnWorker(const std::vector<std::string>& args, const std::string& stdoutPath,
                const Pipe& report, const Pipe& errors, pid_t* pid) {
  SpawnActions spawn;
  posix_spawn_file_actions_addopen(&spawn.actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&spawn.actions, 1,
                                   stdoutPath.empty() ? "/dev/null" : stdoutPath.c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0644);
  // The copies made by dup2 lose close-on-exec, so the child keeps 2 and 3 while the original pipe
  // ends close.
  posix_spawn_file_actions_adddup2(&spawn.actions, errors.write, 2);
  posix_spawn_file_actions_adddup2(&spawn.actions, report.write, kReportFd);

  std::vector<std::string> words;
  words.push_back(OwnProgram());
  words.insert(words.end(), args.begin(), args.end());
  std::vector<char*> argv;
  // The pointers refer into `words`, which must not grow from here on. `environment` and `envp`
  // below follow the same rule.
  for (std::string& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);
  std::vector<std::string> environment;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    // An inherited entry is left out, since getenv in the child could find it before the new one.
    // 17 is the length of the name with its '='.
    if (std::strncmp(*entry, "ZELKIT_REPORT_FD=", 17) != 0) environment.emplace_back(*entry);
  }
  environment.push_back("ZELKIT_REPORT_FD=" + std::to_string(kReportFd));
  std::vector<char*> envp;
  for (std::string& entry : environment) envp.push_back(entry.data());
  envp.push_back(nullptr);

  return ::posix_spawn(pid, OwnProgram().c_str(), &spawn.actions, nullptr, argv.data(),
                       envp.data());
}

}  // namespace

ChildOutcome RunChild(const std::vector<std::string>& args, const std::string& stdoutPath,
                      double timeoutSeconds, const std::atomic<bool>& stop) {
  ChildOutcome outcome;
  const Clock::time_point started = Clock::now();
  Pipe report, errors;
  // dup2 onto the report's own number would keep its close-on-exec flag.
  if (report.write == kReportFd) {
    // Asking for 4 or above keeps the copy off number 3.
    const int moved = ::fcntl(report.write, F_DUPFD_CLOEXEC, kReportFd + 1);
    report.CloseWrite();
    report.write = moved;
  }
  pid_t pid = -1;
  const int spawned = SpawnWorker(args, stdoutPath, report, errors, &pid);
  // The parent must give up its write ends, or the reads below would never see end of input.
  report.CloseWrite();
  errors.CloseWrite();
  if (spawned != 0) {
    // posix_spawn returns the error number instead of setting errno. exitStatus stays -1, so
    // Succeeded() is false.
    outcome.error = std::string("the worker could not be started: ") + std::strerror(spawned);
    return outcome;
  }

  std::string reportText, errorText;
  bool terminated = false;
  Clock::time_point stopAsked{};
  int status = 0;
  bool reaped = false;
  for (;;) {
    const auto now = Clock::now();
    // The flag makes this kill happen once. The pid cannot pass to another process meanwhile,
    // because the child is not reaped until the loop ends.
    if (!outcome.timedOut && timeoutSeconds > 0 &&
        std::chrono::duration<double>(now - started).count() > timeoutSeconds) {
      outcome.timedOut = true;
      ::kill(pid, SIGKILL);
    }
    if (stop.load() && !outcome.timedOut) {
      if (!terminated) {
        terminated = true;
        stopAsked = now;
        ::kill(pid, SIGTERM);
      } else if (now - stopAsked > kStopGrace) {
        ::kill(pid, SIGKILL);
      }
    }
    // A child may close both streams and go on running, so the wait does not block and the time
    // limit and stop flag still apply.
    if (report.read < 0 && errors.read < 0) {
      const pid_t done = ::waitpid(pid, &status, WNOHANG);
      if (done == pid) {
        reaped = true;
        break;
      }
      if (done < 0 && errno != EINTR) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
      continue;
    }
    // poll skips a negative descriptor and leaves its revents 0, so a stream already closed is
    // ignored. The 100 ms limit bounds how late a timeout or stop is noticed.
    pollfd fds[2] = {{report.read, POLLIN, 0}, {errors.read, POLLIN, 0}};
    const int ready = ::poll(fds, 2, 100);
    if (ready < 0 && errno != EINTR) break;
    if (ready <= 0) continue;
    // Any event leads to a read, not only POLLIN: a hang-up without data is how the end of the
    // stream shows.
    if (fds[0].revents != 0 && !Drain(report.read, &reportText, 0)) report.CloseRead();
    if (fds[1].revents != 0 && !Drain(errors.read, &errorText, kErrorTail)) errors.CloseRead();
  }
  outcome.seconds = std::chrono::duration<double>(Clock::now() - started).count();
  outcome.stopped = terminated && !outcome.timedOut;
  if (!reaped) {
    ::kill(pid, SIGKILL);
    ::waitpid(pid, &status, 0);
  }
  if (WIFEXITED(status)) {
    outcome.exitStatus = WEXITSTATUS(status);
    // A child that ended its work despite the stop request did finish.
    if (outcome.exitStatus == 0) outcome.stopped = false;
  } else if (WIFSIGNALED(status)) {
    outcome.signal = WTERMSIG(status);
  }
  ReadReport(reportText, &outcome);
  // exitStatus is also -1 after a signal, so a crashed child's last words on standard error take
  // precedence over the signal text in Failure().
  if (outcome.error.empty() && outcome.exitStatus != 0) outcome.error = LastLine(errorText);
  return outcome;
}

}  // namespace Zelkit::Cli::Batch
