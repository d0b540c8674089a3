// orient, a filter that turns pages fed sideways or upside down upright: Tesseract's
// orientation and script detection tells by how much the text is turned (90, 180 or 270
// degrees), and the page is turned back, or, when the filter is told to only mark it, given
// the TIFF orientation that shows it upright. The turn travels with the page
// (kTagRotationFound). Pages where the detection is not confident pass unchanged.
#include "drivers/filterkit/filter_settings.h"
#include "drivers/filterkit/pix.h"
#include "drivers/filterkit/tesseract_engine.h"

namespace {

using namespace Zelkit::Filters;

enum : uint16_t {
  kTagMarkOnly = 4330,       // SHORT 0/1: set the TIFF orientation (274), do not turn the rows
  kTagMinConfidence = 4331,  // LONG: the detection's confidence needed, in tenths
};

class Orient : public PageFilter {
 public:
  Orient()
      : PageFilter({SavedSwitch(kTagMarkOnly, "MarkOnly"),
                    SavedNumber(kTagMinConfidence, "MinConfidence", 20, 0, 1000)}) {}
  std::string Name() const override { return "orient"; }

 protected:
  void Process(PageImage& image, const Zelkit::DriverKit::StreamTags&, Verdict& verdict) override {
    PixPtr page = PixOf(image);
    PixPtr gray = GrayPixOf(page.get());
    // The detection is made for text at about 300 dpi: finer pages are reduced (faster),
    // coarser ones enlarged (small letters are misread as turned ones).
    const double dpi = image.yDpi > 0 ? image.yDpi : 300;
    int32_t resolution = static_cast<int32_t>(dpi + 0.5);
    if (dpi > 400 || dpi < 200) {
      const auto factor = static_cast<l_float32>(300 / dpi);
      gray.reset(dpi > 400 ? pixScaleAreaMap(gray.get(), factor, factor)
                           : pixScaleGrayLI(gray.get(), factor, factor));
      if (!gray) throw std::runtime_error("The image library could not scale the page.");
      resolution = 300;
    }
    tesseract::TessBaseAPI& api = engine_.For("osd");
    api.SetPageSegMode(tesseract::PSM_OSD_ONLY);
    api.SetImage(gray.get());
    api.SetSourceResolution(resolution);
    int degrees = 0;
    float confidence = 0, scriptConfidence = 0;
    const char* script = nullptr;
    const bool found =
        api.DetectOrientationScript(&degrees, &confidence, &script, &scriptConfidence);
    api.Clear();
    if (!found || confidence * 10 < static_cast<float>(Number(kTagMinConfidence))) return;
    // Tesseract reports how far the text is turned clockwise; the page is turned back.
    const int quarters = (4 - (degrees / 90) % 4) % 4;
    verdict.tags.push_back({kTagRotationFound, {quarters * 90}, {}});
    if (quarters == 0) return;
    if (Number(kTagMarkOnly) != 0) {
      // The orientation that shows the stored rows turned by `quarters` clockwise.
      static constexpr int32_t kOrientation[4] = {1, 6, 3, 8};
      verdict.tags.push_back({ZEL_TAG_ORIENTATION, {kOrientation[quarters]}, {}});
      return;
    }
    PixPtr turned(pixRotateOrth(page.get(), quarters));
    if (!turned) throw std::runtime_error("The image library could not turn the page.");
    verdict.resolutionsSwapped = quarters % 2 != 0;
    StorePix(std::move(turned), image);
    verdict.imageChanged = true;
  }

 private:
  TesseractEngine engine_;
};

}  // namespace

ZELKIT_DRIVER(Orient, 1, 0, 0, 0, "|Orientation filter")
