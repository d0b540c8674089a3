/*
 * Writes down the messages that arrive at the end of a driver pipe, and runs a scan through a pipe
 * as a calling program would. The stub driver calls a static callback, which reaches the live
 * recorder through one file-wide pointer; the recorder gathers tag values until a tag is complete.
 * The scan function nests stack, page and zone messages and closes each level it opened even after
 * a failure. The tests run under a temporary directory made once and removed at the end.
 */
#include "tests/zeldfltn/toolkit_fixture.h"

#include <ftw.h>
#include <stdio.h>
#include <stdlib.h>

#include <algorithm>

namespace Zelkit::Testing {
namespace {

// The driver callback has no parameter for an object, so this pointer leads it to the recorder;
// only one Recorder may exist at a time.
Recorder* gRecorder = nullptr;

// Every test runs with its own environment file, so that no user settings leak in.
class TemporaryEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    setenv("ZELKIT_CONFIG", (TempDirectory() + "/zelkit.ini").c_str(), 1);
    unsetenv("ZELKIT_DRIVER_DIR");
  }
  void TearDown() override {
    nftw(
        TempDirectory().c_str(),
        [](const char* path, const struct stat*, int, struct FTW*) { return remove(path); }, 16,
        FTW_DEPTH | FTW_PHYS);
  }
};
// Initialised before main(), so the environment is registered before the tests run; GoogleTest
// owns and deletes the object.
const auto* const kEnvironment = ::testing::AddGlobalTestEnvironment(new TemporaryEnvironment);

}  // namespace

std::string TempDirectory() {
  static const std::string directory = [] {
    char pattern[] = "/tmp/zeldfltn-test-XXXXXX";
    const char* made = mkdtemp(pattern);
    return std::string(made != nullptr ? made : "/tmp");
  }();
  return directory;
}

Recorder::Recorder() {
  EXPECT_GE(stub_.result(), 0);
  gRecorder = this;
  EXPECT_EQ(
      ZelTagSetLong(stub_.get(), TAG_EDRIVER_CALLBACK, 0, reinterpret_cast<intptr_t>(&Callback)),
      ZEL_SUCCESS);
}

Recorder::~Recorder() {
  ZelTagSetLong(stub_.get(), TAG_EDRIVER_CALLBACK, 0, 0);
  gRecorder = nullptr;
}

std::vector<int32_t> Recorder::Messages() const {
  std::vector<int32_t> messages;
  for (const Event& e : events) messages.push_back(e.message);
  return messages;
}

// The pointer refers into events and is valid only until that vector changes; a tag that never
// came gives nullptr.
const Event* Recorder::LastTag(int32_t tag) const {
  for (auto it = events.rbegin(); it != events.rend(); ++it) {
    if (it->message == ZEL_DRV_PUT_TAG && it->tag == tag) return &*it;
  }
  return nullptr;
}

ZELRESULT ZELAPI Recorder::Callback(ZelDrvHandle* driver, int32_t message, intptr_t param1,
                                    intptr_t param2) {
  return gRecorder != nullptr ? gRecorder->Receive(driver, message, param1, param2) : ZEL_SUCCESS;
}

