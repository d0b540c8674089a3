// Progress of long work on standard error: a bar redrawn in place on a terminal, plain lines
// otherwise (one per page), nothing with --quiet. Results stay on standard output.
#pragma once

#include <cstdint>
#include <string>

namespace Zelkit::Cli {

// --quiet: no progress and no notes, only results and failures.
bool Quiet();
void SetQuiet(bool quiet);

class ProgressReport {
 public:
  // `what` starts each report: "convert scan.tif".
  explicit ProgressReport(std::string what);
  ~ProgressReport();
  ProgressReport(const ProgressReport&) = delete;
  ProgressReport& operator=(const ProgressReport&) = delete;

  // Page `page` (from 1) of `pages` (0: not known), `fraction` of it done (0 to 1).
  void Update(int32_t page, int32_t pages, double fraction);
  // Wipes the bar (before a result or a failure is printed).
  void Clear();

 private:
  std::string m_What;
  bool m_Enabled;
  bool m_Terminal;
  int32_t m_LastPage = 0;
  int m_LastPercent = -1;
  size_t m_Length = 0;
};

}  // namespace Zelkit::Cli
