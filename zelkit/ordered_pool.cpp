/*
 * Counts processors from the calling thread's affinity mask, falling back to the hardware's count.
 */
#include "zelkit/ordered_pool.h"

#include <sched.h>

namespace Zelkit::Api::Internal {

int AvailableProcessors() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (::sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0) return CPU_COUNT(&set);
  // hardware_concurrency() may return 0 when unknown; the result stays at least 1.
  return static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
}

}  // namespace Zelkit::Api::Internal
