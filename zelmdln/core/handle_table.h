// Validated handle tables. A handle names a slot and the generation the slot had when the
// object was put there, so a freed, stale or forged handle never reaches an object. Lookups
// hand out shared ownership: an object freed on one thread stays alive until a call that is
// using it on another thread returns.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

namespace zelm {

// How one kind of handle packs (kind, slot, generation) into a positive 32-bit number.
struct HandleLayout {
  uint32_t kindBits;     // fixed bits that mark the kind of object
  uint32_t kindMask;     // the bits that must equal kindBits
  int slotCount;         // slots available
  uint32_t generations;  // generations 1..generations
  uint32_t (*encode)(uint32_t slot, uint32_t generation);
  bool (*decode)(uint32_t bits, uint32_t* slot, uint32_t* generation);
};

// Pages and settings: kind in bits 28-30, generation in bits 16-27, slot in bits 0-15.
inline constexpr HandleLayout kPageLayout{
    0x10000000u,
    0xF0000000u,
    0x10000,
    0xFFFu,
    [](uint32_t s, uint32_t g) { return 0x10000000u | (g << 16) | s; },
    [](uint32_t b, uint32_t* s, uint32_t* g) {
      *s = b & 0xFFFFu;
      *g = (b >> 16) & 0xFFFu;
      return true;
    }};
inline constexpr HandleLayout kSettingsLayout{
    0x20000000u,
    0xF0000000u,
    0x10000,
    0xFFFu,
    [](uint32_t s, uint32_t g) { return 0x20000000u | (g << 16) | s; },
    [](uint32_t b, uint32_t* s, uint32_t* g) {
      *s = b & 0xFFFFu;
      *g = (b >> 16) & 0xFFFu;
      return true;
    }};
// Palettes leave bits 20-27 and bit 7 free (they carry the colour-format code and the fill
// flag next to a palette handle): kind in bits 28-30, slot in bits 8-19, generation in 0-6.
inline constexpr HandleLayout kPaletteLayout{
    0x30000000u,
    0xFFF00080u,
    0x1000,
    0x7Fu,
    [](uint32_t s, uint32_t g) { return 0x30000000u | (s << 8) | g; },
    [](uint32_t b, uint32_t* s, uint32_t* g) {
      *s = (b >> 8) & 0xFFFu;
      *g = b & 0x7Fu;
      return true;
    }};

template <typename T>
class HandleTable {
 public:
  explicit HandleTable(const HandleLayout& layout) : layout_(layout) {}

  // 0 when the table is full.
  int32_t Add(std::shared_ptr<T> object) {
    std::lock_guard lock(mutex_);
    uint32_t slot;
    if (!free_.empty()) {
      slot = free_.back();
      free_.pop_back();
    } else if (slots_.size() < static_cast<size_t>(layout_.slotCount)) {
      slot = static_cast<uint32_t>(slots_.size());
      slots_.push_back({});
    } else {
      return 0;
    }
    Slot& s = slots_[slot];
    s.generation = s.generation % layout_.generations + 1;
    s.object = std::move(object);
    return static_cast<int32_t>(layout_.encode(slot, s.generation));
  }

  std::shared_ptr<T> Find(int32_t handle) const {
    std::lock_guard lock(mutex_);
    const Slot* s = Locate(handle);
    return s ? s->object : nullptr;
  }

  // The object leaves the table; false for a handle that is not live.
  bool Remove(int32_t handle) {
    std::shared_ptr<T> doomed;  // destroyed outside the lock
    std::lock_guard lock(mutex_);
    Slot* s = const_cast<Slot*>(Locate(handle));
    if (!s) return false;
    doomed = std::move(s->object);
    free_.push_back(static_cast<uint32_t>(s - slots_.data()));
    return true;
  }

 private:
  struct Slot {
    uint32_t generation = 0;
    std::shared_ptr<T> object;
  };

  const Slot* Locate(int32_t handle) const {
    const auto bits = static_cast<uint32_t>(handle);
    if ((bits & layout_.kindMask) != layout_.kindBits) return nullptr;
    uint32_t slot, generation;
    if (!layout_.decode(bits, &slot, &generation)) return nullptr;
    if (slot >= slots_.size()) return nullptr;
    const Slot& s = slots_[slot];
    if (!s.object || s.generation != generation) return nullptr;
    return &s;
  }

  const HandleLayout& layout_;
  mutable std::mutex mutex_;
  std::vector<Slot> slots_;
  std::vector<uint32_t> free_;
};

}  // namespace zelm
