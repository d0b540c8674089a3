// "stubdrv": every message, at every level, goes to the function in its tag 1898.
#include <gtest/gtest.h>

#include <vector>

#include "tests/zeldfltn/toolkit_fixture.h"

namespace Zelkit::Testing {
namespace {

// Checks that stubdrv hands messages to a function stored in one of its tags and returns that
// function's answer. The test stores the address of Remember, sends messages at driver and stack
// level, and compares what Remember appended to gSeen, which has to be cleared between the steps.
// At the end the address is set to 0 and the calls stop.
struct Seen {
  ZelDrvHandle* driver;
  int32_t message;
  intptr_t param1, param2;
};
std::vector<Seen> gSeen;

// Answers 17 rather than 0, so that an answer passed through differs from the stub's own when no
// function is set. Message 4242 gives an error to show that failures pass as well.
ZELRESULT ZELAPI Remember(ZelDrvHandle* driver, int32_t message, intptr_t param1, intptr_t param2) {
  gSeen.push_back({driver, message, param1, param2});
  return message == 4242 ? ZEL_ERR_JAM : 17;
}

TEST(StubDriver, CallsTheFunctionInItsTagForEveryMessageAndAnswersItsResult) {
  gSeen.clear();
  LoadedDriver stub("stubdrv");
  ASSERT_EQ(stub.result(), ZEL_SUCCESS);
  ASSERT_EQ(ZelDrvInitialize(stub.get(), "stubdrv", 0), ZEL_SUCCESS);
  // Without a function every message is answered with 0.
  EXPECT_EQ(ZelDrvSend(stub.get(), 1000, 1, 2), ZEL_SUCCESS);

  // The function's address is pointer-sized, and reads back whole.
  intptr_t address = reinterpret_cast<intptr_t>(&Remember);
  ASSERT_EQ(ZelTagSetLong(stub.get(), TAG_EDRIVER_CALLBACK, 0, address), ZEL_SUCCESS);
  // Read with the pointer call, as ZelTagGetLong writes just 32 bits.
  intptr_t back = 0;
  EXPECT_EQ(ZelTagGetPointer(stub.get(), TAG_EDRIVER_CALLBACK, 0, &back), ZEL_SUCCESS);
  EXPECT_EQ(back, address);
  int32_t type = 0;
  EXPECT_EQ(ZelTagGetType(stub.get(), TAG_EDRIVER_CALLBACK, &type), ZEL_SUCCESS);
  EXPECT_EQ(type, ZELTAG_LONG);
  EXPECT_TRUE(gSeen.empty()) << "the stub's own tag does not reach the function";

  // Needs more than 32 bits: cut to an int32_t it would be 0x56789ABC.
  intptr_t big = static_cast<intptr_t>(0x123456789ABCll);
  EXPECT_EQ(ZelDrvSend(stub.get(), 1000, big, -5), 17);
  EXPECT_EQ(ZelDrvSend(stub.get(), 4242, 0, 0), ZEL_ERR_JAM);
  ASSERT_EQ(gSeen.size(), 2u);
  EXPECT_EQ(gSeen[0].message, 1000);
  EXPECT_EQ(gSeen[0].param1, big);
  EXPECT_EQ(gSeen[0].param2, -5);
  EXPECT_EQ(ZelDrvGetRecordLevel(gSeen[0].driver), ZEL_LEVEL_DRIVER);

  // Levels opened on the stub reach the function as well, at their own record.
  gSeen.clear();
  ZelDrvHandle stack{};
  ASSERT_EQ(ZelDrvSend(stub.get(), ZEL_DRV_START_STACK, 0, reinterpret_cast<intptr_t>(&stack)), 17);
  ASSERT_EQ(ZelDrvSend(&stack, 1001, 0, 0), 17);
  ASSERT_EQ(gSeen.size(), 2u);
  EXPECT_EQ(gSeen[0].message, ZEL_DRV_START_STACK);
  // For a start, param2 is the address of the new record, here stack, which is still open when its
  // level is read.
  EXPECT_EQ(ZelDrvGetRecordLevel(reinterpret_cast<ZelDrvHandle*>(gSeen[0].param2)),
            ZEL_LEVEL_STACK);
  EXPECT_EQ(gSeen[1].message, 1001);
  EXPECT_EQ(ZelDrvGetRecordLevel(gSeen[1].driver), ZEL_LEVEL_STACK);
  EXPECT_EQ(ZelDrvSend(&stack, ZEL_DRV_END_STACK, 0, 0), 17);

  gSeen.clear();
  ASSERT_EQ(ZelTagSetLong(stub.get(), TAG_EDRIVER_CALLBACK, 0, 0), ZEL_SUCCESS);
  EXPECT_EQ(ZelDrvSend(stub.get(), 1002, 0, 0), ZEL_SUCCESS);
  EXPECT_TRUE(gSeen.empty()) << "a withdrawn function is not called";
  EXPECT_EQ(Code(ZelTagSetLong(stub.get(), TAG_EDRIVER_CALLBACK, 1, address)), ZEL_ERR_PARAM);
}

}  // namespace
}  // namespace Zelkit::Testing
