// Tag value converters: the values of one native image-file tag (a tag handle of the
// image-file library) into one framework tag and back.
//
// A converter knows the native buffer layout of its value type (values packed little-endian
// one after another: BYTE 1 byte, SHORT 2, LONG 4, RATIONAL 8 as numerator then denominator;
// text NUL-terminated in the 8-bit code page or as UTF-16). Converters hold no state; a new
// one is made for every tag converted. The image-file environment and the document driver
// drive them through TagConverter, in its environment or document variant:
//
//   auto tag = ReadNativeTag(ifTag, TagVariant::Document, openPage);    // none: no converter
//   WriteNativeTag(PrepareNativeTag(list, *tag), *tag, TagVariant::Document);
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "zelcore/tags.h"

namespace Zelkit::Drivers {

class BaseConverter {
 public:
  virtual ~BaseConverter() = default;

  // Bytes per value.
  virtual int32_t GetValueSize(const ITag& tag) const;
  virtual int32_t GetValueSize(int32_t ifTag) const;
  // Number of values.
  virtual int32_t GetValuesCount(const ITag& tag) const;
  virtual int32_t GetValuesCount(int32_t ifTag) const;
  // The count argument of the library's copy calls.
  virtual int32_t GetValuesCountForNativeData(const ITag& tag) const;
  virtual int32_t GetValuesCountForNativeData(int32_t ifTag) const;
  // The framework tag from a filled buffer; `tagData` spans the whole buffer, its spare last
  // byte included. Values are never read past its end.
  virtual std::shared_ptr<ITag> CreateITag(int32_t ifTag,
                                           std::span<const uint8_t> tagData) const = 0;
  // A new buffer holding the framework tag's values in the native layout. A value of another
  // type than the converter's raises ZelInvalidTypeException.
  virtual std::vector<uint8_t> CreateValue(const ITag& tag) const = 0;
  // The data type argument of the copy calls.
  virtual int32_t GetValueType(const ITag& tag) const;
  virtual int32_t GetValueType(int32_t ifTag) const;

  // The native tag's number (0 when the library cannot say).
  TagId GetTagId(int32_t ifTag) const;
  // The native type of a framework tag by its value type: uint8_t BYTE, int16_t SHORT, text
  // ASCII, Rational RATIONAL, anything else LONG.
  static int32_t GetTagType(const ITag& tag);
  // The stored data type (0 when the library cannot say).
  static int32_t GetTagType(int32_t ifTag);
  // The native tag's flags; a failure is raised.
  static int32_t GetTagFlags(int32_t ifTag);
};

// Signed 32-bit values; framework TagInt.
class LongConverter : public BaseConverter {
 public:
  std::shared_ptr<ITag> CreateITag(int32_t ifTag, std::span<const uint8_t> tagData) const override;
  std::vector<uint8_t> CreateValue(const ITag& tag) const override;
};

// Unsigned 8-bit values; framework Tag<uint8_t>.
class ByteConverter : public BaseConverter {
 public:
  std::shared_ptr<ITag> CreateITag(int32_t ifTag, std::span<const uint8_t> tagData) const override;
  std::vector<uint8_t> CreateValue(const ITag& tag) const override;
};

// Signed 16-bit values; framework Tag<int16_t>.
class ShortConverter : public BaseConverter {
 public:
  std::shared_ptr<ITag> CreateITag(int32_t ifTag, std::span<const uint8_t> tagData) const override;
  std::vector<uint8_t> CreateValue(const ITag& tag) const override;
};

// Text; framework TagString. The whole text is one value; its native data are the text's
// code units, which the image-file library counts.
class TextConverter : public BaseConverter {
 public:
  int32_t GetValueSize(const ITag& tag) const override;
  int32_t GetValueSize(int32_t ifTag) const override;
  int32_t GetValuesCount(const ITag& tag) const override;
  int32_t GetValuesCount(int32_t ifTag) const override;
  int32_t GetValuesCountForNativeData(const ITag& tag) const override;
  int32_t GetValuesCountForNativeData(int32_t ifTag) const override;

