// One small formatter for every text with numbered placeholders: "{0} of {1}" filled with the
// values in order. Trace texts and display texts use it.
//
// ToText(value) is the text form of one value: texts as they are, integers in decimal, bool as
// "True"/"False", floating-point numbers in their shortest exact form, enumerations by the
// ToString(value) found next to them (else their number), objects by their ToString() member,
// empty pointers and optionals as "null".
#pragma once

#include <concepts>
#include <initializer_list>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>

namespace Zelkit::Drivers {

// Fills "{n}" with texts[n]. "{{" and "}}" stand for single braces; a placeholder without a
// value and a lone brace stay in the text as they are.
std::string FormatTextList(std::string_view format, std::span<const std::string> texts);

std::string ToText(std::string_view text);
std::string ToText(bool value);
std::string ToText(char value);
std::string ToText(long long value);
std::string ToText(unsigned long long value);
std::string ToText(double value);
std::string ToText(const void* pointer);

}  // namespace Zelkit::Drivers

// Outside the Zelkit namespaces, so that only argument-dependent lookup finds a ToString
// function and no implicit conversion to another type's ToString can match.
namespace zelkit_text_detail {

template <typename T>
concept HasToStringMember = requires(const T& value) {
  { value.ToString() } -> std::convertible_to<std::string>;
};

template <typename T>
concept HasToStringFunction = requires(const T& value) {
  { ToString(value) } -> std::convertible_to<std::string>;
};

template <typename T>
struct IsSmartPointer : std::false_type {};
template <typename T>
struct IsSmartPointer<std::shared_ptr<T>> : std::true_type {};
template <typename T, typename D>
struct IsSmartPointer<std::unique_ptr<T, D>> : std::true_type {};

}  // namespace zelkit_text_detail

namespace Zelkit::Drivers {

template <typename T>
std::string ToText(const T& value) {
  using V = std::remove_cvref_t<T>;
  if constexpr (std::is_convertible_v<const V&, std::string_view>) {
    return ToText(std::string_view(value));
  } else if constexpr (std::is_same_v<V, bool> || std::is_same_v<V, char>) {
    return ToText(value);
  } else if constexpr (std::is_enum_v<V>) {
    if constexpr (::zelkit_text_detail::HasToStringFunction<V>) {
      return ToString(value);
    } else {
      return ToText(static_cast<std::underlying_type_t<V>>(value));
    }
  } else if constexpr (std::is_integral_v<V> && std::is_signed_v<V>) {
    return ToText(static_cast<long long>(value));
  } else if constexpr (std::is_integral_v<V>) {
    return ToText(static_cast<unsigned long long>(value));
  } else if constexpr (std::is_floating_point_v<V>) {
    return ToText(static_cast<double>(value));
  } else if constexpr (::zelkit_text_detail::HasToStringMember<V>) {
    return value.ToString();
  } else if constexpr (::zelkit_text_detail::HasToStringFunction<V>) {
    return ToString(value);
  } else if constexpr (::zelkit_text_detail::IsSmartPointer<V>::value) {
    return value ? ToText(*value) : std::string("null");
  } else if constexpr (std::is_pointer_v<V>) {
    return ToText(static_cast<const void*>(value));
  } else if constexpr (std::is_same_v<V, std::nullptr_t>) {
    return "null";
  } else {
    static_assert(sizeof(V) == 0, "ToText: this type has no text form");
  }
}

template <typename T>
std::string ToText(const std::optional<T>& value) {
  return value ? ToText(*value) : std::string("null");
}

// FormatText("Seek to offset {0}", 42) == "Seek to offset 42".
template <typename... Args>
std::string FormatText(std::string_view format, const Args&... values) {
  if constexpr (sizeof...(Args) == 0) {
    return FormatTextList(format, {});
  } else {
    const std::string texts[] = {ToText(values)...};
    return FormatTextList(format, texts);
  }
}

}  // namespace Zelkit::Drivers
