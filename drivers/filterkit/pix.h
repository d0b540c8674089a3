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
// The picture's pixels into `image`, in the page's own form (which must be the picture's).
void StorePix(const PIX* pix, PageImage& image);
// An 8-bit grey picture of any page (colour by luminance, bi-level as 0 and 255).
PixPtr GreyPixOf(const PageImage& image);
// A 1-bit picture of any page (grey below 128 is black).
PixPtr BinaryPixOf(const PageImage& image);
// Leptonica's messages go nowhere: failures are reported by results.
void QuietLeptonica();

}  // namespace Zelkit::Filters
