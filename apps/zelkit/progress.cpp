/*
 * Reports progress on standard error, as a bar or as plain lines depending on where that stream
 * goes. Update remembers the page, percentage and line length it last showed, which lets it skip
 * repeats and lets Clear blank just what was drawn.
 */
#include "apps/zelkit/progress.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <iostream>

namespace Zelkit::Cli {

namespace {
std::atomic<bool> g_quiet{false};
}  // namespace

bool Quiet() {
  return g_quiet.load();
}

void SetQuiet(bool quiet) {
  g_quiet.store(quiet);
}

// Quiet is read once here, so SetQuiet has to run before a report is constructed.
ProgressReport::ProgressReport(std::string what)
    : m_What(std::move(what)), m_Enabled(!Quiet()), m_Terminal(::isatty(STDERR_FILENO) == 1) {}

ProgressReport::~ProgressReport() {
  Clear();
}

void ProgressReport::Update(int32_t page, int32_t pages, double fraction) {
  if (!m_Enabled) return;
  fraction = std::clamp(fraction, 0.0, 1.0);
  const std::string pageText =
      "page " + std::to_string(page) + (pages > 0 ? " of " + std::to_string(pages) : "");
  if (!m_Terminal) {
    // A line when a page starts; nothing in between, so logs stay short.
    if (page != m_LastPage) std::cerr << m_What << ": " << pageText << "\n" << std::flush;
    m_LastPage = page;
    return;
  }
  // Page 2 of 4, half done, gives (1 + 0.5) / 4, cut to 37%, and 11 of the 30 cells.
  const double overall =
      pages > 0 ? (static_cast<double>(page - 1) + fraction) / static_cast<double>(pages)
                : fraction;
  const int percent = static_cast<int>(overall * 100.0);
  if (page == m_LastPage && percent == m_LastPercent) return;
  m_LastPage = page;
  m_LastPercent = percent;
  constexpr int kWidth = 30;
  const int filled = percent * kWidth / 100;
  std::string line = "\r[" + std::string(static_cast<size_t>(filled), '#') +
                     std::string(static_cast<size_t>(kWidth - filled), ' ') + "] " +
                     std::to_string(percent) + "% " + m_What + ", " + pageText;
  const size_t length = line.size();
  // Spaces cover the tail of a longer previous line, which the carriage return alone would leave
  // visible.
  if (length < m_Length) line += std::string(m_Length - length, ' ');
  m_Length = length;
  std::cerr << line << std::flush;
}

void ProgressReport::Clear() {
  if (!m_Terminal || m_Length == 0) return;
  std::cerr << "\r" << std::string(m_Length, ' ') << "\r" << std::flush;
  m_Length = 0;
}

}  // namespace Zelkit::Cli
