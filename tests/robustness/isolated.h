// Runs a piece of work in a child process with a time limit, so that a crash, a hang or a
// runaway allocation of one case is reported for that case and the others still run.
#pragma once

#include <functional>
#include <string>

namespace Zelkit::Testing {

struct IsolatedResult {
  bool finished = false;  // the work returned (did not crash, hang or abort)
  std::string report;     // what the work returned, when it finished
  std::string failure;    // "crashed (signal 11)", "hung for more than 10 s", ...
  long peakKiB = 0;       // peak resident memory of the child
  double seconds = 0;
};

IsolatedResult RunIsolated(const std::function<std::string()>& work, double timeoutSeconds);

// Time limits are for optimised builds; sanitizer builds run several times slower.
double SlowdownFactor();

}  // namespace Zelkit::Testing
