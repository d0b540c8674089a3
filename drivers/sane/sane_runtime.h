// SANE for the whole process: initialised once on first use and ended once at process exit,
// however many drivers are loaded; the device list kept fresh by a thread of its own, so that
// nobody who asks for it waits on a slow (network) backend for longer than a bound.
#pragma once

#include <sane/sane.h>

#include <chrono>
#include <mutex>
#include <string>
#include <vector>

namespace SaneDriver {

struct Device {
  std::string name, vendor, model, type;
};

class Runtime {
 public:
  static Runtime& Get();

  // Held around every use of an open device (re-entrant): no SANE call of another thread runs
  // meanwhile.
  std::unique_lock<std::recursive_mutex> Lock();

  // Opens a device, or shares the handle of this process's instance that has it open already;
  // the last Close closes it.
  SANE_Status Open(const std::string& device, SANE_Handle* handle);
  void Close(SANE_Handle handle);

  // The devices last seen. The first call of the process waits up to `firstWait` for the
  // first look; later calls answer at once and ask for a new look when the list is older
  // than the polling interval.
  std::vector<Device> Devices(std::chrono::milliseconds firstWait);

  // Trace lines (tracer name "sane", see ZELKIT_TRACE).
  static bool Tracing();
  static void Trace(const std::string& line);

  // Stops the device look-ups, closes what is open and ends SANE (at process exit).
  void End();
  // True once SANE has ended: handles are gone and no SANE call may be made.
  bool Ended();

  ~Runtime();

 private:
  Runtime();
  struct State;
  State* state_;
};

}  // namespace SaneDriver
