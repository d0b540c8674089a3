// Renders small pages of every format the image-page library holds through arbitrary
// settings, rectangles, output formats and palette fills (ZelmRectGetEx), and paints them
// into a device context (ZelmRectPaint).
#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <vector>

#include "platform/imaging/device_context.h"
#include "zelmdln/zelmdln.h"

namespace {

// One way of storing pixels. The three numbers go into the page's bits-per-sample,
// samples-per-pixel and photometric tags, and together with the width they fix the length of a
// row.
struct Layout {
  int32_t bits, samples, photometric;
};
constexpr Layout kLayouts[] = {{1, 1, 0}, {1, 1, 1}, {4, 1, 0}, {4, 1, 1}, {8, 1, 0},
                               {8, 1, 1}, {4, 1, 3}, {8, 1, 3}, {8, 3, 2}, {8, 3, 120}};
constexpr int32_t kSettingTags[] = {TAG_ORIENTATION,
                                    TAG_OFFSET_X,
                                    TAG_OFFSET_Y,
                                    TAG_DITHER,
                                    TAG_CONTRAST,
                                    TAG_BRIGHTNESS,
                                    TAG_REDCONTRAST,
                                    TAG_GREENCONTRAST,
                                    TAG_BLUECONTRAST,
                                    TAG_REDBRIGHTNESS,
                                    TAG_GREENBRIGHTNESS,
                                    TAG_BLUEBRIGHTNESS,
                                    TAG_INVERT,
                                    TAG_SCALE_X,
                                    TAG_SCALE_Y,
                                    TAG_OVERSCAN,
                                    TAG_SCALING_EX,
                                    TAG_OVERSCAN_COLOR,
                                    TAG_ZELM_THRESHOLDTYPE,
                                    TAG_ZELM_THRESHOLDMODE,
                                    TAG_ZELM_FASTKERNELS};
constexpr int32_t kFormats[] = {ZELM_COLOR_BW1,   ZELM_COLOR_GRAY4,    ZELM_COLOR_PALETTE4,
                                ZELM_COLOR_GRAY8, ZELM_COLOR_PALETTE8, ZELM_COLOR_RGB24,
                                ZELM_COLOR_BGR24};

}  // namespace

