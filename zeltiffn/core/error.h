// Failures inside the library are exceptions of one type carrying a result code and a text;
// the C entry points catch them (and everything else) and turn them into result codes.
#pragma once

#include <cstdint>
#include <new>
#include <stdexcept>
#include <string>
#include <utility>

#include "zeldfltn/zelresult.h"

namespace Zelkit::Tiffn {

class Error : public std::runtime_error {
 public:
  Error(int32_t code, std::string text) : std::runtime_error(std::move(text)), code_(code) {}
  int32_t code() const { return code_; }

 private:
  int32_t code_;
};

[[noreturn]] inline void Fail(int32_t code, std::string text) {
  throw Error(code, std::move(text));
}

// Runs body and answers its result, or the code of what it threw. `onFailure` receives the
// code and text of a failure (to record it on a handle); it must not throw.
template <class Body, class OnFailure>
int32_t Guard(Body&& body, OnFailure&& onFailure) noexcept {
  try {
    return body();
  } catch (const Error& e) {
    onFailure(e.code(), e.what());
    return e.code();
  } catch (const std::bad_alloc&) {
    onFailure(ZEL_ERR_NOMEM, "out of memory");
    return ZEL_ERR_NOMEM;
  } catch (const std::exception& e) {
    onFailure(ZEL_ERR_UNKNOWN, e.what());
    return ZEL_ERR_UNKNOWN;
  } catch (...) {
    onFailure(ZEL_ERR_UNKNOWN, "unknown failure");
    return ZEL_ERR_UNKNOWN;
  }
}

template <class Body>
int32_t Guard(Body&& body) noexcept {
  return Guard(std::forward<Body>(body), [](int32_t, const char*) {});
}

// The last failure on an environment or document.
struct LastError {
  int32_t code = 0;
  std::string text;
};

}  // namespace Zelkit::Tiffn
