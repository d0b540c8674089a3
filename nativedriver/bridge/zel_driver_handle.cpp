/*
 * Creates, exposes and releases the records that identify native drivers to the toolkit. A record
 * is allocated first, filled by a load or by a parent's start message, and then owned by a shared
 * handle. Until that handle exists, the creating function must free the record itself on failure.
 * Afterwards Close or the destructor releases it, guarded by an atomic flag.
 */
#include "nativedriver/bridge/zel_driver_handle.h"

#include "nativedriver/bridge/ret_val.h"
#include "nativedriver/bridge/zeldflt.h"
#include "nativedriver/platform/zeldflt_native_methods.h"

namespace Zelkit::Drivers {
namespace {

using Native = ZelDflt::NativeMethods;

ZelDrvHandle* AllocateRecord() {
  void* record = Native::ZelMemAllocPtr(sizeof(ZelDrvHandle), ZEL_MEM_ZEROINIT);
  if (record == nullptr) RetVal{ZelDflt::ZEL_ERR_NOMEM};
  return static_cast<ZelDrvHandle*>(record);
}

// Serves both load forms, which reach the toolkit through the same untyped pointer: param 1
// accompanies an entry function, param 0 a name.
template <class NameOrEntry>
std::shared_ptr<ZelDriverHandle> Load(NameOrEntry nameOrEntry, int32_t param) {
  ZelDrvHandle* record = AllocateRecord();
  try {
    RetVal{ZelDflt::ZelDrvLoad(nullptr, nameOrEntry, record, param)};
    return std::make_shared<ZelDriverHandle>(reinterpret_cast<intptr_t>(record), false);
  } catch (...) {
    Native::ZelMemFreePtr(record);
    throw;
  }
}

}  // namespace

std::shared_ptr<ZelDriverHandle> ZelDriverHandle::Create(ZelDrvEntry func) {
  return Load(func, 1);
}

std::shared_ptr<ZelDriverHandle> ZelDriverHandle::Create(const std::string& name) {
  return Load(name, 0);
}

std::shared_ptr<ZelDriverHandle> ZelDriverHandle::CreateSubdriver(const ZelDriverHandle* rootDrv,
                                                                  const ZelDriverHandle& parentDrv,
                                                                  int32_t command) {
  ZelDrvHandle* record = AllocateRecord();
  const int32_t r =
      Native::ZelDrvSend(parentDrv.Record(), command, 0, reinterpret_cast<intptr_t>(record));
  // Freed before RetVal raises, because that check stands outside the try block below; inside it,
  // the record would be freed twice.
  if (r < 0) Native::ZelMemFreePtr(record);
  RetVal{rootDrv, r};
  try {
    return std::make_shared<ZelDriverHandle>(reinterpret_cast<intptr_t>(record), true);
  } catch (...) {
    Native::ZelMemFreePtr(record);
    throw;
  }
}

ZelDriverHandle::ZelDriverHandle(intptr_t value, bool isSubDriver)
    : m_Handle(value), m_IsSubDriver(isSubDriver) {}

ZelDriverHandle::~ZelDriverHandle() {
  Close();
}

bool ZelDriverHandle::IsInvalid() const {
  return m_Handle == 0 || m_Handle == -1;
}

ZelDrvHandle* ZelDriverHandle::Record() const {
  // Checked on each call, so callers should fetch the address anew rather than keep it across a
  // Close.
  if (IsInvalid() || IsClosed()) return nullptr;
  return reinterpret_cast<ZelDrvHandle*>(m_Handle);
}

ZelDrvHandle ZelDriverHandle::GetNativeHandle() const {
  const ZelDrvHandle* record = Record();
  return record != nullptr ? *record : ZelDrvHandle{};
}

void ZelDriverHandle::Close() noexcept {
  if (IsInvalid()) return;
  // The exchange lets exactly one caller see false and go on to release, even when several threads
  // close at once. The flag is set before the release, so Record() already answers null while the
  // driver unloads.
  if (m_Released.exchange(true, std::memory_order_acq_rel)) return;
  ReleaseHandle();
}

bool ZelDriverHandle::ReleaseHandle() noexcept {
  auto* record = reinterpret_cast<ZelDrvHandle*>(m_Handle);
  // A sub-driver is ended by its parent with the matching end message; only its record is ours.
  if (!m_IsSubDriver) Native::ZelDrvUnload(record);
  // Must follow the unload, which still needs the record.
  Native::ZelMemFreePtr(record);
  m_DocHandle.reset();
  return true;
}

}  // namespace Zelkit::Drivers
