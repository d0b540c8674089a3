// The connected-scanner monitor: it reports plugging in and out, and is silent once stopped.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

#include "tests/zeldfltn/toolkit_fixture.h"

namespace Zelkit::Testing {
namespace {

using namespace std::chrono_literals;

// Checks the scanner monitor by changing the "Connected" entry of vscan and counting the callbacks
// that follow. Callbacks run on a thread other than the test's, so Calls guards its count with a
// mutex and signals a condition variable on which WaitFor sleeps. OnChange reaches the fixture's
// Calls through gCalls, which is set only between SetUp and TearDown, so a test has to stop its
// monitor before it ends. Waits of 3000 ms expect a call; waits of 400 ms expect none.
struct Calls {
  std::mutex mutex;
  std::condition_variable changed;
  int count = 0;
  intptr_t lastParam = 0;
  int32_t stopHandle = 0;  // when set, the callback stops its own monitor

  // Here wanted is the total since the test began, not the number of new calls: after one call,
  // WaitFor(2) waits for one more. A count already reached returns true at once, and false means
  // the limit passed first.
  bool WaitFor(int wanted, std::chrono::milliseconds limit) {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, limit, [&] { return count >= wanted; });
  }
  int Count() {
    std::lock_guard lock(mutex);
    return count;
  }
};
Calls* gCalls = nullptr;

void ZELAPI OnChange(intptr_t customParam) {
  int32_t stop = 0;
  {
    std::lock_guard lock(gCalls->mutex);
    ++gCalls->count;
    gCalls->lastParam = customParam;
    stop = gCalls->stopHandle;
  }
  // Stop sets the handle it is given to 0, so it gets a local copy. The mutex is already released,
  // so the test thread can read the count while the stop runs.
  if (stop != 0) ZelConnectedScannerMonitorStop(&stop);
  gCalls->changed.notify_all();
}

class MonitorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    gCalls = &calls;
    // Begins with no scanner connected, so that the first name a test stores is a change of the
    // set.
    ASSERT_EQ(ZelEnvPut(nullptr, "vscan", "Connected", ""), ZEL_SUCCESS);
  }
  void TearDown() override {
    ZelEnvPut(nullptr, "vscan", "Connected", nullptr);
    gCalls = nullptr;
  }
  Calls calls;
};

TEST_F(MonitorTest, ReportsAScannerPluggedInAndOutAndNothingAfterStop) {
  int32_t monitor = 0;
  // Start returns nonzero on success and 0 on failure, the reverse of the calls that return
  // ZEL_SUCCESS.
  ASSERT_NE(ZelConnectedScannerMonitorStart(&monitor, OnChange, ZEL_CONNECTED_ALL_SCANNERS, 42), 0);
  ASSERT_NE(monitor, 0);

  ASSERT_EQ(ZelEnvPut(nullptr, "vscan", "Connected", "Desk scanner"), ZEL_SUCCESS);
  ASSERT_TRUE(calls.WaitFor(1, 3000ms)) << "plugging in was not noticed";
  EXPECT_EQ(calls.lastParam, 42);
  ASSERT_EQ(ZelEnvPut(nullptr, "vscan", "Connected", ""), ZEL_SUCCESS);
  ASSERT_TRUE(calls.WaitFor(2, 3000ms)) << "unplugging was not noticed";

  // Stop clears only the variable it is given; monitor keeps the old number for the second stop
  // below.
  int32_t copy = monitor;
  EXPECT_EQ(ZelConnectedScannerMonitorStop(&copy), ZEL_SUCCESS);
  EXPECT_EQ(copy, 0);
  const int seen = calls.Count();
  ASSERT_EQ(ZelEnvPut(nullptr, "vscan", "Connected", "Desk scanner"), ZEL_SUCCESS);
  EXPECT_FALSE(calls.WaitFor(seen + 1, 400ms));
  // A second stop finds no monitor.
  EXPECT_EQ(ZelConnectedScannerMonitorStop(&monitor), ZEL_ERR_HANDLE);
}

TEST_F(MonitorTest, AChangeOfTheEnvironmentThatKeepsTheSetIsNotReported) {
  int32_t monitor = 0;
  ASSERT_NE(ZelConnectedScannerMonitorStart(&monitor, OnChange, ZEL_CONNECTED_ALL_SCANNERS, 0), 0);
  // Changes the environment in a section that has nothing to do with scanners, so the connected
  // set stays the same.
  ASSERT_EQ(ZelEnvPut(nullptr, "elsewhere", "Entry", "value"), ZEL_SUCCESS);
  EXPECT_FALSE(calls.WaitFor(1, 400ms));
  EXPECT_EQ(ZelConnectedScannerMonitorStop(&monitor), ZEL_SUCCESS);
}

