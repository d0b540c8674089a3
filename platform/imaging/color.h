// An ARGB colour that may carry the identity of a named colour. Equality compares the value
// and the identity: Color::White() is not equal to FromArgb(255, 255, 255), two White() are
// equal, and the empty colour equals neither Color::Transparent() nor FromArgb(0).
#pragma once

#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>

namespace Zelkit::Platform {

// The named colours. None marks a colour built from components.
enum class KnownColor : uint16_t {
  None = 0,
  Transparent,
  Black,
  White,
  Red,
  Lime,
  Green,
  Blue,
  Yellow,
  Cyan,
  Aqua,
  Magenta,
  Fuchsia,
  Gray,
  DarkGray,
  LightGray,
  Silver,
  DimGray,
  Maroon,
  Navy,
  Olive,
  Purple,
  Teal,
  Orange,
  Brown,
  Pink,
  Gold,
  DarkBlue,
  DarkGreen,
  DarkRed,
  LightBlue,
  LightGreen,
  LightYellow,
  WhiteSmoke,
  Gainsboro,
  CornflowerBlue,
};

class Color {
 public:
  // The empty colour (no value at all).
  constexpr Color() = default;

  // From a packed 0xAARRGGBB value.
  static constexpr Color FromArgb(uint32_t argb) { return Color(argb, KnownColor::None); }
  // Components 0..255; anything else throws std::invalid_argument.
  static Color FromArgb(int alpha, int red, int green, int blue);
  static Color FromArgb(int red, int green, int blue) { return FromArgb(255, red, green, blue); }
  // `base` with another alpha; the result is a colour built from components.
  static Color FromArgb(int alpha, Color base);
  static Color FromKnownColor(KnownColor color);
  // A named colour by its name, ignoring case ("white", "CornflowerBlue"); nullopt if unknown.
  static std::optional<Color> FromName(std::string_view name);

  static Color Transparent() { return FromKnownColor(KnownColor::Transparent); }
  static Color Black() { return FromKnownColor(KnownColor::Black); }
  static Color White() { return FromKnownColor(KnownColor::White); }
  static Color Red() { return FromKnownColor(KnownColor::Red); }
  static Color Lime() { return FromKnownColor(KnownColor::Lime); }
  static Color Green() { return FromKnownColor(KnownColor::Green); }
  static Color Blue() { return FromKnownColor(KnownColor::Blue); }
  static Color Yellow() { return FromKnownColor(KnownColor::Yellow); }
  static Color Cyan() { return FromKnownColor(KnownColor::Cyan); }
  static Color Magenta() { return FromKnownColor(KnownColor::Magenta); }
  static Color Gray() { return FromKnownColor(KnownColor::Gray); }
  static Color DarkGray() { return FromKnownColor(KnownColor::DarkGray); }
  static Color LightGray() { return FromKnownColor(KnownColor::LightGray); }
  static Color Silver() { return FromKnownColor(KnownColor::Silver); }
  static Color Orange() { return FromKnownColor(KnownColor::Orange); }
  static Color Navy() { return FromKnownColor(KnownColor::Navy); }
  static Color CornflowerBlue() { return FromKnownColor(KnownColor::CornflowerBlue); }

  uint8_t A() const { return static_cast<uint8_t>(argb_ >> 24); }
  uint8_t R() const { return static_cast<uint8_t>(argb_ >> 16); }
  uint8_t G() const { return static_cast<uint8_t>(argb_ >> 8); }
  uint8_t B() const { return static_cast<uint8_t>(argb_); }
  // The packed 0xAARRGGBB value as a signed number, as the platform gives it.
  int32_t ToArgb() const { return static_cast<int32_t>(argb_); }
  uint32_t Argb() const { return argb_; }

  bool IsEmpty() const { return !hasValue_; }
  bool IsNamedColor() const { return known_ != KnownColor::None; }
  bool IsKnownColor() const { return known_ != KnownColor::None; }
  KnownColor ToKnownColor() const { return known_; }
  // The colour's name ("White"), or its value in hex ("ff102030"), or "0" when empty.
  std::string Name() const;
  // "Color [White]", "Color [A=255, R=16, G=32, B=48]" or "Color [Empty]".
  std::string ToString() const;

  friend bool operator==(const Color&, const Color&) = default;

 private:
  constexpr Color(uint32_t argb, KnownColor known) : argb_(argb), known_(known), hasValue_(true) {}

  uint32_t argb_ = 0;
  KnownColor known_ = KnownColor::None;
  bool hasValue_ = false;
};

inline std::ostream& operator<<(std::ostream& out, const Color& c) {
  return out << c.ToString();
}

}  // namespace Zelkit::Platform
