/*
 * Turns ids, names and components into colours, and colours back into text, around one constant
 * table whose position is the KnownColor value. Lookup by name ends in lookup by id, so both give
 * a colour that carries its identity; the component factories check their input, pack it and carry
 * none. Printing uses that identity to index the same table again, so table and enum must stay in
 * step.
 */
#include "platform/imaging/color.h"

#include <strings.h>
#include <array>
#include <cstdio>
#include <stdexcept>

namespace Zelkit::Platform {
namespace {

struct Named {
  KnownColor id;
  const char* name;
  uint32_t argb;
};

// Index = KnownColor value.
constexpr std::array<Named, 36> kNamed = {{
    {KnownColor::None, "", 0},
    {KnownColor::Transparent, "Transparent", 0x00FFFFFF},
    {KnownColor::Black, "Black", 0xFF000000},
    {KnownColor::White, "White", 0xFFFFFFFF},
    {KnownColor::Red, "Red", 0xFFFF0000},
    {KnownColor::Lime, "Lime", 0xFF00FF00},
    {KnownColor::Green, "Green", 0xFF008000},
    {KnownColor::Blue, "Blue", 0xFF0000FF},
    {KnownColor::Yellow, "Yellow", 0xFFFFFF00},
    {KnownColor::Cyan, "Cyan", 0xFF00FFFF},
    {KnownColor::Aqua, "Aqua", 0xFF00FFFF},
    {KnownColor::Magenta, "Magenta", 0xFFFF00FF},
    {KnownColor::Fuchsia, "Fuchsia", 0xFFFF00FF},
    {KnownColor::Gray, "Gray", 0xFF808080},
    {KnownColor::DarkGray, "DarkGray", 0xFFA9A9A9},
    {KnownColor::LightGray, "LightGray", 0xFFD3D3D3},
    {KnownColor::Silver, "Silver", 0xFFC0C0C0},
    {KnownColor::DimGray, "DimGray", 0xFF696969},
    {KnownColor::Maroon, "Maroon", 0xFF800000},
    {KnownColor::Navy, "Navy", 0xFF000080},
    {KnownColor::Olive, "Olive", 0xFF808000},
    {KnownColor::Purple, "Purple", 0xFF800080},
    {KnownColor::Teal, "Teal", 0xFF008080},
    {KnownColor::Orange, "Orange", 0xFFFFA500},
    {KnownColor::Brown, "Brown", 0xFFA52A2A},
    {KnownColor::Pink, "Pink", 0xFFFFC0CB},
    {KnownColor::Gold, "Gold", 0xFFFFD700},
    {KnownColor::DarkBlue, "DarkBlue", 0xFF00008B},
    {KnownColor::DarkGreen, "DarkGreen", 0xFF006400},
    {KnownColor::DarkRed, "DarkRed", 0xFF8B0000},
    {KnownColor::LightBlue, "LightBlue", 0xFFADD8E6},
    {KnownColor::LightGreen, "LightGreen", 0xFF90EE90},
    {KnownColor::LightYellow, "LightYellow", 0xFFFFFFE0},
    {KnownColor::WhiteSmoke, "WhiteSmoke", 0xFFF5F5F5},
    {KnownColor::Gainsboro, "Gainsboro", 0xFFDCDCDC},
    {KnownColor::CornflowerBlue, "CornflowerBlue", 0xFF6495ED},
}};

// Evaluated at compile time. A row left out shifts later ids or leaves a zero-filled last entry
// with id None, and either fails the build.
constexpr bool TableMatchesEnum() {
  for (size_t i = 0; i < kNamed.size(); ++i) {
    if (static_cast<size_t>(kNamed[i].id) != i) return false;
  }
  return true;
}
static_assert(TableMatchesEnum(), "kNamed must list the named colours in enum order");

// Runs before packing, because a value above 255 would spill into the next channel: a green of 256
// would set the lowest bit of red.
void CheckComponent(int value, const char* name) {
  if (value < 0 || value > 255) {
    throw std::invalid_argument(std::string("colour component ") + name + " outside 0..255");
  }
}

}  // namespace

Color Color::FromArgb(int alpha, int red, int green, int blue) {
  CheckComponent(alpha, "alpha");
  CheckComponent(red, "red");
  CheckComponent(green, "green");
  CheckComponent(blue, "blue");
  // Unsigned operands let an alpha of 255 reach the top bit; 255, 16, 32, 48 packs to 0xFF102030.
  return FromArgb(static_cast<uint32_t>(alpha) << 24 | static_cast<uint32_t>(red) << 16 |
                  static_cast<uint32_t>(green) << 8 | static_cast<uint32_t>(blue));
}

Color Color::FromArgb(int alpha, Color base) {
  CheckComponent(alpha, "alpha");
  // The mask drops the alpha of base, and packing drops its name: alpha 128 with White() gives
  // 0x80FFFFFF, unnamed.
  return FromArgb(static_cast<uint32_t>(alpha) << 24 | (base.argb_ & 0x00FFFFFF));
}

Color Color::FromKnownColor(KnownColor color) {
  const auto index = static_cast<size_t>(color);
  // None and ids past the table give the empty colour instead of an exception.
  if (index == 0 || index >= kNamed.size()) return Color();
  return Color(kNamed[index].argb, color);
}

std::optional<Color> Color::FromName(std::string_view name) {
  for (size_t i = 1; i < kNamed.size(); ++i) {
    const std::string_view candidate = kNamed[i].name;
    // Lengths must match first, or "Whit" would find "White"; the length also bounds the
    // comparison, since a string_view need not end in a null.
    if (candidate.size() == name.size() &&
        ::strncasecmp(candidate.data(), name.data(), name.size()) == 0) {
      return FromKnownColor(kNamed[i].id);
    }
  }
  return std::nullopt;
}

std::string Color::Name() const {
  // Cyan and Aqua share one value but keep their own names, because the id is the index.
  if (IsNamedColor()) return kNamed[static_cast<size_t>(known_)].name;
  if (IsEmpty()) return "0";
  char hex[9];
  std::snprintf(hex, sizeof hex, "%08x", argb_);
  return hex;
}

std::string Color::ToString() const {
  if (IsNamedColor()) return "Color [" + Name() + "]";
  if (IsEmpty()) return "Color [Empty]";
  return "Color [A=" + std::to_string(A()) + ", R=" + std::to_string(R()) +
         ", G=" + std::to_string(G()) + ", B=" + std::to_string(B()) + "]";
}

}  // namespace Zelkit::Platform
