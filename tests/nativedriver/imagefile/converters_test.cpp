// Tag value converters on real native tags, and the exact arguments of the copy calls where
// the procedures fix them (recorded at the import table, passed on to the library).
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "nativedriver/bridge/zeldflt.h"
#include "nativedriver/imagefile/zel_if_handles.h"
#include "nativedriver/platform/scoped_import.h"
#include "nativedriver/platform/zeltiffn_native_methods.h"
#include "nativedriver/tags/converters.h"
#include "platform/text/text.h"
#include "zelcore/rational.h"

namespace Zelkit::Drivers {
namespace {

using Native = ZelTiffn::NativeMethods;

class Converters : public ::testing::Test {
 protected:
  int32_t List() const { return ::ZelIFDocTags(m_Doc->Value()); }
  // Leaves the tag in List() and returns its native handle. Preparation comes first, so when
  // WriteNativeTag throws, the prepared tag is already in the list.
  int32_t Write(const ITag& tag, TagVariant variant = TagVariant::Document) {
    const int32_t ifTag = PrepareNativeTag(List(), tag);
    WriteNativeTag(ifTag, tag, variant);
    return ifTag;
  }
  // An id that is not in the list is found as 0, which ReadNativeTag turns into a null pointer.
  std::shared_ptr<ITag> Read(int32_t id, TagVariant variant = TagVariant::Document) {
    return ReadNativeTag(::ZeltListFind(List(), id), variant);
  }
  static int32_t TypeOf(int32_t ifTag) {
    int32_t type = 0;
    ::ZeltTagGetType(ifTag, &type);
    return type;
  }
  static int32_t FlagsOf(int32_t ifTag) {
    int32_t flags = 0;
    ::ZeltTagGetFlags(ifTag, &flags);
    return flags;
  }

