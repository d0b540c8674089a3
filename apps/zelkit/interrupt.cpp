#include "apps/zelkit/interrupt.h"

#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

namespace Zelkit::Cli {

namespace {

std::atomic<bool> g_requested{false};
// Written by the handler so that Wait() wakes up without polling.
int g_wakePipe[2] = {-1, -1};

struct sigaction g_previousInt {};
struct sigaction g_previousTerm {};

void OnSignal(int signal) {
  g_requested.store(true);
  // The next one ends the process: someone who presses Ctrl-C twice means it.
  struct sigaction fallback {};
  fallback.sa_handler = SIG_DFL;
  sigemptyset(&fallback.sa_mask);
  sigaction(signal, &fallback, nullptr);
  if (g_wakePipe[1] >= 0) {
    const int saved = errno;
    char byte = 1;
    [[maybe_unused]] ssize_t ignored = ::write(g_wakePipe[1], &byte, 1);
    errno = saved;
  }
}

}  // namespace

static_assert(std::atomic<bool>::is_always_lock_free, "the signal handler needs a lock-free flag");

InterruptScope::InterruptScope() {
  g_requested.store(false);
  if (::pipe(g_wakePipe) != 0) g_wakePipe[0] = g_wakePipe[1] = -1;
  struct sigaction action {};
  action.sa_handler = OnSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = 0;  // no SA_RESTART: a blocking wait returns
  sigaction(SIGINT, &action, &g_previousInt);
  sigaction(SIGTERM, &action, &g_previousTerm);
}

InterruptScope::~InterruptScope() {
  sigaction(SIGINT, &g_previousInt, nullptr);
  sigaction(SIGTERM, &g_previousTerm, nullptr);
  for (int& fd : g_wakePipe) {
    if (fd >= 0) ::close(fd);
    fd = -1;
  }
}

bool InterruptScope::Requested() noexcept {
  return g_requested.load();
}

void InterruptScope::Wait() noexcept {
  while (!Requested()) {
    char byte;
    if (g_wakePipe[0] < 0) {
      ::pause();
      continue;
    }
    ssize_t n = ::read(g_wakePipe[0], &byte, 1);
    if (n < 0 && errno != EINTR) ::pause();
  }
}

bool InterruptScope::WaitForInput(int fd) noexcept {
  while (!Requested()) {
    // The handler's byte stays in the wake pipe until the scope ends, so a stop asked for
    // before the poll still ends it at once.
    pollfd waits[2] = {{fd, POLLIN, 0}, {g_wakePipe[0], POLLIN, 0}};
    const nfds_t count = g_wakePipe[0] >= 0 ? 2 : 1;
    if (::poll(waits, count, -1) < 0) {
      if (errno == EINTR) continue;
      return !Requested();  // the read that follows reports what is wrong with `fd`
    }
    if (waits[0].revents != 0) return !Requested();
  }
  return false;
}

}  // namespace Zelkit::Cli
