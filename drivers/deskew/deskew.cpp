// deskew, a filter that straightens pages fed in at an angle: it measures the skew of the
// text lines (up to the largest angle of its settings, to a hundredth of a degree) and turns
// the page back by it, keeping its size. Bi-level pages stay bi-level; grey and colour pages
// are interpolated. The angle found travels with the page (kTagSkewFound). Pages whose skew is
// below the smallest angle, or whose lines give no confident measure, pass unchanged.
//
// Leptonica does both halves well: its skew search works on 4x reduced bi-level images (a
// sweep, then a binary search on the differential line sums), and its area-map rotation is a
// sound interpolation. A kernel of ours would not beat them by enough to be worth keeping.
#include <cmath>

#include "drivers/filterkit/filter_settings.h"
#include "drivers/filterkit/pix.h"

namespace {

using namespace Zelkit::Filters;

enum : uint16_t {
  kTagMaxAngle = 4320,     // LONG: the largest skew looked for, 1/100 degree
  kTagMinAngle = 4321,     // LONG: smaller skews are left as they are, 1/100 degree
  kTagMeasureOnly = 4322,  // SHORT 0/1: tag the angle found, do not turn the page
};

// Below this confidence of Leptonica's search the text lines are too few or too short.
constexpr float kMinConfidence = 3.0f;

class Deskew : public PageFilter {
 public:
  Deskew()
      : PageFilter({SavedNumber(kTagMaxAngle, "MaxAngle", 1500, 100, 1500),
                    SavedNumber(kTagMinAngle, "MinAngle", 5, 0, 1500),
                    SavedSwitch(kTagMeasureOnly, "MeasureOnly")}) {}
  std::string Name() const override { return "deskew"; }

 protected:
  void Process(PageImage& image, const Zelkit::DriverKit::StreamTags&, Verdict& verdict) override {
    PixPtr page = PixOf(image);
    PixPtr binary = BinaryPixOf(page.get());
    l_float32 angle = 0, confidence = 0;
    const l_float32 range = static_cast<l_float32>(Number(kTagMaxAngle)) / 100;
    // Small pages are searched at full size, larger ones reduced for speed.
    const l_int32 reduction = image.width >= 1000 ? 4 : 1;
    if (pixFindSkewSweepAndSearch(binary.get(), &angle, &confidence, reduction,
                                  std::min(reduction, 2), range, 1.0f, 0.01f) != 0 ||
        confidence < kMinConfidence)
      return;
    // Leptonica's angle is the turn that straightens the page; the page's skew is its opposite.
    const int32_t skew = static_cast<int32_t>(std::lround(-angle * 100));
    verdict.tags.push_back({kTagSkewFound, {skew}, {}});
    if (Number(kTagMeasureOnly) != 0 || std::abs(skew) < Number(kTagMinAngle) || skew == 0) return;
    const l_float32 radians = angle * static_cast<l_float32>(M_PI / 180);
    PixPtr turned(pixRotate(page.get(), radians,
                            image.IsBilevel() ? L_ROTATE_SAMPLING : L_ROTATE_AREA_MAP,
                            L_BRING_IN_WHITE, 0, 0));
    if (!turned) throw std::runtime_error("The image library could not turn the page.");
    StorePix(std::move(turned), image);
    verdict.imageChanged = true;
  }
};

}  // namespace

ZELKIT_DRIVER(Deskew, 1, 0, 0, 0, "|Deskew filter")
