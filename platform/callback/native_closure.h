// Native-callable closures: a plain C function pointer bound to a C++ callable and its state,
// for native callbacks that carry no context argument. The pointer is valid from creation
// until Release() or destruction. Calling it never lets a C++ exception out: the closure
// answers `onException` instead (or just returns, for a void result). It may be called from
// several threads at once when the target allows that.
//
//   NativeClosure<int32_t(int32_t, intptr_t)> closure(
//       [this](int32_t message, intptr_t data) { return Handle(message, data); }, -1);
//   native_set_callback(closure.get());
//
// Arguments and results: integers of every width, enumerations, pointers, float, double;
// the result may also be void.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <type_traits>
#include <utility>

namespace Zelkit::Platform {
namespace Detail {

enum class NativeType : uint8_t {
  Void,
  SInt8,
  UInt8,
  SInt16,
  UInt16,
  SInt32,
  UInt32,
  SInt64,
  UInt64,
  Pointer,
  Float,
  Double,
};

template <class T>
constexpr NativeType NativeTypeOf() {
  if constexpr (std::is_void_v<T>) {
    return NativeType::Void;
  } else if constexpr (std::is_enum_v<T>) {
    return NativeTypeOf<std::underlying_type_t<T>>();
  } else if constexpr (std::is_same_v<T, bool>) {
    return NativeType::UInt8;
  } else if constexpr (std::is_integral_v<T>) {
    constexpr bool s = std::is_signed_v<T>;
    if constexpr (sizeof(T) == 1) return s ? NativeType::SInt8 : NativeType::UInt8;
    if constexpr (sizeof(T) == 2) return s ? NativeType::SInt16 : NativeType::UInt16;
    if constexpr (sizeof(T) == 4) return s ? NativeType::SInt32 : NativeType::UInt32;
    if constexpr (sizeof(T) == 8) return s ? NativeType::SInt64 : NativeType::UInt64;
  } else if constexpr (std::is_pointer_v<T>) {
    return NativeType::Pointer;
  } else if constexpr (std::is_same_v<T, float>) {
    return NativeType::Float;
  } else if constexpr (std::is_same_v<T, double>) {
    return NativeType::Double;
  } else {
    static_assert(sizeof(T) == 0, "NativeClosure: unsupported argument or result type");
  }
}

// Writes the result into `result` (room for 16 bytes) from the arguments in `args`. Must not
// throw.
using Invoker = void (*)(void* result, void** args, const void* owner) noexcept;

// The libffi closure; one per NativeClosure.
class ClosureCore {
 public:
  // Throws std::bad_alloc or std::runtime_error when the closure cannot be made.
  ClosureCore(NativeType result, const NativeType* args, size_t count, Invoker invoker,
              const void* owner);
  ClosureCore(const ClosureCore&) = delete;
  ClosureCore& operator=(const ClosureCore&) = delete;
  ~ClosureCore();

  void* Code() const;
  void Release();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace Detail

template <class Signature>
class NativeClosure;

template <class R, class... Args>
class NativeClosure<R(Args...)> {
  static_assert((!std::is_reference_v<Args> && ...), "native arguments are passed by value");
  using ExceptionResult = std::conditional_t<std::is_void_v<R>, char, R>;

 public:
  using FunctionPointer = R (*)(Args...);
  using Target = std::function<R(Args...)>;

  // clang-format off
  NativeClosure(Target target, ExceptionResult onException)
    requires(!std::is_void_v<R>)
      : target_(std::move(target)), onException_(onException), core_(Make(this)) {}
  explicit NativeClosure(Target target)
    requires(std::is_void_v<R>)
      : target_(std::move(target)), core_(Make(this)) {}
  // clang-format on

  NativeClosure(const NativeClosure&) = delete;
  NativeClosure& operator=(const NativeClosure&) = delete;

  // The C function pointer; nullptr after Release().
  FunctionPointer get() const { return reinterpret_cast<FunctionPointer>(core_.Code()); }
  // Frees the closure early; native code must no longer call it.
  void Release() { core_.Release(); }

 private:
  static Detail::ClosureCore Make(const NativeClosure* self) {
    static constexpr Detail::NativeType kArgs[sizeof...(Args) + 1] = {
        Detail::NativeTypeOf<Args>()..., Detail::NativeType::Void};
    return Detail::ClosureCore(Detail::NativeTypeOf<R>(), kArgs, sizeof...(Args), &Invoke, self);
  }

  static void Invoke(void* result, void** args, const void* owner) noexcept {
    const auto* self = static_cast<const NativeClosure*>(owner);
    try {
      auto call = [&]<size_t... I>(std::index_sequence<I...>)->R {
        return self->target_(*static_cast<Args*>(args[I])...);
      };
      if constexpr (std::is_void_v<R>) {
        call(std::index_sequence_for<Args...>{});
      } else {
        const R value = call(std::index_sequence_for<Args...>{});
        std::memcpy(result, &value, sizeof value);
      }
    } catch (...) {
      if constexpr (!std::is_void_v<R>) std::memcpy(result, &self->onException_, sizeof(R));
    }
  }

  const Target target_;
  const ExceptionResult onException_{};
  Detail::ClosureCore core_;
};

}  // namespace Zelkit::Platform
