// What the stub driver receives, sent through the real toolkit to "stubdrv", and what the
// framework drivers behind the adapter get from it.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <sstream>

#include "bridge_test_support.h"
#include "nativedriver/bridge/stub.h"
#include "nativedriver/bridge/tag_many.h"
#include "nativedriver/bridge/zel_driver_handle.h"
#include "nativedriver/platform/scoped_import.h"
#include "nativedriver/platform/zeldflt_native_methods.h"
#include "zelcore/tracer.h"

namespace Zelkit::Drivers {
namespace {

using Testing::EchoPipe;

// The low 16 bits hold the tag and the bits above them a second number: TagParam(500, 1) is 500 +
// 65536 = 66036. In the single-value messages that number is the index of the value, in the _MANY
// messages the count of values.
intptr_t TagParam(int32_t tag, int32_t index = 0) {
  return tag | (index << 16);
}

// Joins both ends of the path under test. Send() puts a message in at the toolkit's side, and
// pipe.collector shows what came out behind the adapter, so a test compares the two without
// touching the state in between.
class StubTest : public ::testing::Test {
 protected:
  int32_t Send(int32_t message, intptr_t param1, intptr_t param2) {
    return ZelDrvSend(stub.GetHandle()->Record(), message, param1, param2);
  }
  template <class T>
  intptr_t Address(const T* pointer) {
    // Hands over just the address, as the toolkit's messages do. The pointed-to value has to stay
    // alive until Send() returns.
    return reinterpret_cast<intptr_t>(pointer);
  }
  std::vector<int32_t> Commands() {
    std::vector<int32_t> numbers;
    for (CommandId c : pipe.collector->Commands()) numbers.push_back(c.Number);
    return numbers;
  }
  template <class T>
  std::vector<T> TagValues(size_t i) {
    // at() makes a tag that did not arrive a std::out_of_range, which fails the test instead of
    // reading past the end of the vector.
    return pipe.collector->Tags().at(i)->ValuesAs<T>();
  }

