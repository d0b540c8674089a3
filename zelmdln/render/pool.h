// The threads a large rendering shares its bands with: one process-wide pool that grows on
// demand, where the calling thread always works too (so a rendering finishes even when no
// pool thread is free, or in a child process after fork, which has none).
#pragma once

#include <functional>

namespace Zelkit::Mdln {

// Threads for a rendering whose settings leave the choice to the library: ZELMDLN_THREADS
// when set (1 to 256), else the number of processors, at most 16.
int DefaultThreads();

// Runs task(i) for every i in [0, count) on at most `threads` threads, the caller's among
// them, and returns when all have run. An exception of a task is rethrown here (the first
// one), after the other tasks have finished.
void ParallelFor(int count, int threads, const std::function<void(int)>& task);

}  // namespace Zelkit::Mdln
