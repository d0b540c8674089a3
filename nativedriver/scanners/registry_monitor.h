// Watches the set of connected scanners: the callback runs, on a thread of the toolkit's
// monitor, whenever scanners may have been plugged in or removed (typically the application
// refreshes a ConnectedScannersList there). The callback must be safe to run beside the
// application's other work; after Dispose returns it is not called again.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

#include "platform/callback/native_closure.h"

namespace Zelkit::Drivers {

// Receives the monitor's custom parameter (always null).
using RegistryChanged = std::function<void(intptr_t customParam)>;

class RegistryMonitor {
 public:
  // All scanner types.
  static constexpr int32_t ZELCONNECTED_ALLSCANNER = -1;

  // Starts the monitor; a start the toolkit refuses is not raised (see IsInisialized).
  // Raises MissingArgumentException without a callback.
  explicit RegistryMonitor(RegistryChanged registryChangedCallback);
  ~RegistryMonitor();
  RegistryMonitor(const RegistryMonitor&) = delete;
  RegistryMonitor& operator=(const RegistryMonitor&) = delete;

  // Whether the monitor runs.
  bool IsInisialized() const;
  // Stops the monitor; later calls do nothing. Called from the monitor's own callback, it
  // stops further calls at once, and destruction waits for that callback to return.
  void Dispose();

 private:
  using Entry = Platform::NativeClosure<void(intptr_t)>;

  mutable std::mutex m_Mutex;  // the two handles: Dispose may run on the callback's thread
  int32_t m_ConnMonitor = 0;
  int32_t m_StoppedInside = 0;  // the handle, when Dispose ran inside the callback
  RegistryChanged m_Callback;
  std::unique_ptr<Entry> m_Entry;
};

}  // namespace Zelkit::Drivers
