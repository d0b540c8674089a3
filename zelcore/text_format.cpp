/*
 * Fills numbered placeholders in one pass over the format and turns basic values into text. The
 * ToText overloads here are the end points to which the header's templates reduce other types
 * before FormatTextList joins the pieces.
 */
#include "zelcore/text_format.h"

#include <charconv>
#include <cmath>
#include <cstdio>

namespace Zelkit::Drivers {

std::string FormatTextList(std::string_view format, std::span<const std::string> texts) {
  std::string out;
  out.reserve(format.size() + 16 * texts.size());
  size_t i = 0;
  while (i < format.size()) {
    const char c = format[i];
    // Doubled braces are tested before placeholders, so "{{0}}" gives "{0}" even when there is a
    // text 0.
    if (c == '{' && i + 1 < format.size() && format[i + 1] == '{') {
      out += '{';
      i += 2;
      continue;
    }
    if (c == '}' && i + 1 < format.size() && format[i + 1] == '}') {
      out += '}';
      i += 2;
      continue;
    }
    if (c == '{') {
      // "{digits}" with a value for the number is a placeholder; anything else is text.
      size_t end = i + 1;
      size_t index = 0;
      bool overflow = false;
      while (end < format.size() && format[end] >= '0' && format[end] <= '9') {
        index = index * 10 + static_cast<size_t>(format[end] - '0');
        // The flag stays set once the number passes the count, so a long run of digits that wraps
        // index round to a small value is still rejected. With 3 texts, "{12}" reaches 12 > 3 and
        // is copied as it stands.
        overflow = overflow || index > texts.size();
        ++end;
      }
      if (end > i + 1 && end < format.size() && format[end] == '}' && !overflow &&
          index < texts.size()) {
        // Scanning resumes after the placeholder in the format, so braces inside an inserted text
        // are not expanded.
        out += texts[index];
        i = end + 1;
        continue;
      }
    }
    out += c;
    ++i;
  }
  return out;
}

std::string ToText(std::string_view text) {
  return std::string(text);
}
std::string ToText(bool value) {
  return value ? "True" : "False";
}
std::string ToText(char value) {
  return std::string(1, value);
}
std::string ToText(long long value) {
  return std::to_string(value);
}
std::string ToText(unsigned long long value) {
  return std::to_string(value);
}

std::string ToText(double value) {
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value > 0 ? "Infinity" : "-Infinity";
  char buffer[64];
  // to_chars writes no terminating zero, so the string is built from the end pointer it returns.
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
  return std::string(buffer, result.ptr);
}

std::string ToText(const void* pointer) {
  if (pointer == nullptr) return "null";
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "0x%zx", reinterpret_cast<size_t>(pointer));
  return buffer;
}

}  // namespace Zelkit::Drivers
