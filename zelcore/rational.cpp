#include "zelcore/rational.h"

#include <cstdlib>
#include <numeric>
#include <ostream>

#include "zelcore/exceptions.h"

namespace Zelkit::Drivers {
namespace {

constexpr int64_t kPackLimit = 0xFFFF;

struct Fraction {
  int64_t numerator;
  int64_t denominator;
};

// |a/b - target| compared without rounding: target is p/q, all terms non-negative, b, q > 0.
bool Closer(const Fraction& a, const Fraction& b, int64_t p, int64_t q) {
  // |a.n*q - p*a.d| / (a.d*q) < |b.n*q - p*b.d| / (b.d*q)
  const __int128 da =
      static_cast<__int128>(a.numerator) * q - static_cast<__int128>(p) * a.denominator;
  const __int128 db =
      static_cast<__int128>(b.numerator) * q - static_cast<__int128>(p) * b.denominator;
  const __int128 absA = da < 0 ? -da : da;
  const __int128 absB = db < 0 ? -db : db;
  return absA * b.denominator < absB * a.denominator;
}

// The fraction nearest to p/q whose numerator and denominator are both at most `limit`
// (p >= 0, q > 0, p/q <= limit): the best convergent or semiconvergent of its continued
// fraction.
Fraction BestApproximation(int64_t p, int64_t q, int64_t limit) {
  int64_t h0 = 0, h1 = 1;  // numerators of the last two convergents
  int64_t k0 = 1, k1 = 0;  // denominators
  int64_t num = p, den = q;
  while (den != 0) {
    const int64_t a = num / den;
    const int64_t h2 = a * h1 + h0;
    const int64_t k2 = a * k1 + k0;
    if (h2 > limit || k2 > limit) {
      // The largest semiconvergent that still fits, against the last convergent.
      int64_t t = a;
      if (h1 != 0) t = std::min(t, (limit - h0) / h1);
      if (k1 != 0) t = std::min(t, (limit - k0) / k1);
      const Fraction last{h1, k1};
      const Fraction semi{t * h1 + h0, t * k1 + k0};
      if (k1 == 0) return semi;
      if (semi.denominator > 0 && t > 0 && Closer(semi, last, p, q)) return semi;
      return last;
    }
    h0 = h1;
    h1 = h2;
    k0 = k1;
    k1 = k2;
    const int64_t rest = num - a * den;
    num = den;
    den = rest;
  }
  return {h1, k1};
}

}  // namespace

bool operator==(const Rational& a, const Rational& b) noexcept {
  if (a.Denominator != 0 && b.Denominator != 0) {
    return static_cast<int64_t>(a.Numerator) * b.Denominator ==
           static_cast<int64_t>(b.Numerator) * a.Denominator;
  }
  if (a.Numerator == 0 && b.Numerator == 0) return true;  // 0/0 counts as zero
  return a.Numerator == b.Numerator && a.Denominator == b.Denominator;
}

double Rational::ToDouble() const noexcept {
  return Denominator == 0 ? 0.0 : static_cast<double>(Numerator) / Denominator;
}

std::string Rational::ToString() const {
  return std::to_string(Numerator) + "/" + std::to_string(Denominator);
}

int32_t Rational::RationalToPackInt(const Rational& value) {
  int64_t numerator = value.Numerator;
  int64_t denominator = value.Denominator;
  if (numerator < 0 || denominator < 0) throw InvalidArgumentException("value");
  if (numerator > kPackLimit || denominator > kPackLimit) {
    if (denominator == 0 || numerator > kPackLimit * denominator) {
      throw InvalidArgumentException("value");
    }
    const int64_t divisor = std::gcd(numerator, denominator);
    numerator /= divisor;
    denominator /= divisor;
    if (numerator > kPackLimit || denominator > kPackLimit) {
      const Fraction nearest = BestApproximation(numerator, denominator, kPackLimit);
      numerator = nearest.numerator;
      denominator = nearest.denominator;
    }
  }
  const uint32_t packed =
      static_cast<uint32_t>(numerator) | (static_cast<uint32_t>(denominator) << 16);
  return static_cast<int32_t>(packed);
}

Rational Rational::PackIntToRational(int32_t packed) noexcept {
  const uint32_t bits = static_cast<uint32_t>(packed);
  return Rational(static_cast<int32_t>(bits & 0xFFFFu), static_cast<int32_t>(bits >> 16));
}

std::ostream& operator<<(std::ostream& out, const Rational& value) {
  return out << value.ToString();
}

}  // namespace Zelkit::Drivers