  std::shared_ptr<ZelIFDocHandle> m_Doc = ZelIFDocHandle::Create(ZelIFEnvHandle::Create());
};

TEST_F(Converters, EveryValueTypeRoundTripsThroughItsNativeType) {
  // The values sit at the edges of their types: 70000 and INT32_MIN need 32 bits, 255 an unsigned
  // byte, -5 a signed short. The empty vector checks that a tag without values keeps its type. The
  // text literal is split because a hex escape swallows every hex digit after it, so the final "e"
  // would otherwise join \x9F.
  const std::vector<std::pair<std::shared_ptr<ITag>, int32_t>> cases = {
      {std::make_shared<TagInt>(40001, std::vector<int32_t>{1, -2, 70000, INT32_MIN}), ZELT_LONG},
      {std::make_shared<Tag<uint8_t>>(40002, std::vector<uint8_t>{0, 7, 255}), ZELT_BYTE},
      {std::make_shared<Tag<int16_t>>(40003, std::vector<int16_t>{-5, 300, INT16_MAX}), ZELT_SHORT},
      {std::make_shared<TagString>(40004,
                                   "Gr\xC3\xBC\xC3\x9F"
                                   "e"),
       ZELT_ASCII},
      {std::make_shared<Tag<Rational>>(40005, Rational(3, 7)), ZELT_RATIONAL},
      {std::make_shared<TagInt>(40006, std::vector<int32_t>{}), ZELT_LONG},
  };
  // Both variants share one document, so the second pass meets the ids that the first has left in
  // the list.
  for (TagVariant variant : {TagVariant::Document, TagVariant::Environment}) {
    for (const auto& [tag, nativeType] : cases) {
      SCOPED_TRACE(tag->ToString());
      const int32_t ifTag = Write(*tag, variant);
      EXPECT_EQ(TypeOf(ifTag), nativeType);
      EXPECT_EQ(FlagsOf(ifTag) & ZelTiffn::UnicodeFlag, 0);
      const std::shared_ptr<ITag> back = Read(tag->TagId(), variant);
      ASSERT_NE(back, nullptr);
      EXPECT_TRUE(back->Equals(*tag)) << back->ToString();
    }
  }
}

TEST_F(Converters, NativeLayoutsAreTheLibrarysOwn) {
  int32_t ifTag = Write(Tag<Rational>(40010, Rational(-3, 7)));
  int32_t raw[2] = {};
  // One rational is two 32-bit integers, numerator first, so a count of 1 fills both elements of
  // raw.
  ASSERT_EQ(::ZeltTagGetData(ifTag, 0, ZELT_RATIONAL, 1, raw), 1);
  EXPECT_EQ(raw[0], -3);
  EXPECT_EQ(raw[1], 7);

  // A new text tag holds 8-bit text: one byte per character of the code page.
  ifTag = Write(TagString(40011, "caf\xC3\xA9"));
  int32_t count = 0;
  ::ZeltTagGetCount(ifTag, &count);
  // The text has five bytes in UTF-8 but four characters, so 4 shows that it was converted and not
  // copied.
  EXPECT_EQ(count, 4);
  // One byte more than is read: the zero left at the end terminates the string.
  char text[5] = {};
  ::ZeltTagGetData(ifTag, 0, ZELT_ASCII, 4, text);
  EXPECT_EQ(std::string(text), Platform::Text::ToAnsi("caf\xC3\xA9"));
}

TEST_F(Converters, TextGoesAsUtf16IntoATagHeldAsUnicode) {
  const std::string text = "\xCE\xA9mega \xF0\x9D\x84\x9E";  // "Ωmega 𝄞": not in any 8-bit page
  for (TagVariant variant : {TagVariant::Document, TagVariant::Environment}) {
    // Separate ids, so the second pass cannot find the tag of the first.
    const int32_t id = variant == TagVariant::Document ? 40020 : 40021;
    // Made by hand, because a tag created by Write would hold 8-bit text. The type stays
    // ZELT_ASCII; storing ZELT_UNICODE data is what makes it a Unicode tag.
    const int32_t ifTag = ::ZeltTagNew(id, ZELT_ASCII, ZELT_FLAG_WRITE);
    const char16_t seed[] = u"x";
    ASSERT_GE(::ZeltTagSetData(ifTag, 0, ZELT_UNICODE, 0, seed), 0);
    ASSERT_GE(::ZeltListInsert(List(), ifTag), 0);

    Write(TagString(id, text), variant);
    EXPECT_NE(FlagsOf(ifTag) & ZelTiffn::UnicodeFlag, 0);
    int32_t units = 0;
    ::ZeltTagUnicodeGetCount(ifTag, &units);
    // Six characters take one unit each and the last one a surrogate pair, so 8 units are expected
    // for 11 bytes of UTF-8.
    EXPECT_EQ(units, static_cast<int32_t>(Platform::Text::ToUtf16(text).size()));
    const std::shared_ptr<ITag> back = Read(id, variant);
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(back->ValueAs<std::string>(), text);
  }
}

TEST_F(Converters, CopyCallsGetTheCountsAndTypesOfTheirVariant) {
  struct Call {
    int32_t type, count;
  };
  std::vector<Call> gets, sets;
  ScopedImport<&Native::ZeltTagGetData> get(
      [&](int32_t t, int32_t i, int32_t type, int32_t n, void* d) {
        // Noted first, then passed straight to the library function, not back through the import
        // table, which would call this lambda again.
        gets.push_back({type, n});
        return ::ZeltTagGetData(t, i, type, n, d);
      });
  ScopedImport<&Native::ZeltTagSetData> set(
      [&](int32_t t, int32_t i, int32_t type, int32_t n, const void* d) {
        sets.push_back({type, n});
        return ::ZeltTagSetData(t, i, type, n, d);
      });

  // A Unicode text tag of 5 units: count 5 both ways; type 7 for the document, 2 for the
  // environment; text is written with count 0.
  const int32_t ifTag = ::ZeltTagNew(40030, ZELT_ASCII, ZELT_FLAG_WRITE);
  ::ZeltTagSetData(ifTag, 0, ZELT_UNICODE, 0, u"h\u00E9llo");
  ::ZeltListInsert(List(), ifTag);
  sets.clear();
  Read(40030, TagVariant::Document);
  Read(40030, TagVariant::Environment);
  Write(TagString(40030, "abc"), TagVariant::Document);
  Write(TagString(40030, "abc"), TagVariant::Environment);
  // Two reads and two writes give two gets, so writing a text does not fetch the old one.
  ASSERT_EQ(gets.size(), 2u);
  EXPECT_EQ(gets[0].type, ZELT_UNICODE);
  EXPECT_EQ(gets[0].count, 5);
  EXPECT_EQ(gets[1].type, ZELT_ASCII);
  EXPECT_EQ(gets[1].count, 5);
  ASSERT_EQ(sets.size(), 2u);
  EXPECT_EQ(sets[0].type, ZELT_UNICODE);
  EXPECT_EQ(sets[0].count, 0);
  EXPECT_EQ(sets[1].type, ZELT_ASCII);
  EXPECT_EQ(sets[1].count, 0);

  // A rational tag of two values is written as its first one only.
  sets.clear();
  Write(Tag<Rational>(40031, std::vector<Rational>{Rational(1, 2), Rational(3, 4)}));
  ASSERT_EQ(sets.size(), 1u);
  EXPECT_EQ(sets[0].count, 1);
  EXPECT_TRUE(Read(40031)->Equals(Tag<Rational>(40031, Rational(1, 2))));
}

TEST_F(Converters, TagsWithoutAConverterReadAsNone) {
  // 0 is what a search without a result gives; a negative handle must read as null in the same
  // way.
  EXPECT_EQ(ReadNativeTag(0, TagVariant::Document), nullptr);
  EXPECT_EQ(ReadNativeTag(-5, TagVariant::Document), nullptr);
  const int32_t ifTag = Write(TagInt(40040, 1));
  // The tag itself is a good ZELT_LONG. Only the reported type is replaced, so the null result
  // comes from the type alone.
  for (int32_t type : {6, 7, 0, 99}) {
    ScopedImport<&Native::ZeltTagGetType> fake([type](int32_t, int32_t* out) {
      *out = type;
      return int32_t{0};
    });
    EXPECT_EQ(ReadNativeTag(ifTag, TagVariant::Document), nullptr) << type;
  }
  // The output holds a type that could be converted, but the call reports an error: the return
  // code must win.
  ScopedImport<&Native::ZeltTagGetType> failing([](int32_t, int32_t* out) {
    *out = ZELT_LONG;
    return int32_t{ZelDflt::ZEL_ERR_BAD_HANDLE};
  });
  EXPECT_EQ(ReadNativeTag(ifTag, TagVariant::Document), nullptr);
}

TEST_F(Converters, ValuesOfAnotherWidthFailAndLeaveTheNativeTagEmpty) {
  Write(TagInt(40050, 5));
  EXPECT_THROW(Write(Tag<int64_t>(40050, int64_t{5})), ZelInvalidTypeException);
  // The first write had stored 5. The failed one removes that value before it raises, so the tag
  // is still found but has length 0.
  const std::shared_ptr<ITag> back = Read(40050);
  ASSERT_NE(back, nullptr);
  EXPECT_EQ(back->Length(), 0);
  EXPECT_THROW(Write(Tag<double>(40051, 1.5)), ZelInvalidTypeException);
  // The new tag was inserted before its value was refused, so it stays in the list.
  EXPECT_NE(::ZeltListFind(List(), 40051), 0);
}

TEST_F(Converters, TagsFlaggedDiskAreReadThroughTheOpenPage) {
  const int32_t ifTag = Write(Tag<int16_t>(40060, std::vector<int16_t>{1, 2, 3}));
  std::vector<int32_t> pageCall;
  // Faked only after the write, so the tag still holds 1, 2, 3 in memory. Reading 7, 8, 9 then
  // proves that the values came from the page call.
  ScopedImport<&Native::ZeltTagGetFlags> flags([](int32_t, int32_t* out) {
    *out = ZELT_FLAG_DISK | ZELT_FLAG_ORIGINAL;
    return int32_t{0};
  });
  ScopedImport<&Native::ZelIFPageGetData> page(
      [&](int32_t p, int32_t tag, int32_t index, int32_t type, int32_t max, void* data) {
        pageCall = {p, tag, index, type, max};
        const int16_t values[3] = {7, 8, 9};
        std::memcpy(data, values, sizeof values);
        return int32_t{3};
      });
  // 77 is an invented page handle. It reaches only the fake above, never the library.
  const std::shared_ptr<ITag> back = ReadNativeTag(ifTag, TagVariant::Document, 77);
  // The type and the count of 3 are taken from the tag, and reading starts at index 0.
  EXPECT_EQ(pageCall, (std::vector<int32_t>{77, ifTag, 0, ZELT_SHORT, 3}));
  EXPECT_TRUE(back->Equals(Tag<int16_t>(40060, std::vector<int16_t>{7, 8, 9})));
}

TEST_F(Converters, AFailedInsertFreesTheNewTag) {
  std::vector<int32_t> freed;
  ScopedImport<&Native::ZeltTagFree> free([&](int32_t tag) {
    freed.push_back(tag);
    return ::ZeltTagFree(tag);
  });
  // List 0 makes the insert fail after the tag has been created. No list owns it at that point, so
  // PrepareNativeTag has to free it itself, and exactly once.
  EXPECT_THROW(PrepareNativeTag(0, TagInt(40070, 1)), ZelException);
  EXPECT_EQ(freed.size(), 1u);
}

}  // namespace
}  // namespace Zelkit::Drivers
