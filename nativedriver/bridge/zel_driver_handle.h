// ZelDriverHandle: the owning handle of one loaded native driver, or of one stack, page or
// zone sub-driver that a loaded driver opened. Its value is the address of the ZelDrvHandle
// record, which comes from the toolkit's allocator and goes back to it exactly once.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "zeldfltn/zeldfltn.h"

namespace Zelkit::Drivers {

class ZelDriverHandle {
 public:
  // Load a driver from its entry function or by name. A failure frees the record and raises
  // the typed failure (naming no driver).
  static std::shared_ptr<ZelDriverHandle> Create(ZelDrvEntry func);
  static std::shared_ptr<ZelDriverHandle> Create(const std::string& name);
  // Opens a sub-driver of parentDrv with command (a start message); rootDrv is the loaded
  // driver in whose name a failure is described.
  static std::shared_ptr<ZelDriverHandle> CreateSubdriver(const ZelDriverHandle* rootDrv,
                                                          const ZelDriverHandle& parentDrv,
                                                          int32_t command);

  // Takes ownership of the record at `value`. 0 and -1 make an invalid handle, which never
  // runs the release step.
  ZelDriverHandle(intptr_t value, bool isSubDriver);
  ZelDriverHandle(const ZelDriverHandle&) = delete;
  ZelDriverHandle& operator=(const ZelDriverHandle&) = delete;
  ~ZelDriverHandle();

  // A copy of the record (all zero for an invalid or released handle).
  ZelDrvHandle GetNativeHandle() const;
  // The value is 0 or -1.
  bool IsInvalid() const;
  bool IsClosed() const { return m_Released.load(std::memory_order_acquire); }
  // The record address to hand to the toolkit; null once the handle is invalid or released,
  // so a released handle can never reach freed memory.
  ZelDrvHandle* Record() const;
  bool IsSubDriver() const { return m_IsSubDriver; }

  // Runs the release step now; later calls and the destructor do nothing. Never throws.
  void Close() noexcept;

  // The image-file document held on behalf of a file driver, if any; the release step drops
  // this reference (after the record is freed).
  std::shared_ptr<void> m_DocHandle;

 private:
  bool ReleaseHandle() noexcept;

  const intptr_t m_Handle;
  const bool m_IsSubDriver;
  std::atomic<bool> m_Released{false};
};

}  // namespace Zelkit::Drivers
