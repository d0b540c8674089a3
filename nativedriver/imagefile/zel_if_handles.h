// Owning handles of the image-file library's environments and documents.
//
// Both are shared: whoever holds a std::shared_ptr to a handle holds one reference, and the
// native release runs exactly once, when the last reference goes, on whichever thread drops
// it. A document holds a reference on its environment for its whole life; a driver handle
// holds one on the document it was given. Each handle carries a recursive lock with a depth
// counter; a surplus Unlock does nothing, so a level may be given back early by a callback on
// the thread that holds it.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>

#include "nativedriver/imagefile/zel_tiffn.h"

namespace Zelkit::Drivers {

// The recursive lock of a handle, with its depth counter.
class HandleLock {
 public:
  // Enters the lock (again, on the thread that holds it) and adds 1 to the depth.
  void Lock();
  // Nothing when the depth is 0 or the calling thread does not hold the lock; otherwise
  // takes 1 from the depth and leaves the lock once.
  void Unlock();
  int32_t LockCounter() const { return m_LockCounter.load(std::memory_order_acquire); }

 private:
  std::recursive_mutex m_Mutex;
  std::atomic<std::thread::id> m_Owner{};
  std::atomic<int32_t> m_LockCounter{0};
};

// Holds one level of a handle lock for a scope. A level given back early (by a page
// notification) makes the closing Unlock a surplus one, which does nothing.
template <class Handle>
class ScopedHandleLock {
 public:
  explicit ScopedHandleLock(Handle* handle) : m_Handle(handle) {
    if (m_Handle != nullptr) m_Handle->Lock();
  }
  ScopedHandleLock(const ScopedHandleLock&) = delete;
  ScopedHandleLock& operator=(const ScopedHandleLock&) = delete;
  ~ScopedHandleLock() {
    if (m_Handle != nullptr) m_Handle->Unlock();
  }

 private:
  Handle* m_Handle;
};

class ZelIFEnvHandle {
 public:
  // A new environment with every format driver loaded ("*"). A failure is raised; an
  // environment made before the failing step is released once.
  static std::shared_ptr<ZelIFEnvHandle> Create();

  ZelIFEnvHandle(const ZelIFEnvHandle&) = delete;
  ZelIFEnvHandle& operator=(const ZelIFEnvHandle&) = delete;
  ~ZelIFEnvHandle();

  ZELIFENV Value() const { return m_Handle; }
  // The value is 0 or -1.
  bool IsInvalid() const { return m_Handle == 0 || m_Handle == -1; }

  void Lock() { m_Lock.Lock(); }
  void Unlock() { m_Lock.Unlock(); }
  int32_t LockCounter() const { return m_Lock.LockCounter(); }

 private:
  ZelIFEnvHandle() = default;
  // ZelIFEnvFree through the locked wrapper; true when it answered 0.
  bool ReleaseHandle() noexcept;

  ZELIFENV m_Handle = 0;
  HandleLock m_Lock;
};

class ZelIFDocHandle {
 public:
  // A new document in `parentHandle`, holding a reference on it, with its bookmark root made
  // and recorded in document tag 5845. A failure is raised; a document made before the
  // failing step is released once (with its environment reference).
  static std::shared_ptr<ZelIFDocHandle> Create(
      const std::shared_ptr<ZelIFEnvHandle>& parentHandle);
  // Takes ownership of a document a file driver handed back in place of `original`: it lives
  // in the same environment and has no bookmark root of the bridge's making.
  static std::shared_ptr<ZelIFDocHandle> Adopt(ZELIFDOC value, const ZelIFDocHandle& original);

  ZelIFDocHandle(const ZelIFDocHandle&) = delete;
  ZelIFDocHandle& operator=(const ZelIFDocHandle&) = delete;
  ~ZelIFDocHandle();

  ZELIFDOC Value() const { return m_Handle; }
  bool IsInvalid() const { return m_Handle == 0 || m_Handle == -1; }
  int32_t Bookmarks() const { return m_Bookmarks; }
  const std::shared_ptr<ZelIFEnvHandle>& EnvironmentHandle() const { return m_EnvironmentHandle; }

  void Lock() { m_Lock.Lock(); }
  void Unlock() { m_Lock.Unlock(); }
  int32_t LockCounter() const { return m_Lock.LockCounter(); }

  // Keeps `callbacks` (an I/O bridge installed on the document) alive until the native
  // document is released, so the library never calls into freed callbacks, also when the
  // document outlives the object that installed them.
  void KeepCallbacksAlive(std::shared_ptr<void> callbacks);

 private:
  ZelIFDocHandle() = default;
  // ZelIFFree, then the bookmark root, then the environment reference; true when ZelIFFree
  // answered 0.
  bool ReleaseHandle() noexcept;

  ZELIFDOC m_Handle = 0;
  int32_t m_Bookmarks = 0;
  std::shared_ptr<ZelIFEnvHandle> m_EnvironmentHandle;
  std::shared_ptr<void> m_Callbacks;
  HandleLock m_Lock;
};

}  // namespace Zelkit::Drivers
