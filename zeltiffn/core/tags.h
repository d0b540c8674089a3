// Tags and tag lists. A tag is a numbered, typed array of values (or one text); a list owns
// its tags. Both are reached from C through validated handles. One mutex guards every tag and
// list: the operations are tiny, and it keeps a list and its tags consistent across threads.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "zeltiffn/core/handles.h"

namespace Zelkit::Tiffn {

// The content of a tag, without a handle.
struct TagValue {
  int32_t id = 0;
  int32_t type = 0;  // ZELT_BYTE .. ZELT_RATIONAL (ZELT_ASCII for text)
  int32_t flags = 0;
  int32_t count = 0;          // values; text: units of its form; Disk tags: values in the file
  std::vector<uint8_t> data;  // packed values, or the bytes of 8-bit text
  std::u16string unicode;     // the text of a tag flagged ZELT_FLAG_UNICODE
  uint16_t tiffType = 0;      // the TIFF field type the tag was read with (0: none)

  bool IsText() const;
  bool IsUnicode() const;
  bool IsDisk() const;

  static TagValue Integers(int32_t id, int32_t type, const std::vector<int64_t>& values,
                           int32_t flags = 1);
  static TagValue Long(int32_t id, int32_t value, int32_t flags = 1);
  static TagValue Rational(int32_t id, int32_t numerator, int32_t denominator, int32_t flags = 1);
  static TagValue Text8(int32_t id, std::string_view bytes, int32_t flags = 1);
  static TagValue Text16(int32_t id, std::u16string_view text, int32_t flags = 1);

  // Integer values (BYTE, SHORT, LONG) widened; empty for other types.
  std::vector<int64_t> Integers() const;
  std::optional<int64_t> Integer(size_t index = 0) const;
  // RATIONAL values as numerator/denominator pairs.
  std::vector<std::pair<int32_t, int32_t>> Rationals() const;
  std::optional<double> Number(size_t index = 0) const;  // integer or rational
  // The text as UTF-8 (8-bit text through the process code page).
  std::string TextUtf8() const;
};

size_t ValueSize(int32_t type);  // bytes per value; 1 for text, 0 for unknown types

struct Tag;

struct TagList {
  int32_t handle = 0;
  uint64_t revision = 0;  // grows with every change to the list or its tags
  std::vector<std::shared_ptr<Tag>> tags;
};

struct Tag {
  TagValue value;
  int32_t handle = 0;
  TagList* list = nullptr;  // the owning list, null for a free tag
};

// What owners (environments, documents, pages) use; every call takes the tag mutex.
namespace Tags {

std::shared_ptr<TagList> CreateList();
// Frees the list's handle and those of its tags.
void DestroyList(const std::shared_ptr<TagList>& list);
// Inserts or replaces (same id) a tag.
void Put(TagList& list, TagValue value);
void Remove(TagList& list, int32_t id);
std::optional<TagValue> Get(const TagList& list, int32_t id);
std::vector<TagValue> Snapshot(const TagList& list);
// Replaces the whole content.
void Reset(TagList& list, std::vector<TagValue> values);
uint64_t Revision(const TagList& list);
std::shared_ptr<TagList> FindList(int32_t handle);
// The content of the tag with that handle when it belongs to `list`.
std::optional<TagValue> GetByHandle(const TagList& list, int32_t tagHandle);

}  // namespace Tags

}  // namespace Zelkit::Tiffn
