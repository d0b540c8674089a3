#include "zelmdln/render/pool.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <thread>

namespace Zelkit::Mdln {
namespace {

constexpr int kMaxThreads = 256;

// One ParallelFor call: tasks are claimed by index; the last one to finish wakes the caller.
struct Batch {
  const std::function<void(int)>* task;
  int count;
  std::atomic<int> next{0};
  int helpersWanted;  // pool threads that may still join (under the pool's lock)
  std::mutex mutex;
  std::condition_variable finished;
  int done = 0;
  std::exception_ptr error;

  // Claims and runs tasks until none are left.
  void Work() {
    for (int i; (i = next.fetch_add(1)) < count;) {
      std::exception_ptr failure;
      try {
        (*task)(i);
      } catch (...) {
        failure = std::current_exception();
      }
      std::lock_guard lock(mutex);
      if (failure && !error) error = failure;
      if (++done == count) finished.notify_all();
    }
  }
};

class Pool {
 public:
  void Run(const std::shared_ptr<Batch>& batch) {
    {
      std::lock_guard lock(mutex_);
      // Grow to the threads asked for (the caller is one of them).
      while (threads_ < std::min(batch->helpersWanted, kMaxThreads - 1)) {
        std::thread([this] { Serve(); }).detach();
        ++threads_;
      }
      queue_.push_back(batch);
    }
    wake_.notify_all();
    batch->Work();
    {
      std::lock_guard lock(mutex_);
      std::erase(queue_, batch);  // no late joiner for a batch whose tasks are all claimed
    }
    std::unique_lock lock(batch->mutex);
    batch->finished.wait(lock, [&] { return batch->done == batch->count; });
  }

 private:
  void Serve() {
    for (;;) {
      std::shared_ptr<Batch> batch;
      {
        std::unique_lock lock(mutex_);
        wake_.wait(lock, [&] { return !queue_.empty(); });
        batch = queue_.front();
        if (--batch->helpersWanted <= 0) queue_.pop_front();
      }
      batch->Work();
    }
  }

  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::shared_ptr<Batch>> queue_;
  int threads_ = 0;
};

// Never destroyed: its threads wait detached until the process ends.
Pool& ThePool() {
  static Pool& pool = *new Pool;
  return pool;
}

}  // namespace

int DefaultThreads() {
  static const int threads = [] {
    if (const char* v = std::getenv("ZELMDLN_THREADS")) {
      const int n = std::atoi(v);
      if (n >= 1 && n <= kMaxThreads) return n;
    }
    const unsigned cores = std::thread::hardware_concurrency();
    return static_cast<int>(std::clamp(cores, 1u, 16u));
  }();
  return threads;
}

void ParallelFor(int count, int threads, const std::function<void(int)>& task) {
  if (count <= 0) return;
  threads = std::min(threads, count);
  if (threads <= 1) {
    for (int i = 0; i < count; ++i) task(i);
    return;
  }
  auto batch = std::make_shared<Batch>();
  batch->task = &task;
  batch->count = count;
  batch->helpersWanted = threads - 1;
  ThePool().Run(batch);
  if (batch->error) std::rethrow_exception(batch->error);
}

}  // namespace Zelkit::Mdln
