#include "nativedriver/imagefile/zel_if_handles.h"

#include "nativedriver/bridge/ret_val.h"
#include "nativedriver/imagefile/zel_tiffn.h"
#include "nativedriver/platform/zeltiffn_native_methods.h"

namespace Zelkit::Drivers {
namespace {

using Native = ZelTiffn::NativeMethods;

// The document tag that holds the document's bookmark-root handle.
constexpr int32_t kBookmarkRootTag = 5845;

}  // namespace

void HandleLock::Lock() {
  m_Mutex.lock();
  m_Owner.store(std::this_thread::get_id(), std::memory_order_release);
  m_LockCounter.fetch_add(1, std::memory_order_acq_rel);
}

void HandleLock::Unlock() {
  // Only the holder may give a level back; the depth is the holder's alone to change.
  if (m_Owner.load(std::memory_order_acquire) != std::this_thread::get_id()) return;
  const int32_t depth = m_LockCounter.load(std::memory_order_acquire);
  if (depth == 0) return;
  m_LockCounter.store(depth - 1, std::memory_order_release);
  if (depth == 1) m_Owner.store(std::thread::id{}, std::memory_order_release);
  m_Mutex.unlock();
}

std::shared_ptr<ZelIFEnvHandle> ZelIFEnvHandle::Create() {
  std::shared_ptr<ZelIFEnvHandle> env(new ZelIFEnvHandle());
  ZELIFENV value = 0;
  const int32_t made = ZelTiffn::ZelIFEnvNew(&value);
  RetVal{made};
  env->m_Handle = value;
  // A failure here releases the new environment with `env`.
  RetVal{ZelTiffn::ZelIFEnvAdd(env->m_Handle, "*")};
  return env;
}

ZelIFEnvHandle::~ZelIFEnvHandle() {
  if (!IsInvalid()) ReleaseHandle();
}

bool ZelIFEnvHandle::ReleaseHandle() noexcept {
  return ZelTiffn::ZelIFEnvFree(m_Handle) == 0;
}

std::shared_ptr<ZelIFDocHandle> ZelIFDocHandle::Create(
    const std::shared_ptr<ZelIFEnvHandle>& parentHandle) {
  std::shared_ptr<ZelIFDocHandle> doc(new ZelIFDocHandle());
  ZELIFDOC value = 0;
  RetVal{Native::ZelIFNew(&value, parentHandle ? parentHandle->Value() : 0)};
  doc->m_Handle = value;
  doc->m_EnvironmentHandle = parentHandle;

  // From here a failure releases the document (and its environment reference) with `doc`.
  int32_t root = 0;
  RetVal{Native::ZelBookmarkNew(&root)};
  doc->m_Bookmarks = root;

  const int32_t tag = Native::ZeltListFind(Native::ZelIFDocTags(doc->m_Handle), kBookmarkRootTag);
  if (tag != 0) Native::ZeltTagSetData(tag, 0, ZelTiffn::ZELT_LONG, 1, &doc->m_Bookmarks);
  return doc;
}

std::shared_ptr<ZelIFDocHandle> ZelIFDocHandle::Adopt(ZELIFDOC value,
                                                      const ZelIFDocHandle& original) {
  std::shared_ptr<ZelIFDocHandle> doc(new ZelIFDocHandle());
  doc->m_Handle = value;
  doc->m_EnvironmentHandle = original.m_EnvironmentHandle;
  return doc;
}

ZelIFDocHandle::~ZelIFDocHandle() {
  if (!IsInvalid()) ReleaseHandle();
}

void ZelIFDocHandle::KeepCallbacksAlive(std::shared_ptr<void> callbacks) {
  m_Callbacks = std::move(callbacks);
}

bool ZelIFDocHandle::ReleaseHandle() noexcept {
  const bool released = Native::ZelIFFree(m_Handle) == 0;
  if (m_Bookmarks != 0) Native::ZelBookmarkFree(m_Bookmarks);
  m_Bookmarks = 0;
  // The library no longer calls the document's callbacks once it is freed.
  m_Callbacks.reset();
  m_EnvironmentHandle.reset();
  return released;
}

}  // namespace Zelkit::Drivers
