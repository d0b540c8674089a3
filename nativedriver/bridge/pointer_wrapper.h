// Owning holder of one buffer taken from the native (C) allocator.
#pragma once

#include <cstddef>
#include <cstdlib>
#include <new>
#include <type_traits>
#include <utility>

namespace Zelkit::Drivers {

// Holds `count` zero-filled elements of T from calloc and frees them on every path out of
// scope, failures included. T must be trivial: native code reads and writes the bytes.
template <class T>
class PointerWrapper {
  static_assert(std::is_trivially_copyable_v<T>, "native buffers hold plain data");

 public:
  PointerWrapper() = default;
  // Throws std::bad_alloc when memory is short. A count of 0 still yields a valid pointer.
  explicit PointerWrapper(std::size_t count)
      : m_Pointer(static_cast<T*>(std::calloc(count == 0 ? 1 : count, sizeof(T)))), m_Count(count) {
    if (m_Pointer == nullptr) throw std::bad_alloc();
  }
  PointerWrapper(const PointerWrapper&) = delete;
  PointerWrapper& operator=(const PointerWrapper&) = delete;
  PointerWrapper(PointerWrapper&& other) noexcept
      : m_Pointer(std::exchange(other.m_Pointer, nullptr)),
        m_Count(std::exchange(other.m_Count, 0)) {}
  PointerWrapper& operator=(PointerWrapper&& other) noexcept {
    if (this != &other) {
      Free();
      m_Pointer = std::exchange(other.m_Pointer, nullptr);
      m_Count = std::exchange(other.m_Count, 0);
    }
    return *this;
  }
  ~PointerWrapper() { Free(); }

  T* Pointer() const { return m_Pointer; }
  std::size_t Count() const { return m_Count; }
  std::size_t ByteSize() const { return m_Count * sizeof(T); }
  T& operator[](std::size_t i) const { return m_Pointer[i]; }
  explicit operator bool() const { return m_Pointer != nullptr; }

 private:
  void Free() noexcept {
    std::free(m_Pointer);
    m_Pointer = nullptr;
    m_Count = 0;
  }

  T* m_Pointer = nullptr;
  std::size_t m_Count = 0;
};

}  // namespace Zelkit::Drivers
