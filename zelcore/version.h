// A file version: major.minor.build.revision.
#pragma once

#include <compare>
#include <cstdint>
#include <iosfwd>
#include <string>

namespace Zelkit::Drivers {

struct Version {
  int32_t Major = 0;
  int32_t Minor = 0;
  int32_t Build = 0;
  int32_t Revision = 0;

  friend constexpr bool operator==(const Version&, const Version&) = default;
  friend constexpr auto operator<=>(const Version&, const Version&) = default;

  // "1.2.0.7".
  std::string ToString() const;
};

std::ostream& operator<<(std::ostream& out, const Version& version);

}  // namespace Zelkit::Drivers
