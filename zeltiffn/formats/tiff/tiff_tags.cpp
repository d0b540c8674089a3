// TIFF fields as the library's tags, both ways. libtiff keeps its core fields in fixed forms
// (handled one by one here) and every other field in a generic custom form (handled by type).
#include <algorithm>
#include <cmath>
#include <cstring>
#include <mutex>
#include <set>

#include "platform/text/text.h"
#include "zeltiffn/formats/tiff/tiff_internal.h"

namespace Zelkit::Tiffn::Tiff {
namespace {

// Upper bound on the values taken from one custom field, and on the scan for the end of a string
// whose length is not given. It also keeps count * 8 in FromCustom at no more than 134217728, well
// inside 32 bits.
constexpr uint32_t kMaxTagValues = 1 << 24;

// Fields libtiff keeps in fixed forms, or that describe the layout of the image data.
const std::set<int32_t>& LayoutTags() {
  // Built on first use and shared by reading and writing. An id listed here is skipped by both
  // generic paths, so the private records and the JPEG quality setting do not travel as ordinary
  // tags.
  static const std::set<int32_t> tags = {256,
                                         257,
                                         258,
                                         259,
                                         262,
                                         266,
                                         273,
                                         277,
                                         278,
                                         279,
                                         284,
                                         288,
                                         289,
                                         292,
                                         293,
                                         301,
                                         317,
                                         320,
                                         322,
                                         323,
                                         324,
                                         325,
                                         330,
                                         332,
                                         333,
                                         334,
                                         338,
                                         339,
                                         340,
                                         341,
                                         347,
                                         512,
                                         513,
                                         514,
                                         515,
                                         517,
                                         518,
                                         519,
                                         520,
                                         521,
                                         529,
                                         530,
                                         531,
                                         532,
                                         32995,
                                         32996,
                                         32997,
                                         32998,
                                         34665,
                                         34853,
                                         40965,
                                         ZEL_IF_TIFFTAG_BOOKMARKS,
                                         ZEL_IF_TIFFTAG_DOCTAGS,
                                         ZEL_IF_TIFFTAG_PAGETAGS,
                                         kTagJpegQuality};
  return tags;
}

// Finds a numerator and denominator by trying denominators in rising order and taking the first
// that makes the product nearly whole. 72.5 fails with 1 (72.5) and succeeds with 2 (145), giving
// 145/2.
std::pair<int32_t, int32_t> ToRational(double v) {
  // NaN and infinity have no ratio and become 0/1, which also keeps them away from llround.
  if (!std::isfinite(v)) return {0, 1};
  for (int32_t den : {1, 2, 4, 8, 10, 16, 100, 1000, 10000, 100000}) {
    const double n = v * den;
    // The numerator must fit a signed 32-bit integer. Denominators only grow, so once one product
    // is too large the later ones are too.
    if (std::fabs(n) >= 2e9) break;
    // The tolerance is relative above 1 and absolute below it, so noise from float storage is
    // ignored: 0.3f times 10 is about 3.0000001, which counts as 3 and gives 3/10. Magnitudes
    // under 0.000001 already match denominator 1 and become 0/1.
    if (std::fabs(n - std::round(n)) < 1e-6 * std::max(1.0, std::fabs(n)))
      return {static_cast<int32_t>(std::llround(n)), den};
  }
  // Below 2000 the product with a million stays under 2e9 and fits. One third matches no
  // denominator above and ends as 333333/1000000.
  if (std::fabs(v) < 2000) return {static_cast<int32_t>(std::llround(v * 1000000)), 1000000};
  // Larger values keep only their whole part, held within the same limit: 3000000000 becomes
  // 2000000000/1.
  return {static_cast<int32_t>(std::clamp(std::llround(v), -2000000000LL, 2000000000LL)), 1};
}

// The TIFF type is recorded beside the value, as FromCustom does for custom fields, so that read
// tags have one shape whichever path they came by.
TagValue RationalTag(int32_t id, double v) {
  auto [n, d] = ToRational(v);
  TagValue t = TagValue::Rational(id, n, d, ZELT_FLAG_ORIGINAL);
  t.tiffType = TIFF_RATIONAL;
  return t;
}

TagValue ShortsTag(int32_t id, std::initializer_list<int64_t> values) {
  TagValue t = TagValue::Integers(id, ZELT_SHORT, values, ZELT_FLAG_ORIGINAL);
  t.tiffType = TIFF_SHORT;
  return t;
}

// A custom field's values, in libtiff's custom storage (`size` bytes per value), as a tag.
std::optional<TagValue> FromCustom(int32_t id, TIFFDataType type, int size, uint32_t count,
                                   const void* data) {
  // A null pointer is accepted only with a count of zero, where the cases below have no values to
  // read from it.
  if (count > kMaxTagValues || (count > 0 && !data)) return std::nullopt;
  const auto* p = static_cast<const uint8_t*>(data);
  TagValue t;
  switch (type) {
    case TIFF_ASCII: {
      const char* s = static_cast<const char*>(data);
      // A count of zero means the length is unknown, as ReadCustom passes for plain strings, and
      // the scan then runs to the terminator. Otherwise the count bounds the scan, since the
      // terminator may be absent. Either way the text stops at the first NUL.
      const size_t n = s ? strnlen(s, count ? count : kMaxTagValues) : 0;
      t = TagValue::Text8(id, std::string_view(s ? s : "", n), ZELT_FLAG_ORIGINAL);
      break;
    }
    case TIFF_BYTE:
    case TIFF_SBYTE:
    case TIFF_UNDEFINED:
      // The width libtiff reports must match what this case reads, here and in the cases below. A
      // mismatch refuses the field instead of stepping through the storage at the wrong stride.
      if (size != 1) return std::nullopt;
      t.id = id;
      t.type = ZELT_BYTE;
      t.flags = ZELT_FLAG_ORIGINAL;
      t.count = static_cast<int32_t>(count);
      t.data.assign(p, p + count);
      break;
    case TIFF_SHORT:
    case TIFF_SSHORT: {
      if (size != 2) return std::nullopt;
      std::vector<int64_t> values(count);
      // Unsigned values above 32767 do not fit a signed 16-bit tag value, so one of them widens
      // the whole tag: {100, 40000} becomes a LONG tag, {100, 200} stays SHORT.
      bool small = true;
      for (uint32_t i = 0; i < count; ++i) {
        uint16_t u;
        std::memcpy(&u, p + 2 * i, 2);
        values[i] = type == TIFF_SSHORT ? static_cast<int16_t>(u) : u;
        small = small && values[i] <= INT16_MAX;
      }
      t = TagValue::Integers(id, small ? ZELT_SHORT : ZELT_LONG, values, ZELT_FLAG_ORIGINAL);
      break;
    }
    case TIFF_LONG:
    case TIFF_SLONG:
    case TIFF_IFD: {
      if (size != 4) return std::nullopt;
      std::vector<int64_t> values(count);
      for (uint32_t i = 0; i < count; ++i) {
        uint32_t u;
        std::memcpy(&u, p + 4 * i, 4);
        values[i] = type == TIFF_SLONG ? static_cast<int32_t>(u) : u;
        // Tag values are signed 32-bit, so an unsigned value from 2147483648 up cannot be held.
        // One such value refuses the whole field, so no tag comes out with altered numbers.
        if (values[i] > INT32_MAX) return std::nullopt;
      }
      t = TagValue::Integers(id, ZELT_LONG, values, ZELT_FLAG_ORIGINAL);
      break;
    }
    case TIFF_RATIONAL:
    case TIFF_SRATIONAL: {
      // libtiff hands rationals over as floating point, either float or double depending on the
      // field, not as the stored pair of integers. The pair is worked out again by ToRational.
      if (size != 4 && size != 8) return std::nullopt;
      t.id = id;
      t.type = ZELT_RATIONAL;
      t.flags = ZELT_FLAG_ORIGINAL;
      t.count = static_cast<int32_t>(count);
      // Each value takes eight bytes: the numerator in the first four, the denominator in the next
      // four.
      t.data.resize(count * 8);
      for (uint32_t i = 0; i < count; ++i) {
        double v;
        if (size == 4) {
          float f;
          std::memcpy(&f, p + 4 * i, 4);
          v = f;
        } else {
          std::memcpy(&v, p + 8 * i, 8);
        }
        auto [n, d] = ToRational(v);
        std::memcpy(&t.data[i * 8], &n, 4);
        std::memcpy(&t.data[i * 8 + 4], &d, 4);
      }
      break;
    }
    // Types without a case, such as TIFF_FLOAT and TIFF_DOUBLE, yield no tag.
    default:
      return std::nullopt;
  }
  // The original type is kept because WriteCustom needs it to declare the field in a file whose
  // libtiff handle does not know the tag.
  t.tiffType = static_cast<uint16_t>(type);
  return t;
}

// TIFFGetField is variadic, and the arguments it expects depend on how the field was declared. The
// branches choose the matching form: a 16-bit count with a pointer, a 32-bit count with a pointer,
// a bare string, one value, or a fixed array.
std::optional<TagValue> ReadCustom(TIFF* tif, uint32_t tag) {
  const TIFFField* fip = TIFFFindField(tif, tag, TIFF_ANY);
  if (!fip) return std::nullopt;
  const TIFFDataType type = TIFFFieldDataType(fip);
  const int countSize = TIFFFieldSetGetCountSize(fip);
  const int size = TIFFFieldSetGetSize(fip);
  const int readCount = TIFFFieldReadCount(fip);
  const void* data = nullptr;
  // The count variable must have exactly this width, because libtiff writes through its address
  // without knowing its type.
  if (countSize == 2) {
    uint16_t count = 0;
    if (!TIFFGetField(tif, tag, &count, &data)) return std::nullopt;
    return FromCustom(static_cast<int32_t>(tag), type, size, count, data);
  }
  if (countSize == 4) {
    uint32_t count = 0;
    if (!TIFFGetField(tif, tag, &count, &data)) return std::nullopt;
    return FromCustom(static_cast<int32_t>(tag), type, size, count, data);
  }
  // Without a count the string is NUL-terminated, and the zero passed on tells FromCustom to look
  // for the end.
  if (type == TIFF_ASCII) {
    const char* text = nullptr;
    if (!TIFFGetField(tif, tag, &text) || !text) return std::nullopt;
    return FromCustom(static_cast<int32_t>(tag), type, 1, 0, text);
  }
  if (readCount == 1) {
    // A single value is written straight into the caller's memory, not returned by pointer. The
    // buffer holds and aligns the widest one, and the size is checked before the call so that
    // nothing larger is written.
    alignas(8) uint8_t single[8] = {};
    if (size <= 0 || size > 8 || !TIFFGetField(tif, tag, single)) return std::nullopt;
    return FromCustom(static_cast<int32_t>(tag), type, size, 1, single);
  }
  if (readCount > 1) {
    // For a fixed-length array libtiff returns only a pointer, so the declared read count supplies
    // the number of values.
    if (!TIFFGetField(tif, tag, &data)) return std::nullopt;
    return FromCustom(static_cast<int32_t>(tag), type, size, static_cast<uint32_t>(readCount),
                      data);
  }
  return std::nullopt;
}

// libtiff keeps the name of a field it is told about; names of fields made up here live for
// the whole process.
const char* FieldName(uint32_t tag) {
  static std::mutex mutex;
  // Allocated and never deleted, so the names outlast static destruction. Set elements do not move
  // when others are inserted, so pointers already handed to libtiff stay valid.
  static std::set<std::string>* names = new std::set<std::string>;
  std::lock_guard lock(mutex);
  // Inserting a name that is already there returns the existing element, so a tag met in many
  // files costs one string.
  return names->insert("Tag" + std::to_string(tag)).first->c_str();
}

// Gives 8-bit text for an ASCII field: Unicode text is converted to the ANSI code page, other text
// is taken byte for byte.
std::string Text8Of(const TagValue& t) {
  if (t.IsUnicode()) return Platform::Text::ToAnsi(Platform::Text::FromUtf16(t.unicode));
  return std::string(t.data.begin(), t.data.end());
}

// Packs the tag's values as libtiff's custom storage of `type` (`size` bytes per value).
bool PackCustom(const TagValue& t, TIFFDataType type, int size, std::vector<uint8_t>& out) {
  if (t.IsText()) return false;
  out.clear();
  switch (type) {
    case TIFF_BYTE:
    case TIFF_SBYTE:
    case TIFF_UNDEFINED:
    case TIFF_SHORT:
    case TIFF_SSHORT:
    case TIFF_LONG:
    case TIFF_SLONG:
    case TIFF_IFD: {
      // The size check also keeps the shifts below well defined, since they depend on size being
      // 1, 2 or 4.
      if (t.type == ZELT_RATIONAL || (size != 1 && size != 2 && size != 4)) return false;
      const bool isSigned = type == TIFF_SBYTE || type == TIFF_SSHORT || type == TIFF_SLONG;
      // The limits follow the target field, not the tag: two bytes give -32768 to 32767 when
      // signed and 0 to 65535 when unsigned.
      const int64_t lo = isSigned ? -(int64_t{1} << (size * 8 - 1)) : 0;
      const int64_t hi =
          isSigned ? (int64_t{1} << (size * 8 - 1)) - 1 : (int64_t{1} << (size * 8)) - 1;
      for (int64_t v : t.Integers()) {
        // 16-bit values of a SHORT tag stand for their bit pattern (as colour maps do).
        if (t.type == ZELT_SHORT && size == 2 && !isSigned) v = static_cast<uint16_t>(v);
        // One value out of range fails the whole tag, so nothing is cut short silently: 300 for a
        // BYTE field is refused. By then out may hold earlier values, so callers must not use it
        // after false.
        if (v < lo || v > hi) return false;
        // The first `size` bytes of u are its low bytes on a little-endian machine, which the copy
        // relies on. For a signed two-byte field, -2 becomes 0xFFFFFFFE and leaves FE FF, again
        // -2.
        const uint32_t u = static_cast<uint32_t>(v);
        const size_t at = out.size();
        out.resize(at + size);
        std::memcpy(&out[at], &u, size);
      }
      return true;
    }
    case TIFF_RATIONAL:
    case TIFF_SRATIONAL: {
      // Mirrors FromCustom: libtiff takes rationals as float or double and works out the stored
      // fraction itself.
      if (size != 4 && size != 8) return false;
      for (int32_t i = 0; i < t.count; ++i) {
        auto v = t.Number(i);
        if (!v) return false;
        const size_t at = out.size();
        out.resize(at + size);
        if (size == 4) {
          const float f = static_cast<float>(*v);
          std::memcpy(&out[at], &f, 4);
        } else {
          std::memcpy(&out[at], &*v, 8);
        }
      }
      return true;
    }
    default:
      return false;
  }
}

// Stores one tag through libtiff's generic form, with TIFFSetField's variadic arguments chosen
// from the field's declaration. False means the field was not set, and WriteDescriptiveTags then
// keeps the tag in the private record.
bool WriteCustom(TIFF* tif, const TagValue& t) {
  const uint32_t tag = static_cast<uint32_t>(t.id);
  const TIFFField* fip = TIFFFindField(tif, tag, TIFF_ANY);
  if (!fip) {
    // With no known TIFF type there is nothing to declare the field with.
    if (!t.tiffType) return false;
    // Declares the field with a variable length and a 32-bit count passed with the data, so it
    // takes the countSize == 4 paths below. The field is then looked up again, because merging
    // does not return the entry.
    const TIFFFieldInfo info = {tag,
                                TIFF_VARIABLE2,
                                TIFF_VARIABLE2,
                                static_cast<TIFFDataType>(t.tiffType),
                                FIELD_CUSTOM,
                                1,
                                1,
                                const_cast<char*>(FieldName(tag))};
    if (TIFFMergeFieldInfo(tif, &info, 1) != 0) return false;
    fip = TIFFFindField(tif, tag, TIFF_ANY);
    if (!fip) return false;
  }
  const TIFFDataType type = TIFFFieldDataType(fip);
  const int countSize = TIFFFieldSetGetCountSize(fip);
  const int size = TIFFFieldSetGetSize(fip);
  const int writeCount = TIFFFieldWriteCount(fip);
  if (type == TIFF_ASCII) {
    if (!t.IsText()) return false;
    const std::string text = Text8Of(t);
    // The count includes the terminator, so "abc" is passed as 4. A 16-bit count travels as int
    // through variadic arguments.
    if (countSize == 2)
      return TIFFSetField(tif, tag, static_cast<int>(text.size() + 1), text.c_str()) != 0;
    if (countSize == 4)
      return TIFFSetField(tif, tag, static_cast<uint32_t>(text.size() + 1), text.c_str()) != 0;
    return TIFFSetField(tif, tag, text.c_str()) != 0;
  }
  std::vector<uint8_t> values;
  // An empty tag is refused after packing, so the calls below have at least one value behind the
  // pointer.
  if (!PackCustom(t, type, size, values) || t.count == 0) return false;
  if (countSize == 2) return TIFFSetField(tif, tag, static_cast<int>(t.count), values.data()) != 0;
  if (countSize == 4)
    return TIFFSetField(tif, tag, static_cast<uint32_t>(t.count), values.data()) != 0;
  // Fields that hold exactly one value take it directly as an argument, not through a pointer, and
  // the argument's type must match what libtiff pulls from the list.
  if (writeCount == 1 && t.count == 1) {
    switch (type) {
      case TIFF_RATIONAL:
      case TIFF_SRATIONAL:
      case TIFF_FLOAT:
      case TIFF_DOUBLE:
        // For the rational types PackCustom has already shown that value 0 can be read, so the
        // optional is not empty here. Floating-point arguments travel as double.
        return TIFFSetField(tif, tag, *t.Number(0)) != 0;
      case TIFF_LONG:
      case TIFF_SLONG:
      case TIFF_IFD: {
        uint32_t u;
        std::memcpy(&u, values.data(), 4);
        return TIFFSetField(tif, tag, u) != 0;
      }
      default: {
        // Only one or two bytes are copied in, so the rest must start at zero.
        uint32_t u = 0;
        std::memcpy(&u, values.data(), size);
        return TIFFSetField(tif, tag, static_cast<int>(u)) != 0;
      }
    }
  }
  // libtiff reads the declared number of values from the pointer whatever the tag holds, so the
  // counts must agree exactly.
  if (writeCount > 1 && writeCount == t.count) return TIFFSetField(tif, tag, values.data()) != 0;
  return false;
}

std::optional<int64_t> IntegerOf(const TagValue& t, size_t i = 0) {
  return t.Integer(i);
}

// Core fields that describe a page rather than its layout.
bool WriteCore(TIFF* tif, const TagValue& t, bool* handled) {
  *handled = true;
  // `handled` tells "not a core field" apart from "core field, value refused". In the second case
  // it stays true with a false result, so the caller does not retry the tag as a custom field.
  auto i0 = IntegerOf(t, 0);
  switch (t.id) {
    case 254:
      return i0 && *i0 >= 0 && TIFFSetField(tif, TIFFTAG_SUBFILETYPE, static_cast<uint32_t>(*i0));
    case 274: {
      // Set with the page's layout: libtiff refuses it once rows are written.
      uint16_t current = 0;
      // An orientation equal to the one already set counts as written. Without this the late call
      // would fail and the tag would be kept in the private record as well.
      if (i0 && TIFFGetField(tif, TIFFTAG_ORIENTATION, &current) && current == *i0) return true;
      return i0 && *i0 >= 1 && *i0 <= 8 &&
             TIFFSetField(tif, TIFFTAG_ORIENTATION, static_cast<int>(*i0));
    }
    case 263:
    case 280:
    case 281:
    case 296:
      // These fields are 16-bit, so values are checked against 0 to 65535 before going through the
      // variadic call as int.
      return i0 && *i0 >= 0 && *i0 <= 65535 &&
             TIFFSetField(tif, static_cast<uint32_t>(t.id), static_cast<int>(*i0));
    case 282:
    case 283:
    case 286:
    case 287: {
      auto v = t.Number(0);
      // These fields are unsigned rationals, so negative numbers are refused.
      return v && *v >= 0 && TIFFSetField(tif, static_cast<uint32_t>(t.id), *v);
    }
    case 297:
    case 321: {
      // Two-value fields need both halves. The mask turns a negative SHORT back into its 16-bit
      // pattern: -25536 is passed as 40000.
      auto a = IntegerOf(t, 0), b = IntegerOf(t, 1);
      return a && b &&
             TIFFSetField(tif, static_cast<uint32_t>(t.id), static_cast<int>(*a & 0xFFFF),
                          static_cast<int>(*b & 0xFFFF));
    }
    default:
      *handled = false;
      return false;
  }
}

void ReadCore(TIFF* tif, std::vector<TagValue>& out) {
  // The variables match the exact types libtiff writes for these fixed fields: 32-bit, 16-bit and
  // float.
  uint32_t u32;
  uint16_t a, b;
  float f;
  // Tag values are signed, so a larger number is left out.
  if (TIFFGetField(tif, TIFFTAG_SUBFILETYPE, &u32) && u32 <= INT32_MAX) {
    TagValue t = TagValue::Long(254, static_cast<int32_t>(u32), ZELT_FLAG_ORIGINAL);
    t.tiffType = TIFF_LONG;
    out.push_back(t);
  }
  for (int32_t id : {263, 274, 280, 281, 296}) {
    // TIFFGetField answers only fields the directory holds, never defaults.
    if (TIFFGetField(tif, static_cast<uint32_t>(id), &a)) out.push_back(ShortsTag(id, {a}));
  }
  for (int32_t id : {282, 283, 286, 287})
    if (TIFFGetField(tif, static_cast<uint32_t>(id), &f)) out.push_back(RationalTag(id, f));
  for (int32_t id : {297, 321})
    if (TIFFGetField(tif, static_cast<uint32_t>(id), &a, &b)) out.push_back(ShortsTag(id, {a, b}));
}

}  // namespace

bool IsStructuralTag(int32_t id) {
  return LayoutTags().count(id) != 0;
}

// Carries a field across through a TagValue. One that cannot be read or stored is dropped without
// a report.
void CopyCustomField(TIFF* src, TIFF* dst, uint32_t tag) {
  if (auto t = ReadCustom(src, tag)) WriteCustom(dst, *t);
}

// Gathers tags from three places in order of precedence: core fields, libtiff's custom fields,
// then the private page record. An id already collected is not added again.
std::vector<TagValue> ReadDescriptiveTags(TIFF* tif) {
  std::vector<TagValue> out;
  ReadCore(tif, out);
  const int n = TIFFGetTagListCount(tif);
  for (int i = 0; i < n; ++i) {
    const uint32_t tag = TIFFGetTagListEntry(tif, i);
    // Ids above 65535 are libtiff's own settings, which do not exist as fields in a file.
    if (tag > 65535 || IsStructuralTag(static_cast<int32_t>(tag))) continue;
    if (std::any_of(out.begin(), out.end(),
                    [&](auto& t) { return t.id == static_cast<int32_t>(tag); }))
      continue;
    if (auto t = ReadCustom(tif, tag)) out.push_back(std::move(*t));
  }
  uint32_t count = 0;
  const void* data = nullptr;
  if (TIFFGetField(tif, ZEL_IF_TIFFTAG_PAGETAGS, &count, &data) && data) {
    try {
      for (TagValue t : ParseTags({static_cast<const uint8_t*>(data), count})) {
        // A real field wins over the record's copy. Because accepted tags join `out` at once, a
        // repeated id within the record also counts only the first time.
        if (std::any_of(out.begin(), out.end(), [&](auto& o) { return o.id == t.id; })) continue;
        t.flags |= ZELT_FLAG_ORIGINAL;
        out.push_back(std::move(t));
      }
    } catch (const Error&) {
      // A damaged record of ours costs its tags, not the page.
    }
  }
  return out;
}

// Describes a page as its pixels are handed out: sample layout, photometric and colour map come
// from `delivered`, while size, compression and strip or tile structure come from the file.
std::vector<TagValue> ReadPageTags(TIFF* tif, const Delivered& delivered) {
  std::vector<TagValue> out;
  uint32_t width = 0, height = 0, rowsPerStrip = 0, tileWidth = 0, tileLength = 0;
  uint16_t compression = 1, predictor = 1;
  TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &width);
  TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &height);
  TIFFGetFieldDefaulted(tif, TIFFTAG_COMPRESSION, &compression);
  auto add = [&](TagValue t, uint16_t tiffType) {
    // Replaces the flags the tag came with, except the mark that its data stays on disk.
    t.flags = ZELT_FLAG_ORIGINAL | (t.flags & ZELT_FLAG_DISK);
    t.tiffType = tiffType;
    out.push_back(std::move(t));
  };
  add(TagValue::Long(kTagImageWidth, static_cast<int32_t>(width)), TIFF_LONG);
  add(TagValue::Long(kTagImageLength, static_cast<int32_t>(height)), TIFF_LONG);
  // One entry per sample: three samples of eight bits give {8, 8, 8}.
  add(TagValue::Integers(kTagBitsPerSample, ZELT_SHORT,
                         std::vector<int64_t>(delivered.samplesPerPixel, delivered.bitsPerSample)),
      TIFF_SHORT);
  add(TagValue::Long(kTagCompression, compression), TIFF_SHORT);
  add(TagValue::Integers(kTagPhotometric, ZELT_SHORT, {delivered.photometric}), TIFF_SHORT);
  add(TagValue::Integers(kTagSamplesPerPixel, ZELT_SHORT, {delivered.samplesPerPixel}), TIFF_SHORT);
  add(TagValue::Integers(kTagPlanarConfig, ZELT_SHORT, {1}), TIFF_SHORT);
  const bool tiled = TIFFIsTiled(tif);
  const uint32_t striles = tiled ? TIFFNumberOfTiles(tif) : TIFFNumberOfStrips(tif);
  // Offsets and byte counts are announced with type and count but no data. The disk flag marks
  // them so, and WriteDescriptiveTags skips tags that carry it.
  auto disk = [&](int32_t id) {
    TagValue t;
    t.id = id;
    t.type = ZELT_LONG;
    t.flags = ZELT_FLAG_DISK;
    t.count = static_cast<int32_t>(std::min<uint32_t>(striles, INT32_MAX));
    add(std::move(t), TIFF_LONG);
  };
  if (tiled) {
    TIFFGetField(tif, TIFFTAG_TILEWIDTH, &tileWidth);
    TIFFGetField(tif, TIFFTAG_TILELENGTH, &tileLength);
    add(TagValue::Long(kTagTileWidth, static_cast<int32_t>(tileWidth)), TIFF_LONG);
    add(TagValue::Long(kTagTileLength, static_cast<int32_t>(tileLength)), TIFF_LONG);
    disk(kTagTileOffsets);
    disk(kTagTileByteCounts);
  } else {
    // The default for a missing field is 4294967295, meaning one strip for the whole image.
    // Capping it at the height below gives the real row count and keeps the cast from producing
    // -1.
    TIFFGetFieldDefaulted(tif, TIFFTAG_ROWSPERSTRIP, &rowsPerStrip);
    add(TagValue::Long(kTagRowsPerStrip,
                       static_cast<int32_t>(std::min<uint32_t>(rowsPerStrip, height))),
        TIFF_LONG);
    disk(kTagStripOffsets);
    disk(kTagStripByteCounts);
  }
  // The predictor belongs to these codecs, so it is asked for only when one of them is in use.
  if ((compression == COMPRESSION_LZW || compression == COMPRESSION_ADOBE_DEFLATE ||
       compression == COMPRESSION_DEFLATE) &&
      TIFFGetField(tif, TIFFTAG_PREDICTOR, &predictor))
    add(TagValue::Integers(kTagPredictor, ZELT_SHORT, {predictor}), TIFF_SHORT);
  if (!delivered.colorMap.empty()) {
    std::vector<int64_t> values(delivered.colorMap.begin(), delivered.colorMap.end());
    for (auto& v : values) v = static_cast<int16_t>(v);  // SHORT values hold the 16-bit pattern
    add(TagValue::Integers(kTagColorMap, ZELT_SHORT, values), TIFF_SHORT);
  }
  for (TagValue& t : ReadDescriptiveTags(tif)) out.push_back(std::move(t));
  return out;
}

