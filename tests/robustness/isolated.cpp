/*
 * Runs a callback in a forked child and turns its fate into a result. The child sends the
 * callback's text through a pipe; the parent reads until end of file or the deadline, then reaps
 * the child for its exit status and peak memory.
 */
#include "tests/robustness/isolated.h"

#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>

namespace Zelkit::Testing {

IsolatedResult RunIsolated(const std::function<std::string()>& work, double timeoutSeconds) {
  IsolatedResult result;
  int fds[2];
  if (pipe(fds) != 0) {
    result.failure = "no pipe";
    return result;
  }
  const auto start = std::chrono::steady_clock::now();
  const pid_t child = fork();
  if (child == 0) {
    close(fds[0]);
    std::string report;
    try {
      report = work();
    } catch (const std::exception& e) {
      report = std::string("exception: ") + e.what();
    }
    // A pipe may accept only part of a long report per call.
    for (size_t done = 0; done < report.size();) {
      const ssize_t n = write(fds[1], report.data() + done, report.size() - done);
      if (n <= 0) break;
      done += static_cast<size_t>(n);
    }
    close(fds[1]);
    // Skips exit handlers and the flushing of stdio buffers inherited from the parent, which would
    // print their contents twice.
    _exit(0);
  }
  // While the parent held its own write end, read would never see end of file.
  close(fds[1]);
  if (child < 0) {
    close(fds[0]);
    result.failure = "cannot fork";
    return result;
  }
  bool timedOut = false;
  // Reading before waiting matters: a child with a report larger than the pipe's capacity would
  // block in write and never exit.
  for (char buffer[65536];;) {
    const double left =
        timeoutSeconds -
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (left <= 0) {
      timedOut = true;
      break;
    }
    pollfd p{fds[0], POLLIN, 0};
    // The extra millisecond avoids zero timeouts that would spin just before the deadline.
    if (poll(&p, 1, static_cast<int>(left * 1000) + 1) <= 0) continue;
    const ssize_t n = read(fds[0], buffer, sizeof buffer);
    if (n <= 0) break;
    result.report.append(buffer, static_cast<size_t>(n));
  }
  close(fds[0]);
  if (timedOut) kill(child, SIGKILL);
  int status = 0;
  rusage usage{};
  wait4(child, &status, 0, &usage);
  result.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  result.peakKiB = usage.ru_maxrss;
  if (timedOut) {
    result.failure =
        "hung for more than " + std::to_string(static_cast<int>(timeoutSeconds)) + " s";
  } else if (WIFSIGNALED(status)) {
    result.failure = std::string("crashed (") + strsignal(WTERMSIG(status)) + ")";
  } else if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    result.failure = "exited with status " + std::to_string(WEXITSTATUS(status));
  } else {
    result.finished = true;
  }
  return result;
}

double SlowdownFactor() {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  return 4;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
  return 4;
#else
  return 1;
#endif
#else
  return 1;
#endif
}

}  // namespace Zelkit::Testing