 protected:
  // Bytes of one code unit.
  virtual int32_t UnitSize() const = 0;
  // The library's count of the tag's code units.
  virtual int32_t NativeUnitCount(int32_t ifTag, int32_t* count) const = 0;
};

// Text in the 8-bit code page.
class AsciiConverter : public TextConverter {
 public:
  std::shared_ptr<ITag> CreateITag(int32_t ifTag, std::span<const uint8_t> tagData) const override;
  std::vector<uint8_t> CreateValue(const ITag& tag) const override;

 protected:
  int32_t UnitSize() const override { return 1; }
  int32_t NativeUnitCount(int32_t ifTag, int32_t* count) const override;
};

// Text held as UTF-16 (a text tag with the Unicode flag).
class UnicodeConverter : public TextConverter {
 public:
  std::shared_ptr<ITag> CreateITag(int32_t ifTag, std::span<const uint8_t> tagData) const override;
  std::vector<uint8_t> CreateValue(const ITag& tag) const override;
  int32_t GetValueType(const ITag& tag) const override;
  int32_t GetValueType(int32_t ifTag) const override;

 protected:
  int32_t UnitSize() const override { return 2; }
  int32_t NativeUnitCount(int32_t ifTag, int32_t* count) const override;
};

// One rational value; framework Tag<Rational>.
class RationalConverter : public BaseConverter {
 public:
  // A rational tag is written as its first value only: the count never describes more values
  // than the buffer holds.
  int32_t GetValuesCountForNativeData(const ITag& tag) const override;
  using BaseConverter::GetValuesCountForNativeData;
  std::shared_ptr<ITag> CreateITag(int32_t ifTag, std::span<const uint8_t> tagData) const override;
  std::vector<uint8_t> CreateValue(const ITag& tag) const override;
};

// Which caller drives a conversion. The environment passes the tag's stored type (reading)
// or the framework tag's native type (writing) as the copy calls' type, so Unicode text
// travels as ZELT_ASCII; the document passes the converter's GetValueType, so Unicode text
// travels as ZELT_UNICODE, and reads tags flagged Disk through the open page.
enum class TagVariant { Environment, Document };

// The reading and writing procedures around one converter of type T.
template <class T>
class TagConverter {
 public:
  explicit TagConverter(TagVariant variant, int32_t pageDescriptor = 0)
      : m_variant(variant), m_pageDescriptor(pageDescriptor) {}

  // The framework tag of `ifTag`. Failures of the flags query and the copy are raised.
  std::shared_ptr<ITag> getITag(int32_t ifTag) const;
  // Writes `tag` into the (emptied) native tag. Failures are raised.
  void setITag(int32_t ifTag, const ITag& tag) const;

 private:
  T m_converter;
  TagVariant m_variant;
  int32_t m_pageDescriptor;
};

// The reading procedure with any converter.
std::shared_ptr<ITag> ReadWithConverter(const BaseConverter& converter, int32_t ifTag,
                                        TagVariant variant, int32_t pageDescriptor);
// The writing procedure with any converter.
void WriteWithConverter(const BaseConverter& converter, int32_t ifTag, const ITag& tag,
                        TagVariant variant);

template <class T>
std::shared_ptr<ITag> TagConverter<T>::getITag(int32_t ifTag) const {
  return ReadWithConverter(m_converter, ifTag, m_variant, m_pageDescriptor);
}

template <class T>
void TagConverter<T>::setITag(int32_t ifTag, const ITag& tag) const {
  WriteWithConverter(m_converter, ifTag, tag, m_variant);
}

// Converter selection for reading: the framework tag of a native tag, or none for a handle
// <= 0, a tag whose type the library cannot say, and types without a converter.
// `pageDescriptor` is the page open in the document variant (for tags flagged Disk).
std::shared_ptr<ITag> ReadNativeTag(int32_t ifTag, TagVariant variant, int32_t pageDescriptor = 0);

// The native tag of `list` with the framework tag's number, ready to be written: an existing
// one emptied (count 0), else a new one (the tag's native type, flag Write) inserted into the
// list. Failures are raised; a new tag that could not be inserted is freed.
int32_t PrepareNativeTag(int32_t list, const ITag& tag);

// Converter selection for writing: writes `tag` into the native tag `ifTag` made ready by
// PrepareNativeTag. Text goes as UTF-16 only into a native tag flagged Unicode.
void WriteNativeTag(int32_t ifTag, const ITag& tag, TagVariant variant);

}  // namespace Zelkit::Drivers
