// Failures inside the library are exceptions of one type carrying a result code and a text;
// the C entry points run in Guard, which turns them (and everything else) into result codes.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <utility>

#include "platform/cabi/boundary.h"

namespace Zelkit::Tiffn {

using CAbi::Error;
using CAbi::Guard;

[[noreturn]] inline void Fail(int32_t code, std::string text) {
  throw Error(code, std::move(text));
}

// Runs `body` in Guard while holding `mutex`: the entry points of a store of handles that one
// lock keeps.
template <class Body>
int32_t GuardedUnder(std::mutex& mutex, Body&& body) {
  return Guard([&] {
    std::lock_guard lock(mutex);
    return body();
  });
}

// The last failure on an environment or document.
struct LastError {
  int32_t code = 0;
  std::string text;
};

}  // namespace Zelkit::Tiffn
