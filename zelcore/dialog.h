// What a driver is asked to show when its settings dialog opens.
#pragma once

#include <cstdint>
#include <functional>

#include "platform/imaging/dialog_result.h"
#include "platform/imaging/geometry.h"
#include "zelcore/ids.h"

namespace Zelkit::Platform {
class Graphics;
}  // namespace Zelkit::Platform

namespace Zelkit::Drivers {

// Paints the area preview of a dialog: the graphics to draw on, then the two rectangles of
// the preview that the driver hands over.
using AreaPreviewPaintCallback =
    std::function<void(Platform::Graphics& graphics, const Platform::Rectangle& first,
                       const Platform::Rectangle& second)>;

struct ConfigurationDialogParameter {
  Drivers::DialogType DialogType = Drivers::DialogType::Settings;
  // The parent window, or 0 for none.
  intptr_t Parent = 0;
  bool EnableAreaPreview = false;
  // Empty when the application paints no preview.
  AreaPreviewPaintCallback AreaPreviewPaint;
};

}  // namespace Zelkit::Drivers
