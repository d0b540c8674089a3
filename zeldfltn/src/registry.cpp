#include "zeldfltn/src/registry.h"

#include <mutex>
#include <random>

namespace Zelkit::Toolkit {
namespace {

// Slots live in chunks that are allocated once and never freed, so a lookup can read a slot
// without a lock whatever the caller passes.
constexpr uint32_t kChunkBits = 10;
constexpr uint32_t kChunkSize = 1u << kChunkBits;
constexpr uint32_t kMaxChunks = 4096;  // about four million open drivers and levels

struct Slot {
  std::atomic<uint64_t> token{0};  // the live token, 0 when free
  std::atomic<Node*> node{nullptr};
  uint32_t generation = 0;  // under the mutex
};

std::atomic<Slot*> gChunks[kMaxChunks];
std::mutex gTableMutex;  // slot allocation
std::recursive_mutex gTreeMutex;
std::vector<uint32_t> gFreeSlots;
uint32_t gUsedSlots = 0;

uint64_t NextCookie() {
  // splitmix64 over a randomly seeded counter: unpredictable enough that a record filled by
  // hand does not pass by chance, and never 0.
  static uint64_t state = [] {
    std::random_device device;
    return (static_cast<uint64_t>(device()) << 32) ^ device();
  }();
  uint64_t z = (state += 0x9E3779B97F4A7C15ull);
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  z ^= z >> 31;
  return z == 0 ? 1 : z;
}

Slot* SlotAt(uint32_t index) {
  uint32_t chunk = index >> kChunkBits;
  if (chunk >= kMaxChunks) return nullptr;
  Slot* slots = gChunks[chunk].load(std::memory_order_acquire);
  return slots == nullptr ? nullptr : &slots[index & (kChunkSize - 1)];
}

}  // namespace

Node* Lookup(uint64_t token) {
  if (token == 0) return nullptr;
  Slot* slot = SlotAt(static_cast<uint32_t>(token));
  if (slot == nullptr || slot->token.load(std::memory_order_acquire) != token) return nullptr;
  Node* node = slot->node.load(std::memory_order_acquire);
  if (slot->token.load(std::memory_order_acquire) != token) return nullptr;
  return node;
}

Node* Resolve(const ZelDrvHandle* record) {
  if (record == nullptr) return nullptr;
  Node* node = Lookup(TokenOf(record->lpCode));
  if (node == nullptr || record->hHelp != node->record.hHelp) return nullptr;
  return node;
}

Node* CreateNode(Instance* instance, int level, uint64_t parent) {
  std::lock_guard lock(gTableMutex);
  uint32_t index;
  if (!gFreeSlots.empty()) {
    index = gFreeSlots.back();
    gFreeSlots.pop_back();
  } else {
    if (gUsedSlots >= kMaxChunks * kChunkSize) return nullptr;
    index = gUsedSlots;
    uint32_t chunk = index >> kChunkBits;
    if (gChunks[chunk].load(std::memory_order_relaxed) == nullptr) {
      Slot* slots = new (std::nothrow) Slot[kChunkSize];
      if (slots == nullptr) return nullptr;
      gChunks[chunk].store(slots, std::memory_order_release);
    }
    ++gUsedSlots;
  }
  Node* node = new (std::nothrow) Node;
  if (node == nullptr) {
    gFreeSlots.push_back(index);
    return nullptr;
  }
  Slot* slot = SlotAt(index);
  // Generation 0 is never used, so that no token is 0.
  if (++slot->generation == 0) slot->generation = 1;
  node->instance = instance;
  node->level = level;
  node->parent = parent;
  node->token = (static_cast<uint64_t>(slot->generation) << 32) | index;
  node->record.lpCode = reinterpret_cast<void*>(static_cast<uintptr_t>(node->token));
  node->record.hModule = instance->module;
  node->record.hData = reinterpret_cast<void*>(
      static_cast<uintptr_t>(instance->mainToken != 0 ? instance->mainToken : node->token));
  node->record.hHelp = reinterpret_cast<void*>(static_cast<uintptr_t>(NextCookie()));
  slot->node.store(node, std::memory_order_release);
  slot->token.store(node->token, std::memory_order_release);
  return node;
}

void DestroyNode(Node* node) {
  if (node == nullptr) return;
  {
    std::lock_guard lock(gTableMutex);
    uint32_t index = static_cast<uint32_t>(node->token);
    Slot* slot = SlotAt(index);
    if (slot != nullptr && slot->token.load(std::memory_order_relaxed) == node->token) {
      slot->token.store(0, std::memory_order_release);
      slot->node.store(nullptr, std::memory_order_release);
      gFreeSlots.push_back(index);
    }
  }
  delete node;
}

void LockTree() {
  gTreeMutex.lock();
}
void UnlockTree() {
  gTreeMutex.unlock();
}

}  // namespace Zelkit::Toolkit
