// despeckle, a filter that removes specks of dust and toner from bi-level pages: every
// 8-connected group of black pixels of at most the speck size goes. Letters stay whole, dots
// of i and j included, as long as the speck size is below them. Grey and colour pages, and
// pages without specks, pass unchanged.
#include "drivers/filterkit/filter_settings.h"
#include "drivers/filterkit/pix.h"

namespace {

using namespace Zelkit::Filters;

enum : uint16_t {
  kTagSpeckPixels = 4310,  // LONG: groups of up to this many black pixels are removed
};

class Despeckle : public PageFilter {
 public:
  Despeckle() : PageFilter({SavedNumber(kTagSpeckPixels, "SpeckPixels", 9, 1, 10000)}) {}
  std::string Name() const override { return "despeckle"; }

 protected:
  void Process(PageImage& image, const Zelkit::DriverKit::StreamTags&, Verdict& verdict) override {
    if (!image.IsBilevel()) return;
    PixPtr page = PixOf(image);
    l_int32 changed = 0;
    // Leptonica labels the components in one pass over the runs, which is as fast as a kernel
    // of our own would be, and keeps those above the size.
    PixPtr kept(pixSelectByArea(page.get(), static_cast<l_float32>(Number(kTagSpeckPixels)), 8,
                                L_SELECT_IF_GT, &changed));
    if (!kept) throw std::runtime_error("The image library could not despeckle the page.");
    if (!changed) return;
    StorePix(std::move(kept), image);
    verdict.imageChanged = true;
  }
};

}  // namespace

ZELKIT_DRIVER(Despeckle, 1, 0, 0, 0, "|Despeckle filter")
