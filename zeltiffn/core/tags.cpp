/*
 * Keeps tags and tag lists in one process-wide store and hands them out by integer handle, to C
 * callers through the ZeltTag and ZeltList functions and to C++ owners through the Tags functions.
 * A tag made by ZeltTagNew starts free and empty, is filled by ZeltTagSetData and joins a list
 * through ZeltListInsert; from then on the list owns it, and taking it out of the list ends its
 * handle. Edits raise the owning list's revision, so an owner can compare revisions to learn
 * whether an earlier Snapshot is out of date. Helpers whose names end in Locked expect the store's
 * mutex to be held already.
 */
#include "zeltiffn/core/tags.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <limits>
#include <mutex>

#include "platform/text/text.h"
#include "zeltiffn/core/error.h"
#include "zeltiffn/zeltiffn.h"

static_assert(std::endian::native == std::endian::little, "tag values are packed little-endian");

namespace Zelkit::Tiffn {
namespace {

namespace Text = Zelkit::Platform::Text;

// The mutex covers the contents of the tags and lists as well as the two tables, because one
// operation often changes a list, its tags and their handles together.
struct Store {
  std::mutex mutex;
  HandleTable<Tag, HandleKind::Tag> tags;
  HandleTable<TagList, HandleKind::TagList> lists;
};

// Never destroyed: handles may be released from other static destructors.
Store& TheStore() {
  static Store* store = new Store;
  return *store;
}

bool IsInteger(int32_t type) {
  return type == ZELT_BYTE || type == ZELT_SHORT || type == ZELT_LONG;
}

// Widens one packed value to 64 bits. BYTE is unsigned while SHORT and LONG are signed: the byte
// FF loads as 255, but the two bytes FF FF load as the SHORT -1. The memcpy is needed because a
// caller's buffer need not be aligned for the type. Types other than BYTE and SHORT are read as 4
// bytes, so check IsInteger first.
int64_t LoadInteger(const uint8_t* p, int32_t type) {
  switch (type) {
    case ZELT_BYTE:
      return *p;
    case ZELT_SHORT: {
      int16_t v;
      std::memcpy(&v, p, 2);
      return v;
    }
    default: {
      int32_t v;
      std::memcpy(&v, p, 4);
      return v;
    }
  }
}

// Tells whether StoreInteger would keep the value intact. For example 200 fits a BYTE and a SHORT,
// -1 fits a SHORT but not a BYTE, and 40000 fits only a LONG.
bool FitsInteger(int64_t v, int32_t type) {
  switch (type) {
    case ZELT_BYTE:
      return v >= 0 && v <= 255;
    case ZELT_SHORT:
      return v >= INT16_MIN && v <= INT16_MAX;
    default:
      return v >= INT32_MIN && v <= INT32_MAX;
  }
}

// Narrows by a plain cast with no range check, so callers that convert between types run
// FitsInteger first. Anything but BYTE and SHORT writes 4 bytes, and the target must have room for
// them.
void StoreInteger(uint8_t* p, int32_t type, int64_t v) {
  switch (type) {
    case ZELT_BYTE:
      *p = static_cast<uint8_t>(v);
      break;
    case ZELT_SHORT: {
      const int16_t s = static_cast<int16_t>(v);
      std::memcpy(p, &s, 2);
      break;
    }
    default: {
      const int32_t l = static_cast<int32_t>(v);
      std::memcpy(p, &l, 4);
      break;
    }
  }
}

// Records an edit of a tag's content. Only a tag flagged as original gains the modified flag; a
// free tag has no list whose revision could be raised.
void Touch(Tag& tag) {
  if (tag.value.flags & ZELT_FLAG_ORIGINAL) tag.value.flags |= ZELT_FLAG_MODIFIED;
  if (tag.list) ++tag.list->revision;
}

// Does not return null: an unknown handle fails the whole call. The shared pointer keeps the tag
// alive for the rest of the call even if its handle is removed meanwhile, as in ZeltTagFree.
std::shared_ptr<Tag> FindTag(int32_t handle) {
  auto tag = TheStore().tags.Find(handle);
  if (!tag) Fail(ZEL_ERR_BAD_HANDLE, "not a tag handle");
  return tag;
}

std::shared_ptr<TagList> FindListOrFail(int32_t handle) {
  auto list = TheStore().lists.Find(handle);
  if (!list) Fail(ZEL_ERR_BAD_HANDLE, "not a tag list handle");
  return list;
}

// The first match is enough, because InsertLocked keeps ids unique within a list. The raw pointer
// is good only while the mutex is held and the tag stays in the list.
Tag* FindIn(const TagList& list, int32_t id) {
  for (const auto& tag : list.tags)
    if (tag->value.id == id) return tag.get();
  return nullptr;
}

// Puts the tag into the list under its id. A tag already there with the same id is replaced in its
// slot, so the order and the indexes of the others do not change, and the old tag's handle stops
// working. The caller makes sure that the new tag is not in another list.
void InsertLocked(TagList& list, const std::shared_ptr<Tag>& tag) {
  tag->list = &list;
  for (auto& existing : list.tags) {
    if (existing->value.id == tag->value.id) {
      // Detach the old tag and drop its handle before the slot is overwritten, since the slot is
      // what leads to that handle. Someone may still hold the old tag, and its raw list pointer
      // must not outlive the membership.
      existing->list = nullptr;
      TheStore().tags.Remove(existing->handle);
      existing = tag;
      ++list.revision;
      return;
    }
  }
  list.tags.push_back(tag);
  ++list.revision;
}

std::shared_ptr<Tag> NewTagLocked(TagValue value) {
  auto tag = std::make_shared<Tag>();
  tag->value = std::move(value);
  tag->handle = TheStore().tags.Add(tag);
  // Handle 0 means that the table gave none out; the same value stands for "no tag" in the C
  // functions.
  if (!tag->handle) Fail(ZEL_ERR_TOOMANY, "too many tags");
  return tag;
}

// Text of the tag in the requested form: 8-bit bytes or UTF-16 units.
std::u16string TextAsUtf16(const TagValue& v) {
  if (v.IsUnicode()) return v.unicode;
  return Text::ToUtf16(Text::FromAnsi(
      std::string_view(reinterpret_cast<const char*>(v.data.data()), v.data.size())));
}

// Copies up to count values from index on and returns how many were copied. Reading at or past the
// end returns 0 rather than failing, so a caller can read in blocks: with 10 values, index 8 and
// count 5 give 2.
int32_t GetData(const TagValue& v, int32_t index, int32_t type, int32_t count, void* data) {
  if (index < 0 || count < 0) Fail(ZEL_ERR_PARAM, "negative index or count");
  if (count > 0 && !data) Fail(ZEL_ERR_PARAM, "no data buffer");
  if (v.IsDisk())
    Fail(ZEL_ERR_NOTLOADED, "the tag's values are in the file: read them through its page");
  if (v.IsText()) {
    if (type != ZELT_ASCII && type != ZELT_UNICODE)
      Fail(ZEL_ERR_BADTYPE, "text tag read as numbers");
    // A Unicode tag gives UTF-16 units even when ASCII is asked for, so the buffer then needs 2
    // bytes per unit. An 8-bit tag asked for Unicode is converted first, and index and count apply
    // to the converted text. No terminator is added; the returned count marks the end.
    if (type == ZELT_UNICODE || v.IsUnicode()) {
      const std::u16string text = type == ZELT_UNICODE ? TextAsUtf16(v) : v.unicode;
      if (static_cast<size_t>(index) >= text.size()) return 0;
      const size_t n = std::min<size_t>(count, text.size() - index);
      std::memcpy(data, text.data() + index, n * sizeof(char16_t));
      return static_cast<int32_t>(n);
    }
    if (static_cast<size_t>(index) >= v.data.size()) return 0;
    const size_t n = std::min<size_t>(count, v.data.size() - index);
    std::memcpy(data, v.data.data() + index, n);
    return static_cast<int32_t>(n);
  }
  if (index >= v.count) return 0;
  const int32_t n = std::min(count, v.count - index);
  // The same type is copied as packed bytes, which is the only way to read RATIONAL values here.
  // Conversion exists only among BYTE, SHORT and LONG.
  if (type == v.type) {
    const size_t size = ValueSize(type);
    std::memcpy(data, v.data.data() + index * size, n * size);
    return n;
  }
  if (!IsInteger(type) || !IsInteger(v.type)) Fail(ZEL_ERR_BADTYPE, "tag type does not convert");
  const size_t from = ValueSize(v.type), to = ValueSize(type);
  auto* out = static_cast<uint8_t*>(data);
  // Each value is checked just before it is stored, so a failure leaves the earlier ones in the
  // caller's buffer. Reading the LONG values 1 and 70000 as SHORT stores 1, then fails on 70000.
  for (int32_t i = 0; i < n; ++i) {
    const int64_t x = LoadInteger(v.data.data() + (index + i) * from, v.type);
    if (!FitsInteger(x, type)) Fail(ZEL_ERR_BADTYPE, "tag value does not fit the requested type");
    StoreInteger(out + i * to, type, x);
  }
  return n;
}

// Replaces the whole text; a write never patches part of it, and the index given to SetData plays
// no role. Null data empties the text but keeps its form, 8-bit or Unicode.
void SetText(TagValue& v, int32_t type, int32_t count, const void* data) {
  // A numeric tag may turn into text only while it is empty, so existing numbers are not lost by a
  // write of the wrong type.
  if (v.type != ZELT_ASCII) {
    if (v.count != 0) Fail(ZEL_ERR_BADTYPE, "text written into a numeric tag");
    v.type = ZELT_ASCII;
    v.data.clear();
  }
  if (!data) {
    v.data.clear();
    v.unicode.clear();
    v.count = 0;
    return;
  }
  // Once a tag is Unicode, text writes keep it so, and the data is then read as UTF-16 units even
  // if the type says ASCII. A Unicode write to an 8-bit tag switches it over and clears the bytes,
  // so only one form holds text.
  const bool utf16 = type == ZELT_UNICODE || v.IsUnicode();
  if (utf16) {
    const auto* p = static_cast<const char16_t*>(data);
    // Count 0 means "up to the terminating zero", so the text must then have one. Otherwise
    // reading stops at the count or at an earlier zero: "abc" with count 2 gives "ab", with count
    // 10 "abc".
    size_t n = 0;
    while ((count == 0 || n < static_cast<size_t>(count)) && p[n] != 0) ++n;
    v.unicode.assign(p, n);
    v.data.clear();
    v.flags |= ZELT_FLAG_UNICODE;
    v.count = static_cast<int32_t>(n);
  } else {
    const auto* p = static_cast<const uint8_t*>(data);
    size_t n = 0;
    while ((count == 0 || n < static_cast<size_t>(count)) && p[n] != 0) ++n;
    v.data.assign(p, p + n);
    v.count = static_cast<int32_t>(n);
  }
}

// Writes count values from index on, growing the tag where needed. It may change the type before a
// later check fails, so ZeltTagSetData runs it on a copy.
void SetData(TagValue& v, int32_t index, int32_t type, int32_t count, const void* data) {
  if (index < 0 || count < 0) Fail(ZEL_ERR_PARAM, "negative index or count");
  if (v.IsDisk()) Fail(ZEL_ERR_BADACCESS, "the tag's values are kept by the file");
  // Text goes first because count 0 has a meaning there, while for numbers it means that there is
  // nothing to write.
  if (type == ZELT_ASCII || type == ZELT_UNICODE) return SetText(v, type, count, data);
  if (ValueSize(type) == 0 || type == ZELT_TAGORLIST) Fail(ZEL_ERR_BADTYPE, "unknown data type");
  if (count == 0) return;
  if (!data) Fail(ZEL_ERR_PARAM, "no data");
  // An empty tag takes the type of its first write at index 0: a tag made as LONG that gets three
  // SHORT values becomes a SHORT tag of count 3. This also lets an emptied text tag take numbers,
  // so the Unicode flag has to go.
  if (v.count == 0 && index == 0) {
    v.type = type;
    v.unicode.clear();
    v.flags &= ~ZELT_FLAG_UNICODE;
  }
  if (v.IsText()) Fail(ZEL_ERR_BADTYPE, "numbers written into a text tag");
  if (v.type != type && (!IsInteger(type) || !IsInteger(v.type)))
    Fail(ZEL_ERR_BADTYPE, "tag type does not convert");
  // The sum is taken in 64 bits because index and count can each be near the 32-bit limit. The cap
  // of 67108864 values keeps a RATIONAL tag, at 8 bytes each, to 512 MiB.
  const int64_t end = static_cast<int64_t>(index) + count;
  if (end > (1 << 26)) Fail(ZEL_ERR_NOMEM, "tag too large");
  const size_t to = ValueSize(v.type), from = ValueSize(type);
  // Check every value before changing anything, so a failed write leaves the tag as it was.
  const auto* in = static_cast<const uint8_t*>(data);
  if (type != v.type)
    for (int32_t i = 0; i < count; ++i)
      if (!FitsInteger(LoadInteger(in + i * from, type), v.type))
        Fail(ZEL_ERR_BADTYPE, "value does not fit the tag's type");
  // Values between the old end and index become zero. Writing 3 values at index 2 into a LONG tag
  // of 1 value gives end 5, grows the data from 4 to 20 bytes and leaves value 1 as 0. A write
  // inside the current range keeps the count.
  if (end > v.count) {
    v.data.resize(end * to, 0);
    v.count = static_cast<int32_t>(end);
  }
  if (type == v.type) {
    std::memcpy(v.data.data() + index * to, data, count * to);
  } else {
    for (int32_t i = 0; i < count; ++i)
      StoreInteger(v.data.data() + (index + i) * to, v.type, LoadInteger(in + i * from, type));
  }
}

// Runs the body of a C function under the store's mutex and passes on its result. The mutex is not
// recursive, so a body must use the helpers above and not the Tags functions that lock it
// themselves.
template <class Body>
int32_t Locked(Body&& body) {
  return GuardedUnder(TheStore().mutex, std::forward<Body>(body));
}

}  // namespace

// A size of 0 doubles as the test for an unknown type in SetData and ZeltTagNew, so a new type is
// refused until it has a case here. The sizes must match what LoadInteger and StoreInteger copy.
size_t ValueSize(int32_t type) {
  switch (type) {
    case ZELT_BYTE:
    case ZELT_ASCII:
      return 1;
    case ZELT_SHORT:
      return 2;
    case ZELT_LONG:
      return 4;
    case ZELT_RATIONAL:
      return 8;
    default:
      return 0;
  }
}

bool TagValue::IsText() const {
  return type == ZELT_ASCII;
}
// The flag counts only together with the text type; on a numeric tag it has no effect.
bool TagValue::IsUnicode() const {
  return type == ZELT_ASCII && (flags & ZELT_FLAG_UNICODE);
}
// For such a tag, count tells how many values the file holds, not how many are in data, so code
// that reads data has to check this or the size of data.
bool TagValue::IsDisk() const {
  return flags & ZELT_FLAG_DISK;
}

// The values must fit the type, as they are cast without a check: 300 stored as a BYTE would
// become 44. Only BYTE, SHORT and LONG may be passed, because StoreInteger writes 4 bytes for
// other types.
TagValue TagValue::Integers(int32_t id, int32_t type, const std::vector<int64_t>& values,
                            int32_t flags) {
  TagValue v;
  v.id = id;
  v.type = type;
  v.flags = flags;
  v.count = static_cast<int32_t>(values.size());
  v.data.resize(values.size() * ValueSize(type));
  for (size_t i = 0; i < values.size(); ++i)
    StoreInteger(v.data.data() + i * ValueSize(type), type, values[i]);
  return v;
}

TagValue TagValue::Long(int32_t id, int32_t value, int32_t flags) {
  return Integers(id, ZELT_LONG, {value}, flags);
}

// One value of 8 bytes, numerator first; Rationals reads the two halves back in this order.
TagValue TagValue::Rational(int32_t id, int32_t numerator, int32_t denominator, int32_t flags) {
  TagValue v;
  v.id = id;
  v.type = ZELT_RATIONAL;
  v.flags = flags;
  v.count = 1;
  v.data.resize(8);
  std::memcpy(v.data.data(), &numerator, 4);
  std::memcpy(v.data.data() + 4, &denominator, 4);
  return v;
}

TagValue TagValue::Text8(int32_t id, std::string_view bytes, int32_t flags) {
  TagValue v;
  v.id = id;
  v.type = ZELT_ASCII;
  // The flag must agree with where the text is kept, otherwise IsUnicode would send readers to the
  // empty unicode member. Text16 sets it for the same reason.
  v.flags = flags & ~ZELT_FLAG_UNICODE;
  v.data.assign(bytes.begin(), bytes.end());
  v.count = static_cast<int32_t>(bytes.size());
  return v;
}

TagValue TagValue::Text16(int32_t id, std::u16string_view text, int32_t flags) {
  TagValue v;
  v.id = id;
  v.type = ZELT_ASCII;
  v.flags = flags | ZELT_FLAG_UNICODE;
  v.unicode.assign(text);
  v.count = static_cast<int32_t>(text.size());
  return v;
}

std::vector<int64_t> TagValue::Integers() const {
  std::vector<int64_t> out;
  if (!IsInteger(type) || IsDisk()) return out;
  const size_t size = ValueSize(type);
  out.reserve(count);
  // The loop is bounded by the bytes held as well as by count, so a count that is too large cannot
  // read past the end: a SHORT tag of count 3 with 4 bytes gives two values.
  for (int32_t i = 0; i < count && (i + 1) * size <= data.size(); ++i)
    out.push_back(LoadInteger(&data[i * size], type));
  return out;
}

std::optional<int64_t> TagValue::Integer(size_t index) const {
  if (!IsInteger(type) || IsDisk() || index >= static_cast<size_t>(count)) return std::nullopt;
  const size_t size = ValueSize(type);
  if ((index + 1) * size > data.size()) return std::nullopt;
  return LoadInteger(&data[index * size], type);
}

std::vector<std::pair<int32_t, int32_t>> TagValue::Rationals() const {
  std::vector<std::pair<int32_t, int32_t>> out;
  if (type != ZELT_RATIONAL) return out;
  for (int32_t i = 0; i < count && (i + 1) * 8u <= data.size(); ++i) {
    int32_t n, d;
    std::memcpy(&n, &data[i * 8], 4);
    std::memcpy(&d, &data[i * 8 + 4], 4);
    out.emplace_back(n, d);
  }
  return out;
}

// Gives nothing for a missing value, a type that is not numeric or a zero denominator. A RATIONAL
// of 1 over 4 gives 0.25.
std::optional<double> TagValue::Number(size_t index) const {
  if (type == ZELT_RATIONAL) {
    auto r = Rationals();
    if (index >= r.size() || r[index].second == 0) return std::nullopt;
    return static_cast<double>(r[index].first) / r[index].second;
  }
  if (auto i = Integer(index)) return static_cast<double>(*i);
  return std::nullopt;
}

std::string TagValue::TextUtf8() const {
  if (!IsText()) return {};
  if (IsUnicode()) return Text::FromUtf16(unicode);
  return Text::FromAnsi(std::string_view(reinterpret_cast<const char*>(data.data()), data.size()));
}

namespace Tags {

std::shared_ptr<TagList> CreateList() {
  auto list = std::make_shared<TagList>();
  std::lock_guard lock(TheStore().mutex);
  list->handle = TheStore().lists.Add(list);
  if (!list->handle) Fail(ZEL_ERR_TOOMANY, "too many tag lists");
  return list;
}

// Other holders of the list may remain, so its tags are detached and cleared too: such a holder
// sees an empty list. A null list is ignored.
void DestroyList(const std::shared_ptr<TagList>& list) {
  if (!list) return;
  std::lock_guard lock(TheStore().mutex);
  TheStore().lists.Remove(list->handle);
  for (auto& tag : list->tags) {
    tag->list = nullptr;
    TheStore().tags.Remove(tag->handle);
  }
  list->tags.clear();
}

void Put(TagList& list, TagValue value) {
  std::lock_guard lock(TheStore().mutex);
  InsertLocked(list, NewTagLocked(std::move(value)));
}

// An id that is not in the list is no error here and leaves the revision alone, unlike in
// ZeltListRemove.
void Remove(TagList& list, int32_t id) {
  std::lock_guard lock(TheStore().mutex);
  auto it =
      std::find_if(list.tags.begin(), list.tags.end(), [&](auto& t) { return t->value.id == id; });
  if (it == list.tags.end()) return;
  (*it)->list = nullptr;
  TheStore().tags.Remove((*it)->handle);
  list.tags.erase(it);
  ++list.revision;
}

// Returns a copy, which the caller can go on using after the mutex is released, whatever happens
// to the tag.
std::optional<TagValue> Get(const TagList& list, int32_t id) {
  std::lock_guard lock(TheStore().mutex);
  if (Tag* tag = FindIn(list, id)) return tag->value;
  return std::nullopt;
}

std::vector<TagValue> Snapshot(const TagList& list) {
  std::lock_guard lock(TheStore().mutex);
  std::vector<TagValue> out;
  out.reserve(list.tags.size());
  for (const auto& tag : list.tags) out.push_back(tag->value);
  return out;
}

// The old tags lose their handles even when the new values have the same ids. If an id occurs
// twice in values, the later one wins and takes the earlier one's place.
void Reset(TagList& list, std::vector<TagValue> values) {
  std::lock_guard lock(TheStore().mutex);
  for (auto& tag : list.tags) {
    tag->list = nullptr;
    TheStore().tags.Remove(tag->handle);
  }
  list.tags.clear();
  for (auto& v : values) InsertLocked(list, NewTagLocked(std::move(v)));
  // The inserts have raised the revision already; this step makes a reset to an empty list count
  // as a change too.
  ++list.revision;
}

uint64_t Revision(const TagList& list) {
  std::lock_guard lock(TheStore().mutex);
  return list.revision;
}

std::shared_ptr<TagList> FindList(int32_t handle) {
  return TheStore().lists.Find(handle);
}

// The owner check keeps a valid handle of a free tag, or of a tag in another list, from being read
// through this list.
std::optional<TagValue> GetByHandle(const TagList& list, int32_t tagHandle) {
  std::lock_guard lock(TheStore().mutex);
  auto tag = TheStore().tags.Find(tagHandle);
  if (!tag || tag->list != &list) return std::nullopt;
  return tag->value;
}

}  // namespace Tags
}  // namespace Zelkit::Tiffn

