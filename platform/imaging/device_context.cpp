#include "platform/imaging/device_context.h"

#include <cerrno>
#include <cstring>
#include <deque>
#include <limits>
#include <memory>
#include <mutex>
#include <new>
#include <shared_mutex>
#include <vector>

#include "platform/imaging/png_io.h"

namespace Zelkit::Platform {
namespace {

// A handle is (generation << 16) | (slot + 1): never 0, always a positive 31-bit number, so
// it survives a trip through a 32-bit field. A released slot goes to the back of a queue and
// is taken again only when many others wait, and then with the next generation: a stale
// handle does not alias a new surface for millions of creations.
constexpr uint32_t kSlotBits = 16;
constexpr uint32_t kMaxSlots = (1u << kSlotBits) - 1;
constexpr uint32_t kMaxGeneration = (1u << 15) - 1;
constexpr size_t kReuseAfter = 256;

struct Slot {
  uint32_t generation = 1;
  bool live = false;
  std::unique_ptr<uint8_t[]> owned;
  Surface surface{};
};

class Table {
 public:
  HDC Add(std::unique_ptr<uint8_t[]> owned, const Surface& surface) {
    std::unique_lock lock(mutex_);
    uint32_t index;
    if (!free_.empty() && (free_.size() >= kReuseAfter || slots_.size() >= kMaxSlots)) {
      index = free_.front();
      free_.pop_front();
    } else if (slots_.size() < kMaxSlots) {
      index = static_cast<uint32_t>(slots_.size());
      slots_.emplace_back();
    } else {
      return 0;
    }
    Slot& slot = slots_[index];
    slot.live = true;
    slot.owned = std::move(owned);
    slot.surface = surface;
    return static_cast<HDC>(slot.generation) << kSlotBits | (index + 1);
  }

  bool Lookup(HDC dc, Surface* surface) const {
    std::shared_lock lock(mutex_);
    const Slot* slot = Find(dc);
    if (slot == nullptr) return false;
    if (surface != nullptr) *surface = slot->surface;
    return true;
  }

  bool Remove(HDC dc) {
    std::unique_ptr<uint8_t[]> owned;  // freed after the lock is dropped
    {
      std::unique_lock lock(mutex_);
      Slot* slot = const_cast<Slot*>(Find(dc));
      if (slot == nullptr) return false;
      owned = std::move(slot->owned);
      slot->live = false;
      slot->surface = {};
      slot->generation = slot->generation % kMaxGeneration + 1;
      free_.push_back(static_cast<uint32_t>(dc & kMaxSlots) - 1);
    }
    return true;
  }

  // Runs `use` on the surface while no Release can take it away.
  template <class Use>
  bool With(HDC dc, Use&& use) const {
    std::shared_lock lock(mutex_);
    const Slot* slot = Find(dc);
    return slot != nullptr && use(slot->surface);
  }

 private:
  const Slot* Find(HDC dc) const {
    if (dc <= 0 || dc > std::numeric_limits<int32_t>::max()) return nullptr;
    const auto value = static_cast<uint32_t>(dc);
    const uint32_t slotNumber = value & kMaxSlots;
    if (slotNumber == 0 || slotNumber > slots_.size()) return nullptr;
    const Slot& slot = slots_[slotNumber - 1];
    if (!slot.live || slot.generation != value >> kSlotBits) return nullptr;
    return &slot;
  }

  mutable std::shared_mutex mutex_;
  std::vector<Slot> slots_;
  std::deque<uint32_t> free_;
};

Table& Surfaces() {
  static Table table;
  return table;
}

bool ValidSize(int width, int height, ptrdiff_t stride) {
  if (width <= 0 || height <= 0) return false;
  if (stride < static_cast<ptrdiff_t>(width) * 3) return false;
  return height <= std::numeric_limits<ptrdiff_t>::max() / stride;
}

}  // namespace

HDC DeviceContext::Create(int width, int height) {
  // Rows padded to 4 bytes, as device-independent bitmaps are.
  if (width <= 0 || width > std::numeric_limits<int>::max() / 3 - 3) return 0;
  const ptrdiff_t stride = (static_cast<ptrdiff_t>(width) * 3 + 3) & ~ptrdiff_t{3};
  if (!ValidSize(width, height, stride)) return 0;
  const auto bytes = static_cast<size_t>(stride) * static_cast<size_t>(height);
  std::unique_ptr<uint8_t[]> pixels(new (std::nothrow) uint8_t[bytes]);
  if (!pixels) return 0;
  std::memset(pixels.get(), 0xFF, bytes);
  const Surface surface{pixels.get(), width, height, stride};
  return Surfaces().Add(std::move(pixels), surface);
}

HDC DeviceContext::CreateOver(uint8_t* pixels, int width, int height, ptrdiff_t stride) {
  if (pixels == nullptr || !ValidSize(width, height, stride)) return 0;
  return Surfaces().Add(nullptr, Surface{pixels, width, height, stride});
}

bool DeviceContext::Lookup(HDC dc, Surface* surface) {
  return Surfaces().Lookup(dc, surface);
}

bool DeviceContext::Release(HDC dc) {
  return Surfaces().Remove(dc);
}

bool DeviceContext::SavePng(HDC dc, const std::string& path) {
  return Surfaces().With(dc, [&](const Surface& surface) {
    PngImage image;
    image.width = surface.width;
    image.height = surface.height;
    image.kind = PngImage::Kind::kRgb;
    image.row = [&surface](int y) { return surface.pixels + y * surface.stride; };
    return WritePng(path, image);
  });
}

}  // namespace Zelkit::Platform
