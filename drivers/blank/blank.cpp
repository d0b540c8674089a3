// blank, a filter that drops blank pages: the backs of one-sided sheets in a duplex feeder,
// separator sheets. A page is blank when the ink inside its margin, not counting isolated
// specks of dust, covers less than the threshold. Told to only mark blank pages, it passes
// every page on and tags the blank ones with their coverage.
#include "drivers/filterkit/filter_settings.h"
#include "drivers/filterkit/pix.h"

namespace {

using Zelkit::DriverKit::Tag;
using namespace Zelkit::Filters;

enum : uint16_t {
  kTagThreshold = 4300,    // LONG: ink coverage below which a page is blank, 1/100 percent
  kTagMargin = 4301,       // LONG: border not looked at, 1/1000 inch
  kTagSpeckPixels = 4302,  // LONG: specks up to this many pixels (at 300 dpi) are dust
  kTagMarkOnly = 4303,     // SHORT 0/1: tag blank pages instead of dropping them
  kTagDropped = 4304,      // LONG, read-only: pages dropped since the stack started
};

class Blank : public PageFilter {
 public:
  Blank()
      : PageFilter({SavedNumber(kTagThreshold, "Threshold", 10, 0, 10000),
                    SavedNumber(kTagMargin, "Margin", 300, 0, 5000),
                    SavedNumber(kTagSpeckPixels, "SpeckPixels", 25, 0, 10000),
                    SavedSwitch(kTagMarkOnly, "MarkOnly"),
                    Tag(kTagDropped, ZELTAG_LONG, "DroppedPages")
                        .Default(0)
                        .Options(Zelkit::DriverKit::kReadOnly | Zelkit::DriverKit::kAnyChoice)}) {}
  std::string Name() const override { return "blank"; }

  ZELRESULT OnStartStack(ZelDrvHandle* driver, ZelDrvHandle* stack, intptr_t param1) override {
    SetNumber(kTagDropped, 0);
    return PageFilter::OnStartStack(driver, stack, param1);
  }

 protected:
  void OnPageDropped() override { SetNumber(kTagDropped, DroppedPages()); }

  void Process(PageImage& image, const Zelkit::DriverKit::StreamTags&, Verdict& verdict) override {
    const double xDpi = image.xDpi > 0 ? image.xDpi : 300, yDpi = image.yDpi > 0 ? image.yDpi : 300;
    int mx = static_cast<int>(Number(kTagMargin) * xDpi / 1000);
    int my = static_cast<int>(Number(kTagMargin) * yDpi / 1000);
    // A page smaller than its margins (a strip, a label) is looked at whole.
    if (2 * mx >= image.width || 2 * my >= image.height) mx = my = 0;
    const int w = image.width - 2 * mx, h = image.height - 2 * my;
    int64_t ink = 0;
    const int64_t area = static_cast<int64_t>(std::max(w, 0)) * std::max(h, 0);
    if (area > 0) {
      PixPtr page = BinaryPixOf(image);
      BOX* box = boxCreate(mx, my, w, h);
      PixPtr inside(pixClipRectangle(page.get(), box, nullptr));
      boxDestroy(&box);
      if (!inside) throw std::runtime_error("The image library could not look at the page.");
      l_int32 count = 0;
      pixCountPixels(inside.get(), &count, nullptr);
      // Counting the components is only needed when the specks could matter.
      const double speck = static_cast<double>(Number(kTagSpeckPixels)) * xDpi * yDpi / 90000;
      if (count > 0 && speck >= 1 && int64_t{count} * 10000 >= Number(kTagThreshold) * area) {
        l_int32 changed = 0;
        PixPtr solid(pixSelectByArea(inside.get(), static_cast<l_float32>(speck), 8, L_SELECT_IF_GT,
                                     &changed));
        if (!solid) throw std::runtime_error("The image library could not look at the page.");
        pixCountPixels(solid.get(), &count, nullptr);
      }
      ink = count;
    }
    const bool blank = ink * 10000 < Number(kTagThreshold) * std::max<int64_t>(area, 1);
    if (!blank) return;
    if (Number(kTagMarkOnly) != 0) {
      const int32_t ppm = static_cast<int32_t>(ink * 1000000 / std::max<int64_t>(area, 1));
      verdict.tags.push_back({kTagBlankPage, {ppm}, {}});
    } else {
      verdict.drop = true;
    }
  }
};

}  // namespace

ZELKIT_DRIVER(Blank, 1, 0, 0, 0, "|Blank page remover")
