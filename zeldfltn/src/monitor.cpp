// The connected-scanner monitor: a thread that watches the set of connected scanners and
// calls the application's callback when it changed.
//
// Drivers learn which scanners are connected from the environment and the driver
// directories, so the monitor looks at their state (modification time, size, inode) every
// kPoll and works out the connected set again when one changed, and at the latest every
// kRescan. Stop wakes the thread and joins it, so no call runs or follows once it returns.
// A stop from inside the callback cannot join its own thread: it marks the monitor stopped,
// the running call is the last one, and the monitor stays known until a later Stop of the
// same handle (from any other thread) has waited for that call to return. So the callback's
// return is the last use of the application's context, and a caller that stops again before
// freeing it never races with it.
#include <sys/stat.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

#include "zeldfltn/src/handles.h"
#include "zeldfltn/src/scanners.h"
#include "zeldfltn/src/toolkit.h"

namespace Zelkit::Toolkit {
namespace {

constexpr auto kPoll = std::chrono::milliseconds(100);
constexpr auto kRescan = std::chrono::seconds(2);

// What the connected set is derived from, as a comparable snapshot.
std::vector<int64_t> WatchedState() {
  std::vector<int64_t> state;
  auto add = [&](const std::optional<std::string>& path) {
    struct stat info {};
    if (!path || ::stat(path->c_str(), &info) != 0) {
      state.insert(state.end(), {0, 0, 0, 0});
      return;
    }
    state.insert(
        state.end(),
        {static_cast<int64_t>(info.st_ino), static_cast<int64_t>(info.st_size),
         static_cast<int64_t>(info.st_mtim.tv_sec), static_cast<int64_t>(info.st_mtim.tv_nsec)});
  };
  add(EnvironmentFilePath());
  add(ConfiguredDriverDirectory());
  add(DefaultDriverDirectory());
  return state;
}

struct Monitor {
  ZelConnectionChanged callback = nullptr;
  intptr_t customParam = 0;
  uint32_t scannerType = ZEL_SCANNER_TYPE_ALL;
  std::mutex mutex;
  std::condition_variable wake;
  bool stopping = false;
  bool finished = false;       // the thread made its last call (set under mutex)
  bool stoppedInside = false;  // stopped from its own callback; a later Stop waits for `finished`
  std::thread::id runner;      // the monitor's thread, once it runs (under mutex)
  std::thread thread;
  std::vector<std::string> connected;
  std::vector<int64_t> watched;  // the state `connected` was read from

  void Run() {
    auto lastScan = std::chrono::steady_clock::now();
    std::unique_lock lock(mutex);
    runner = std::this_thread::get_id();
    while (!stopping) {
      wake.wait_for(lock, kPoll, [this] { return stopping; });
      if (stopping) break;
      lock.unlock();
      std::vector<int64_t> now;
      try {
        now = WatchedState();
      } catch (...) {
      }
      auto time = std::chrono::steady_clock::now();
      bool changed = false;
      if (now != watched || time - lastScan >= kRescan) {
        watched = std::move(now);
        lastScan = time;
        try {
          std::vector<std::string> set = ConnectedSet(scannerType);
          changed = set != connected;
          connected = std::move(set);
        } catch (...) {
          // Out of memory while looking: the next round looks again.
          lastScan = time - kRescan;
        }
      }
      lock.lock();
      if (changed && !stopping) {
        // The call runs under no lock of ours, so the callback may stop the monitor.
        lock.unlock();
        callback(customParam);
        lock.lock();
      }
    }
    finished = true;
    lock.unlock();
    wake.notify_all();
  }

  void WaitFinished() {
    std::unique_lock lock(mutex);
    wake.wait(lock, [this] { return finished; });
  }
};

HandleTable<Monitor, HandleKind::Monitor>& Monitors() {
  static HandleTable<Monitor, HandleKind::Monitor> table;
  return table;
}

}  // namespace
}  // namespace Zelkit::Toolkit

using namespace Zelkit::Toolkit;

extern "C" {

int32_t ZELAPI ZelConnectedScannerMonitorStart(int32_t* monitor, ZelConnectionChanged callback,
                                               uint32_t scannerType, intptr_t customParam) {
  if (monitor == nullptr) return 0;
  *monitor = 0;
  if (callback == nullptr) return 0;
  // 1 when the monitor runs, 0 for any failure.
  constexpr Zelkit::CAbi::FailureCodes kFailed{0, 0};
  return Zelkit::CAbi::Guard(
      [&]() -> int32_t {
        auto made = std::make_shared<Monitor>();
        made->callback = callback;
        made->customParam = customParam;
        made->scannerType = scannerType;  // only changes among scanners of these types count
        // The set at the start is the one later changes are measured against. The watched state
        // is taken first, so a change while the set is read is seen at the next poll.
        made->watched = WatchedState();
        made->connected = ConnectedSet(scannerType);
        const int32_t handle = Monitors().Add(made);
        if (handle == 0) return 0;
        try {
          made->thread = std::thread([state = made] { state->Run(); });
        } catch (...) {
          Monitors().Remove(handle);
          return 0;
        }
        *monitor = handle;
        return 1;
      },
      kFailed);
}

ZELRESULT ZELAPI ZelConnectedScannerMonitorStop(int32_t* monitor) {
  if (monitor == nullptr) return ZEL_ERR_PARAM;
  return Zelkit::CAbi::Guard([&]() -> ZELRESULT {
    const int32_t handle = *monitor;
    std::shared_ptr<Monitor> state = Monitors().Find(handle);
    *monitor = 0;
    if (state == nullptr) return ZEL_ERR_HANDLE;
    bool inside = false, waitForEnd = false;
    {
      std::lock_guard lock(state->mutex);
      inside = state->runner == std::this_thread::get_id();
      if (state->stoppedInside && !inside) {
        // Stopped from its callback before: this stop is the one that waits for its end.
        waitForEnd = true;
      } else if (state->stopping) {
        return inside ? ZEL_SUCCESS : ZEL_ERR_HANDLE;
      }
      state->stopping = true;
      if (inside) state->stoppedInside = true;
    }
    state->wake.notify_all();
    if (waitForEnd) {
      state->WaitFinished();
      Monitors().Remove(handle);
    } else if (inside) {
      // The thread ends when the running call returns; it keeps its state alive until then
      // and the handle stays known so that another thread can wait for that end.
      state->thread.detach();
    } else {
      Monitors().Remove(handle);
      if (state->thread.joinable()) state->thread.join();
    }
    return ZEL_SUCCESS;
  });
}

}  // extern "C"
