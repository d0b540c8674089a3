// Named tracers. A tracer writes lines only when its name is switched on: the environment
// variable ZELKIT_TRACE holds a comma-separated list of tracer names, or "*" for all of them;
// lines go to standard error, or appended to the file ZELKIT_TRACE_FILE names. Programs may
// change both at run time with ZelkitTracer::Configure.
//
// Callers ask Enabled() before building what they trace; the formatting forms check it
// themselves and format nothing when the tracer is off. Tracers may be used from any thread;
// each line is written whole.
#pragma once

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "zelcore/text_format.h"

namespace Zelkit::Drivers {

class ZelkitTracer {
 public:
  explicit ZelkitTracer(std::string name);

  ZelkitTracer(const ZelkitTracer&) = delete;
  ZelkitTracer& operator=(const ZelkitTracer&) = delete;

  const std::string& Name() const noexcept { return m_Name; }
  bool Enabled() const noexcept;

  void Info(std::string_view text) const;
  void Error(std::string_view text) const;

  // "{0}" placeholders filled by FormatText, only when the tracer is on.
  template <typename First, typename... Rest>
  void Info(std::string_view format, const First& first, const Rest&... rest) const {
    if (Enabled()) Write("INFO", FormatText(format, first, rest...));
  }
  template <typename First, typename... Rest>
  void Error(std::string_view format, const First& first, const Rest&... rest) const {
    if (Enabled()) Write("ERROR", FormatText(format, first, rest...));
  }

  // Replaces the process-wide switches: `names` as in ZELKIT_TRACE (empty: every tracer off),
  // `filePath` as in ZELKIT_TRACE_FILE (none: standard error). A file that cannot be opened
  // sends the lines to standard error.
  static void Configure(std::string_view names, std::optional<std::string> filePath);

 private:
  void Write(std::string_view level, std::string_view text) const;

  std::string m_Name;
  // Whether this tracer is on, valid for the configuration generation m_Generation.
  mutable std::atomic<uint64_t> m_Generation{0};
  mutable std::atomic<bool> m_Enabled{false};
};

}  // namespace Zelkit::Drivers