// Offers each tag to the core form, then the custom form, and collects what libtiff does not take
// in one private record that ReadDescriptiveTags merges back.
void WriteDescriptiveTags(TIFF* tif, const std::vector<TagValue>& tags) {
  std::vector<TagValue> kept;
  for (const TagValue& t : tags) {
    // These are dropped outright, not kept in the record: disk tags carry no data, layout tags
    // belong to the image being written, and types without a value size cannot be stored.
    if (t.IsDisk() || IsStructuralTag(t.id) || ValueSize(t.type) == 0) continue;
    bool written = false;
    // Field ids are 16-bit, so a tag outside 1 to 65535 goes straight to the record.
    if (t.id > 0 && t.id <= 65535) {
      bool core = false;
      written = WriteCore(tif, t, &core);
      if (!core) written = WriteCustom(tif, t);
    }
    if (!written) kept.push_back(t);
  }
  if (!kept.empty()) {
    // Written once with all kept tags, since setting the field again would replace the earlier
    // record.
    const std::vector<uint8_t> record = SerializeTags(kept);
    TIFFSetField(tif, ZEL_IF_TIFFTAG_PAGETAGS, static_cast<uint32_t>(record.size()), record.data());
  }
}

DocumentData ReadDocumentData(TIFF* tif) {
  DocumentData data;
  uint32_t count = 0;
  const void* bytes = nullptr;
  // A damaged record of ours loses what it held, not the file.
  try {
    if (TIFFGetField(tif, ZEL_IF_TIFFTAG_BOOKMARKS, &count, &bytes) && bytes)
      data.bookmarks = Bookmarks::Parse({static_cast<const uint8_t*>(bytes), count});
  } catch (const Error&) {
  }
  // Parsed in its own try block, so damaged bookmarks do not cost the tags. `bytes` may still
  // point at the bookmarks, so the result of TIFFGetField is tested before it is used.
  try {
    if (TIFFGetField(tif, ZEL_IF_TIFFTAG_DOCTAGS, &count, &bytes) && bytes)
      data.tags = ParseTags({static_cast<const uint8_t*>(bytes), count});
  } catch (const Error&) {
  }
  return data;
}

// An empty part writes no field, and ReadDocumentData then leaves that part at its default.
void WriteDocumentData(TIFF* tif, const DocumentData& data) {
  if (!data.bookmarks.empty()) {
    const auto record = Bookmarks::Serialize(data.bookmarks);
    TIFFSetField(tif, ZEL_IF_TIFFTAG_BOOKMARKS, static_cast<uint32_t>(record.size()),
                 record.data());
  }
  if (!data.tags.empty()) {
    const auto record = SerializeTags(data.tags);
    TIFFSetField(tif, ZEL_IF_TIFFTAG_DOCTAGS, static_cast<uint32_t>(record.size()), record.data());
  }
}

}  // namespace Zelkit::Tiffn::Tiff