ZELRESULT Recorder::Receive(ZelDrvHandle* driver, int32_t message, intptr_t param1,
                            intptr_t param2) {
  // Tested before anything is recorded, so a refused message leaves no event.
  if (failMessage != 0 && message == failMessage) return failAnswer;
  Event event;
  event.message = message;
  event.level = ZelDrvGetRecordLevel(driver);
  // Tag messages pack the tag into the low 16 bits and a second number above it: 0x00030102 gives
  // tag 0x102 and high 3.
  const int32_t tag = static_cast<int32_t>(param1 & 0xFFFF);
  const int32_t high = static_cast<int32_t>((param1 >> 16) & 0xFFFF);
  // Tags arrive as a set-length message and the values; a complete tag is recorded as one
  // ZEL_DRV_PUT_TAG event, the way a receiver forwards it.
  const bool pending = pendingTag_ == tag;
  auto emit = [&]() {
    pending_.message = ZEL_DRV_PUT_TAG;
    pending_.tag = tag;
    pending_.level = event.level;
    events.push_back(pending_);
    pending_ = Event{};
    pendingTag_ = -1;
  };
  switch (message) {
    case ZEL_TAG_SET_LENGTH:
      pending_ = Event{};
      pendingTag_ = tag;
      pendingLength_ = static_cast<int32_t>(param2);
      return ZEL_SUCCESS;
    case ZEL_TAG_SET_LONG:
      // A value without a length message counts as a complete tag of one. After a length of 3, two
      // values are held and the third emits.
      if (!pending) {
        pending_ = Event{};
        pendingLength_ = 1;
      }
      pending_.numbers.push_back(param2);
      if (static_cast<int32_t>(pending_.numbers.size()) >= pendingLength_)
        emit();
      else
        pendingTag_ = tag;
      return ZEL_SUCCESS;
    case ZEL_TAG_SET_RATIONAL:
      if (!pending) {
        pending_ = Event{};
        pendingLength_ = 1;
      }
      pending_.rationals.push_back(*reinterpret_cast<const RAT*>(param2));
      if (static_cast<int32_t>(pending_.rationals.size()) >= pendingLength_)
        emit();
      else
        pendingTag_ = tag;
      return ZEL_SUCCESS;
    case ZEL_TAG_SET_ASCII: {
      const char* text = reinterpret_cast<const char*>(param2);
      // With a length the text needs no terminator; without one it is read up to its NUL.
      pending_.text =
          pending ? std::string(text, static_cast<size_t>(pendingLength_)) : std::string(text);
      emit();
      return ZEL_SUCCESS;
    }
    case ZEL_TAG_SET_SHORT_MANY: {
      auto* values = reinterpret_cast<const int16_t*>(param2);
      pending_.numbers.assign(values, values + high);
      emit();
      return ZEL_SUCCESS;
    }
    case ZEL_DRV_DATA:
      event.dataSize = static_cast<size_t>(param1);
      largestBlock = std::max(largestBlock, event.dataSize);
      data.insert(data.end(), reinterpret_cast<const uint8_t*>(param2),
                  reinterpret_cast<const uint8_t*>(param2) + param1);
      events.push_back(event);
      return dataAnswer;
    default:
      events.push_back(event);
      return ZEL_SUCCESS;
  }
}

ZELRESULT ScanStack(ZelDrvHandle* driver, int* pages) {
  *pages = 0;
  ZelDrvHandle stack{}, page{}, zone{};
  ZELRESULT r = ZelDrvSend(driver, ZEL_DRV_START_STACK, 0, reinterpret_cast<intptr_t>(&stack));
  if (r < 0) return r;
  for (;;) {
    int32_t state = 0;
    if ((r = ZelDrvPageLoaded(driver, 0, &state)) < 0) break;
    // Having no page loaded ends the loop with r not negative, so an empty feeder counts as
    // success with zero pages.
    if (state != ZEL_PAGE_LOADED) break;
    if ((r = ZelDrvSend(&stack, ZEL_DRV_START_PAGE, 0, reinterpret_cast<intptr_t>(&page))) < 0)
      break;
    if ((r = ZelDrvSend(&page, ZEL_DRV_START_ZONE, 0, reinterpret_cast<intptr_t>(&zone))) >= 0) {
      // END_ZONE is sent even if the data failed, and the earlier failure stays the result.
      r = ZelDrvSend(&zone, ZEL_DRV_START_DATA, 0, 0);
      ZELRESULT end = ZelDrvSend(&zone, ZEL_DRV_END_ZONE, 0, 0);
      if (r >= 0) r = end;
    }
    ZELRESULT end = ZelDrvSend(&page, ZEL_DRV_END_PAGE, 0, 0);
    if (r >= 0) r = end;
    if (r < 0) break;
    ++*pages;
  }
  ZELRESULT end = ZelDrvSend(&stack, ZEL_DRV_END_STACK, 0, 0);
  return r < 0 ? r : end;
}

}  // namespace Zelkit::Testing
