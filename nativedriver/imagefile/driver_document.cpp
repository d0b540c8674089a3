/*
 * Ties an image-file document to a native file driver and keeps the driver handle's reference in
 * step with it. Each assign function tells the native driver first and exchanges the held document
 * only after the result is checked, so a failed call leaves the earlier one held.
 */
#include "nativedriver/imagefile/driver_document.h"

#include "nativedriver/bridge/ret_val.h"
#include "nativedriver/bridge/zel_driver_handle.h"
#include "nativedriver/bridge/zeldflt.h"
#include "nativedriver/imagefile/zel_if_handles.h"
#include "nativedriver/platform/zeldflt_native_methods.h"
#include "nativedriver/platform/zeltiffn_native_methods.h"

namespace Zelkit::Drivers {
namespace {

// Holds `ifHandle`: a reference on the new document is taken before the one on the old is
// dropped; the same document again changes nothing.
void SetIFHandle(ZelDriverHandle& driver, std::shared_ptr<ZelIFDocHandle> ifHandle) {
  if (driver.m_DocHandle.get() == static_cast<void*>(ifHandle.get())) return;
  std::shared_ptr<void> held = std::move(ifHandle);
  std::swap(driver.m_DocHandle, held);
  // `held` (the old document) goes here.
}

}  // namespace

void AssignReadHandle(ZelDriverHandle& driver, const std::shared_ptr<ZelIFDocHandle>& ifHandle) {
  const intptr_t value = ifHandle != nullptr ? ifHandle->Value() : 0;
  RetVal{ZelDflt::NativeMethods::ZelTagSetLong(driver.Record(), ZelDflt::ZEL_TAG_DOCUMENT_READ, 0,
                                               value)};
  SetIFHandle(driver, ifHandle);
}

void AssignWriteHandle(ZelDriverHandle& driver, const std::shared_ptr<ZelIFDocHandle>& ifHandle) {
  const intptr_t given = ifHandle != nullptr ? ifHandle->Value() : 0;
  // In and out: the driver may overwrite this value with the document it really uses. With no
  // document it starts at 0, and an unchanged 0 takes the first branch below, which drops the held
  // one.
  intptr_t left = given;
  RetVal{ZelTiffn::NativeMethods::ZelDrvCreateIF(driver.Record(), &left, 1)};
  if (left == given) {
    SetIFHandle(driver, ifHandle);
  } else if (left == 0 || left == -1 || ifHandle == nullptr) {
    SetIFHandle(driver, nullptr);
  } else {
    // The native driver put another document in place of the given one, so that value gets a
    // handle of its own.
    SetIFHandle(driver, ZelIFDocHandle::Adopt(left, *ifHandle));
  }
}

void ResetDocHandle(ZelDriverHandle& driver) {
  SetIFHandle(driver, nullptr);
}

std::shared_ptr<ZelIFDocHandle> HeldDocument(const ZelDriverHandle& driver) {
  // The field is typed void; SetIFHandle stores only ZelIFDocHandle pointers in it, which makes
  // this cast valid.
  return std::static_pointer_cast<ZelIFDocHandle>(driver.m_DocHandle);
}

}  // namespace Zelkit::Drivers
