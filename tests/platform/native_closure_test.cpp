/*
 * Exercises NativeClosure, which gives a C++ callable with captured state a plain function pointer
 * that C code can call. The tests pass get() to the c_call functions and check that arguments,
 * results and captured state arrive unchanged. The second constructor argument is the fallback
 * returned to C when the target throws or is empty. A closure object must outlive the calls made
 * through its pointer, and Release ends the pointer before the object itself goes.
 */
#include "platform/callback/native_closure.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

extern "C" {
using MessageCallback = int32_t (*)(int32_t, intptr_t, intptr_t);
using NotifyCallback = void (*)(void*, uint16_t);
using NarrowCallback = int8_t (*)(uint8_t);
using MixedCallback = double (*)(int64_t, float, double, char*);
// These callers receive a bare function pointer and the call's own arguments, so a closure has to
// find its bound state from the pointer alone.
int32_t c_call_message(MessageCallback, int32_t, intptr_t, intptr_t);
void c_call_notify(NotifyCallback, void*, uint16_t);
int32_t c_call_narrow(NarrowCallback, uint8_t);
double c_call_mixed(MixedCallback, int64_t, float, double, char*);
}

namespace Zelkit::Platform {
namespace {

// Two closures of one signature, each bound to its own object, called from C.
struct Owner {
  explicit Owner(int32_t b) : base(b) {}
  int32_t base;
  std::vector<intptr_t> seen;
  // Declared last, so base and seen exist before it and are destroyed after it. The lambda holds
  // this, so an Owner must stay at its address while C can call the closure.
  NativeClosure<int32_t(int32_t, intptr_t, intptr_t)> closure{
      [this](int32_t message, intptr_t p1, intptr_t p2) {
        seen.push_back(p1);
        seen.push_back(p2);
        return base + message;
      },
      -1};
};

TEST(NativeClosureTest, CallsFromCReachTheBoundState) {
  Owner first(100), second(200);
  ASSERT_NE(first.closure.get(), second.closure.get());
  const intptr_t address = reinterpret_cast<intptr_t>(&first);  // a full 64-bit value
  EXPECT_EQ(c_call_message(first.closure.get(), 5, address, -7), 105);
  EXPECT_EQ(c_call_message(second.closure.get(), 6, INTPTR_MAX, INTPTR_MIN), 206);
  EXPECT_EQ(first.seen, (std::vector<intptr_t>{address, -7}));
  EXPECT_EQ(second.seen, (std::vector<intptr_t>{INTPTR_MAX, INTPTR_MIN}));
}

TEST(NativeClosureTest, ExceptionsNeverLeaveTheClosure) {
  NativeClosure<int32_t(int32_t, intptr_t, intptr_t)> throwing(
      [](int32_t message, intptr_t, intptr_t) -> int32_t {
        if (message == 1) throw std::runtime_error("framework driver failed");
        if (message == 2) throw 42;  // not even a std::exception
        return 0;
      },
      -4526);
  EXPECT_EQ(c_call_message(throwing.get(), 1, 0, 0), -4526);
  EXPECT_EQ(c_call_message(throwing.get(), 2, 0, 0), -4526);
  EXPECT_EQ(c_call_message(throwing.get(), 3, 0, 0), 0);

  NativeClosure<int32_t(int32_t, intptr_t, intptr_t)> empty(nullptr, -9);  // no target at all
  EXPECT_EQ(c_call_message(empty.get(), 0, 0, 0), -9);

  int calls = 0;
  // A void signature has no result to replace, so no fallback is given.
  NativeClosure<void(void*, uint16_t)> notify([&](void* context, uint16_t code) {
    ++calls;
    EXPECT_EQ(context, &calls);
    if (code == 0xFFFF) throw std::logic_error("bad code");
  });
  // The first call counts and then throws; the second must still get through, which makes the
  // total 2.
  c_call_notify(notify.get(), &calls, 0xFFFF);
  c_call_notify(notify.get(), &calls, 1);
  EXPECT_EQ(calls, 2);
}

TEST(NativeClosureTest, NarrowAndMixedTypesCrossIntact) {
  NativeClosure<int8_t(uint8_t)> negate([](uint8_t v) { return static_cast<int8_t>(-v); }, 0);
  EXPECT_EQ(c_call_narrow(negate.get(), 5), -5);  // sign-extended by the caller
  // -200 does not fit int8_t and wraps to -200 + 256 = 56.
  EXPECT_EQ(c_call_narrow(negate.get(), 200), 56);

  char text[] = "abc";
  NativeClosure<double(int64_t, float, double, char*)> mixed(
      [](int64_t a, float b, double c, char* d) {
        return static_cast<double>(a) + b + c + static_cast<double>(d[1]);
      },
      0.0);
  // The first argument needs more than 32 bits, and d[1] is 'b', or 98. The sum 2^40 + 0.75 + 98
  // is exact in a double.
  EXPECT_DOUBLE_EQ(c_call_mixed(mixed.get(), int64_t{1} << 40, 0.5f, 0.25, text),
                   static_cast<double>(int64_t{1} << 40) + 0.75 + 'b');
}

TEST(NativeClosureTest, ReleaseEndsThePointerAndDestructionFreesTheState) {
  auto state = std::make_shared<int>(7);
  std::weak_ptr<int> watch = state;
  {
    NativeClosure<int32_t(int32_t, intptr_t, intptr_t)> closure(
        [state](int32_t m, intptr_t, intptr_t) { return *state + m; }, -1);
    // The lambda's copy is now the only owner, so watch tells when the closure lets go of its
    // target.
    state.reset();
    EXPECT_EQ(c_call_message(closure.get(), 1, 0, 0), 8);
    closure.Release();
    EXPECT_EQ(closure.get(), nullptr);
    closure.Release();              // twice is harmless
    EXPECT_FALSE(watch.expired());  // the target lives as long as its closure object
  }
  EXPECT_TRUE(watch.expired());
}

TEST(NativeClosureTest, ConcurrentCallsAreSafe) {
  std::atomic<int64_t> total{0};
  NativeClosure<int32_t(int32_t, intptr_t, intptr_t)> closure(
      [&](int32_t m, intptr_t, intptr_t) {
        total += m;
        return m;
      },
      -1);
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 1000; ++i) c_call_message(closure.get(), 1, 0, 0);
    });
  }
  // Joining first keeps the closure and total alive for every call. Since total is atomic,
  // anything but 8 * 1000 means calls were lost or repeated.
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(total.load(), 8000);
}

}  // namespace
}  // namespace Zelkit::Platform
