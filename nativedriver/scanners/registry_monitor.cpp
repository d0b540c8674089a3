#include "nativedriver/scanners/registry_monitor.h"

#include "nativedriver/platform/zeldflt_native_methods.h"
#include "zelcore/exceptions.h"

namespace Zelkit::Drivers {

RegistryMonitor::RegistryMonitor(RegistryChanged registryChangedCallback)
    : m_Callback(std::move(registryChangedCallback)) {
  if (!m_Callback) throw MissingArgumentException("registryChangedCallback");
  m_Entry = std::make_unique<Entry>([this](intptr_t customParam) { m_Callback(customParam); });
  int32_t handle = 0;
  if (ZelDflt::NativeMethods::ZelConnectedScannerMonitorStart(
          &handle, m_Entry->get(), static_cast<uint32_t>(ZELCONNECTED_ALLSCANNER), 0) != 0) {
    m_ConnMonitor = handle;
  } else {
    m_Entry.reset();
  }
}

RegistryMonitor::~RegistryMonitor() {
  Dispose();
}

void RegistryMonitor::Dispose() {
  if (m_ConnMonitor == 0) return;
  int32_t handle = m_ConnMonitor;
  ZelDflt::NativeMethods::ZelConnectedScannerMonitorStop(&handle);
  m_ConnMonitor = 0;
  // Only now: a call in progress has finished when the stop returned.
  m_Entry.reset();
}

}  // namespace Zelkit::Drivers
