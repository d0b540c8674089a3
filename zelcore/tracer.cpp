/*
 * Decides which named tracers write and sends their lines to one shared output. A single settings
 * object holds the names, the file and a generation number that grows with each Configure. Each
 * tracer caches its own on/off answer with the generation it belongs to, so a call normally costs
 * a few atomic reads and takes the mutex only after a change or to write a line.
 */
#include "zelcore/tracer.h"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <mutex>
#include <set>

namespace Zelkit::Drivers {
namespace {

// The process-wide switches. Generation 0 means "not read yet", so every tracer asks once.
class TraceSettings {
 public:
  // Never destroyed: tracers may still trace from other objects' destructors at exit.
  static TraceSettings& Instance() {
    static TraceSettings* settings = new TraceSettings;
    return *settings;
  }

  uint64_t Generation() const noexcept { return m_Generation.load(std::memory_order_acquire); }

  bool IsEnabled(const std::string& name) {
    std::lock_guard lock(m_Mutex);
    return m_All || m_Names.count(name) != 0;
  }

  void Configure(std::string_view names, std::optional<std::string> filePath) {
    std::lock_guard lock(m_Mutex);
    m_All = false;
    m_Names.clear();
    size_t start = 0;
    // Using <= still visits the empty piece after a trailing comma, and start then moves past the
    // size to end the loop. For "a, b" (size 4) the pieces are "a" and " b", trimmed to "b", and
    // start goes 0, 2, 5.
    while (start <= names.size()) {
      size_t end = names.find(',', start);
      if (end == std::string_view::npos) end = names.size();
      std::string_view name = Trim(names.substr(start, end - start));
      if (name == "*") {
        m_All = true;
      } else if (!name.empty()) {
        m_Names.emplace(name);
      }
      start = end + 1;
    }
    // Write uses the file under the same mutex, so no line can be on its way to the file being
    // closed.
    if (m_File != nullptr) std::fclose(m_File);
    m_File = nullptr;
    if (filePath && !filePath->empty()) m_File = std::fopen(filePath->c_str(), "a");
    // Raised last, once names and file are in place, so a tracer that sees the new number gets its
    // answer from the new names.
    m_Generation.fetch_add(1, std::memory_order_acq_rel);
  }

  void Write(const std::string& name, std::string_view level, std::string_view text) {
    // The time is taken before the lock, so lines from competing threads can appear slightly out
    // of time order.
    const auto now = std::chrono::system_clock::now();
    const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
    const auto millis =
        std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() %
        1000;
    std::tm local{};
    localtime_r(&seconds, &local);
    char stamp[32];
    std::snprintf(stamp, sizeof stamp, "%02d:%02d:%02d.%03d", local.tm_hour, local.tm_min,
                  local.tm_sec, static_cast<int>(millis));

    std::lock_guard lock(m_Mutex);
    std::FILE* out = m_File != nullptr ? m_File : stderr;
    // The level and text are views that need not end in a zero, so their lengths are passed along.
    std::fprintf(out, "%s %s %.*s: %.*s\n", stamp, name.c_str(), static_cast<int>(level.size()),
                 level.data(), static_cast<int>(text.size()), text.data());
    std::fflush(out);
  }

 private:
  TraceSettings() {
    const char* names = std::getenv("ZELKIT_TRACE");
    const char* file = std::getenv("ZELKIT_TRACE_FILE");
    // Called directly on this object, as going through Instance() would re-enter the static's
    // initialization. It also moves the generation from 0 to 1, which makes every new tracer's
    // cached 0 out of date.
    Configure(names != nullptr ? names : "",
              file != nullptr ? std::optional<std::string>(file) : std::nullopt);
  }

  static std::string_view Trim(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
    return text;
  }

  std::mutex m_Mutex;
  std::atomic<uint64_t> m_Generation{0};
  bool m_All = false;
  std::set<std::string, std::less<>> m_Names;
  std::FILE* m_File = nullptr;
};

}  // namespace

ZelkitTracer::ZelkitTracer(std::string name) : m_Name(std::move(name)) {}

bool ZelkitTracer::Enabled() const noexcept {
  TraceSettings& settings = TraceSettings::Instance();
  // Read before asking IsEnabled: if Configure runs in between, the newer answer is stored under
  // the older number and the next call merely asks again. The other order could keep an old answer
  // under a new number.
  const uint64_t generation = settings.Generation();
  if (m_Generation.load(std::memory_order_acquire) != generation) {
    // Another thread may refresh at the same time; both store the same answer.
    m_Enabled.store(settings.IsEnabled(m_Name), std::memory_order_relaxed);
    // Stored after the answer with release order, so a thread that reads this number also sees the
    // answer belonging to it.
    m_Generation.store(generation, std::memory_order_release);
  }
  return m_Enabled.load(std::memory_order_relaxed);
}

void ZelkitTracer::Info(std::string_view text) const {
  if (Enabled()) Write("INFO", text);
}

void ZelkitTracer::Error(std::string_view text) const {
  if (Enabled()) Write("ERROR", text);
}

void ZelkitTracer::Configure(std::string_view names, std::optional<std::string> filePath) {
  TraceSettings::Instance().Configure(names, std::move(filePath));
}

void ZelkitTracer::Write(std::string_view level, std::string_view text) const {
  TraceSettings::Instance().Write(m_Name, level, text);
}

}  // namespace Zelkit::Drivers