using namespace Zelkit::Tiffn;

extern "C" {

// Returns the new handle, or 0 on failure: the result of Locked is dropped, and handle is set only
// once everything has succeeded. The tag is free until it is inserted, and its holder ends it with
// ZeltTagFree.
int32_t ZeltTagNew(int32_t tagId, int32_t dataType, int32_t flags) {
  int32_t handle = 0;
  Locked([&] {
    TagValue v;
    v.id = tagId;
    // Only these flags are taken from the caller. The disk flag is masked out, so a tag made here
    // keeps its values in memory.
    v.flags =
        flags & (ZELT_FLAG_WRITE | ZELT_FLAG_ORIGINAL | ZELT_FLAG_MODIFIED | ZELT_FLAG_UNICODE);
    // Unicode is a form of text and not a stored type: it becomes ASCII plus the flag, which is
    // the pair that IsUnicode tests.
    if (dataType == ZELT_UNICODE) {
      v.type = ZELT_ASCII;
      v.flags |= ZELT_FLAG_UNICODE;
    } else {
      if (ValueSize(dataType) == 0) Fail(ZEL_ERR_BADTYPE, "unknown data type");
      v.type = dataType;
      if (dataType != ZELT_ASCII) v.flags &= ~ZELT_FLAG_UNICODE;
    }
    handle = NewTagLocked(std::move(v))->handle;
    return 0;
  });
  return handle;
}

int32_t ZeltTagFree(int32_t tag) {
  return Locked([&] {
    auto t = FindTag(tag);
    // A listed tag has to leave through its list, or the list would keep a tag whose handle is
    // dead.
    if (t->list) Fail(ZEL_ERR_PARAM, "the tag belongs to a list");
    TheStore().tags.Remove(tag);
    return 0;
  });
}

// The output is zeroed before the handle is looked up, so a bad handle leaves 0 there and not an
// old value. The next three getters do the same.
int32_t ZeltTagGetTag(int32_t tag, int32_t* tagId) {
  return Locked([&] {
    if (!tagId) Fail(ZEL_ERR_PARAM, "no output");
    *tagId = 0;
    *tagId = FindTag(tag)->value.id;
    return 0;
  });
}

int32_t ZeltTagGetType(int32_t tag, int32_t* dataType) {
  return Locked([&] {
    if (!dataType) Fail(ZEL_ERR_PARAM, "no output");
    *dataType = 0;
    *dataType = FindTag(tag)->value.type;
    return 0;
  });
}

int32_t ZeltTagGetFlags(int32_t tag, int32_t* flags) {
  return Locked([&] {
    if (!flags) Fail(ZEL_ERR_PARAM, "no output");
    *flags = 0;
    *flags = FindTag(tag)->value.flags;
    return 0;
  });
}

int32_t ZeltTagGetCount(int32_t tag, int32_t* count) {
  return Locked([&] {
    if (!count) Fail(ZEL_ERR_PARAM, "no output");
    *count = 0;
    *count = FindTag(tag)->value.count;
    return 0;
  });
}

// Numeric tags shrink or grow, with new values set to zero. Text can only be cut: "abc" set to 2
// becomes "ab", but set to 10 it stays at 3, because count must match the text held.
int32_t ZeltTagSetCount(int32_t tag, int32_t count) {
  return Locked([&] {
    auto t = FindTag(tag);
    TagValue& v = t->value;
    if (count < 0) Fail(ZEL_ERR_PARAM, "negative count");
    if (count > (1 << 26)) Fail(ZEL_ERR_NOMEM, "tag too large");
    if (v.IsDisk()) Fail(ZEL_ERR_BADACCESS, "the tag's values are kept by the file");
    if (v.IsText()) {
      if (v.IsUnicode()) {
        if (static_cast<size_t>(count) < v.unicode.size()) v.unicode.resize(count);
        v.count = static_cast<int32_t>(v.unicode.size());
      } else {
        if (static_cast<size_t>(count) < v.data.size()) v.data.resize(count);
        v.count = static_cast<int32_t>(v.data.size());
      }
    } else {
      v.data.resize(static_cast<size_t>(count) * ValueSize(v.type), 0);
      v.count = count;
    }
    Touch(*t);
    return 0;
  });
}

// Gives the length in UTF-16 units. For 8-bit text this takes a conversion, since one character
// can need several bytes and the plain count would then be too high.
int32_t ZeltTagUnicodeGetCount(int32_t tag, int32_t* count) {
  return Locked([&] {
    if (!count) Fail(ZEL_ERR_PARAM, "no output");
    *count = 0;
    const TagValue& v = FindTag(tag)->value;
    if (!v.IsText()) Fail(ZEL_ERR_BADTYPE, "not a text tag");
    *count = static_cast<int32_t>(v.IsUnicode() ? v.unicode.size() : TextAsUtf16(v).size());
    return 0;
  });
}

int32_t ZeltTagGetData(int32_t tag, int32_t index, int32_t dataType, int32_t count, void* data) {
  return Locked([&] { return GetData(FindTag(tag)->value, index, dataType, count, data); });
}

int32_t ZeltTagSetData(int32_t tag, int32_t index, int32_t dataType, int32_t count,
                       const void* data) {
  return Locked([&] {
    auto t = FindTag(tag);
    // Work on a copy and move it in at the end, so that a failure part way, such as after the type
    // was changed, leaves the tag, its flags and the list's revision as they were.
    TagValue copy = t->value;
    SetData(copy, index, dataType, count, data);
    t->value = std::move(copy);
    Touch(*t);
    return 0;
  });
}

// Returns 0 both when the id is absent and when the list handle is bad; list 0 is accepted as "no
// list" and is not treated as a failure.
int32_t ZeltListFind(int32_t list, int32_t tagId) {
  if (list == 0) return 0;
  int32_t handle = 0;
  Locked([&] {
    if (Tag* tag = FindIn(*FindListOrFail(list), tagId)) handle = tag->handle;
    return 0;
  });
  return handle;
}

int32_t ZeltListSize(int32_t list) {
  return Locked([&] { return static_cast<int32_t>(FindListOrFail(list)->tags.size()); });
}

// An index out of range gives 0, the same as a bad list handle. Removing a tag shifts the ones
// after it, so a loop that removes tags should run from the end.
int32_t ZeltListIndex(int32_t list, int32_t index) {
  int32_t handle = 0;
  Locked([&] {
    auto l = FindListOrFail(list);
    if (index >= 0 && static_cast<size_t>(index) < l->tags.size()) handle = l->tags[index]->handle;
    return 0;
  });
  return handle;
}

int32_t ZeltListInsert(int32_t list, int32_t tag) {
  return Locked([&] {
    auto l = FindListOrFail(list);
    auto t = FindTag(tag);
    // Inserting a tag again into its own list must stop here: InsertLocked would find the tag
    // itself as the existing entry and remove its handle.
    if (t->list == l.get()) return 0;
    if (t->list) Fail(ZEL_ERR_PARAM, "the tag belongs to another list");
    InsertLocked(*l, t);
    return 0;
  });
}

// Takes the tag out and ends its handle as well, so it cannot be put into another list afterwards.
int32_t ZeltListRemove(int32_t list, int32_t tagId) {
  return Locked([&] {
    auto l = FindListOrFail(list);
    auto it =
        std::find_if(l->tags.begin(), l->tags.end(), [&](auto& t) { return t->value.id == tagId; });
    if (it == l->tags.end()) Fail(ZEL_ERR_NOTFOUND, "no such tag in the list");
    (*it)->list = nullptr;
    TheStore().tags.Remove((*it)->handle);
    l->tags.erase(it);
    ++l->revision;
    return 0;
  });
}

}  // extern "C"
