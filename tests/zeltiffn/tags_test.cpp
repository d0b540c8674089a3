// Tags and tag lists with the counts and buffer forms the bridge's converters use, and
// handles that are zero, stale or forged.
#include <cstring>

#include "support.h"

namespace Zelkit::Testing {
namespace {

// A list of its own: a fresh document's tag list.
class TagsTest : public ::testing::Test {
 protected:
  // Must stay ahead of list, whose initialiser uses it. Each test gets a new fixture and so a new
  // document; freeing it ends the list handle too.
  Document doc;
  int32_t list = doc.tags();
};

// Writes raw little-endian bytes for three integer types and expects the same bytes back, then
// reads and writes one of the tags through other types.
TEST_F(TagsTest, IntegerTagsKeepTheirWidthAndConvertWhereTheValueFits) {
  struct Case {
    int32_t type;
    std::vector<uint8_t> bytes;
    int32_t count;
  } cases[] = {
      {ZELT_BYTE, {1, 255, 7}, 3},
      {ZELT_SHORT, {0x01, 0x80, 0xFF, 0x7F}, 2},  // -32767, 32767
      {ZELT_LONG, {0, 0, 0, 0x80, 5, 0, 0, 0}, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.type);
    // Adding the type gives each case its own id, so the tags do not replace one another and the
    // SHORT one can be found after the loop.
    const int32_t tag = ZeltTagNew(40000 + c.type, c.type, ZELT_FLAG_WRITE);
    ASSERT_EQ(ZeltListInsert(list, tag), 0);
    ASSERT_EQ(ZeltTagSetData(tag, 0, c.type, c.count, c.bytes.data()), 0);
    int32_t type = 0, count = 0, flags = 0, id = 0;
    EXPECT_EQ(ZeltTagGetType(tag, &type), 0);
    EXPECT_EQ(ZeltTagGetCount(tag, &count), 0);
    EXPECT_EQ(ZeltTagGetFlags(tag, &flags), 0);
    EXPECT_EQ(ZeltTagGetTag(tag, &id), 0);
    EXPECT_EQ(type, c.type);
    EXPECT_EQ(count, c.count);
    EXPECT_EQ(flags, ZELT_FLAG_WRITE);
    EXPECT_EQ(id, 40000 + c.type);
    // The converters' read buffer: size x count + 1, the last byte left alone.
    std::vector<uint8_t> buffer(c.bytes.size() + 1, 0xEE);
    // The result is the number of elements read, not of bytes.
    EXPECT_EQ(ZeltTagGetData(tag, 0, c.type, count, buffer.data()), count);
    EXPECT_EQ(std::vector<uint8_t>(buffer.begin(), buffer.end() - 1), c.bytes);
    EXPECT_EQ(buffer.back(), 0xEE);
  }
  // Widening always works; narrowing only for values that fit.
  const int32_t shortTag = ZeltListFind(list, 40000 + ZELT_SHORT);
  int32_t wide[2] = {};
  EXPECT_EQ(ZeltTagGetData(shortTag, 0, ZELT_LONG, 2, wide), 2);
  EXPECT_EQ(wide[0], -32767);
  uint8_t narrow[2];
  // Neither -32767 nor 32767 fits a byte, and the whole read is refused rather than cut down.
  EXPECT_EQ(ZeltTagGetData(shortTag, 0, ZELT_BYTE, 2, narrow), ZEL_ERR_BADTYPE);
  // 70000 is beyond 16 bits, signed or unsigned.
  const int32_t value = 70000;
  EXPECT_EQ(ZeltTagSetData(shortTag, 0, ZELT_LONG, 1, &value), ZEL_ERR_BADTYPE);
  EXPECT_EQ(ZeltTagGetData(shortTag, 0, ZELT_LONG, 2, wide), 2);
  EXPECT_EQ(wide[0], -32767) << "a failed write leaves the tag as it was";
}

TEST_F(TagsTest, CountZeroAndEmptyingBeforeARewrite) {
  const int32_t tag = ZeltTagNew(40100, ZELT_LONG, ZELT_FLAG_WRITE);
  ASSERT_EQ(ZeltListInsert(list, tag), 0);
  // Starts at -1 so that the 0 checked next must have come from the call.
  int32_t count = -1;
  EXPECT_EQ(ZeltTagGetCount(tag, &count), 0);
  EXPECT_EQ(count, 0);
  // A marker value: reading zero elements must succeed without touching the buffer.
  uint8_t one = 0xAA;
  EXPECT_EQ(ZeltTagGetData(tag, 0, ZELT_LONG, 0, &one), 0);
  EXPECT_EQ(one, 0xAA);
  const int32_t values[3] = {1, 2, 3};
  ASSERT_EQ(ZeltTagSetData(tag, 0, ZELT_LONG, 3, values), 0);
  // Emptied, an existing tag takes the type of what is written next.
  ASSERT_EQ(ZeltTagSetCount(tag, 0), 0);
  const int32_t rational[2] = {300, 1};
  ASSERT_EQ(ZeltTagSetData(tag, 0, ZELT_RATIONAL, 1, rational), 0);
  int32_t type = 0, back[2] = {};
  EXPECT_EQ(ZeltTagGetType(tag, &type), 0);
  EXPECT_EQ(type, ZELT_RATIONAL);
  // One rational is two integers, so the buffer needs twice as many entries as the count.
  EXPECT_EQ(ZeltTagGetData(tag, 0, ZELT_RATIONAL, 1, back), 1);
  EXPECT_EQ(back[0], 300);
  EXPECT_EQ(back[1], 1);
}

// Follows two tags created alike as ZELT_ASCII. The first is written as 8-bit text and the second
// as UTF-16, and that first write decides how each one treats ZELT_ASCII later.
TEST_F(TagsTest, TextInEightBitAndUtf16Forms) {
  // A new text tag holds 8-bit text; its count is the bytes without the NUL.
  const int32_t ansi = ZeltTagNew(40200, ZELT_ASCII, ZELT_FLAG_WRITE);
  ASSERT_EQ(ZeltListInsert(list, ansi), 0);
  ASSERT_EQ(ZeltTagSetData(ansi, 0, ZELT_ASCII, 0, "Caf\xE9"), 0);  // Windows-1252
  int32_t count = 0, units = 0, flags = 0;
  EXPECT_EQ(ZeltTagGetCount(ansi, &count), 0);
  EXPECT_EQ(count, 4);
  EXPECT_EQ(ZeltTagUnicodeGetCount(ansi, &units), 0);
  // Each Windows-1252 character here becomes one UTF-16 unit, so both counts are 4.
  EXPECT_EQ(units, 4);
  // One element more than is read, and zeroed, so the text ends in a NUL whether or not the call
  // writes one.
  char text[5] = {};
  EXPECT_EQ(ZeltTagGetData(ansi, 0, ZELT_ASCII, count, text), 4);
  EXPECT_STREQ(text, "Caf\xE9");
  char16_t wide[5] = {};
  EXPECT_EQ(ZeltTagGetData(ansi, 0, ZELT_UNICODE, 4, wide), 4);
  EXPECT_EQ(std::u16string(wide), u"Café");

  // Writing UTF-16 makes the tag Unicode; from then on ZELT_ASCII means its UTF-16 form.
  const int32_t unicode = ZeltTagNew(40201, ZELT_ASCII, ZELT_FLAG_WRITE);
  ASSERT_EQ(ZeltListInsert(list, unicode), 0);
  ASSERT_EQ(ZeltTagSetData(unicode, 0, ZELT_UNICODE, 0, u"Zürich 東京"), 0);
  EXPECT_EQ(ZeltTagGetFlags(unicode, &flags), 0);
  EXPECT_EQ(flags & ZELT_FLAG_UNICODE, ZELT_FLAG_UNICODE);
  EXPECT_EQ(ZeltTagUnicodeGetCount(unicode, &units), 0);
  // Six letters, a space and two ideographs, each a single UTF-16 unit.
  EXPECT_EQ(units, 9);
  std::vector<uint8_t> buffer(2 * units + 1, 0);  // the Unicode converter's buffer
  EXPECT_EQ(ZeltTagGetData(unicode, 0, ZELT_ASCII, units, buffer.data()), units);
  std::u16string back(units, u'\0');
  // Copied instead of cast, because a byte buffer may not be read through a char16_t pointer. Nine
  // units are 18 bytes.
  std::memcpy(back.data(), buffer.data(), 2 * units);
  EXPECT_EQ(back, u"Zürich 東京");
  ASSERT_EQ(ZeltTagSetCount(unicode, 0), 0);
  ASSERT_EQ(ZeltTagSetData(unicode, 0, ZELT_ASCII, 0, u"again"), 0)
      << "ASCII into a Unicode tag is UTF-16";
  EXPECT_EQ(ZeltTagUnicodeGetCount(unicode, &units), 0);
  EXPECT_EQ(units, 5);

  const int32_t number = 5;
  // Text is not converted to or from numbers, so a LONG is refused.
  EXPECT_EQ(ZeltTagSetData(ansi, 0, ZELT_LONG, 1, &number), ZEL_ERR_BADTYPE);
}

// Follows ownership through insertion, replacement and removal: a listed tag can be freed through
// its list but not directly, while one that was never inserted is freed by its creator.
TEST_F(TagsTest, ListsOwnTheirTags) {
  // The document's list may already hold tags, so sizes and positions are measured from here.
  const int32_t before = ZeltListSize(list);
  const int32_t first = ZeltTagNew(40300, ZELT_LONG, ZELT_FLAG_WRITE);
  const int32_t second = ZeltTagNew(40300, ZELT_BYTE, ZELT_FLAG_WRITE);
  ASSERT_EQ(ZeltListInsert(list, first), 0);
  EXPECT_EQ(ZeltListFind(list, 40300), first);
  // A new tag goes to the end, so its index is the former size.
  EXPECT_EQ(ZeltListIndex(list, before), first);
  // The same id again replaces (and frees) the tag in the list.
  ASSERT_EQ(ZeltListInsert(list, second), 0);
  EXPECT_EQ(ZeltListSize(list), before + 1);
  EXPECT_EQ(ZeltListFind(list, 40300), second);
  int32_t type;
  // Replacement freed the first tag, and its handle must be refused from then on.
  EXPECT_EQ(ZeltTagGetType(first, &type), ZEL_ERR_BAD_HANDLE);
  EXPECT_EQ(ZeltTagFree(second), ZEL_ERR_PARAM) << "a listed tag belongs to its list";
  EXPECT_EQ(ZeltListRemove(list, 40300), 0);
  EXPECT_EQ(ZeltListRemove(list, 40300), ZEL_ERR_NOTFOUND);
  EXPECT_EQ(ZeltListFind(list, 40300), 0);
  EXPECT_EQ(ZeltListFind(0, 40300), 0);
  // An index past the end gives 0, the same answer as an id that is not found.
  EXPECT_EQ(ZeltListIndex(list, 1000), 0);
  const int32_t loose = ZeltTagNew(1, ZELT_LONG, ZELT_FLAG_WRITE);
  EXPECT_EQ(ZeltTagFree(loose), 0);
  // ZELT_TAGORLIST is no type a tag can be created with, and creation reports failure as handle 0.
  EXPECT_EQ(ZeltTagNew(1, ZELT_TAGORLIST, ZELT_FLAG_WRITE), 0);
}

// A document is made and freed after the tag, so the old tag handle must still be refused once
// other objects have come and gone.
TEST(Handles, ZeroStaleAndForgedHandlesAreRefused) {
  const int32_t tag = ZeltTagNew(1, ZELT_LONG, ZELT_FLAG_WRITE);
  ASSERT_EQ(ZeltTagFree(tag), 0);
  ZELIFDOC doc = 0;
  ASSERT_EQ(ZelIFNew(&doc, Environment()), 0);
  const int32_t docList = ZelIFDocTags(doc);
  ASSERT_EQ(ZelIFFree(doc), 0);
  int32_t out = 0;
  // Zero, negative, small and largest values, then a freed tag, the same handle with one bit
  // flipped, and the list of a freed document.
  for (int32_t forged : {0, -1, 1, 0x7FFFFFFF, tag, tag ^ (1 << 20), docList}) {
    SCOPED_TRACE(forged);
    EXPECT_EQ(ZeltTagGetCount(forged, &out), ZEL_ERR_BAD_HANDLE);
    EXPECT_EQ(ZeltTagSetData(forged, 0, ZELT_LONG, 1, &out), ZEL_ERR_BAD_HANDLE);
    EXPECT_EQ(ZeltListSize(forged), ZEL_ERR_BAD_HANDLE);
    // Both arguments are bad here.
    EXPECT_EQ(ZeltListInsert(forged, forged), ZEL_ERR_BAD_HANDLE);
    EXPECT_EQ(ZelIFPageClose(forged), ZEL_ERR_BAD_HANDLE);
    EXPECT_EQ(ZelIFPageReadRows(forged, 0, 1, &out, 4), ZEL_ERR_BAD_HANDLE);
    EXPECT_EQ(ZelBookmarkGetCount(forged, &out), ZEL_ERR_BAD_HANDLE);
  }
  // A tag handle is never taken for a list, nor a document for an environment.
  EXPECT_EQ(ZeltListSize(ZeltTagNew(2, ZELT_LONG, 1)), ZEL_ERR_BAD_HANDLE);
  // Document handles are as wide as a pointer. The casts give the values one common type, which a
  // braced list in a range loop needs; doc itself is already freed.
  for (intptr_t forged : {intptr_t{0}, intptr_t{-1}, doc, intptr_t{0x12345678}}) {
    EXPECT_EQ(ZelIFDocOpen(forged), ZEL_ERR_BAD_HANDLE);
    EXPECT_EQ(ZelIFDocPageCount(forged), ZEL_ERR_BAD_HANDLE);
    EXPECT_EQ(ZelIFFree(forged), ZEL_ERR_BAD_HANDLE);
    EXPECT_EQ(ZelIFEnvAdd(forged, "*"), ZEL_ERR_BAD_HANDLE);
    EXPECT_EQ(ZelIFError(forged), ZEL_ERR_BAD_HANDLE);
    // This call returns a handle instead of an error code, so 0 is its refusal.
    EXPECT_EQ(ZelIFDocTags(forged), 0);
  }
}

}  // namespace
}  // namespace Zelkit::Testing
