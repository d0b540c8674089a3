// Drawing on a device context's surface: what a paint callback needs (fill, outline, lines,
// pictures scaled into a rectangle). Colours with alpha below 255 are blended over what is
// there. A Graphics does not own its device context.
#pragma once

#include "platform/imaging/bitmap.h"
#include "platform/imaging/color.h"
#include "platform/imaging/device_context.h"
#include "platform/imaging/geometry.h"

namespace Zelkit::Platform {

class Graphics {
 public:
  // Throws std::invalid_argument("dc") for a handle that is not live.
  static Graphics FromHdc(HDC dc);

  // The device context drawn on; ReleaseHdc ends what GetHdc started (nothing to do here).
  HDC GetHdc() const { return dc_; }
  void ReleaseHdc(HDC /*dc*/) const {}
  void ReleaseHdc() const {}

  // The surface size, and the clip that limits every drawing (the whole surface by default).
  Platform::Size SurfaceSize() const;
  void SetClip(const Rectangle& clip);
  void ResetClip();
  Rectangle ClipBounds() const;

  void Clear(Color color);
  void FillRectangle(Color color, const Rectangle& rect);
  // A one-pixel outline around rect; like a one-pixel pen it covers columns X .. X + Width
  // and rows Y .. Y + Height, both ends included.
  void DrawRectangle(Color color, const Rectangle& rect);
  void DrawLine(Color color, Point from, Point to);
  // The whole bitmap, or its `source` part, scaled into `dest`: area averaging where it
  // shrinks, nearest pixel where it grows.
  void DrawImage(const Bitmap& bitmap, const Rectangle& dest);
  void DrawImage(const Bitmap& bitmap, const Rectangle& dest, const Rectangle& source);
  void DrawImage(const Bitmap& bitmap, int x, int y);

  // Drawing on a device context released meanwhile throws std::logic_error.

 private:
  explicit Graphics(HDC dc, Rectangle clip) : dc_(dc), clip_(clip) {}
  Surface Current() const;
  Rectangle Visible(const Rectangle& rect, const Surface& surface) const;

  HDC dc_;
  Rectangle clip_;
  bool clipped_ = false;
};

}  // namespace Zelkit::Platform
