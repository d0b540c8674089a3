// One piece of batch work run as a zelkit child process: a file that crashes a decoder or
// hangs costs only itself, never the batch, and the child's memory goes back to the system
// when it ends.
#pragma once

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace Zelkit::Cli::Batch {

struct ChildOutcome {
  int exitStatus = -1;  // the child's exit status, or -1 when a signal ended it
  int signal = 0;       // the signal that ended it
  bool timedOut = false;
  bool stopped = false;  // ended because the batch was asked to stop
  // From the child's report: pages done, pages of the document, its failure.
  int64_t pages = 0;
  int64_t documentPages = -1;
  std::string error;
  std::optional<int64_t> code;
  bool reported = false;
  double seconds = 0;

  bool Succeeded() const { return exitStatus == 0 && !timedOut && !stopped; }
  // The failure in one line: the child's own, or how it ended.
  std::string Failure() const;
};

// Runs `zelkit args...` (this same program) with standard input empty, standard output into
// `stdoutPath` (or nowhere when empty) and a report channel. `timeoutSeconds` > 0 ends a child
// that runs longer; once `stop` turns true the child is asked to end (SIGTERM) and then killed.
ChildOutcome RunChild(const std::vector<std::string>& args, const std::string& stdoutPath,
                      double timeoutSeconds, const std::atomic<bool>& stop);

}  // namespace Zelkit::Cli::Batch
