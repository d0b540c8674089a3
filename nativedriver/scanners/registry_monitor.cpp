#include "nativedriver/scanners/registry_monitor.h"

#include "nativedriver/platform/zeldflt_native_methods.h"
#include "zelcore/exceptions.h"

namespace Zelkit::Drivers {
namespace {

// The monitor whose callback runs on this thread, if any.
thread_local const RegistryMonitor* tInCallbackOf = nullptr;

}  // namespace

RegistryMonitor::RegistryMonitor(RegistryChanged registryChangedCallback)
    : m_Callback(std::move(registryChangedCallback)) {
  if (!m_Callback) throw MissingArgumentException("registryChangedCallback");
  m_Entry = std::make_unique<Entry>([this](intptr_t customParam) {
    const RegistryMonitor* outer = tInCallbackOf;
    tInCallbackOf = this;
    try {
      m_Callback(customParam);
    } catch (...) {
      // Nothing crosses the toolkit's thread; the next change calls again.
    }
    tInCallbackOf = outer;
  });
  int32_t handle = 0;
  if (ZelDflt::NativeMethods::ZelConnectedScannerMonitorStart(
          &handle, m_Entry->get(), static_cast<uint32_t>(ZELCONNECTED_ALLSCANNER), 0) != 0) {
    std::lock_guard lock(m_Mutex);
    m_ConnMonitor = handle;
  } else {
    m_Entry.reset();
  }
}

RegistryMonitor::~RegistryMonitor() {
  Dispose();
  int32_t stopped;
  {
    std::lock_guard lock(m_Mutex);
    stopped = m_StoppedInside;
    m_StoppedInside = 0;
  }
  if (stopped == 0) return;
  if (tInCallbackOf == this) {
    // Destroyed by its own callback: the entry is running and cannot be released.
    (void)m_Entry.release();
    return;
  }
  // Stopped from its own callback earlier: wait for that call to return before the entry and
  // the callback go.
  ZelDflt::NativeMethods::ZelConnectedScannerMonitorStop(&stopped);
  m_Entry.reset();
}

bool RegistryMonitor::IsInisialized() const {
  std::lock_guard lock(m_Mutex);
  return m_ConnMonitor != 0;
}

void RegistryMonitor::Dispose() {
  int32_t handle;
  const bool inside = tInCallbackOf == this;
  {
    std::lock_guard lock(m_Mutex);
    if (m_ConnMonitor == 0) return;
    handle = m_ConnMonitor;
    m_ConnMonitor = 0;
    // Stopped from inside its own callback: the call in progress is the last one, but it is
    // still running on the entry, so the entry lives until the destructor waited for it.
    if (inside) m_StoppedInside = handle;
  }
  ZelDflt::NativeMethods::ZelConnectedScannerMonitorStop(&handle);
  // Only now: a call in progress has finished when the stop returned.
  if (!inside) m_Entry.reset();
}

}  // namespace Zelkit::Drivers
