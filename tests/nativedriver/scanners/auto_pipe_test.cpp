// NativeAutoPipe: the request record it sends, its refusals, its release, and a real
// proposal for a grey virtual scanner.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "nativedriver/bridge/native_driver.h"
#include "nativedriver/bridge/zel_driver_handle.h"
#include "nativedriver/platform/scoped_import.h"
#include "nativedriver/platform/zeldflt_native_methods.h"
#include "nativedriver/tags/native_auto_pipe.h"
#include "zelcore/exceptions.h"
#include "zelcore/tags.h"

namespace Zelkit::Drivers {
namespace {

using Native = ZelDflt::NativeMethods;

// Makes tags numbered from 300 with values in steps of 10. With a count of 3 they are 300 = 0, 301
// = 10 and 302 = 20, so a swapped or shifted entry is noticed.
std::vector<std::shared_ptr<ITag>> IntTags(int count) {
  std::vector<std::shared_ptr<ITag>> tags;
  for (int i = 0; i < count; ++i) tags.push_back(std::make_shared<TagInt>(TagId(300 + i), 10 * i));
  return tags;
}

class NativeAutoPipeTest : public ::testing::Test {
 protected:
  std::shared_ptr<NativeDriver> scanner = std::make_shared<NativeDriver>("vscan");
};

TEST_F(NativeAutoPipeTest, TheRequestRecordHoldsTheTagsInOrderAndZerosElsewhere) {
  // Copies of the records, taken during the call, so that they can be examined after the request
  // has returned.
  std::vector<TAGLIST> sent;
  // Captured by reference, so the second request gets another answer from the same fake.
  std::string answer = "source;filter";
  ScopedImport<&Native::ZelAutoPipeOzix> ozix(
      [&](ZelDrvHandle* source, const TAGLIST* tags, char* buffer) {
        EXPECT_EQ(source, scanner->Handle()->Record());
        sent.push_back(*tags);
        // The text buffer must arrive zeroed over its full size, not just at its first byte.
        for (size_t i = 0; i < ZEL_AUTOPIPE_TEXT_SIZE; ++i) EXPECT_EQ(buffer[i], 0) << i;
        // The extra byte copies the terminator along with the text.
        std::memcpy(buffer, answer.c_str(), answer.size() + 1);
        return ZEL_SUCCESS;
      });
  NativeAutoPipe autoPipe;
  EXPECT_EQ(autoPipe.GetPipeString(*scanner, {}), "source;filter");
  answer = "";
  // 14 tags are the most a request can hold; the next test shows that 15 are refused.
  EXPECT_EQ(autoPipe.GetPipeString(*scanner, IntTags(14)), "");
  ASSERT_EQ(sent.size(), 2u);
  TAGLIST zero{};
  // Compares raw bytes, so padding and unused entries must be zero too, not only the named fields.
  EXPECT_EQ(std::memcmp(&sent[0], &zero, sizeof zero), 0);
  EXPECT_EQ(sent[1].count, 14);
  for (int k = 0; k < 14; ++k) {
    EXPECT_EQ(sent[1].entries[k].tag, 300 + k);
    EXPECT_EQ(sent[1].entries[k].value, 10 * k);
  }
}

TEST_F(NativeAutoPipeTest, RequestsThatDoNotFitAreRefusedBeforeTheToolkitIsAsked) {
  int calls = 0;
  ScopedImport<&Native::ZelAutoPipeOzix> ozix([&](ZelDrvHandle*, const TAGLIST*, char*) {
    ++calls;
    return ZEL_SUCCESS;
  });
  NativeAutoPipe autoPipe;
  // One tag more than fits, and below it a tag of text where numbers are required. Each has its
  // own kind of failure, and the counter shows that neither reached the toolkit.
  EXPECT_THROW(autoPipe.GetPipeString(*scanner, IntTags(15)), InvalidArgumentException);
  std::vector<std::shared_ptr<ITag>> text = {std::make_shared<TagString>(TagId(305), "x")};
  EXPECT_THROW(autoPipe.GetPipeString(*scanner, text), ZelInvalidTypeException);
  EXPECT_EQ(calls, 0);
}

TEST_F(NativeAutoPipeTest, ToolkitFailuresAreRaisedWithTheirCode) {
  NativeAutoPipe autoPipe;
  try {
    // No fake here: the real toolkit finds no pipe for this value, and its code must come through
    // unchanged.
    autoPipe.GetPipeString(*scanner, {std::make_shared<TagInt>(TagId(258), 16)});
    FAIL() << "no failure";
  } catch (const ZelException& e) {
    EXPECT_EQ(e.ErrCode(), ZEL_ERR_NOT_AVAILABLE);
    EXPECT_FALSE(e.Message().empty());
  }
  // A failing start makes the constructor throw. No object exists then, so its destructor does not
  // run either.
  ScopedImport<&Native::ZelAutoPipeInit> init([] { return ZEL_ERR_NOMEM; });
  EXPECT_THROW(NativeAutoPipe(), ZelException);
}

TEST_F(NativeAutoPipeTest, DisposingTwiceClosesOnce) {
  int dones = 0;
  // Counts and still forwards, so that each real start is matched by a real release.
  ScopedImport<&Native::ZelAutoPipeDone> done([&] {
    ++dones;
    return ZelAutoPipeDone();
  });
  {
    NativeAutoPipe autoPipe;
    autoPipe.Dispose();
    autoPipe.Dispose();
    // A disposed object refuses further requests instead of passing them on to the released
    // toolkit part.
    EXPECT_THROW(autoPipe.GetPipeString(*scanner, {}), InvalidStateException);
  }
  // Two Dispose calls and the destructor at the end of the block together release once.
  EXPECT_EQ(dones, 1);
  { NativeAutoPipe undisposed; }
  // Without Dispose the destructor does the release itself, which raises the count from 1 to 2.
  EXPECT_EQ(dones, 2);
}

TEST_F(NativeAutoPipeTest, AOneBitRequestFromAGrayScannerInsertsTheThresholdFilter) {
  // The scanner is set to 8 in tag 258 and the request below asks for 1 in the same tag. The
  // toolkit bridges the difference by placing a filter after the source, joined by a semicolon.
  scanner->SetTag(std::make_shared<TagInt>(TagId(258), 8));
  NativeAutoPipe autoPipe;
  EXPECT_EQ(autoPipe.GetPipeString(*scanner, {std::make_shared<TagInt>(TagId(258), 1)}),
            "vscan;threshold");
}

}  // namespace
}  // namespace Zelkit::Drivers
