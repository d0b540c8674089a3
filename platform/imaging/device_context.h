// Device contexts: handles to 24-bit RGB drawing surfaces in memory. A handle is an entry of
// a validated, process-wide table, so a stale, forged or zero handle is refused, never
// dereferenced. Native libraries (the image-page library's painting, a driver's area
// preview) receive the handle as a pointer-sized number and look the surface up.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace Zelkit::Platform {

using HDC = intptr_t;

// Pixels are R, G, B bytes; rows run top-down, `stride` bytes apart (stride >= width * 3).
struct Surface {
  uint8_t* pixels;
  int width;
  int height;
  ptrdiff_t stride;
};

class DeviceContext {
 public:
  // A new surface that owns its memory, filled with white. 0 when width or height is not
  // positive or memory is short.
  static HDC Create(int width, int height);
  // A surface over caller memory (an application's frame buffer); the caller keeps the
  // memory alive until Release.
  static HDC CreateOver(uint8_t* pixels, int width, int height, ptrdiff_t stride);
  // false for a handle that is not live. The surface stays valid until Release.
  static bool Lookup(HDC dc, Surface* surface);
  // false for a handle that is not live.
  static bool Release(HDC dc);
  // Writes the surface as an RGB PNG; false on failure.
  static bool SavePng(HDC dc, const std::string& path);
};

}  // namespace Zelkit::Platform
