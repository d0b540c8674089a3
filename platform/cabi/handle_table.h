// Validated handle tables. A handle is a positive 32-bit number holding a slot index, the
// generation the slot had when the object was put there, and fixed bits that mark the kind of
// object: a freed, stale, forged or foreign handle (a tag handle given for a list) never reaches
// an object. Lookups hand out shared ownership, so an object freed on one thread stays alive
// until a call that found it on another thread returns.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <vector>

namespace Zelkit::CAbi {

// Where the slot and the generation lie in a handle; every other bit must equal kindBits.
struct HandleLayout {
  uint32_t kindBits;
  uint32_t slotShift, slotBits;
  uint32_t generationShift, generationBits;

  constexpr uint32_t SlotMask() const { return ((1u << slotBits) - 1) << slotShift; }
  constexpr uint32_t GenerationMask() const {
    return ((1u << generationBits) - 1) << generationShift;
  }
};

// The common layout: kind in bits 27-30, generation in bits 20-26, slot in bits 0-19.
constexpr HandleLayout KindLayout(uint32_t kind) {
  return HandleLayout{kind << 27, 0, 20, 20, 7};
}

template <class T, HandleLayout Layout>
class HandleTable {
  static_assert((Layout.SlotMask() & Layout.GenerationMask()) == 0, "fields overlap");
  static_assert((Layout.kindBits & (Layout.SlotMask() | Layout.GenerationMask())) == 0,
                "kind bits overlap a field");
  static_assert(Layout.kindBits != 0 && (Layout.kindBits & 0x80000000u) == 0,
                "handles must be positive and never 0");

 public:
  // The new object's handle; 0 when the table is full.
  int32_t Add(std::shared_ptr<T> object) {
    std::lock_guard lock(mutex_);
    uint32_t index;
    // Slots are reused only once enough are free, so a stale handle stays stale for long.
    if (free_.size() > kReuseThreshold || slots_.size() >= kMaxSlots) {
      if (free_.empty()) return 0;
      index = free_.front();
      free_.pop_front();
    } else {
      index = static_cast<uint32_t>(slots_.size());
      slots_.emplace_back();
    }
    Slot& slot = slots_[index];
    slot.object = std::move(object);
    return static_cast<int32_t>(Layout.kindBits | (slot.generation << Layout.generationShift) |
                                (index << Layout.slotShift));
  }

  // The object, or null for a handle that is not live.
  std::shared_ptr<T> Find(int64_t handle) const {
    std::lock_guard lock(mutex_);
    const Slot* slot = Locate(handle);
    return slot ? slot->object : nullptr;
  }

  // Takes the object out of the table (null for a handle that is not live); the caller's copy
  // is the last one the table gave, so the object dies outside the table's lock.
  std::shared_ptr<T> Remove(int64_t handle) {
    std::lock_guard lock(mutex_);
    Slot* slot = const_cast<Slot*>(Locate(handle));
    if (!slot) return nullptr;
    std::shared_ptr<T> object = std::move(slot->object);
    slot->object.reset();
    slot->generation = slot->generation % kMaxGeneration + 1;
    free_.push_back(static_cast<uint32_t>(slot - slots_.data()));
    return object;
  }

 private:
  static constexpr uint32_t kMaxSlots = 1u << Layout.slotBits;
  static constexpr uint32_t kMaxGeneration = (1u << Layout.generationBits) - 1;
  static constexpr size_t kReuseThreshold = kMaxSlots / 4 < 1024 ? kMaxSlots / 4 : 1024;

  struct Slot {
    std::shared_ptr<T> object;
    uint32_t generation = 1;
  };

  const Slot* Locate(int64_t handle) const {
    if (handle <= 0 || handle > INT32_MAX) return nullptr;
    const auto bits = static_cast<uint32_t>(handle);
    if ((bits & ~(Layout.SlotMask() | Layout.GenerationMask())) != Layout.kindBits) return nullptr;
    const uint32_t index = (bits & Layout.SlotMask()) >> Layout.slotShift;
    const uint32_t generation = (bits & Layout.GenerationMask()) >> Layout.generationShift;
    if (index >= slots_.size()) return nullptr;
    const Slot& slot = slots_[index];
    if (!slot.object || slot.generation != generation) return nullptr;
    return &slot;
  }

  mutable std::mutex mutex_;
  std::vector<Slot> slots_;
  std::deque<uint32_t> free_;
};

}  // namespace Zelkit::CAbi
