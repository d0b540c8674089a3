// Page images as Leptonica pictures and back. Bi-level pictures have 1 = black, grey ones
// 0 = black, colour ones 32-bit RGB, whatever the page's photometric interpretation.
#pragma once

#include <leptonica/allheaders.h>

#include <memory>

#include "drivers/filterkit/page_filter.h"

namespace Zelkit::Filters {

struct PixDeleter {
  void operator()(PIX* pix) const { pixDestroy(&pix); }
};
using PixPtr = std::unique_ptr<PIX, PixDeleter>;

// Throws std::runtime_error when Leptonica cannot make the picture.
PixPtr PixOf(const PageImage& image);
// The picture's pixels into `image`, in the page's own form (which must be the picture's);
// the picture is used up.
void StorePix(PixPtr pix, PageImage& image);
// An 8-bit grey picture (colour by luminance, bi-level as 0 and 255); a 1-bit picture (grey
// below 128 is black). Either may share the pixels of `pix` when it has that form already.
PixPtr GrayPixOf(PIX* pix);
PixPtr BinaryPixOf(PIX* pix);
inline PixPtr GrayPixOf(const PageImage& image) {
  return GrayPixOf(PixOf(image).get());
}
inline PixPtr BinaryPixOf(const PageImage& image) {
  return BinaryPixOf(PixOf(image).get());
}

}  // namespace Zelkit::Filters
