// RegistryMonitor over the real toolkit monitor, and its start and stop calls.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

#include "nativedriver/platform/scoped_import.h"
#include "nativedriver/platform/zeldflt_native_methods.h"
#include "nativedriver/scanners/registry_monitor.h"
#include "zelcore/exceptions.h"

namespace Zelkit::Drivers {
namespace {

using namespace std::chrono_literals;
using Native = ZelDflt::NativeMethods;

TEST(RegistryMonitor, ReportsAScannerPluggedInWithANullParameter) {
  // Starts with no scanner connected, so the later value is a change for the monitor to report.
  ASSERT_EQ(ZelEnvPut(nullptr, "vscan", "Connected", ""), ZEL_SUCCESS);
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<intptr_t> params;
  RegistryMonitor monitor([&](intptr_t customParam) {
    // The callback does not run on the waiting test thread, so the vector is guarded by the mutex.
    std::lock_guard lock(mutex);
    params.push_back(customParam);
    changed.notify_all();
  });
  ASSERT_TRUE(monitor.IsInisialized());
  ASSERT_EQ(ZelEnvPut(nullptr, "vscan", "Connected", "Desk scanner"), ZEL_SUCCESS);
  {
    std::unique_lock lock(mutex);
    // The condition is checked before waiting, so a callback that came earlier is not missed. The
    // time limit makes a missing report fail the test instead of hanging it.
    ASSERT_TRUE(changed.wait_for(lock, 3000ms, [&] { return !params.empty(); }));
    EXPECT_EQ(params[0], 0);
  }
  monitor.Dispose();
  EXPECT_FALSE(monitor.IsInisialized());
  ZelEnvPut(nullptr, "vscan", "Connected", nullptr);
}

TEST(RegistryMonitor, DisposedByItsOwnCallbackItsDestructionWaitsForThatCallback) {
  ASSERT_EQ(ZelEnvPut(nullptr, "vscan", "Connected", ""), ZEL_SUCCESS);
  std::mutex mutex;
  std::condition_variable disposed;
  bool inside = false, returned = false;
  // The callback needs the monitor, which does not exist yet while its constructor receives the
  // callback. The pointer stays null until it is set under the lock below.
  RegistryMonitor* self = nullptr;
  auto owned = std::make_unique<RegistryMonitor>([&](intptr_t) {
    RegistryMonitor* monitor;
    {
      std::lock_guard lock(mutex);
      // Copied under the lock and used after its release, so Dispose does not run while the mutex
      // is held.
      monitor = self;
    }
    if (monitor != nullptr) monitor->Dispose();
    {
      std::lock_guard lock(mutex);
      inside = true;
    }
    disposed.notify_all();
    // Keeps the callback running while the test thread destroys the monitor; `returned` is set
    // only after this pause.
    std::this_thread::sleep_for(200ms);
    std::lock_guard lock(mutex);
    returned = true;
  });
  {
    std::lock_guard lock(mutex);
    self = owned.get();
  }
  ASSERT_TRUE(owned->IsInisialized());
  ASSERT_EQ(ZelEnvPut(nullptr, "vscan", "Connected", "Desk scanner"), ZEL_SUCCESS);
  {
    std::unique_lock lock(mutex);
    ASSERT_TRUE(disposed.wait_for(lock, 3000ms, [&] { return inside; }));
  }
  // Already stopped as seen from outside, although the callback that disposed it is most likely
  // still in its pause.
  EXPECT_FALSE(owned->IsInisialized());
  // Must block until the callback has returned. If it came back early, `returned` would still be
  // false below, and the callback would be running in a destroyed object.
  owned.reset();
  {
    std::lock_guard lock(mutex);
    EXPECT_TRUE(returned) << "the monitor was destroyed while its callback ran";
  }
  ZelEnvPut(nullptr, "vscan", "Connected", nullptr);
}

TEST(RegistryMonitor, DisposingTwiceStopsOnce) {
  int stops = 0;
  // Counts and passes the call on, so the real monitor is stopped as well.
  ScopedImport<&Native::ZelConnectedScannerMonitorStop> stop([&](int32_t* handle) {
    ++stops;
    return ZelConnectedScannerMonitorStop(handle);
  });
  {
    RegistryMonitor monitor([](intptr_t) {});
    ASSERT_TRUE(monitor.IsInisialized());
    monitor.Dispose();
    monitor.Dispose();
  }  // and the destructor
  EXPECT_EQ(stops, 1);
}

TEST(RegistryMonitor, ARefusedStartIsNotRaisedAndNeverStops) {
  uint32_t type = 0;
  // Starts at -1 and the type at 0, both different from what is expected, so the checks below
  // cannot pass unless the fake was called.
  intptr_t param = -1;
  ScopedImport<&Native::ZelConnectedScannerMonitorStart> start(
      [&](int32_t* handle, ZelConnectionChanged, uint32_t scannerType, intptr_t customParam) {
        type = scannerType;
        param = customParam;
        *handle = 0;
        // The call itself returns 0; the zero handle is what tells the monitor that it was not
        // started.
        return 0;
      });
  int stops = 0;
  ScopedImport<&Native::ZelConnectedScannerMonitorStop> stop([&](int32_t*) {
    ++stops;
    return ZEL_SUCCESS;
  });
  RegistryMonitor monitor([](intptr_t) {});
  EXPECT_FALSE(monitor.IsInisialized());
  EXPECT_EQ(type, 0xFFFFFFFFu);
  EXPECT_EQ(param, 0);
  // With no handle there is nothing to stop, so Dispose must not call the toolkit.
  monitor.Dispose();
  EXPECT_EQ(stops, 0);
}

TEST(RegistryMonitor, ACallbackIsRequired) {
  // Refused in the constructor, so a monitor without a callback never comes into being.
  EXPECT_THROW(RegistryMonitor(nullptr), MissingArgumentException);
}

}  // namespace
}  // namespace Zelkit::Drivers