TEST_F(MonitorTest, TheCallbackMayStopItsOwnMonitor) {
  int32_t monitor = 0;
  ASSERT_NE(ZelConnectedScannerMonitorStart(&monitor, OnChange, ZEL_CONNECTED_ALL_SCANNERS, 0), 0);
  {
    std::lock_guard lock(calls.mutex);
    calls.stopHandle = monitor;
  }
  ASSERT_EQ(ZelEnvPut(nullptr, "vscan", "Connected", "Desk scanner"), ZEL_SUCCESS);
  ASSERT_TRUE(calls.WaitFor(1, 3000ms));
  ASSERT_EQ(ZelEnvPut(nullptr, "vscan", "Connected", ""), ZEL_SUCCESS);
  EXPECT_FALSE(calls.WaitFor(2, 400ms));
  // The stop from another thread is the one that waited for the end; then the handle is gone.
  int32_t copy = monitor;
  EXPECT_EQ(ZelConnectedScannerMonitorStop(&copy), ZEL_SUCCESS);
  EXPECT_EQ(ZelConnectedScannerMonitorStop(&monitor), ZEL_ERR_HANDLE);
}

// The context of a callback that stops its own monitor and still works on it afterwards.
struct SelfStopping {
  std::mutex mutex;
  std::condition_variable stopped;
  int32_t handle = 0;
  bool stopDone = false;
  bool returned = false;
};

void ZELAPI StopsItselfThenLingers(intptr_t param) {
  auto* context = reinterpret_cast<SelfStopping*>(param);
  int32_t handle;
  {
    std::lock_guard lock(context->mutex);
    handle = context->handle;
  }
  ZelConnectedScannerMonitorStop(&handle);
  {
    std::lock_guard lock(context->mutex);
    context->stopDone = true;
  }
  context->stopped.notify_all();
  // Holds the callback open after its own stop has returned. Without the pause it could be over
  // before the test calls stop, and the test could pass without any waiting having taken place.
  std::this_thread::sleep_for(200ms);  // the caller may free the context only after this
  std::lock_guard lock(context->mutex);
  context->returned = true;
}

TEST_F(MonitorTest, AStopAfterTheCallbackStoppedItsMonitorWaitsForTheCallbackToReturn) {
  auto context = std::make_unique<SelfStopping>();
  int32_t monitor = 0;
  {
    // Held across the start, so a callback that runs early waits for the handle to be stored
    // instead of reading 0.
    std::lock_guard lock(context->mutex);
    ASSERT_NE(ZelConnectedScannerMonitorStart(&monitor, StopsItselfThenLingers,
                                              ZEL_CONNECTED_ALL_SCANNERS,
                                              reinterpret_cast<intptr_t>(context.get())),
              0);
    context->handle = monitor;
  }
  ASSERT_EQ(ZelEnvPut(nullptr, "vscan", "Connected", "Desk scanner"), ZEL_SUCCESS);
  {
    std::unique_lock lock(context->mutex);
    // Makes sure the callback's own stop came first, so the stop below is the second one and meets
    // a callback still running.
    ASSERT_TRUE(context->stopped.wait_for(lock, 3000ms, [&] { return context->stopDone; }));
  }
  EXPECT_EQ(ZelConnectedScannerMonitorStop(&monitor), ZEL_SUCCESS);
  {
    std::lock_guard lock(context->mutex);
    EXPECT_TRUE(context->returned) << "the stop returned while the callback still ran";
  }
  context.reset();  // what a caller does once the stop returned
}

TEST_F(MonitorTest, StartNeedsACallbackAndAPlaceForTheHandle) {
  // The 5 shows that a failed start writes 0 to the handle.
  int32_t monitor = 5;
  EXPECT_EQ(ZelConnectedScannerMonitorStart(&monitor, nullptr, ZEL_CONNECTED_ALL_SCANNERS, 0), 0);
  EXPECT_EQ(monitor, 0);
  EXPECT_EQ(ZelConnectedScannerMonitorStart(nullptr, OnChange, ZEL_CONNECTED_ALL_SCANNERS, 0), 0);
  EXPECT_EQ(ZelConnectedScannerMonitorStop(nullptr), ZEL_ERR_PARAM);
}

}  // namespace
}  // namespace Zelkit::Testing
