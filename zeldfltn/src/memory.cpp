// The allocator driver records come from. Blocks are remembered, so a free of an address the
// allocator did not hand out (or a second free) is refused instead of corrupting the heap.
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <unordered_set>

#include "zeldfltn/src/toolkit.h"

namespace {

std::mutex gBlocksMutex;
std::unordered_set<void*>& Blocks() {
  static auto* blocks = new std::unordered_set<void*>;  // outlives static destructors
  return *blocks;
}

}  // namespace

extern "C" {

void* ZELAPI ZelMemAllocPtr(uint32_t count, uint32_t flags) {
  if (count == 0) return nullptr;
  void* block = (flags & ZEL_MEM_ZEROINIT) != 0 ? std::calloc(1, count) : std::malloc(count);
  if (block == nullptr) return nullptr;
  try {
    std::lock_guard lock(gBlocksMutex);
    Blocks().insert(block);
  } catch (...) {
    std::free(block);
    return nullptr;
  }
  return block;
}

ZELRESULT ZELAPI ZelMemFreePtr(void* hMem) {
  if (hMem == nullptr) return ZEL_ERR_PARAM;
  {
    std::lock_guard lock(gBlocksMutex);
    if (Blocks().erase(hMem) == 0) return ZEL_ERR_HANDLE;
  }
  std::free(hMem);
  return ZEL_SUCCESS;
}

}  // extern "C"
