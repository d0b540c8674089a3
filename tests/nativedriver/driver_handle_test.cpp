// The toolkit binding: start-up once per process, the locked load entries, and driver
// handles that allocate, unload and free exactly once.
#include <gtest/gtest.h>

#include <atomic>
#include <barrier>
#include <set>
#include <thread>
#include <vector>

#include "nativedriver/bridge/zel_driver_handle.h"
#include "nativedriver/bridge/zeldflt.h"
#include "nativedriver/platform/scoped_import.h"
#include "nativedriver/platform/zeldflt_native_methods.h"
#include "zelcore/exceptions.h"

namespace Zelkit::Drivers {

struct ZelDfltTestAccess {
  // Clears the process-wide start flag, so a test can watch a first Init although an earlier test
  // in the same process has already started the toolkit.
  static void ForgetStart() { ZelDflt::m_Initialized = false; }
};

namespace {

using Native = ZelDflt::NativeMethods;

// Counts the blocks of the toolkit's allocator that are alive, and the unloads.
struct AllocatorRecorder {
  std::set<void*> live;
  int frees = 0;
  std::vector<ZelDrvHandle*> unloads;

  // The replacement forwards through Original(), so real memory is handed out. A null answer is
  // not recorded, otherwise a refused allocation would look like a block nobody freed. Members are
  // destroyed in reverse order, so the imports go before the containers their lambdas write to.
  ScopedImport<&Native::ZelMemAllocPtr> alloc{[this](uint32_t count, uint32_t flags) {
    void* block = alloc.Original()(count, flags);
    if (block != nullptr) live.insert(block);
    return block;
  }};
  // Every call counts, while erasing an unknown pointer does nothing: a double free shows as frees
  // == 2 even when live is already empty.
  ScopedImport<&Native::ZelMemFreePtr> free{[this](void* block) {
    ++frees;
    live.erase(block);
    return free.Original()(block);
  }};
  ScopedImport<&Native::ZelDrvUnload> unload{[this](ZelDrvHandle* record) {
    unloads.push_back(record);
    return unload.Original()(record);
  }};
};

TEST(ZelDflt, InitStartsTheToolkitOnceUnderConcurrentFirstUse) {
  ZelDfltTestAccess::ForgetStart();
  std::atomic<int> starts{0};
  // Counts the call and then runs the real start, so the toolkit really is up when Init returns.
  ScopedImport<&Native::ZeldfltInit> init{[&] {
    starts.fetch_add(1);
    return ZeldfltInit();
  }};

  constexpr int kThreads = 16;
  // Holds all 16 threads until the last has arrived. Without it the first could finish Init before
  // the others exist, and a count of 1 would say little about concurrency.
  std::barrier sync(kThreads);
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) {
    threads.emplace_back([&] {
      sync.arrive_and_wait();
      ZelDflt::Init();
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(starts.load(), 1);
}

TEST(ZelDflt, FailedStartIsRaisedAndRetriedByTheNextInit) {
  ZelDfltTestAccess::ForgetStart();
  int starts = 0;
  // Captured by reference below, so assigning to it between calls turns the failing start into a
  // successful one.
  int32_t answer = ZEL_ERR_NOZELDFLT;
  ScopedImport<&Native::ZeldfltInit> init{[&] {
    ++starts;
    return answer;
  }};
  EXPECT_THROW(ZelDflt::Init(), ZelException);
  answer = ZEL_SUCCESS;
  EXPECT_NO_THROW(ZelDflt::Init());
  EXPECT_NO_THROW(ZelDflt::Init());
  // Three Init calls make two starts: the first fails and must not set the flag, the second
  // succeeds, the third finds the flag set.
  EXPECT_EQ(starts, 2);
}

TEST(ZelDflt, LoadEntriesHoldTheToolkitLockAndReleaseItOnFailure) {
  bool lockedDuringCall = false;
  ScopedImport<&Native::ZelDrvLoad> load{[&](void*, const void*, ZelDrvHandle*, int32_t) {
    // The probe needs its own thread: a try_lock by the thread that already holds the lock would
    // prove nothing.
    std::thread other([&] {
      lockedDuringCall = !ZelDflt::m_Lock.try_lock();
      // When the lock was free the probe has just taken it and must give it back.
      if (!lockedDuringCall) ZelDflt::m_Lock.unlock();
    });
    other.join();
    return static_cast<int32_t>(ZEL_ERR_CANT_LOAD_DRIVER);
  }};
  ZelDrvHandle record{};
  EXPECT_EQ(ZelDflt::ZelDrvLoad(nullptr, std::string("vscan"), &record, 0),
            ZEL_ERR_CANT_LOAD_DRIVER);
  EXPECT_TRUE(lockedDuringCall);

  std::thread other([] {
    ASSERT_TRUE(ZelDflt::m_Lock.try_lock());
    ZelDflt::m_Lock.unlock();
  });
  other.join();
}

TEST(ZelDriverHandle, FailedLoadRaisesTheTypedFailureAndFreesTheRecord) {
  ZelDflt::Init();
  const std::pair<const char*, int32_t> cases[] = {
      {"no-such-driver", ZEL_ERR_CANT_LOAD_DRIVER},
      {"../../etc/passwd", ZEL_ERR_IMPROPER_PATH},
      {".hidden", ZEL_ERR_IMPROPER_PATH},
  };
  for (const auto& [name, code] : cases) {
    SCOPED_TRACE(name);
    // A new recorder per name, so the single free belongs to this one Create.
    AllocatorRecorder recorder;
    try {
      ZelDriverHandle::Create(std::string(name));
      ADD_FAILURE() << "loaded";
    } catch (const ZelException& e) {
      EXPECT_EQ(e.ErrCode(), code);
      EXPECT_FALSE(e.Message().empty());
    }
    EXPECT_TRUE(recorder.live.empty());
    EXPECT_EQ(recorder.frees, 1);
  }
}

TEST(ZelDriverHandle, LoadedDriverIsUnloadedAndFreedOnceWhenCloseMeetsDestruction) {
  ZelDflt::Init();
  AllocatorRecorder recorder;
  {
    auto handle = ZelDriverHandle::Create(std::string("stubdrv"));
    ASSERT_FALSE(handle->IsInvalid());
    // Taken before Close, because Record() answers null afterwards. Only the address is compared
    // later.
    ZelDrvHandle* record = handle->Record();
    EXPECT_NE(handle->GetNativeHandle().lpCode, nullptr);
    handle->Close();
    handle->Close();
    EXPECT_EQ(handle->Record(), nullptr);
    ASSERT_EQ(recorder.unloads.size(), 1u);
    EXPECT_EQ(recorder.unloads[0], record);
  }
  // The destructor was the third attempt to release, after two Close calls, and must add nothing.
  EXPECT_EQ(recorder.unloads.size(), 1u);
  EXPECT_EQ(recorder.frees, 1);
  EXPECT_TRUE(recorder.live.empty());
}

TEST(ZelDriverHandle, SubDriverReleaseFreesTheRecordWithoutUnloading) {
  AllocatorRecorder recorder;
  // Allocated through the import table, so the recorder sees the block. The handle then owns it,
  // and the test must not free it.
  void* block = Native::ZelMemAllocPtr(sizeof(ZelDrvHandle), ZEL_MEM_ZEROINIT);
  { ZelDriverHandle handle(reinterpret_cast<intptr_t>(block), true); }
  EXPECT_TRUE(recorder.unloads.empty());
  EXPECT_EQ(recorder.frees, 1);
  EXPECT_TRUE(recorder.live.empty());
}

TEST(ZelDriverHandle, InvalidValuesNeverRunTheReleaseStep) {
  AllocatorRecorder recorder;
  for (intptr_t value : {intptr_t{0}, intptr_t{-1}}) {
    ZelDriverHandle handle(value, false);
    EXPECT_TRUE(handle.IsInvalid());
    EXPECT_EQ(handle.Record(), nullptr);
    handle.Close();
  }
  EXPECT_TRUE(recorder.unloads.empty());
  EXPECT_EQ(recorder.frees, 0);
}

TEST(ZelDriverHandle, ConcurrentClosesReleaseOnce) {
  AllocatorRecorder recorder;
  void* block = Native::ZelMemAllocPtr(sizeof(ZelDrvHandle), ZEL_MEM_ZEROINIT);
  auto handle = std::make_shared<ZelDriverHandle>(reinterpret_cast<intptr_t>(block), true);
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i) threads.emplace_back([&] { handle->Close(); });
  for (auto& thread : threads) thread.join();
  // The destructor follows the eight racing closes as a ninth attempt.
  handle.reset();
  EXPECT_EQ(recorder.frees, 1);
}

}  // namespace
}  // namespace Zelkit::Drivers
