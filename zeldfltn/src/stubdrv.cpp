// "stubdrv": hands every message it receives, at any of its levels, to the function in its
// tag TAG_EDRIVER_CALLBACK, and answers that function's result (0 while none is set). The
// tag itself is kept by the stub: setting or reading it does not reach the function.
#include <atomic>
#include <cstdint>
#include <limits>
#include <new>

#include "zeldfltn/src/toolkit.h"

namespace Zelkit::Toolkit {
namespace {

struct StubState {
  std::atomic<intptr_t> callback{0};
};

constexpr int32_t kBadTag = ZEL_DRIVER_RESULT(ZEL_ERR_BADTAG, 1);
constexpr int32_t kBadIndex = ZEL_DRIVER_RESULT(ZEL_ERR_PARAM, 6);

int TagOf(intptr_t param1) {
  return static_cast<int>(param1 & 0xFFFF);
}
int IndexOf(intptr_t param1) {
  return static_cast<int>((param1 >> 16) & 0xFFFF);
}

// The stub's own answers about its one tag; false for messages that go to the function.
bool HandleOwnTag(StubState* state, int32_t message, intptr_t param1, intptr_t param2,
                  ZELRESULT* result) {
  switch (message) {
    case ZEL_TAG_SET_LONG:
    case ZEL_TAG_SET_LENGTH:
    case ZEL_TAG_GET_LONG:
    case ZEL_TAG_GET_POINTER:
    case ZEL_TAG_GET_LENGTH:
    case ZEL_TAG_GET_TYPE:
      if (TagOf(param1) != TAG_EDRIVER_CALLBACK) return false;
      break;
    case ZEL_TAG_SET_DEFAULT:
      if (TagOf(param1) != TAG_EDRIVER_CALLBACK) return false;
      state->callback.store(0, std::memory_order_release);
      *result = ZEL_SUCCESS;
      return true;
    default:
      return false;
  }
  bool indexed =
      message == ZEL_TAG_SET_LONG || message == ZEL_TAG_GET_LONG || message == ZEL_TAG_GET_POINTER;
  if (indexed && IndexOf(param1) != 0) {
    *result = kBadIndex;
    return true;
  }
  *result = ZEL_SUCCESS;
  switch (message) {
    case ZEL_TAG_SET_LONG:
      state->callback.store(param2, std::memory_order_release);
      break;
    case ZEL_TAG_SET_LENGTH:
      if (param2 != 1) *result = kBadIndex;
      break;
    case ZEL_TAG_GET_LONG: {
      intptr_t value = state->callback.load(std::memory_order_acquire);
      if (param2 == 0) {
        *result = ZEL_ERR_PARAM;
      } else if (value < std::numeric_limits<int32_t>::min() ||
                 value > std::numeric_limits<int32_t>::max()) {
        // An address does not fit a 32-bit value; ZelTagGetPointer reads it.
        *result = ZEL_DRIVER_RESULT(ZEL_ERR_BADTYPE, 2);
      } else {
        *reinterpret_cast<int32_t*>(param2) = static_cast<int32_t>(value);
      }
      break;
    }
    case ZEL_TAG_GET_POINTER:
      if (param2 == 0) {
        *result = ZEL_ERR_PARAM;
      } else {
        *reinterpret_cast<intptr_t*>(param2) = state->callback.load(std::memory_order_acquire);
      }
      break;
    case ZEL_TAG_GET_LENGTH:
    case ZEL_TAG_GET_TYPE:
      if (param2 == 0) {
        *result = ZEL_ERR_PARAM;
      } else {
        *reinterpret_cast<int32_t*>(param2) = message == ZEL_TAG_GET_LENGTH ? 1 : ZELTAG_LONG;
      }
      break;
    default:
      break;
  }
  return true;
}

}  // namespace

ZELRESULT ZELAPI StubDriverMain(ZelDrvHandle* driver, int32_t message, intptr_t param1,
                                intptr_t param2) {
  if (message == ZEL_DRV_LOAD) {
    auto* state = new (std::nothrow) StubState;
    if (state == nullptr) return ZEL_ERR_NOMEM;
    ZELRESULT result = ZelDrvSetContext(driver, state);
    if (result < 0) delete state;
    return result;
  }
  auto* state = static_cast<StubState*>(ZelDrvGetContext(driver));
  if (state == nullptr) return ZEL_ERR_HANDLE;
  if (message == ZEL_DRV_UNLOAD) {
    ZelDrvSetContext(driver, nullptr);
    delete state;
    return ZEL_SUCCESS;
  }
  ZELRESULT result;
  if (HandleOwnTag(state, message, param1, param2, &result)) return result;
  if (message == ZEL_TAG_GET_TYPE || message == ZEL_TAG_GET_LENGTH) {
    // Tags other than the callback tag belong to whatever the function forwards to; without
    // a function there are none.
    if (state->callback.load(std::memory_order_acquire) == 0) return kBadTag;
  }
  auto callback = reinterpret_cast<ZelDrvEntry>(state->callback.load(std::memory_order_acquire));
  if (callback == nullptr) return ZEL_SUCCESS;
  return callback(driver, message, param1, param2);
}

}  // namespace Zelkit::Toolkit
