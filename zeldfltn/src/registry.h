// The toolkit's table of drivers and open levels. A driver record never holds a raw pointer
// the toolkit would follow: lpCode carries a token (slot index and generation) and hHelp a
// random check value, so a stale, forged or zeroed record resolves to nothing.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "zeldfltn/zeldfltn.h"

namespace Zelkit::Toolkit {

// One loaded driver.
struct Instance {
  ZelDrvEntry entry = nullptr;
  void* module = nullptr;  // dlopen handle held by this instance, or nullptr
  std::string name;        // the name it was loaded by ("" for an entry function)
  std::atomic<void*> context{nullptr};
  // The choice table the driver published; the two fields are what ZelDrvDnChoiceSize and
  // ZelDrvDhChoiceList point at.
  int16_t choiceSize = 0;
  const ZelChoiceNode* const* choiceList = nullptr;
  intptr_t areaCallback = 0;
  intptr_t areaParam = 0;
  uint64_t mainToken = 0;
};

// A driver's main level or one of its open levels.
struct Node {
  Instance* instance = nullptr;
  int level = ZEL_LEVEL_DRIVER;
  uint64_t token = 0;
  uint64_t parent = 0;             // 0 for a main node
  std::atomic<uint64_t> next{0};   // the next driver's node, 0 when not linked
  uint64_t openedNext = 0;         // the level this one opened in the next driver
  std::vector<uint64_t> children;  // open levels inside this one
  ZelDrvHandle record{};           // the canonical record drivers receive
};

// Resolution, lock-free: nullptr for anything the table does not hold.
Node* Lookup(uint64_t token);
Node* Resolve(const ZelDrvHandle* record);

// Structural changes (all under one mutex).
Node* CreateNode(Instance* instance, int level, uint64_t parent);
void DestroyNode(Node* node);  // removes it from the table and deletes it

// The lock for node trees, links and children lists. Never held while a driver runs.
void LockTree();
void UnlockTree();

struct TreeLock {
  TreeLock() { LockTree(); }
  ~TreeLock() { UnlockTree(); }
  TreeLock(const TreeLock&) = delete;
  TreeLock& operator=(const TreeLock&) = delete;
};

inline uint64_t TokenOf(const void* p) {
  return static_cast<uint64_t>(reinterpret_cast<uintptr_t>(p));
}

}  // namespace Zelkit::Toolkit
