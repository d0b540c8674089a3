// Ctrl-C for long work: the first SIGINT (or SIGTERM) asks the work to stop at the next point
// where it can end cleanly; a second one ends the process at once.
#pragma once

namespace Zelkit::Cli {

class InterruptScope {
 public:
  // Installs the handlers for the lifetime of the object.
  InterruptScope();
  ~InterruptScope();
  InterruptScope(const InterruptScope&) = delete;
  InterruptScope& operator=(const InterruptScope&) = delete;

  // Whether a stop was asked for (async-signal-safe flag).
  static bool Requested() noexcept;
  // Blocks until a stop is asked for (for commands that run until Ctrl-C).
  static void Wait() noexcept;
  // Blocks until `fd` has input (or its end, or an error) to read: true; false once a stop is
  // asked for. A Ctrl-C that comes just before the wait is not lost, as it would be between a
  // check of Requested() and a blocking read.
  static bool WaitForInput(int fd) noexcept;
};

}  // namespace Zelkit::Cli
