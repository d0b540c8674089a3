// How the image-file library renders PDF pages into images.
#pragma once

#include <cstdint>

#include "zelcore/enums.h"

namespace Zelkit::Drivers {

struct PDFRenderingSettings {
  bool EnableRendering = false;
  int32_t Resolution = 0;  // dots per inch
  bool DetectPageResolution = false;
  ZelPDFSmoothing Smoothing = ZelPDFSmoothing::None;

  friend bool operator==(const PDFRenderingSettings&, const PDFRenderingSettings&) = default;
};

}  // namespace Zelkit::Drivers
