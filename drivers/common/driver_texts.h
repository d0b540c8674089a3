// What a driver says of itself: the strings of ZelDrvGetString (its long name, maker, version)
// and the texts of its own detail numbers, as tables instead of a switch in every driver.
//
//   constexpr Identity kIdentity{"Image File Reader"};
//   constexpr DetailText kDetails[] = {{kNoDocument, "The reader has no document."}, ...};
//   if (auto text = IdentityString(kIdentity, id)) return text;
//   if (const char* text = FindDetail(kDetails, detail)) return text;
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "zeldfltn/zeldfltn.h"

namespace Zelkit::DriverTexts {

struct Identity {
  const char* name;
  const char* manufacturer = "Zelkit";
  const char* version = "1.0.0.0";
};

// The identity's text for `id`, or nothing for the strings it does not hold (the kit's).
inline std::optional<std::string> IdentityString(const Identity& identity, int32_t id) {
  switch (id) {
    case ZEL_STRING_NAME:
      return std::string(identity.name);
    case ZEL_STRING_MANUFACTURER:
      return std::string(identity.manufacturer);
    case ZEL_STRING_VERSION:
      return std::string(identity.version);
    default:
      return std::nullopt;
  }
}

struct DetailText {
  int32_t detail;
  const char* text;
};

// The text of `detail` in the table, or null when the table does not have it.
inline const char* FindDetail(std::span<const DetailText> table, int32_t detail) {
  for (const DetailText& entry : table) {
    if (entry.detail == detail) return entry.text;
  }
  return nullptr;
}

}  // namespace Zelkit::DriverTexts
