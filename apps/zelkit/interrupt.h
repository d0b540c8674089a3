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
};

}  // namespace Zelkit::Cli