  // The order of these two members matters: the stub is built from pipe.adapter, so the pipe must
  // exist first, and as members are destroyed in reverse order the stub is released while the pipe
  // is still there.
  EchoPipe pipe;
  Stub stub{*pipe.adapter};
};

TEST_F(StubTest, PendingIntegerTagIsForwardedWhenComplete) {
  EXPECT_EQ(Send(ZEL_TAG_SET_LENGTH, 500, 3), 0);
  EXPECT_EQ(Send(ZEL_TAG_SET_LONG, TagParam(500, 0), 7), 0);
  EXPECT_EQ(Send(ZEL_TAG_SET_LONG, TagParam(500, 1), 8), 0);
  // Two of the three announced values are in. They are answered with 0 but held back until the
  // last one arrives.
  EXPECT_TRUE(pipe.collector->Tags().empty());
  EXPECT_EQ(Send(ZEL_TAG_SET_LONG, TagParam(500, 2), 9), 0);
  ASSERT_EQ(pipe.collector->Tags().size(), 1u);
  EXPECT_EQ(pipe.collector->Tags()[0]->TagId(), 500);
  EXPECT_EQ(TagValues<int32_t>(0), (std::vector<int32_t>{7, 8, 9}));
  // Three value messages make one put-tag command behind the adapter.
  EXPECT_EQ(Commands(), (std::vector<int32_t>{ZEL_DRV_PUT_TAG}));
}

// Tag 500 is announced with two values but gets one. The integer for tag 600 ends the wait, so 500
// goes out first as {7, 0}, its missing slot filled with zero. Tag 600 was not announced, counts
// as a single value and follows at once.
TEST_F(StubTest, IntegerOfAnotherTagFlushesThePendingOneWithZeros) {
  Send(ZEL_TAG_SET_LENGTH, 500, 2);
  Send(ZEL_TAG_SET_LONG, TagParam(500), 7);
  Send(ZEL_TAG_SET_LONG, TagParam(600), 1);
  ASSERT_EQ(pipe.collector->Tags().size(), 2u);
  EXPECT_EQ(pipe.collector->Tags()[0]->TagId(), 500);
  EXPECT_EQ(TagValues<int32_t>(0), (std::vector<int32_t>{7, 0}));
  EXPECT_EQ(pipe.collector->Tags()[1]->TagId(), 600);
  EXPECT_EQ(TagValues<int32_t>(1), (std::vector<int32_t>{1}));
}

TEST_F(StubTest, SetLengthZeroKeepsAndAnotherLengthReplacesThePendingTag) {
  Send(ZEL_TAG_SET_LENGTH, 500, 3);
  Send(ZEL_TAG_SET_LONG, TagParam(500), 7);
  Send(ZEL_TAG_SET_LENGTH, 500, 0);  // nothing
  Send(ZEL_TAG_SET_LONG, TagParam(500, 1), 8);
  Send(ZEL_TAG_SET_LENGTH, 500, 2);  // 7 and 8 are dropped
  Send(ZEL_TAG_SET_LONG, TagParam(500), 1);
  Send(ZEL_TAG_SET_LONG, TagParam(500, 1), 2);
  // One tag with {1, 2} shows that the second length started a new tag. Had the three-value tag
  // stayed, indexes 0 and 1 would have been overwritten, index 2 would still be open and nothing
  // would have been forwarded.
  ASSERT_EQ(pipe.collector->Tags().size(), 1u);
  EXPECT_EQ(TagValues<int32_t>(0), (std::vector<int32_t>{1, 2}));
}

TEST_F(StubTest, RationalsCompleteAPendingTagAndAZeroDenominatorIsIgnored) {
  const std::string path = ::testing::TempDir() + "stub_trace.txt";
  // A trace left by an earlier run could hold the expected line and let the search below succeed
  // for the wrong reason.
  std::remove(path.c_str());
  ZelkitTracer::Configure("NativeDriver", path);

  const RAT half{1, 2}, threeQuarters{3, 4}, broken{5, 0};
  Send(ZEL_TAG_SET_LENGTH, 700, 2);
  Send(ZEL_TAG_SET_RATIONAL, TagParam(700), Address(&half));
  // The broken value is answered with 0 like a good one, but does not fill index 1. The tag stays
  // pending until 3/4 arrives for the same index.
  EXPECT_EQ(Send(ZEL_TAG_SET_RATIONAL, TagParam(700, 1), Address(&broken)), 0);
  EXPECT_TRUE(pipe.collector->Tags().empty());
  Send(ZEL_TAG_SET_RATIONAL, TagParam(700, 1), Address(&threeQuarters));
  // Tracing is set through a static call and is not bound to the fixture. It is put back before
  // the ASSERT below, which leaves the test on failure and would skip this step.
  ZelkitTracer::Configure("", std::nullopt);

  ASSERT_EQ(pipe.collector->Tags().size(), 1u);
  EXPECT_EQ(TagValues<Rational>(0), (std::vector<Rational>{{1, 2}, {3, 4}}));
  std::ifstream file(path);
  std::stringstream trace;
  trace << file.rdbuf();
  // The trace shows the packed parameter and not the bare tag: 700 + (1 << 16) = 66236.
  EXPECT_NE(trace.str().find("Rational tag ignored: TagId = 66236 Value: 5/0 !"), std::string::npos)
      << trace.str();
}

// The same bytes are sent twice. Tag 800 has no announced length, so its text ends at the first
// zero as "ab"; tag 801 announces 4 bytes, so the zero is part of the text and "c" still belongs
// to it.
TEST_F(StubTest, TextTakesTheAnnouncedBytesOrRunsToItsZero) {
  const char text[] = "ab\0cdef";
  Send(ZEL_TAG_SET_ASCII, 800, Address(text));
  Send(ZEL_TAG_SET_LENGTH, 801, 4);
  Send(ZEL_TAG_SET_ASCII, 801, Address(text));
  ASSERT_EQ(pipe.collector->Tags().size(), 2u);
  EXPECT_EQ(TagValues<std::string>(0), (std::vector<std::string>{"ab"}));
  // The length is given explicitly because a std::string built from the bare literal would stop at
  // the embedded zero.
  EXPECT_EQ(TagValues<std::string>(1), (std::vector<std::string>{std::string("ab\0c", 4)}));
}

TEST_F(StubTest, ManyValuesNeedAnAnnouncedTag) {
  const int16_t values[] = {-1, 2, 3};
  // Without a preceding length message the array is dropped, yet the answer is 0, so the sender
  // gets no sign of it.
  EXPECT_EQ(Send(ZEL_TAG_SET_SHORT_MANY, TagParam(300, 3), Address(values)), 0);
  EXPECT_TRUE(pipe.collector->Tags().empty());

  Send(ZEL_TAG_SET_LENGTH, 300, 3);
  EXPECT_EQ(Send(ZEL_TAG_SET_SHORT_MANY, TagParam(300, 3), Address(values)), 0);
  ASSERT_EQ(pipe.collector->Tags().size(), 1u);
  const auto tag = pipe.collector->Tags()[0];
  // typeid yields the dynamic type when given a reference to a polymorphic object; applied to the
  // shared pointer itself it would name the pointer type.
  const ITag& received = *tag;
  EXPECT_EQ(typeid(received), typeid(TagMany<int16_t>));
  EXPECT_EQ(tag->ValuesAs<int16_t>(), (std::vector<int16_t>{-1, 2, 3}));
}

// Text, rationals and arrays for a tag other than the pending one are refused. This differs from
// single integers, which flush the pending tag instead.
TEST_F(StubTest, ValuesForAnotherTagThanTheAnnouncedOneAreRefused) {
  const int32_t values[] = {1, 2};
  const RAT half{1, 2};
  // The expected code is taken from the exception type, so the test follows if that code is
  // changed.
  const int32_t refused = ZelInvalidTypeException().ResultCode();
  Send(ZEL_TAG_SET_LENGTH, 900, 2);
  EXPECT_EQ(Send(ZEL_TAG_SET_ASCII, 901, Address("x")), refused);
  EXPECT_EQ(Send(ZEL_TAG_SET_RATIONAL, TagParam(901), Address(&half)), refused);
  EXPECT_EQ(Send(ZEL_TAG_SET_LONG_MANY, TagParam(901, 2), Address(values)), refused);
  ASSERT_TRUE(stub.GetException());
  EXPECT_THROW(std::rethrow_exception(stub.GetException()), ZelInvalidTypeException);
  // The pending tag stayed.
  Send(ZEL_TAG_SET_LONG_MANY, TagParam(900, 2), Address(values));
  ASSERT_EQ(pipe.collector->Tags().size(), 1u);
  EXPECT_EQ(TagValues<int32_t>(0), (std::vector<int32_t>{1, 2}));
}

// Level messages reach the stub only along a pipe (the toolkit opens and closes the levels),
// so they are handed to its entry directly here.
TEST_F(StubTest, LevelsAndOtherMessagesAreForwarded) {
  stub.ZelMain(nullptr, ZEL_DRV_END_STACK, 0, 0);
  Send(4000, 1, 2);
  // Between start and finish a message is not passed on under its own number. It travels inside a
  // custom command that carries the original number and both parameters, here ZEL_DRV_END_STACK
  // with 5 and 6.
  stub.StartCustomCommand();
  stub.ZelMain(nullptr, ZEL_DRV_END_STACK, 5, 6);
  stub.FinishCustomCommand();
  Send(ZEL_DRV_SETNEXT, 0, 0);  // not forwarded

  const auto items = pipe.collector->Items();
  // Four messages go in and three arrive; ZEL_DRV_SETNEXT is the one held back.
  ASSERT_EQ(items.size(), 3u);
  EXPECT_EQ(items[0].Command.Number, ZEL_DRV_END_STACK);
  EXPECT_FALSE(items[0].Object.has_value());
  EXPECT_EQ(items[1].Command.Number, 4000);
  EXPECT_EQ(items[2].Command.Number, ZEL_DRV_CUSTOM_COMMAND);
  EXPECT_EQ(items[2].Custom, CustomCommand(ZEL_DRV_END_STACK, 5, 6));
}

// The stub compares the address in the message with the buffer of the object set by SetIData. If
// they match, that very object is passed on, with 60 of its 100 bytes marked as passed; for
// another address, or with no object set, the drivers get a copy.
TEST_F(StubTest, DataAtTheCallersBufferPassesTheCallersObjectOtherwiseACopy) {
  auto callers = std::make_shared<BaseData>(std::vector<uint8_t>(100, 7));
  stub.SetIData(callers);
  Send(ZEL_DRV_DATA, 60, Address(callers->Buffer()));
  const uint8_t other[5] = {1, 2, 3, 4, 5};
  Send(ZEL_DRV_DATA, 5, Address(other));
  stub.SetIData(nullptr);
  Send(ZEL_DRV_DATA, 3, Address(other));

  const auto items = pipe.collector->Items();
  ASSERT_EQ(items.size(), 3u);
  // any_cast needs the exact stored type, so the object must be held as a shared_ptr to IData and
  // not to BaseData.
  const auto first = std::any_cast<std::shared_ptr<IData>>(items[0].Object);
  EXPECT_EQ(first, callers);
  EXPECT_EQ(first->PassedDataSize(), 60);
  for (size_t i : {1u, 2u}) {
    const auto copy = std::any_cast<std::shared_ptr<IData>>(items[i].Object);
    // A copy that pointed at the caller's array would change or dangle once the caller reuses that
    // memory.
    EXPECT_NE(copy->Buffer(), other);
    EXPECT_GE(copy->BufferSize(), 0);
    EXPECT_EQ(items[i].Data, std::vector<uint8_t>(other, other + copy->PassedDataSize()));
  }
  // The loop takes its expected bytes from the copy's own size, so a wrong size could pass there.
  // The sizes are therefore checked against the lengths sent.
  EXPECT_EQ(items[1].Data.size(), 5u);
  EXPECT_EQ(items[2].Data.size(), 3u);
}

TEST_F(StubTest, TagValueQueriesAreAnsweredByTheDriversBehind) {
  pipe.collector->SetTag(std::make_shared<Tag<int32_t>>(300, 42));
  pipe.collector->SetTag(std::make_shared<Tag<std::string>>(301, "text"));
  int32_t value = 0;
  EXPECT_EQ(Send(ZEL_TAG_GET_LONG, 300, Address(&value)), 0);
  EXPECT_EQ(value, 42);

  const int32_t refused = ZelInvalidTypeException().ResultCode();
  // Tag 301 exists but holds text, and tag 302 was not set at all. Both give the same refusal, so
  // the caller cannot tell a wrong type from a missing tag.
  EXPECT_EQ(Send(ZEL_TAG_GET_LONG, 301, Address(&value)), refused);
  EXPECT_EQ(Send(ZEL_TAG_GET_LONG, 302, Address(&value)), refused);
  const int32_t notImplemented = ZelNotImplementedException().ResultCode();
  // These messages are answered as not implemented even though tag 300 has a value that could be
  // read.
  for (int32_t message : {274, 275, 785, 786, 787, 788}) {
    EXPECT_EQ(Send(message, 300, Address(&value)), notImplemented) << message;
  }
}

// An exception thrown behind the adapter does not travel up through the toolkit's call. The stub
// keeps it for GetException() and answers with a number: the code of a toolkit exception, or
// ZEL_ERR_UNKNOWN for a foreign one.
TEST_F(StubTest, FailuresBehindAreCapturedAndAnsweredWithTheirCode) {
  struct Case {
    std::function<void()> raise;
    int32_t answer;
  };
  const Case cases[] = {
      {[] { throw ZelPaperJamException("jam"); }, ZEL_ERR_JAM},
      {[] { throw std::runtime_error("bug"); }, ZEL_ERR_UNKNOWN},
  };
  for (const Case& c : cases) {
    auto failing = std::make_shared<Testing::FailingDriver>(4000, 1, c.raise);
    pipe.adapter->Link(failing);
    EXPECT_EQ(Send(4000, 0, 0), c.answer);
    ASSERT_TRUE(stub.GetException());
    // Clearing it here makes the check in the next round prove a new capture instead of finding
    // the old exception.
    stub.ResetException();
    EXPECT_FALSE(stub.GetException());
    // The failing driver is taken out again so that the next case meets just its own.
    pipe.adapter->Unlink(failing);
  }
}

TEST(Stub, ReleaseWithdrawsTheCallbackBeforeUnloading) {
  using Native = ZelDflt::NativeMethods;
  Testing::EchoPipe pipe;
  std::vector<std::string> calls;
  // Held by pointer so that the test decides when the release happens, and created before the
  // imports are replaced so that calls made during construction are not recorded.
  auto stub = std::make_unique<Stub>(*pipe.adapter);
  // The lambda refers to the variable being initialised. That works because it is captured by
  // reference and first runs during stub.reset(), when setLong is complete. Original() forwards
  // the call, so the real driver is still released.
  ScopedImport<&Native::ZelTagSetLong> setLong{
      [&](ZelDrvHandle* drv, int32_t tag, int32_t index, intptr_t value) {
        calls.push_back("set " + std::to_string(tag) + "=" + std::to_string(value));
        return setLong.Original()(drv, tag, index, value);
      }};
  ScopedImport<&Native::ZelDrvUnload> unload{[&](ZelDrvHandle* drv) {
    calls.push_back("unload");
    return unload.Original()(drv);
  }};
  stub.reset();
  // Comparing the whole list checks the order and also that no further long tag is set and the
  // driver is unloaded just once. The callback has to be withdrawn while the handle still exists.
  EXPECT_EQ(calls, (std::vector<std::string>{"set 1898=0", "unload"}));
}

}  // namespace
}  // namespace Zelkit::Drivers
