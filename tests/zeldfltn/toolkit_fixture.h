// Helpers of the toolkit tests: a loaded driver that unloads itself, and a recording end of
// pipe (the built-in "stubdrv" with a callback that writes down everything it receives).
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "zeldfltn/zeldfltn.h"

namespace Zelkit::Testing {

// The result code of a result in either form.
inline int32_t Code(ZELRESULT r) {
  return ZEL_RESULT_CODE(r);
}
inline bool IsDriverForm(ZELRESULT r) {
  return r < 0 && (static_cast<uint32_t>(r) >> 16) != 0xFFFFu;
}

class LoadedDriver {
 public:
  LoadedDriver() = default;
  explicit LoadedDriver(const char* name) { result_ = ZelDrvLoad(nullptr, name, &record_, 0); }
  explicit LoadedDriver(ZelDrvEntry entry) {
    result_ = ZelDrvLoad(nullptr, reinterpret_cast<const void*>(entry), &record_, 1);
  }
  ~LoadedDriver() {
    if (result_ >= 0) ZelDrvUnload(&record_);
  }
  LoadedDriver(const LoadedDriver&) = delete;
  LoadedDriver& operator=(const LoadedDriver&) = delete;
  ZELRESULT result() const { return result_; }
  ZelDrvHandle* get() { return &record_; }
  ZelDrvHandle record() const { return record_; }

 private:
  ZelDrvHandle record_{};
  ZELRESULT result_ = ZEL_ERR_NOTLOADED;
};

// One message as the end of the pipe saw it.
struct Event {
  int32_t message = 0;
  int level = 0;  // of the record it arrived at
  int32_t tag = 0;
  std::vector<int64_t> numbers;
  std::vector<RAT> rationals;
  std::string text;
  size_t dataSize = 0;
};

// Records what reaches "stubdrv". Data blocks are appended to `data`; tags are collected
// from their set-length message and values like a receiver would.
class Recorder {
 public:
  Recorder();
  ~Recorder();
  ZelDrvHandle* stub() { return stub_.get(); }

  std::vector<Event> events;
  std::vector<uint8_t> data;  // the bytes of all data blocks, in order
  size_t largestBlock = 0;
  // Answer for data blocks (to test a receiver that ends the zone).
  ZELRESULT dataAnswer = ZEL_SUCCESS;
  // Answer for a message number (0: none).
  int32_t failMessage = 0;
  ZELRESULT failAnswer = ZEL_SUCCESS;

  std::vector<int32_t> Messages() const;
  // The values of the last tag `tag` received, or empty.
  const Event* LastTag(int32_t tag) const;

 private:
  static ZELRESULT ZELAPI Callback(ZelDrvHandle* driver, int32_t message, intptr_t param1,
                                   intptr_t param2);
  ZELRESULT Receive(ZelDrvHandle* driver, int32_t message, intptr_t param1, intptr_t param2);
  LoadedDriver stub_{"stubdrv"};
  Event pending_{};
  int32_t pendingTag_ = -1;
  int32_t pendingLength_ = 0;
};

// The scan of one stack, as a C program using the toolkit would run it: returns the first
// failing result, or ZEL_SUCCESS.
ZELRESULT ScanStack(ZelDrvHandle* driver, int* pages);

std::string TempDirectory();

}  // namespace Zelkit::Testing
