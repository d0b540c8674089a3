// Work on many pages at once with results taken in page order: the page-parallel path of
// conversion and rendering (not installed).
#pragma once

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <exception>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace Zelkit::Api::Internal {

// The processors this process may run on.
int AvailableProcessors();

// Runs `work(worker, item)` for items 0..count-1 on `threads` threads and hands each result to
// `consume(item, result)` on the calling thread, in item order. At most `window` items are
// done or in work ahead of the one `consume` waits for, so memory stays bounded by a few items
// whatever the count. `worker` (0..threads-1) lets the caller keep one context per thread (a
// reader of its own). A failure of `work` reaches the caller when its item's turn comes, as
// if the items had been done one after the other; a failure of `consume` or of `poll` (called
// on the calling thread about every 50 ms while it waits) stops the workers after their
// current item. One thread runs everything on the calling thread. Every thread is joined before
// this returns or throws.
template <typename Result>
void RunInOrder(size_t count, int threads, size_t window,
                const std::function<Result(int worker, size_t item)>& work,
                const std::function<void(size_t item, Result& result)>& consume,
                const std::function<void()>& poll = {}) {
  struct Slot {
    std::optional<Result> result;
    std::exception_ptr failure;
  };
  std::mutex mutex;
  std::condition_variable changed;
  std::map<size_t, Slot> done;  // finished items not yet consumed
  size_t next = 0;              // next item to start
  size_t consumed = 0;          // items handed to consume
  bool stop = false;
  window = std::max<size_t>(window, 1);
  if (threads <= 1) {
    // One thread: the items one after the other on the calling thread.
    for (size_t item = 0; item < count; ++item) {
      Result result = work(0, item);
      consume(item, result);
    }
    return;
  }

  auto run = [&](int worker) {
    std::unique_lock lock(mutex);
    for (;;) {
      changed.wait(lock, [&] { return stop || next >= count || next < consumed + window; });
      if (stop || next >= count) return;
      const size_t item = next++;
      lock.unlock();
      Slot slot;
      try {
        slot.result.emplace(work(worker, item));
      } catch (...) {
        slot.failure = std::current_exception();
      }
      lock.lock();
      done.emplace(item, std::move(slot));
      changed.notify_all();
    }
  };

  std::vector<std::thread> pool;
  threads = static_cast<int>(
      std::clamp<size_t>(static_cast<size_t>(std::max(threads, 1)), 1, std::max<size_t>(count, 1)));
  struct Joiner {
    std::vector<std::thread>& pool;
    std::mutex& mutex;
    std::condition_variable& changed;
    bool& stop;
    ~Joiner() {
      {
        std::lock_guard lock(mutex);
        stop = true;
      }
      changed.notify_all();
      for (std::thread& thread : pool) thread.join();
    }
  } joiner{pool, mutex, changed, stop};
  for (int worker = 0; worker < threads; ++worker) pool.emplace_back(run, worker);

  while (consumed < count) {
    Slot slot;
    {
      std::unique_lock lock(mutex);
      while (done.count(consumed) == 0) {
        if (poll) {
          lock.unlock();
          poll();
          lock.lock();
          if (done.count(consumed) != 0) break;
        }
        changed.wait_for(lock, std::chrono::milliseconds(50));
      }
      auto found = done.find(consumed);
      slot = std::move(found->second);
      done.erase(found);
    }
    if (slot.failure) std::rethrow_exception(slot.failure);
    consume(consumed, *slot.result);
    {
      std::lock_guard lock(mutex);
      ++consumed;
    }
    changed.notify_all();
  }
}

}  // namespace Zelkit::Api::Internal
