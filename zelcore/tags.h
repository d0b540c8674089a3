// Framework tags: a tag number with a list of values of one type.
//
// ITag is what travels between drivers (as std::shared_ptr<ITag>); Tag<T> holds the values.
// Tags are not changed once they have been handed on: several drivers may hold the same one.
#pragma once

#include <any>
#include <concepts>
#include <cstdint>
#include <limits>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <typeindex>
#include <typeinfo>
#include <utility>
#include <vector>

#include "zelcore/exceptions.h"
#include "zelcore/ids.h"
#include "zelcore/text_format.h"

namespace Zelkit::Drivers {

class ITag {
 public:
  virtual ~ITag() = default;

  virtual Drivers::TagId TagId() const = 0;
  // Number of values.
  virtual int32_t Length() const = 0;
  // The type of the values: typeid(int32_t), typeid(std::string), typeid(Rational), ...
  virtual std::type_index ValueType() const = 0;
  // Value `index`, boxed. InvalidArgumentException("index") when out of range.
  virtual std::any ValueAt(int32_t index) const = 0;
  // Value `index` as a signed 32-bit number: integers as they are (unsigned 32-bit values
  // keep their bits), enumerations by their number. ZelInvalidTypeException
  // for other value types, InvalidArgumentException("value") for a 64-bit value outside the
  // 32-bit range.
  virtual int32_t ValueAsInt32(int32_t index) const = 0;
  // Same number, same value type and equal values.
  virtual bool Equals(const ITag& other) const = 0;
  // "Tag(256: 1700)", "Tag(4104: \"scan.tif\")", "Tag(300: 1, 2, 3)", "Tag(300)".
  virtual std::string ToString() const = 0;

  template <typename T>
  bool HoldsValuesOf() const {
    return ValueType() == std::type_index(typeid(T));
  }
  // The values of a tag holding T values; ZelInvalidTypeException for any other tag.
  template <typename T>
  const std::vector<T>& ValuesAs() const;
  // Value `index` of a tag holding T values; ZelInvalidTypeException for another type,
  // InvalidArgumentException("index") when there is no such value.
  template <typename T>
  const T& ValueAs(int32_t index = 0) const;
};

using TagList = std::vector<std::shared_ptr<ITag>>;

template <typename T>
class Tag : public ITag {
  static_assert(!std::is_same_v<T, bool>, "flags travel as integers: use Tag<int32_t>");

 public:
  using ValueKind = T;

  explicit Tag(Drivers::TagId tagId) : m_TagId(tagId) {}
  Tag(Drivers::TagId tagId, T value) : m_TagId(tagId) { m_Values.push_back(std::move(value)); }
  Tag(Drivers::TagId tagId, std::vector<T> values) : m_TagId(tagId), m_Values(std::move(values)) {}

  Drivers::TagId TagId() const override { return m_TagId; }
  int32_t Length() const override { return static_cast<int32_t>(m_Values.size()); }
  std::type_index ValueType() const override { return std::type_index(typeid(T)); }

  // The first value; InvalidStateException when the tag has none.
  const T& Value() const {
    if (m_Values.empty()) throw InvalidStateException("The tag has no value.");
    return m_Values.front();
  }
  const std::vector<T>& Values() const { return m_Values; }

  // Appends a value while the tag is being built, before it is handed on.
  void Add(T value) { m_Values.push_back(std::move(value)); }

  std::any ValueAt(int32_t index) const override { return std::any(At(index)); }

  int32_t ValueAsInt32(int32_t index) const override {
    const T& value = At(index);
    if constexpr (std::is_enum_v<T>) {
      return static_cast<int32_t>(value);
    } else if constexpr (std::is_integral_v<T> && sizeof(T) <= sizeof(int32_t)) {
      return static_cast<int32_t>(value);
    } else if constexpr (std::is_integral_v<T>) {
      if (std::cmp_less(value, std::numeric_limits<int32_t>::min()) ||
          std::cmp_greater(value, std::numeric_limits<int32_t>::max())) {
        throw InvalidArgumentException("value");
      }
      return static_cast<int32_t>(value);
    } else {
      throw ZelInvalidTypeException("The tag's values are not integers.");
    }
  }

  bool Equals(const ITag& other) const override {
    if (other.TagId() != m_TagId || other.ValueType() != ValueType()) return false;
    const auto* same = dynamic_cast<const Tag<T>*>(&other);
    if (same == nullptr) return false;
    if constexpr (std::equality_comparable<T>) {
      return same->m_Values == m_Values;
    } else {
      return same == this;
    }
  }

  std::string ToString() const override {
    std::string text = "Tag(" + std::to_string(m_TagId.Number);
    for (size_t i = 0; i < m_Values.size(); ++i) {
      text += i == 0 ? ": " : ", ";
      if constexpr (std::is_convertible_v<const T&, std::string_view>) {
        text += "\"" + ToText(m_Values[i]) + "\"";
      } else {
        text += ToText(m_Values[i]);
      }
    }
    return text + ")";
  }

 private:
  const T& At(int32_t index) const {
    if (index < 0 || static_cast<size_t>(index) >= m_Values.size()) {
      throw InvalidArgumentException("index");
    }
    return m_Values[static_cast<size_t>(index)];
  }

  Drivers::TagId m_TagId;
  std::vector<T> m_Values;
};

// A tag of signed 32-bit values.
class TagInt : public Tag<int32_t> {
 public:
  using Tag<int32_t>::Tag;
};

// A tag of text (UTF-8).
class TagString : public Tag<std::string> {
 public:
  using Tag<std::string>::Tag;
};

template <typename T>
const std::vector<T>& ITag::ValuesAs() const {
  const auto* tag = dynamic_cast<const Tag<T>*>(this);
  if (tag == nullptr || !HoldsValuesOf<T>()) {
    throw ZelInvalidTypeException("The tag's values do not have the expected type.");
  }
  return tag->Values();
}

template <typename T>
const T& ITag::ValueAs(int32_t index) const {
  const std::vector<T>& values = ValuesAs<T>();
  if (index < 0 || static_cast<size_t>(index) >= values.size()) {
    throw InvalidArgumentException("index");
  }
  return values[static_cast<size_t>(index)];
}

inline bool operator==(const ITag& a, const ITag& b) {
  return a.Equals(b);
}

}  // namespace Zelkit::Drivers
