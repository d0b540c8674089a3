// The binding's result check and the environment and document handles: shared ownership,
// the recursive locks with their depth counters, creation and release sequences.
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "nativedriver/bridge/zeldflt.h"
#include "nativedriver/imagefile/zel_if_handles.h"
#include "nativedriver/imagefile/zel_tiffn.h"
#include "nativedriver/platform/scoped_import.h"
#include "nativedriver/platform/zeltiffn_native_methods.h"
#include "zelcore/exceptions.h"

namespace Zelkit::Drivers {
namespace {

using Native = ZelTiffn::NativeMethods;

struct ErrCodeCase {
  // The code handed to ZelIFErrCode, as a library call would have returned it.
  int32_t result;
  int32_t lastError;  // what ZelIFError answers
  int32_t raised;     // 0: nothing raised
};

// Only -1 means "ask the handle for its last error"; other negative codes are raised as they are,
// and zero or positive ones pass. The answer to the question follows the same sign rule: {-1, 3,
// 0} asks, gets 3 and raises nothing, while {-4515, -4453, -4515} raises -4515 without asking.
TEST(ZelIFErrCode, MinusOneAsksTheHandleAndOtherCodesStandAsTheyAre) {
  const ErrCodeCase cases[] = {
      {0, -4453, 0}, {1, -4453, 0}, {17, -4453, 0},        {-1, -4453, -4453},
      {-1, 0, 0},    {-1, 3, 0},    {-4515, -4453, -4515}, {-4423, 0, -4423},
  };
  for (const ErrCodeCase& c : cases) {
    std::vector<intptr_t> asked;
    // Replaces the library's error query, so the made-up handle 0x1234 is just a value to compare
    // and never reaches the library.
    ScopedImport<&Native::ZelIFError> error([&](intptr_t handle) {
      asked.push_back(handle);
      return c.lastError;
    });
    SCOPED_TRACE(c.result);
    if (c.raised == 0) {
      // The extra parentheses keep the comma inside the braces from splitting the macro's
      // argument.
      EXPECT_NO_THROW((ZelIFErrCode{intptr_t{0x1234}, c.result}));
    } else {
      try {
        ZelIFErrCode{intptr_t{0x1234}, c.result};
        ADD_FAILURE() << "nothing raised";
      } catch (const ZelException& e) {
        EXPECT_EQ(e.ErrCode(), c.raised);
        EXPECT_FALSE(e.Message().empty());
      }
    }
    // The handle is asked exactly once for -1 and not at all for other codes.
    EXPECT_EQ(asked, c.result == -1 ? std::vector<intptr_t>{0x1234} : std::vector<intptr_t>{});
  }
}

TEST(ZelIFErrCode, FormatCodesRaiseTheirOwnKinds) {
  EXPECT_THROW((ZelIFErrCode{intptr_t{1}, ZelDflt::ZEL_ERR_FBADFMT}),
               ZelInvalidOrUnsupportedImageFileException);
  EXPECT_THROW((ZelIFErrCode{intptr_t{1}, ZelDflt::ZEL_ERR_OPEN}), ZelCantOpenFileException);
}

TEST(HandleLock, DepthCounterAndSurplusUnlocks) {
  auto env = ZelIFEnvHandle::Create();
  env->Unlock();  // nobody holds it: nothing happens
  EXPECT_EQ(env->LockCounter(), 0);
  env->Lock();
  // A second Lock() on the same thread must return at once and raise the depth; a plain mutex
  // would block here.
  env->Lock();
  EXPECT_EQ(env->LockCounter(), 2);
  // Another thread cannot give back a level it does not hold.
  std::thread([&] { env->Unlock(); }).join();
  EXPECT_EQ(env->LockCounter(), 2);
  env->Unlock();
  env->Unlock();
  env->Unlock();  // surplus
  EXPECT_EQ(env->LockCounter(), 0);
  // The lock is free: another thread takes and leaves it.
  auto other = std::async(std::launch::async, [&] {
    // This has to run on another thread: the lock is recursive, so the owner could take it again
    // even if a level had been left over.
    env->Lock();
    env->Unlock();
    return true;
  });
  ASSERT_EQ(other.wait_for(std::chrono::seconds(5)), std::future_status::ready);
  EXPECT_TRUE(other.get());
}

TEST(HandleLock, AnotherThreadWaitsWhileTheLockIsHeld) {
  auto env = ZelIFEnvHandle::Create();
  env->Lock();
  std::atomic<bool> entered{false};
  std::thread waiter([&] {
    env->Lock();
    entered = true;
    env->Unlock();
  });
  // Gives the waiter time to reach Lock(). If it starts more slowly, the check below still passes,
  // so a busy machine cannot make the test fail here.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_FALSE(entered);
  // Must come before join(), which would otherwise wait for a thread that waits for this lock.
  env->Unlock();
  waiter.join();
  EXPECT_TRUE(entered);
}

// Records the release calls of the library, in order.
struct ReleaseRecorder {
  // The wrappers below append here and then call the real release function, so nothing leaks while
  // the order is recorded. A bookmark entry carries its root number to show whose root was freed.
  std::vector<std::string> events;
  ScopedImport<&Native::ZelIFEnvFree> envFree{[this](ZELIFENV env) {
    events.push_back("ZelIFEnvFree");
    return ::ZelIFEnvFree(env);
  }};
  ScopedImport<&Native::ZelIFFree> docFree{[this](ZELIFDOC doc) {
    events.push_back("ZelIFFree");
    return ::ZelIFFree(doc);
  }};
  ScopedImport<&Native::ZelBookmarkFree> bookmarkFree{[this](int32_t root) {
    events.push_back("ZelBookmarkFree " + std::to_string(root));
    return ::ZelBookmarkFree(root);
  }};
};

TEST(DocumentHandle, TheEnvironmentGoesWithItsLastDocument) {
  // Declared before the handles, so it is destroyed after them and the replaced imports are still
  // in place when the handles release.
  ReleaseRecorder recorder;
  auto env = ZelIFEnvHandle::Create();
  auto first = ZelIFDocHandle::Create(env);
  auto second = ZelIFDocHandle::Create(env);
  const std::string root = std::to_string(first->Bookmarks());
  // Drops just the test's own reference; both documents still hold the environment, so nothing may
  // be freed yet.
  env.reset();
  EXPECT_TRUE(recorder.events.empty());
  first.reset();
  // A document is freed before its bookmark root, and the environment stays because the second
  // document uses it.
  EXPECT_EQ(recorder.events, (std::vector<std::string>{"ZelIFFree", "ZelBookmarkFree " + root}));
  second.reset();
  // Two releases for each of the two documents and one for the environment, which has to be the
  // last.
  ASSERT_EQ(recorder.events.size(), 5u);
  EXPECT_EQ(recorder.events.back(), "ZelIFEnvFree");
}

TEST(DocumentHandle, ANewDocumentRecordsItsBookmarkRootInTag5845) {
  // The environment handle is a temporary here; the document's own reference keeps it alive.
  auto doc = ZelIFDocHandle::Create(ZelIFEnvHandle::Create());
  ASSERT_NE(doc->Bookmarks(), 0);
  const int32_t tag = ::ZeltListFind(::ZelIFDocTags(doc->Value()), 5845);
  ASSERT_NE(tag, 0);
  int32_t root = 0;
  // Asks for one value of type ZELT_LONG from index 0; the result 1 is the number of values
  // delivered.
  ASSERT_EQ(::ZeltTagGetData(tag, 0, ZELT_LONG, 1, &root), 1);
  EXPECT_EQ(root, doc->Bookmarks());
}

TEST(DocumentHandle, AFailedCreationReleasesWhatWasMadeOnce) {
  ReleaseRecorder recorder;
  {
    // The document already exists when making its bookmark root fails. It must be freed once,
    // without a bookmark release, as there is no root to free.
    ScopedImport<&Native::ZelBookmarkNew> fail(
        [](int32_t*) { return int32_t{ZelDflt::ZEL_ERR_NOMEM}; });
    auto env = ZelIFEnvHandle::Create();
    EXPECT_THROW(ZelIFDocHandle::Create(env), ZelException);
    EXPECT_EQ(recorder.events, std::vector<std::string>{"ZelIFFree"});
  }
  // The environment follows when env leaves the block, so the failed document kept no reference to
  // it.
  EXPECT_EQ(recorder.events.back(), "ZelIFEnvFree");

  recorder.events.clear();
  // Here the environment exists when adding to it fails, so Create() has to free it before the
  // exception leaves.
  ScopedImport<&Native::ZelIFEnvAdd> fail(
      [](ZELIFENV, const char*) { return int32_t{ZelDflt::ZEL_ERR_SECTIONNOTFOUND}; });
  EXPECT_THROW(ZelIFEnvHandle::Create(), ZelException);
  EXPECT_EQ(recorder.events, std::vector<std::string>{"ZelIFEnvFree"});
}

TEST(DocumentHandle, AFailedNewDocumentLeavesNothing) {
  ReleaseRecorder recorder;
  ScopedImport<&Native::ZelIFNew> fail(
      [](ZELIFDOC*, ZELIFENV) { return int32_t{ZelDflt::ZEL_ERR_NOMEM}; });
  auto env = ZelIFEnvHandle::Create();
  EXPECT_THROW(ZelIFDocHandle::Create(env), ZelException);
  // ZelIFNew itself failed, so there is no document to free, and env still holds the environment
  // at this point.
  EXPECT_TRUE(recorder.events.empty());
}

}  // namespace
}  // namespace Zelkit::Drivers
