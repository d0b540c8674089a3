// Whole numbers and rationals read from text, as settings files and command lines write them.
// Header-only, so that drivers built with the installed driver kit use it too.
#pragma once

#include <charconv>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

namespace Zelkit::Platform::Text {

inline std::string_view TrimSpaces(std::string_view text) {
  while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
  while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
  return text;
}

// A whole number that fits T: decimal, or hexadecimal after "0x"; spaces around it are ignored.
template <typename T>
bool ParseWhole(std::string_view text, T& value) {
  text = TrimSpaces(text);
  int base = 10;
  if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    text.remove_prefix(2);
    base = 16;
  }
  if (text.empty()) return false;
  const char* end = text.data() + text.size();
  auto [ptr, error] = std::from_chars(text.data(), end, value, base);
  return error == std::errc() && ptr == end;
}

struct RationalParts {
  int32_t numerator = 0;
  int32_t denominator = 1;
};

// "n", "n/d" or a decimal of up to six places ("2.25" is 225/100); spaces around the numbers
// are ignored. A denominator of 0 is read as it stands: whether it is allowed is the caller's
// rule.
inline std::optional<RationalParts> ParseRational(std::string_view text) {
  RationalParts value;
  if (size_t slash = text.find('/'); slash != std::string_view::npos) {
    if (!ParseWhole(text.substr(0, slash), value.numerator) ||
        !ParseWhole(text.substr(slash + 1), value.denominator)) {
      return std::nullopt;
    }
    return value;
  }
  text = TrimSpaces(text);
  if (size_t point = text.find('.'); point != std::string_view::npos) {
    const size_t decimals = text.size() - point - 1;
    if (decimals == 0 || decimals > 6) return std::nullopt;
    std::string digits(text.substr(0, point));
    digits += text.substr(point + 1);
    if (digits.find_first_not_of("+-0123456789") != std::string::npos ||
        !ParseWhole(digits, value.numerator)) {
      return std::nullopt;
    }
    for (size_t i = 0; i < decimals; ++i) value.denominator *= 10;
    return value;
  }
  if (!ParseWhole(text, value.numerator)) return std::nullopt;
  return value;
}

}  // namespace Zelkit::Platform::Text
