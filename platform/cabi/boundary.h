// The one seam between C++ failures and C result codes. Every C entry point of the toolkit,
// the image-file and the image-page libraries (and the driver kit's entry) runs its body in
// Guard, so no exception ever reaches a C caller.
#pragma once

#include <cstdint>
#include <exception>
#include <new>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <utility>

#include "zeldfltn/zelresult.h"

namespace Zelkit::CAbi {

// A failure that carries the result code its C entry point answers.
class Error : public std::runtime_error {
 public:
  Error(int32_t code, std::string text) : std::runtime_error(std::move(text)), code_(code) {}
  int32_t code() const noexcept { return code_; }

 private:
  int32_t code_;
};

enum class FailureKind { kCoded, kOutOfMemory, kException, kUnknown };

// What a failure handler is shown.
struct Failure {
  FailureKind kind;
  int32_t code;      // the code answered unless the handler answers another
  const char* text;  // never null
};

// The codes of failures that carry none of their own.
struct FailureCodes {
  int32_t outOfMemory = ZEL_ERR_NOMEM;
  int32_t unknown = ZEL_ERR_UNKNOWN;
};

// For bodies that can only fail by running out of memory: whatever they throw is reported so.
inline constexpr FailureCodes kOnlyMemoryFails{ZEL_ERR_NOMEM, ZEL_ERR_NOMEM};

namespace detail {

// Hands the failure to the handler, which takes (const Failure&) or (int32_t code, const char*
// text) and answers nothing (the failure's code is answered) or the result to answer. A handler
// that throws in turn is not allowed to let it out: the failure's code is answered.
template <class OnFailure>
int32_t Report(OnFailure& onFailure, const Failure& failure) noexcept {
  try {
    if constexpr (std::is_invocable_v<OnFailure&, const Failure&>) {
      if constexpr (std::is_void_v<std::invoke_result_t<OnFailure&, const Failure&>>) {
        onFailure(failure);
        return failure.code;
      } else {
        return static_cast<int32_t>(onFailure(failure));
      }
    } else {
      onFailure(failure.code, failure.text);
      return failure.code;
    }
  } catch (...) {
    return failure.code;
  }
}

}  // namespace detail

// Runs body and answers its result. A thrown Error answers its code; bad_alloc answers
// codes.outOfMemory ("out of memory"); any other exception codes.unknown, with its what() or
// "unknown failure". onFailure sees each failure first (to record it on a handle, say).
template <class Body, class OnFailure>
int32_t Guard(Body&& body, OnFailure&& onFailure, FailureCodes codes = {}) noexcept {
  try {
    return static_cast<int32_t>(body());
  } catch (const Error& e) {
    return detail::Report(onFailure, {FailureKind::kCoded, e.code(), e.what()});
  } catch (const std::bad_alloc&) {
    return detail::Report(onFailure,
                          {FailureKind::kOutOfMemory, codes.outOfMemory, "out of memory"});
  } catch (const std::exception& e) {
    return detail::Report(onFailure, {FailureKind::kException, codes.unknown, e.what()});
  } catch (...) {
    return detail::Report(onFailure, {FailureKind::kUnknown, codes.unknown, "unknown failure"});
  }
}

template <class Body>
int32_t Guard(Body&& body, FailureCodes codes = {}) noexcept {
  return Guard(
      std::forward<Body>(body), [](const Failure&) {}, codes);
}

}  // namespace Zelkit::CAbi