// Each draw from the provider depends on the ones before it, so reordering, adding or removing one
// changes what saved corpus inputs mean. Once the bytes run out, ranged draws give their lower
// bound and the run still completes.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider in(data, size);
  const Layout layout = in.PickValueInArray(kLayouts);
  const int32_t width = in.ConsumeIntegralInRange<int32_t>(1, 80);
  const int32_t height = in.ConsumeIntegralInRange<int32_t>(1, 80);
  int32_t page = 0, settings = 0, palette = 0;
  if (ZelmPageNew(&page) < 0) return 0;
  ZelmPageSet(page, ZELM_TAG_IMAGEWIDTH, width);
  // The length is declared only on some runs, so pages whose height was never stated are tried
  // too. The height still sizes the rows below.
  if (in.ConsumeBool()) ZelmPageSet(page, ZELM_TAG_IMAGELENGTH, height);
  ZelmPageSet(page, ZELM_TAG_BITSPERSAMPLE, layout.bits);
  ZelmPageSet(page, ZELM_TAG_SAMPLESPERPIXEL, layout.samples);
  ZelmPageSet(page, ZELM_TAG_PHOTOMETRIC, layout.photometric);
  if (layout.photometric == 3) {
    // Three channels of 2^bits entries: 48 values for 4 bits, 768 for 8 bits. The count passed on
    // may be smaller, so short colour maps occur, but it stays within the vector.
    std::vector<uint16_t> map(3 * (size_t{1} << layout.bits));
    for (auto& v : map) v = in.ConsumeIntegral<uint16_t>();
    ZelmPageSetMany(page, ZELM_TAG_COLORMAP, in.ConsumeIntegralInRange<int32_t>(0, map.size()),
                    map.data());
  }
  // Rows are rounded up to whole bytes: 5 pixels of 4 bits are 20 bits, and (20 + 7) / 8 gives 3
  // bytes.
  const size_t rowBytes = (static_cast<size_t>(width) * layout.bits * layout.samples + 7) / 8;
  // The provider returns fewer bytes when the input is short, so the size stored is that of the
  // vector and not rowBytes * height.
  std::vector<uint8_t> rows = in.ConsumeBytes<uint8_t>(rowBytes * height);
  ZelmPageStore(page, rows.data(), static_cast<uint32_t>(rows.size()));
  ZelmPageEnd(page);

  ZelmSettingsNew(&settings, in.ConsumeIntegralInRange<int32_t>(1, 4));
  for (int n = in.ConsumeIntegralInRange(0, 12); n > 0; --n) {
    const int32_t tag = in.PickValueInArray(kSettingTags);
    const int32_t value = in.ConsumeIntegral<int32_t>();
    // The index can lie beyond the number of settings created above, so calls with an unknown
    // index are tried as well.
    ZelmSettingsSet(settings, tag, in.ConsumeIntegralInRange(0, 4), 1, value);
  }
  const int32_t index = in.ConsumeIntegralInRange(-1, 4);

  // An output rectangle anywhere, of a size the buffer can hold.
  ZELM_RECT rect;
  // Dividing by 1024 keeps the corner within about 2.1 million either way, so adding up to 200
  // below cannot overflow.
  rect.left = in.ConsumeIntegral<int32_t>() / 1024;
  rect.top = in.ConsumeIntegral<int32_t>() / 1024;
  // Widths and heights from -2 to 200 include empty and inverted rectangles.
  rect.right = rect.left + in.ConsumeIntegralInRange(-2, 200);
  rect.bottom = rect.top + in.ConsumeIntegralInRange(-2, 200);
  int32_t format = in.PickValueInArray(kFormats);
  // The palette's handle travels inside the format word, so the palette has to live until
  // ZelmRectGetEx has returned.
  if ((format & 0x00200000) && in.ConsumeBool() && ZelmPaletteNew(0, &palette) >= 0)
    format |= palette | ZELM_COLOR_FILLPALETTE;
  // 200 pixels of 3 bytes plus 8 spare give 608 bytes a line. With 202 lines, the largest
  // rectangle leaves two lines unused.
  const int32_t stride = 200 * 3 + 8;
  std::vector<uint8_t> buffer(static_cast<size_t>(stride) * 202);
  // Lines run down from the buffer's start, or up from its last line.
  const bool upward = in.ConsumeBool();
  ZelmRectGetEx(page, settings, index, &rect,
                upward ? buffer.data() + buffer.size() - stride : buffer.data(),
                upward ? -stride : stride, in.ConsumeIntegralInRange(0, 1), format);
  if (palette) ZelmPaletteRelease(palette);

  const Zelkit::Platform::HDC dc = Zelkit::Platform::DeviceContext::Create(64, 48);
  // Braced initialisers are evaluated left to right, so the four draws have a fixed order. The
  // rectangle may be inverted or lie partly or wholly outside the 64 by 48 context.
  ZELM_RECT dest{in.ConsumeIntegralInRange(-100, 100), in.ConsumeIntegralInRange(-100, 100),
                 in.ConsumeIntegralInRange(-100, 200), in.ConsumeIntegralInRange(-100, 200)};
  ZELM_RECT clip{in.ConsumeIntegralInRange(-100, 100), in.ConsumeIntegralInRange(-100, 100),
                 in.ConsumeIntegralInRange(-100, 200), in.ConsumeIntegralInRange(-100, 200)};
  ZelmRectPaint(0, dc, page, settings, index, &dest, in.ConsumeBool() ? &clip : nullptr, nullptr, 0,
                0, 0, 0);
  Zelkit::Platform::DeviceContext::Release(dc);
  ZelmSettingsFree(settings);
  ZelmPageFree(page);
  return 0;
}
