// Validated handle tables. A handle is a positive 32-bit number made of a kind (so that a tag
// handle is never taken for a list), a generation (so that a freed slot reused later does not
// revive old handles) and a slot index. Lookups hand out shared ownership, so an object stays
// alive while a call that found it is still using it, even if another thread frees the handle.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <vector>

namespace Zelkit::Tiffn {

enum class HandleKind : uint32_t {
  Environment = 1,
  Document = 2,
  Page = 3,
  TagList = 4,
  Tag = 5,
  Bookmark = 6
};

template <class T, HandleKind Kind>
class HandleTable {
 public:
  // 0 when the table is full.
  int32_t Add(std::shared_ptr<T> object) {
    std::lock_guard lock(mutex_);
    uint32_t index;
    // Reuse slots only once enough are free, so a stale handle stays stale for a long time.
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
    return Encode(index, slot.generation);
  }

  std::shared_ptr<T> Get(int64_t handle) const {
    std::lock_guard lock(mutex_);
    const Slot* slot = Find(handle);
    return slot ? slot->object : nullptr;
  }

  std::shared_ptr<T> Remove(int64_t handle) {
    std::lock_guard lock(mutex_);
    Slot* slot = const_cast<Slot*>(Find(handle));
    if (!slot) return nullptr;
    std::shared_ptr<T> object = std::move(slot->object);
    slot->object.reset();
    slot->generation = slot->generation % kMaxGeneration + 1;
    free_.push_back(static_cast<uint32_t>(slot - slots_.data()));
    return object;
  }

 private:
  static constexpr uint32_t kIndexBits = 20;
  static constexpr uint32_t kGenerationBits = 7;
  static constexpr uint32_t kMaxSlots = 1u << kIndexBits;
  static constexpr uint32_t kMaxGeneration = (1u << kGenerationBits) - 1;
  static constexpr size_t kReuseThreshold = 1024;

  struct Slot {
    std::shared_ptr<T> object;
    uint32_t generation = 1;
  };

  static int32_t Encode(uint32_t index, uint32_t generation) {
    return static_cast<int32_t>((static_cast<uint32_t>(Kind) << (kIndexBits + kGenerationBits)) |
                                (generation << kIndexBits) | index);
  }

  const Slot* Find(int64_t handle) const {
    if (handle <= 0 || handle > INT32_MAX) return nullptr;
    const uint32_t value = static_cast<uint32_t>(handle);
    if ((value >> (kIndexBits + kGenerationBits)) != static_cast<uint32_t>(Kind)) return nullptr;
    const uint32_t index = value & (kMaxSlots - 1);
    const uint32_t generation = (value >> kIndexBits) & kMaxGeneration;
    if (index >= slots_.size()) return nullptr;
    const Slot& slot = slots_[index];
    if (!slot.object || slot.generation != generation) return nullptr;
    return &slot;
  }

  mutable std::mutex mutex_;
  std::vector<Slot> slots_;
  std::deque<uint32_t> free_;
};

}  // namespace Zelkit::Tiffn
