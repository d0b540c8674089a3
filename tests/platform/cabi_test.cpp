#include <gtest/gtest.h>

#include <memory>
#include <new>
#include <stdexcept>
#include <string>

#include "platform/cabi/boundary.h"
#include "platform/cabi/handle_table.h"

namespace Zelkit::Testing {
namespace {

using CAbi::Failure;
using CAbi::FailureKind;
using CAbi::Guard;

TEST(CAbiGuard, EachKindOfFailureAnswersItsCode) {
  struct Case {
    const char* name;
    void (*raise)();
    FailureKind kind;
    int32_t code;
    std::string text;
  };
  const Case cases[] = {
      {"coded", [] { throw CAbi::Error(-4711, "bad page"); }, FailureKind::kCoded, -4711,
       "bad page"},
      {"memory", [] { throw std::bad_alloc(); }, FailureKind::kOutOfMemory, ZEL_ERR_NOMEM,
       "out of memory"},
      {"exception", [] { throw std::runtime_error("boom"); }, FailureKind::kException,
       ZEL_ERR_UNKNOWN, "boom"},
      {"other", [] { throw 42; }, FailureKind::kUnknown, ZEL_ERR_UNKNOWN, "unknown failure"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Failure seen{};
    std::string text;
    const int32_t r = Guard(
        [&]() -> int32_t {
          c.raise();
          return 0;
        },
        [&](const Failure& f) {
          seen = f;
          text = f.text;
        });
    EXPECT_EQ(r, c.code);
    EXPECT_EQ(seen.kind, c.kind);
    EXPECT_EQ(text, c.text);
  }
  EXPECT_EQ(Guard([] { return 7; }), 7);
}

TEST(CAbiGuard, CodesHandlersAndHandlerFailures) {
  // A library's own codes for failures that carry none.
  EXPECT_EQ(Guard([]() -> int32_t { throw std::logic_error("x"); },
                  CAbi::FailureCodes{ZEL_ERR_NOMEM, ZEL_ERR_SOFTWARE}),
            ZEL_ERR_SOFTWARE);
  EXPECT_EQ(Guard([]() -> int32_t { throw std::logic_error("x"); }, CAbi::kOnlyMemoryFails),
            ZEL_ERR_NOMEM);
  // The (code, text) handler form, as a handle's last-error record uses it.
  int32_t recorded = 0;
  EXPECT_EQ(Guard([]() -> int32_t { throw CAbi::Error(-9, "t"); },
                  [&](int32_t code, const char*) { recorded = code; }),
            -9);
  EXPECT_EQ(recorded, -9);
  // A handler may answer another result; one that throws does not let it out.
  EXPECT_EQ(Guard([]() -> int32_t { throw std::bad_alloc(); }, [](const Failure&) { return -1; }),
            -1);
  EXPECT_EQ(Guard([]() -> int32_t { throw std::bad_alloc(); },
                  [](const Failure&) -> int32_t { throw std::runtime_error("again"); }),
            ZEL_ERR_NOMEM);
}

struct Object {
  int value = 0;
};
constexpr CAbi::HandleLayout kLists = CAbi::KindLayout(4);
constexpr CAbi::HandleLayout kTags = CAbi::KindLayout(5);
// Slot in bits 8-19 and generation in bits 0-6, leaving bit 7 and bits 20-27 to the caller.
constexpr CAbi::HandleLayout kSparse{0x30000000u, 8, 12, 0, 7};

TEST(CAbiHandleTable, ForgedStaleAndForeignHandlesAreRefused) {
  CAbi::HandleTable<Object, kLists> lists;
  CAbi::HandleTable<Object, kTags> tags;
  const int32_t list = lists.Add(std::make_shared<Object>(Object{1}));
  const int32_t tag = tags.Add(std::make_shared<Object>(Object{2}));
  ASSERT_GT(list, 0);
  ASSERT_GT(tag, 0);
  ASSERT_NE(lists.Find(list), nullptr);
  EXPECT_EQ(lists.Find(list)->value, 1);

  for (int64_t forged : {int64_t{0}, int64_t{-1}, int64_t{list} + 1, int64_t{list} ^ (1 << 20),
                         int64_t{list} | (int64_t{1} << 32), int64_t{INT32_MIN}, int64_t{tag}}) {
    SCOPED_TRACE(forged);
    EXPECT_EQ(lists.Find(forged), nullptr);
    EXPECT_EQ(lists.Remove(forged), nullptr);
  }
  EXPECT_EQ(lists.Find(list)->value, 1);

  // A freed handle stays dead, also once its slot holds a new object.
  std::shared_ptr<Object> kept = lists.Find(list);
  ASSERT_NE(lists.Remove(list), nullptr);
  EXPECT_EQ(lists.Find(list), nullptr);
  EXPECT_EQ(lists.Remove(list), nullptr);
  EXPECT_EQ(kept->value, 1);  // still alive for a caller that found it before
  for (int i = 0; i < 3000; ++i) {
    const int32_t h = lists.Add(std::make_shared<Object>());
    ASSERT_GT(h, 0);
    ASSERT_NE(h, list);
    EXPECT_EQ(lists.Find(list), nullptr);
    lists.Remove(h);
  }
}

TEST(CAbiHandleTable, LayoutBitsAndAFullTable) {
  CAbi::HandleTable<Object, kSparse> table;
  const int32_t first = table.Add(std::make_shared<Object>());
  EXPECT_EQ(static_cast<uint32_t>(first) & 0x0FF00080u, 0u);  // the caller's bits stay free
  EXPECT_EQ(static_cast<uint32_t>(first) & 0xF0000000u, 0x30000000u);
  EXPECT_EQ(table.Find(first | 0x80), nullptr);  // with the caller's bits set it is not a handle
  for (int i = 1; i < 4096; ++i) ASSERT_GT(table.Add(std::make_shared<Object>()), 0) << i;
  EXPECT_EQ(table.Add(std::make_shared<Object>()), 0);
  table.Remove(first);
  const int32_t again = table.Add(std::make_shared<Object>());
  EXPECT_GT(again, 0);
  EXPECT_NE(again, first);
  EXPECT_EQ(table.Find(first), nullptr);
}

}  // namespace
}  // namespace Zelkit::Testing
