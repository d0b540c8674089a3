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
                const std::function<void()>& poll = {});

namespace Detail {

// The shared state of one RunInOrder: workers take the next item while the window allows,
// park finished results by item, and the calling thread takes them in order.
template <typename Result>
class OrderedRun {
 public:
  struct Slot {
    std::optional<Result> result;
    std::exception_ptr failure;
  };

  OrderedRun(size_t count, size_t window, const std::function<Result(int, size_t)>& work)
      : count_(count), window_(std::max<size_t>(window, 1)), work_(work) {}

  // A worker's loop: one item at a time until all are started or the run stops.
  void Work(int worker) {
    std::unique_lock lock(mutex_);
    for (;;) {
      changed_.wait(lock, [&] { return stop_ || next_ >= count_ || next_ < consumed_ + window_; });
      if (stop_ || next_ >= count_) return;
      const size_t item = next_++;
      lock.unlock();
      Slot slot;
      try {
        slot.result.emplace(work_(worker, item));
      } catch (...) {
        slot.failure = std::current_exception();
      }
      lock.lock();
      done_.emplace(item, std::move(slot));
      changed_.notify_all();
    }
  }

  // Waits for the result of the next item in order, calling `poll` while it waits.
  Slot TakeNext(const std::function<void()>& poll) {
    std::unique_lock lock(mutex_);
    while (done_.count(consumed_) == 0) {
      if (poll) {
        lock.unlock();
        poll();
        lock.lock();
        if (done_.count(consumed_) != 0) break;
      }
      changed_.wait_for(lock, std::chrono::milliseconds(50));
    }
    auto found = done_.find(consumed_);
    Slot slot = std::move(found->second);
    done_.erase(found);
    return slot;
  }

  // Frees the window's place of the item just consumed.
  void MarkConsumed() {
    {
      std::lock_guard lock(mutex_);
      ++consumed_;
    }
    changed_.notify_all();
  }

  size_t Consumed() const { return consumed_; }

  // Stops the workers after their current item.
  void Stop() {
    {
      std::lock_guard lock(mutex_);
      stop_ = true;
    }
    changed_.notify_all();
  }

 private:
  const size_t count_;
  const size_t window_;
  const std::function<Result(int, size_t)>& work_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::map<size_t, Slot> done_;  // finished items not yet consumed
  size_t next_ = 0;              // next item to start
  size_t consumed_ = 0;          // items handed to consume; written by the calling thread only
  bool stop_ = false;
};

}  // namespace Detail

template <typename Result>
void RunInOrder(size_t count, int threads, size_t window,
                const std::function<Result(int worker, size_t item)>& work,
                const std::function<void(size_t item, Result& result)>& consume,
                const std::function<void()>& poll) {
  if (threads <= 1) {
    // One thread: the items one after the other on the calling thread.
    for (size_t item = 0; item < count; ++item) {
      Result result = work(0, item);
      consume(item, result);
    }
    return;
  }

  Detail::OrderedRun<Result> run(count, window, work);
  std::vector<std::thread> pool;
  threads = static_cast<int>(
      std::clamp<size_t>(static_cast<size_t>(threads), 1, std::max<size_t>(count, 1)));
  struct Joiner {
    std::vector<std::thread>& pool;
    Detail::OrderedRun<Result>& run;
    ~Joiner() {
      run.Stop();
      for (std::thread& thread : pool) thread.join();
    }
  } joiner{pool, run};
  for (int worker = 0; worker < threads; ++worker)
    pool.emplace_back([&run, worker] { run.Work(worker); });

  while (run.Consumed() < count) {
    auto slot = run.TakeNext(poll);
    if (slot.failure) std::rethrow_exception(slot.failure);
    consume(run.Consumed(), *slot.result);
    run.MarkConsumed();
  }
}

}  // namespace Zelkit::Api::Internal
