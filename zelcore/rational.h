// Rational numbers as drivers exchange them: resolutions, scale factors.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <string>

namespace Zelkit::Drivers {

struct Rational {
  int32_t Numerator = 0;
  int32_t Denominator = 1;

  constexpr Rational() = default;
  constexpr Rational(int32_t numerator, int32_t denominator = 1)
      : Numerator(numerator), Denominator(denominator) {}

  // Equal values are equal rationals (1/2 == 2/4). A zero denominator has no value: such a
  // rational equals only the same pair, except that 0/0, which is what an unset packed value
  // unpacks to, counts as zero.
  friend bool operator==(const Rational& a, const Rational& b) noexcept;

  // The value; 0 for a zero denominator.
  double ToDouble() const noexcept;

  // "n/d".
  std::string ToString() const;

  // Packs into one 32-bit value: the numerator in the low 16 bits, the denominator in the high
  // 16 bits, each an unsigned 16-bit number. A pair that does not fit is first reduced; when it
  // still does not fit, the nearest fraction whose terms fit (0 to 65535) is packed (300000/7
  // cannot be represented and fails; 100001/100000 becomes 1/1). Negative terms and values
  // above 65535 fail with InvalidArgumentException("value").
  static int32_t RationalToPackInt(const Rational& value);
  // Unpacks: numerator = the low 16 bits, denominator = the high 16 bits, both unsigned.
  static Rational PackIntToRational(int32_t packed) noexcept;
};

std::ostream& operator<<(std::ostream& out, const Rational& value);

}  // namespace Zelkit::Drivers
