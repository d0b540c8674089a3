/*
 * Converts between the framework's typed tags and the byte buffers that the native tag calls take.
 * ReadNativeTag chooses a converter by the stored native type, WriteNativeTag by the tag's C++
 * value type. ReadWithConverter sizes a buffer from the converter's counts, has the toolkit fill
 * it and lets CreateITag decode it; WriteWithConverter encodes with CreateValue and passes the
 * result on. Numbers lie in the buffers in little-endian order, with at least one spare byte after
 * the values. WriteNativeTag needs an existing native tag, which PrepareNativeTag finds or
 * creates.
 */
#include "nativedriver/tags/converters.h"

#include <algorithm>
#include <any>
#include <string>
#include <typeindex>

#include "nativedriver/bridge/ret_val.h"
#include "nativedriver/bridge/zeldflt.h"
#include "nativedriver/imagefile/zel_tiffn.h"
#include "nativedriver/platform/zeltiffn_native_methods.h"
#include "platform/text/text.h"
#include "zelcore/rational.h"

namespace Zelkit::Drivers {
namespace {

using Native = ZelTiffn::NativeMethods;

// The values of a framework tag that must hold T values; ZelInvalidTypeException otherwise.
template <class T>
std::vector<T> ValuesOf(const ITag& tag) {
  if (tag.ValueType() != std::type_index(typeid(T))) {
    throw ZelInvalidTypeException("The tag's values do not have the type of its native tag.");
  }
  // A real Tag<T> hands over its values at once. Another ITag implementation with the same value
  // type is read value by value through ValueAt.
  if (const auto* typed = dynamic_cast<const Tag<T>*>(&tag)) return typed->Values();
  std::vector<T> values;
  values.reserve(static_cast<size_t>(std::max(tag.Length(), 0)));
  for (int32_t i = 0; i < tag.Length(); ++i) values.push_back(std::any_cast<T>(tag.ValueAt(i)));
  return values;
}

// The text of a text tag; a text tag without a value writes the empty text.
std::string TextOf(const ITag& tag) {
  const std::vector<std::string> values = ValuesOf<std::string>(tag);
  return values.empty() ? std::string() : values.front();
}

// Little-endian integers of the native buffers.
template <class T>
T Load(const uint8_t* p) {
  using U = std::make_unsigned_t<T>;
  // Gathering the bytes in the unsigned type makes the result independent of host byte order and
  // buffer alignment. The sign appears only in the final cast: bytes FE FF read as int16_t give
  // 0xFFFE, then -2.
  U value = 0;
  for (size_t i = 0; i < sizeof(T); ++i) value |= static_cast<U>(static_cast<U>(p[i]) << (8 * i));
  return static_cast<T>(value);
}

template <class T>
void Store(uint8_t* p, T value) {
  using U = std::make_unsigned_t<T>;
  const U bits = static_cast<U>(value);
  for (size_t i = 0; i < sizeof(T); ++i) p[i] = static_cast<uint8_t>(bits >> (8 * i));
}

int32_t SizeOfType(int32_t type) {
  switch (type) {
    case ZelTiffn::ZELT_BYTE:
    case ZelTiffn::ZELT_ASCII:
      return 1;
    case ZelTiffn::ZELT_SHORT:
      return 2;
    case ZelTiffn::ZELT_RATIONAL:
      return 8;  // sizeof(RAT)
    // Covers ZELT_LONG, and also type 0, which GetTagType returns when the native type cannot be
    // read.
    default:
      return 4;
  }
}

// The values of an integer tag in the buffer: as many as the native tag has, never more than
// the buffer holds.
template <class T>
std::vector<T> LoadValues(const BaseConverter& converter, int32_t ifTag,
                          std::span<const uint8_t> data) {
  // The last byte is the spare one added by ReadWithConverter, so it does not count as room: three
  // shorts arrive in 7 bytes, and (7 - 1) / 2 gives 3. The empty case is tested first because
  // size() - 1 would wrap around to a huge number.
  const size_t room = data.empty() ? 0 : (data.size() - 1) / sizeof(T);
  const size_t count =
      std::min(room, static_cast<size_t>(std::max(converter.GetValuesCount(ifTag), 0)));
  std::vector<T> values(count);
  for (size_t i = 0; i < count; ++i) values[i] = Load<T>(data.data() + i * sizeof(T));
  return values;
}

template <class T>
std::vector<uint8_t> StoreValues(const std::vector<T>& values) {
  // The additional zero byte keeps the buffer from being empty, so data() points to real storage
  // even for a tag without values. Two int32_t values take 2 * 4 + 1 = 9 bytes.
  std::vector<uint8_t> buffer(values.size() * sizeof(T) + 1, 0);
  for (size_t i = 0; i < values.size(); ++i) Store<T>(buffer.data() + i * sizeof(T), values[i]);
  return buffer;
}

}  // namespace

// ---- BaseConverter -------------------------------------------------------------------------

int32_t BaseConverter::GetValueSize(const ITag& tag) const {
  return SizeOfType(GetTagType(tag));
}

int32_t BaseConverter::GetValueSize(int32_t ifTag) const {
  return SizeOfType(GetTagType(ifTag));
}

int32_t BaseConverter::GetValuesCount(const ITag& tag) const {
  return tag.Length();
}

int32_t BaseConverter::GetValuesCount(int32_t ifTag) const {
  int32_t count = 0;
  // A failed query counts as no values, so the integer converters then build an empty tag instead
  // of reporting an error.
  if (Native::ZeltTagGetCount(ifTag, &count) < 0) count = 0;
  return count;
}

int32_t BaseConverter::GetValuesCountForNativeData(const ITag& tag) const {
  return GetValuesCount(tag);
}

int32_t BaseConverter::GetValuesCountForNativeData(int32_t ifTag) const {
  return GetValuesCount(ifTag);
}

int32_t BaseConverter::GetValueType(const ITag& tag) const {
  return GetTagType(tag);
}

int32_t BaseConverter::GetValueType(int32_t ifTag) const {
  return GetTagType(ifTag);
}

TagId BaseConverter::GetTagId(int32_t ifTag) const {
  int32_t id = 0;
  if (Native::ZeltTagGetTag(ifTag, &id) < 0) id = 0;
  return TagId(id);
}

// Matches exact C++ types only. A type not listed, such as uint16_t, also comes out as ZELT_LONG;
// LongConverter then refuses it, because ValuesOf<int32_t> compares the value type again.
int32_t BaseConverter::GetTagType(const ITag& tag) {
  const std::type_index type = tag.ValueType();
  if (type == std::type_index(typeid(uint8_t))) return ZelTiffn::ZELT_BYTE;
  if (type == std::type_index(typeid(int16_t))) return ZelTiffn::ZELT_SHORT;
  if (type == std::type_index(typeid(std::string))) return ZelTiffn::ZELT_ASCII;
  if (type == std::type_index(typeid(Rational))) return ZelTiffn::ZELT_RATIONAL;
  return ZelTiffn::ZELT_LONG;
}

int32_t BaseConverter::GetTagType(int32_t ifTag) {
  int32_t type = 0;
  if (Native::ZeltTagGetType(ifTag, &type) < 0) type = 0;
  return type;
}

int32_t BaseConverter::GetTagFlags(int32_t ifTag) {
  int32_t flags = 0;
  // Unlike the type and count queries, a failure here goes to RetVal instead of turning into 0,
  // since the flags decide between Unicode and ANSI text and between memory and page reads.
  RetVal{Native::ZeltTagGetFlags(ifTag, &flags)};
  return flags;
}

// ---- Integer converters ------------------------------------------------------------------

std::shared_ptr<ITag> LongConverter::CreateITag(int32_t ifTag,
                                                std::span<const uint8_t> tagData) const {
  return std::make_shared<TagInt>(GetTagId(ifTag), LoadValues<int32_t>(*this, ifTag, tagData));
}

std::vector<uint8_t> LongConverter::CreateValue(const ITag& tag) const {
  return StoreValues(ValuesOf<int32_t>(tag));
}

std::shared_ptr<ITag> ByteConverter::CreateITag(int32_t ifTag,
                                                std::span<const uint8_t> tagData) const {
  return std::make_shared<Tag<uint8_t>>(GetTagId(ifTag),
                                        LoadValues<uint8_t>(*this, ifTag, tagData));
}

std::vector<uint8_t> ByteConverter::CreateValue(const ITag& tag) const {
  return StoreValues(ValuesOf<uint8_t>(tag));
}

std::shared_ptr<ITag> ShortConverter::CreateITag(int32_t ifTag,
                                                 std::span<const uint8_t> tagData) const {
  return std::make_shared<Tag<int16_t>>(GetTagId(ifTag),
                                        LoadValues<int16_t>(*this, ifTag, tagData));
}

std::vector<uint8_t> ShortConverter::CreateValue(const ITag& tag) const {
  return StoreValues(ValuesOf<int16_t>(tag));
}

// ---- Text converters -----------------------------------------------------------------------

int32_t TextConverter::GetValueSize(const ITag&) const {
  return 0;
}

int32_t TextConverter::GetValueSize(int32_t ifTag) const {
  // The whole text is one value, so its size is that of all its units. ReadWithConverter
  // multiplies it by GetValuesCount, which is 1: five units of 2 bytes give 2 * 5 * 1 = 10 bytes.
  return UnitSize() * GetValuesCountForNativeData(ifTag);
}

int32_t TextConverter::GetValuesCount(const ITag&) const {
  return 1;
}

int32_t TextConverter::GetValuesCount(int32_t) const {
  return 1;
}

int32_t TextConverter::GetValuesCountForNativeData(const ITag&) const {
  // WriteWithConverter passes this as the count, so a text write carries no length. The end of the
  // text is marked by the zero unit that CreateValue appends.
  return 0;
}

int32_t TextConverter::GetValuesCountForNativeData(int32_t ifTag) const {
  int32_t count = 0;
  // The derived class supplies the count in its own units, through the ANSI or the Unicode query.
  // A failure gives 0 and leads to an empty text.
  if (NativeUnitCount(ifTag, &count) < 0) count = 0;
  return count;
}

int32_t AsciiConverter::NativeUnitCount(int32_t ifTag, int32_t* count) const {
  return Native::ZeltTagGetCount(ifTag, count);
}

std::shared_ptr<ITag> AsciiConverter::CreateITag(int32_t ifTag,
                                                 std::span<const uint8_t> tagData) const {
  // The text ends at the first zero character. Without one, find returns npos and substr keeps the
  // whole buffer.
  const std::string_view raw(reinterpret_cast<const char*>(tagData.data()), tagData.size());
  return std::make_shared<TagString>(GetTagId(ifTag),
                                     Platform::Text::FromAnsi(raw.substr(0, raw.find('\0'))));
}

std::vector<uint8_t> AsciiConverter::CreateValue(const ITag& tag) const {
  const std::string ansi = Platform::Text::ToAnsi(TextOf(tag));
  std::vector<uint8_t> buffer(ansi.begin(), ansi.end());
  buffer.push_back(0);
  return buffer;
}

int32_t UnicodeConverter::NativeUnitCount(int32_t ifTag, int32_t* count) const {
  return Native::ZeltTagUnicodeGetCount(ifTag, count);
}

int32_t UnicodeConverter::GetValueType(const ITag&) const {
  // GetTagType knows text only as ZELT_ASCII, so this override is what lets the native data calls
  // tell UTF-16 units from 8-bit characters.
  return ZelTiffn::ZELT_UNICODE;
}

int32_t UnicodeConverter::GetValueType(int32_t) const {
  return ZelTiffn::ZELT_UNICODE;
}

std::shared_ptr<ITag> UnicodeConverter::CreateITag(int32_t ifTag,
                                                   std::span<const uint8_t> tagData) const {
  std::u16string text;
  // Requiring i + 1 to be inside the buffer skips the odd spare byte. For 41 00 42 00 00 the units
  // at 0 and 2 give "AB", and the loop stops at i = 4 because 5 < 5 is false.
  for (size_t i = 0; i + 1 < tagData.size(); i += 2) {
    const char16_t unit = Load<uint16_t>(tagData.data() + i);
    if (unit == 0) break;
    text.push_back(unit);
  }
  return std::make_shared<TagString>(GetTagId(ifTag), Platform::Text::FromUtf16(text));
}

std::vector<uint8_t> UnicodeConverter::CreateValue(const ITag& tag) const {
  const std::u16string text = Platform::Text::ToUtf16(TextOf(tag));
  // One more unit than the text has, left at zero as the terminator: "AB" becomes the six bytes 41
  // 00 42 00 00 00.
  std::vector<uint8_t> buffer((text.size() + 1) * 2, 0);
  for (size_t i = 0; i < text.size(); ++i) Store<uint16_t>(buffer.data() + 2 * i, text[i]);
  return buffer;
}

// ---- Rational converter --------------------------------------------------------------------

int32_t RationalConverter::GetValuesCountForNativeData(const ITag& tag) const {
  // CreateValue encodes only the first rational, so the count must not exceed 1 even when the tag
  // holds more.
  return tag.Length() > 0 ? 1 : 0;
}

std::shared_ptr<ITag> RationalConverter::CreateITag(int32_t ifTag,
                                                    std::span<const uint8_t> tagData) const {
  auto tag = std::make_shared<Tag<Rational>>(GetTagId(ifTag));
  // A native tag with no values arrives as the single spare byte and yields a tag without values.
  // Otherwise the first pair is read, numerator before denominator.
  if (tagData.size() >= 8) {
    tag->Add(Rational(Load<int32_t>(tagData.data()), Load<int32_t>(tagData.data() + 4)));
  }
  return tag;
}

std::vector<uint8_t> RationalConverter::CreateValue(const ITag& tag) const {
  // Eight bytes for the numerator and denominator plus a spare one. Without a value they stay
  // zero, and the matching native count is 0.
  std::vector<uint8_t> buffer(9, 0);
  const std::vector<Rational> values = ValuesOf<Rational>(tag);
  if (!values.empty()) {
    Store<int32_t>(buffer.data(), values.front().Numerator);
    Store<int32_t>(buffer.data() + 4, values.front().Denominator);
  }
  return buffer;
}

// ---- Procedures ------------------------------------------------------------------------------

std::shared_ptr<ITag> ReadWithConverter(const BaseConverter& converter, int32_t ifTag,
                                        TagVariant variant, int32_t pageDescriptor) {
  const int32_t storedType = BaseConverter::GetTagType(ifTag);
  const int32_t count = std::max(converter.GetValuesCount(ifTag), 0);
  // The product is formed in 64 bits so that a large count cannot overflow before the limit check
  // below. The limit leaves room for the spare byte within the int32_t range.
  const int64_t size = static_cast<int64_t>(std::max(converter.GetValueSize(ifTag), 0)) * count;
  if (size > INT32_MAX - 1) RetVal{ZelDflt::ZEL_ERR_NOMEM};
  std::vector<uint8_t> buffer(static_cast<size_t>(size) + 1);
  buffer[static_cast<size_t>(size)] = 0;

  const int32_t flags = BaseConverter::GetTagFlags(ifTag);
  // Environment tags are read under their stored type, whatever their Disk flag. For other tags
  // the flag selects a read through the page, the only use of pageDescriptor; the rest are read
  // from the tag with the converter's own type, which for Unicode text differs from the stored
  // one.
  if (variant == TagVariant::Environment) {
    RetVal{Native::ZeltTagGetData(ifTag, 0, storedType,
                                  converter.GetValuesCountForNativeData(ifTag), buffer.data())};
  } else if ((flags & ZelTiffn::Disk) != 0) {
    RetVal{Native::ZelIFPageGetData(pageDescriptor, ifTag, 0, storedType, count, buffer.data())};
  } else {
    RetVal{Native::ZeltTagGetData(ifTag, 0, converter.GetValueType(ifTag),
                                  converter.GetValuesCountForNativeData(ifTag), buffer.data())};
  }
  return converter.CreateITag(ifTag, buffer);
}

void WriteWithConverter(const BaseConverter& converter, int32_t ifTag, const ITag& tag,
                        TagVariant variant) {
  const std::vector<uint8_t> buffer = converter.CreateValue(tag);
  // For Environment the type follows from the C++ value type, so text goes out as ZELT_ASCII.
  // Otherwise the converter decides, and UnicodeConverter answers ZELT_UNICODE.
  const int32_t type = variant == TagVariant::Environment ? BaseConverter::GetTagType(tag)
                                                          : converter.GetValueType(tag);
  RetVal{Native::ZeltTagSetData(ifTag, 0, type, converter.GetValuesCountForNativeData(tag),
                                buffer.data())};
}

std::shared_ptr<ITag> ReadNativeTag(int32_t ifTag, TagVariant variant, int32_t pageDescriptor) {
  if (ifTag <= 0) return nullptr;
  int32_t type = 0;
  // An unreadable type gives null, as do a handle of 0 or less and an unknown type, so callers
  // must test the result.
  if (Native::ZeltTagGetType(ifTag, &type) != 0) return nullptr;
  switch (type) {
    case ZelTiffn::ZELT_BYTE:
      return TagConverter<ByteConverter>(variant, pageDescriptor).getITag(ifTag);
    case ZelTiffn::ZELT_ASCII:
      if ((BaseConverter::GetTagFlags(ifTag) & ZelTiffn::UnicodeFlag) != 0) {
        return TagConverter<UnicodeConverter>(variant, pageDescriptor).getITag(ifTag);
      }
      return TagConverter<AsciiConverter>(variant, pageDescriptor).getITag(ifTag);
    case ZelTiffn::ZELT_SHORT:
      return TagConverter<ShortConverter>(variant, pageDescriptor).getITag(ifTag);
    case ZelTiffn::ZELT_LONG:
      return TagConverter<LongConverter>(variant, pageDescriptor).getITag(ifTag);
    case ZelTiffn::ZELT_RATIONAL:
      return TagConverter<RationalConverter>(variant, pageDescriptor).getITag(ifTag);
    default:
      return nullptr;
  }
}

int32_t PrepareNativeTag(int32_t list, const ITag& tag) {
  int32_t ifTag = Native::ZeltListFind(list, tag.TagId());
  if (ifTag == 0) {
    // A result of 0 means the list has no such tag yet. The new one takes its type from the
    // framework tag and is inserted at once. The insert result goes to RetVal only after the
    // clean-up, so an error raised there cannot skip the free.
    ifTag = Native::ZeltTagNew(tag.TagId(), BaseConverter::GetTagType(tag), ZelTiffn::Write);
    const int32_t inserted = Native::ZeltListInsert(list, ifTag);
    // The list did not take the tag: it is still ours to free.
    if (inserted < 0 && ifTag > 0) Native::ZeltTagFree(ifTag);
    RetVal{inserted};
  } else {
    // An existing tag is reused with its count reset to 0, so that old values do not remain beside
    // the new ones.
    RetVal{Native::ZeltTagSetCount(ifTag, 0)};
  }
  return ifTag;
}

void WriteNativeTag(int32_t ifTag, const ITag& tag, TagVariant variant) {
  switch (BaseConverter::GetTagType(tag)) {
    case ZelTiffn::ZELT_BYTE:
      return TagConverter<ByteConverter>(variant).setITag(ifTag, tag);
    case ZelTiffn::ZELT_ASCII:
      // The framework tag cannot tell the two text forms apart, so the native tag's own flag
      // decides, which is why ifTag must already exist here.
      if ((BaseConverter::GetTagFlags(ifTag) & ZelTiffn::UnicodeFlag) != 0) {
        return TagConverter<UnicodeConverter>(variant).setITag(ifTag, tag);
      }
      return TagConverter<AsciiConverter>(variant).setITag(ifTag, tag);
    case ZelTiffn::ZELT_SHORT:
      return TagConverter<ShortConverter>(variant).setITag(ifTag, tag);
    case ZelTiffn::ZELT_RATIONAL:
      return TagConverter<RationalConverter>(variant).setITag(ifTag, tag);
    default:
      return TagConverter<LongConverter>(variant).setITag(ifTag, tag);
  }
}

}  // namespace Zelkit::Drivers
