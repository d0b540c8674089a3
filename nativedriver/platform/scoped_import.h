// Replaces one entry of an import table (a static function-pointer member such as
// ZelDflt::NativeMethods::ZelDrvSend) for the lifetime of a scope, and restores it after.
// Tests use it to put a recording fake in place of one native function.
#pragma once

#include <functional>
#include <stdexcept>
#include <type_traits>
#include <utility>

namespace Zelkit::Drivers {

template <auto* Slot, class Fn = std::remove_cvref_t<decltype(*Slot)>>
class ScopedImport;

// One override per entry at a time: the replacement is reached through a trampoline that is
// unique to the entry, so it may capture state (a recorder, the original function).
template <auto* Slot, class R, class... Args>
class ScopedImport<Slot, R (*)(Args...)> {
 public:
  using Function = R (*)(Args...);

  template <class F>
  explicit ScopedImport(F&& replacement) : m_Saved(*Slot) {
    if (Target()) throw std::logic_error("import entry is already replaced");
    Target() = std::forward<F>(replacement);
    *Slot = &Trampoline;
  }
  ScopedImport(const ScopedImport&) = delete;
  ScopedImport& operator=(const ScopedImport&) = delete;
  ~ScopedImport() {
    *Slot = m_Saved;
    Target() = nullptr;
  }

  // The entry as it was before the replacement (normally the real native function).
  Function Original() const { return m_Saved; }

 private:
  static std::function<R(Args...)>& Target() {
    static std::function<R(Args...)> target;
    return target;
  }
  static R Trampoline(Args... args) { return Target()(std::forward<Args>(args)...); }

  Function m_Saved;
};

}  // namespace Zelkit::Drivers
