/*
 * Translates between option names and tag numbers by linear search through the constant tables of
 * the header. Both directions look at the named driver's own table first and then at the common
 * ones, so the driver's meaning wins where a name or number occurs twice. The returned names point
 * to string literals and stay valid.
 */
#include "zelkit/tags.h"

#include <utility>

namespace Zelkit::Api::Tags {

namespace {

// Folds only A to Z, independent of the locale; other bytes must match exactly.
bool SameName(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

// Driver names are compared exactly, unlike tag names. A driver without an entry here gets an
// empty list and resolves only the common names.
constexpr std::pair<std::string_view, std::span<const NamedTag>> kDrivers[] = {
    {"vscan", Vscan::kAll},         {"ifwrite", Ifwrite::kAll},
    {"ifread", Ifread::kAll},       {"threshold", Threshold::kAll},
    {"scale", Scale::kAll},         {"blank", Blank::kAll},
    {"despeckle", Despeckle::kAll}, {"deskew", Deskew::kAll},
    {"orient", Orient::kAll},       {"ocr", Ocr::kAll},
};

constexpr std::span<const NamedTag> kCommon[] = {Tiff::kAll, Document::kAll};

}  // namespace

std::span<const NamedTag> DriverTags(std::string_view driver) {
  for (const auto& [name, tags] : kDrivers) {
    if (name == driver) return tags;
  }
  return {};
}

// For example, "model" gives 4125 for vscan but 272, the TIFF tag, without a driver.
std::optional<int32_t> Find(std::string_view name, std::string_view driver) {
  for (const NamedTag& tag : DriverTags(driver)) {
    if (SameName(tag.name, name)) return tag.number;
  }
  for (std::span<const NamedTag> list : kCommon) {
    for (const NamedTag& tag : list) {
      if (SameName(tag.name, name)) return tag.number;
    }
  }
  return std::nullopt;
}

std::optional<std::string_view> NameOf(int32_t number, std::string_view driver) {
  for (const NamedTag& tag : DriverTags(driver)) {
    if (tag.number == number) return tag.name;
  }
  for (std::span<const NamedTag> list : kCommon) {
    for (const NamedTag& tag : list) {
      if (tag.number == number) return tag.name;
    }
  }
  return std::nullopt;
}

}  // namespace Zelkit::Api::Tags
