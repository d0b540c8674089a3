/*
 * Holds the bridge's English failure texts in one table and answers lookups by key. The table is
 * filled once and then only read, so lookups take no lock. The culture is separate mutable state
 * behind its own mutex, and no lookup reads it, so setting it leaves the texts unchanged.
 */
#include "nativedriver/bridge/strings.h"

#include <map>
#include <mutex>

namespace Zelkit::Drivers {
namespace {

using Table = std::map<std::string, std::string, std::less<>>;

// Built on first use; a function-local static is initialised once, also under concurrent use.
const Table& NeutralTable() {
  // The transparent comparator std::less<> in Table lets find take a string_view without building
  // a std::string for each lookup.
  static const Table table = {
      {"ConvertColorFormat2PixelFormat",
       "Cannot convert ColorFormat to corresponding PixelFormat."},
      {"ConvertPixelFormat2ColorFormat",
       "Cannot convert PixelFormat to corresponding ColorFormat."},
      {"ImageHasDimensionGreater32K", "The image has dimension greater than 32K pixels."},
      {"IncorrectBPS", "Incorrect bits per sample."},
      {"IncorrectRectangle", "Rectangle can not exceed page size."},
      {"IncorrectSPP", "Incorrect sample per pixel."},
      {"IncorrectTagId", "TagId cannot be 0."},
      {"IncorrectWidth", "Page width is incorrect."},
      {"InvalidColorFormatAndTransformer",
       "The specified target color format cannot be used with this ZelImageTransformer."},
      {"InvalidImageDepth", "Image depth is incorrect."},
      {"InvalidStateForStore", "The Store method can be called only on an empty ZelImage."},
      {"UnknownColorFormat", "Unrecognized color format."},
      {"UnknownValueType", "Unknown value type."},
  };
  return table;
}

// Guards culture; both accessors must hold it, because a std::string cannot be read while another
// thread replaces it.
std::mutex cultureMutex;
std::string culture;

}  // namespace

std::optional<std::string> strings::GetString(std::string_view key) {
  const Table& table = NeutralTable();
  auto it = table.find(key);
  if (it == table.end()) return std::nullopt;
  return it->second;
}

// Folds a missing key into an empty string; callers that must tell the two apart need GetString.
std::string strings::Text(std::string_view key) {
  return GetString(key).value_or(std::string());
}

std::string strings::Culture() {
  std::lock_guard lock(cultureMutex);
  // The copy is made before the lock is released, so the caller never shares the guarded string.
  return culture;
}

void strings::SetCulture(std::string value) {
  std::lock_guard lock(cultureMutex);
  culture = std::move(value);
}

}  // namespace Zelkit::Drivers
