// Integer points, sizes and rectangles. A rectangle is X, Y, Width, Height; Right and Bottom
// are exclusive (X + Width, Y + Height).
#pragma once

#include <algorithm>
#include <cstdint>
#include <ostream>
#include <string>

namespace Zelkit::Platform {

struct Point {
  int X = 0;
  int Y = 0;

  constexpr bool IsEmpty() const { return X == 0 && Y == 0; }
  std::string ToString() const {
    return "{X=" + std::to_string(X) + ",Y=" + std::to_string(Y) + "}";
  }
  friend constexpr bool operator==(const Point&, const Point&) = default;
};

struct Size {
  int Width = 0;
  int Height = 0;

  constexpr bool IsEmpty() const { return Width == 0 && Height == 0; }
  std::string ToString() const {
    return "{Width=" + std::to_string(Width) + ", Height=" + std::to_string(Height) + "}";
  }
  friend constexpr bool operator==(const Size&, const Size&) = default;
};

struct Rectangle {
  int X = 0;
  int Y = 0;
  int Width = 0;
  int Height = 0;

  constexpr Rectangle() = default;
  constexpr Rectangle(int x, int y, int width, int height)
      : X(x), Y(y), Width(width), Height(height) {}
  constexpr Rectangle(Point location, Platform::Size size)
      : X(location.X), Y(location.Y), Width(size.Width), Height(size.Height) {}

  static constexpr Rectangle Empty() { return {}; }
  static constexpr Rectangle FromLTRB(int left, int top, int right, int bottom) {
    return {left, top, right - left, bottom - top};
  }
  // The common part of a and b; the empty rectangle when they do not overlap. Computed
  // without overflow for any values.
  static constexpr Rectangle Intersect(const Rectangle& a, const Rectangle& b) {
    const int64_t left = std::max(a.X, b.X), right = std::min(a.Right64(), b.Right64());
    const int64_t top = std::max(a.Y, b.Y), bottom = std::min(a.Bottom64(), b.Bottom64());
    if (right <= left || bottom <= top) return {};
    return {static_cast<int>(left), static_cast<int>(top), static_cast<int>(right - left),
            static_cast<int>(bottom - top)};
  }

  constexpr int Left() const { return X; }
  constexpr int Top() const { return Y; }
  constexpr int Right() const { return X + Width; }
  constexpr int Bottom() const { return Y + Height; }
  constexpr Point Location() const { return {X, Y}; }
  constexpr Platform::Size Size() const { return {Width, Height}; }
  // All four values 0 (a rectangle of zero area elsewhere is not "empty").
  constexpr bool IsEmpty() const { return X == 0 && Y == 0 && Width == 0 && Height == 0; }
  constexpr bool Contains(int x, int y) const {
    return x >= X && x < Right64() && y >= Y && y < Bottom64();
  }
  constexpr bool Contains(const Rectangle& r) const {
    return r.X >= X && r.Right64() <= Right64() && r.Y >= Y && r.Bottom64() <= Bottom64();
  }
  // Right and bottom edges that cannot overflow.
  constexpr int64_t Right64() const { return int64_t{X} + Width; }
  constexpr int64_t Bottom64() const { return int64_t{Y} + Height; }

  std::string ToString() const {
    return "{X=" + std::to_string(X) + ",Y=" + std::to_string(Y) +
           ",Width=" + std::to_string(Width) + ",Height=" + std::to_string(Height) + "}";
  }
  friend constexpr bool operator==(const Rectangle&, const Rectangle&) = default;
};

inline std::ostream& operator<<(std::ostream& out, const Point& p) {
  return out << p.ToString();
}
inline std::ostream& operator<<(std::ostream& out, const Size& s) {
  return out << s.ToString();
}
inline std::ostream& operator<<(std::ostream& out, const Rectangle& r) {
  return out << r.ToString();
}

}  // namespace Zelkit::Platform
