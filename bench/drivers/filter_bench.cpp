// Pages per second of each page filter on an A4 page at 300 dpi (a skewed, dusty scan of
// vscan's text), the filter driven through the toolkit as in a pipe, and deskew against
// Leptonica's own pixDeskew on the same page in the same run.
//   build-bench/bin/drivers_filter_bench --benchmark_counters_tabular=true
#include <benchmark/benchmark.h>
#include <leptonica/allheaders.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "drivers/vscan/synthetic_page.h"
#include "zeldfltn/zeldfltn.h"

namespace {

// One page with one sample per pixel, its rows packed one after another without padding beyond the
// last byte. A bi-level row is rounded up to whole bytes: 2481 pixels take 311.
struct Page {
  int32_t width = 0, height = 0, bits = 8;
  std::vector<uint8_t> rows;
  size_t RowBytes() const { return bits == 1 ? (static_cast<size_t>(width) + 7) / 8 : width; }
};

// vscan's first page, skewed by 3.7 degrees with specks, as 8-bit grey or bi-level (1 = black).
const Page& TestPage(int bits) {
  static const auto make = [](int bits) {
    Vscan::SheetOptions sheet;
    sheet.skewDegrees = 3.7;
    sheet.specksPerSquareInch = 30;
    const Vscan::SyntheticPage source(8268, 11693, 300, 300, 1, false, sheet);
    Page page;
    page.width = source.Width();
    page.height = source.Height();
    page.bits = bits;
    // The rows start as zeros, which is white in the bi-level form, so only dark pixels have to be
    // written there.
    page.rows.assign(page.RowBytes() * static_cast<size_t>(page.height), 0);
    std::vector<uint8_t> rgb(static_cast<size_t>(page.width) * 3);
    for (int32_t y = 0; y < page.height; ++y) {
      source.RenderRow(y, rgb.data());
      uint8_t* out = page.rows.data() + static_cast<size_t>(y) * page.RowBytes();
      for (int32_t x = 0; x < page.width; ++x) {
        const uint8_t* p = &rgb[static_cast<size_t>(x) * 3];
        // The weights add up to 256, so the shift by 8 brings the sum back to 0..255: white gives
        // 255 * 256 >> 8 = 255.
        const int gray = (p[0] * 77 + p[1] * 150 + p[2] * 29) >> 8;
        // In the bi-level form the leftmost pixel is the highest bit: a dark pixel at x = 10 sets
        // 0x20 in byte 1.
        if (bits == 8)
          out[x] = static_cast<uint8_t>(gray);
        else if (gray < 128)
          out[x >> 3] = static_cast<uint8_t>(out[x >> 3] | (0x80 >> (x & 7)));
      }
    }
    return page;
  };
  // Both depths are rendered on the first call, whichever is asked for, and kept until the program
  // ends. The benchmarks call this before their loops, so rendering is not timed.
  static const Page gray = make(8), bilevel = make(1);
  return bits == 8 ? gray : bilevel;
}

// The length is set before the value, and if that fails its error is returned and the value is not
// sent.
ZELRESULT SendLong(ZelDrvHandle* zone, int32_t tag, intptr_t value) {
  ZELRESULT r = ZelDrvSend(zone, ZEL_TAG_SET_LENGTH, tag, 1);
  return r < 0 ? r : ZelDrvSend(zone, ZEL_TAG_SET_LONG, tag, value);
}

// One page through the filter: the messages a scanner sends, the rows in 32 KiB blocks.
bool SendPage(ZelDrvHandle* driver, const Page& page) {
  ZelDrvHandle stack{}, record{}, zone{};
  const RAT dpi{300, 1};
  // Each level is opened through the handle of the one above it, and the first failure stops the
  // chain. The tags go to the zone before its data starts. Tag 262 tells how to read the samples:
  // 0 for bi-level, where 0 is white, and 1 for grey, where 0 is black.
  bool ok = ZelDrvSend(driver, ZEL_DRV_START_STACK, 0, reinterpret_cast<intptr_t>(&stack)) >= 0 &&
            ZelDrvSend(&stack, ZEL_DRV_START_PAGE, 0, reinterpret_cast<intptr_t>(&record)) >= 0 &&
            ZelDrvSend(&record, ZEL_DRV_START_ZONE, 0, reinterpret_cast<intptr_t>(&zone)) >= 0 &&
            SendLong(&zone, 256, page.width) >= 0 && SendLong(&zone, 257, page.height) >= 0 &&
            SendLong(&zone, 258, page.bits) >= 0 && SendLong(&zone, 277, 1) >= 0 &&
            SendLong(&zone, 262, page.bits == 1 ? 0 : 1) >= 0 &&
            ZelDrvSend(&zone, ZEL_TAG_SET_LENGTH, 282, 1) >= 0 &&
            ZelDrvSend(&zone, ZEL_TAG_SET_RATIONAL, 282, reinterpret_cast<intptr_t>(&dpi)) >= 0 &&
            ZelDrvSend(&zone, ZEL_TAG_SET_LENGTH, 283, 1) >= 0 &&
            ZelDrvSend(&zone, ZEL_TAG_SET_RATIONAL, 283, reinterpret_cast<intptr_t>(&dpi)) >= 0 &&
            ZelDrvSend(&zone, ZEL_DRV_START_DATA, 0, 0) >= 0;
  // Blocks hold whole rows: with rows of 2480 bytes, 13 fit and a block is 32240 bytes. The
  // minimum of 1 matters for a row longer than 32 KiB, since a block of 0 bytes would keep the
  // loop below from advancing.
  const size_t rowsPerBlock = std::max<size_t>(1, 32768 / page.RowBytes());
  const size_t block = rowsPerBlock * page.RowBytes();
  for (size_t at = 0; ok && at < page.rows.size(); at += block) {
    // The last block may hold fewer rows than the others.
    const size_t n = std::min(block, page.rows.size() - at);
    ok = ZelDrvSend(&zone, ZEL_DRV_DATA, static_cast<intptr_t>(n),
                    reinterpret_cast<intptr_t>(page.rows.data() + at)) >= 0;
  }
  // The levels are closed in the reverse of the order in which they were opened.
  ok = ok && ZelDrvSend(&zone, ZEL_DRV_END_ZONE, 0, 0) >= 0 &&
       ZelDrvSend(&record, ZEL_DRV_END_PAGE, 0, 0) >= 0 &&
       ZelDrvSend(&stack, ZEL_DRV_END_STACK, 0, 0) >= 0;
  return ok;
}

// The end of the pipe: takes the rows and notes the text of the words, so that the figures
// show the filters did their work.
size_t gRowBytes = 0, gWordBytes = 0;
// Answers every message with success, so the pipe never stops here. For data, param1 is the byte
// count; for a text tag, its low 16 bits are the tag number and param2 points to text that must
// end in a zero byte. The totals are shared globals, so only one pipe can be measured at a time.
ZELRESULT ZELAPI Sink(ZelDrvHandle*, int32_t message, intptr_t param1, intptr_t param2) {
  if (message == ZEL_DRV_DATA) gRowBytes += static_cast<size_t>(param1);
  if (message == ZEL_TAG_SET_ASCII && (param1 & 0xFFFF) == 65442)
    gWordBytes += std::strlen(reinterpret_cast<const char*>(param2));
  return ZEL_SUCCESS;
}

void BM_Filter(benchmark::State& state, const char* name, int bits,
               std::vector<std::pair<uint16_t, int32_t>> settings) {
  const Page& page = TestPage(bits);
  ZelDrvHandle driver{};
  if (ZelDrvLoad(nullptr, name, &driver, 0) != ZEL_SUCCESS ||
      ZelDrvInitialize(&driver, name, 0) != ZEL_SUCCESS) {
    state.SkipWithError("the filter driver does not load");
    return;
  }
  for (const auto& [tag, value] : settings) ZelTagSetLong(&driver, tag, 0, value);
  ZelDrvHandle sink{};
  // The last driver in the pipe hands its messages to Sink, through the callback set here before
  // the two are linked.
  if (ZelDrvLoad(nullptr, "stubdrv", &sink, 0) != ZEL_SUCCESS ||
      ZelTagSetLong(&sink, TAG_EDRIVER_CALLBACK, 0, reinterpret_cast<intptr_t>(&Sink)) !=
          ZEL_SUCCESS ||
      ZelDrvLink(&driver, &sink) != ZEL_SUCCESS) {
    state.SkipWithError("the end of the pipe does not load");
    return;
  }
  // The library may call this function several times to settle on an iteration count, and the
  // other filter benchmarks add to the same totals, so each call starts from zero.
  gRowBytes = gWordBytes = 0;
  for (auto _ : state) {
    if (!SendPage(&driver, page)) {
      // SkipWithError does not leave the loop by itself, hence the break.
      state.SkipWithError("the filter failed on the page");
      break;
    }
  }
  state.SetItemsProcessed(state.iterations());
  // kIsRate divides the count by the measured time: 30 pages in 2 seconds show as 15.
  state.counters["pages/s"] =
      benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
  // At least 1, so that the divisions below never divide by zero. With 3 iterations and 26,100,000
  // bytes, out_MB/page is 8.7.
  const double pages =
      static_cast<double>(std::max<benchmark::IterationCount>(1, state.iterations()));
  state.counters["out_MB/page"] = static_cast<double>(gRowBytes) / pages / 1e6;
  state.counters["word_kB/page"] = static_cast<double>(gWordBytes) / pages / 1e3;
  // The filter is linked to the sink, so it is unloaded while the sink is still there.
  ZelDrvUnload(&driver);
  ZelDrvUnload(&sink);
}

// Leptonica's pixDeskew on the same page (its own search range, 7 degrees), from a picture
// made once: what a program calling Leptonica directly pays.
void BM_LeptonicaPixDeskew(benchmark::State& state, int bits) {
  const Page& page = TestPage(bits);
  PIX* pix = pixCreate(page.width, page.height, bits);
  auto* bytes = reinterpret_cast<uint8_t*>(pixGetData(pix));
  // Leptonica pads each line to whole 32-bit words, so the rows are copied one at a time: a
  // bi-level row of 311 bytes goes into a line of 78 words, or 312 bytes.
  const size_t wpl = static_cast<size_t>(pixGetWpl(pix));
  for (int32_t y = 0; y < page.height; ++y)
    std::memcpy(bytes + static_cast<size_t>(y) * wpl * 4,
                page.rows.data() + static_cast<size_t>(y) * page.RowBytes(), page.RowBytes());
  // Leptonica keeps the leftmost pixel in the highest bits of each word. On a little-endian
  // machine the copied bytes must be swapped within their words, or the pixels would be out of
  // order.
  pixEndianByteSwap(pix);
  for (auto _ : state) {
    // The 0 asks for the default reduction in the angle search. The result is released in each
    // round, so freeing it is part of the measured time.
    PIX* straight = pixDeskew(pix, 0);
    benchmark::DoNotOptimize(straight);
    pixDestroy(&straight);
  }
  pixDestroy(&pix);
  state.SetItemsProcessed(state.iterations());
  state.counters["pages/s"] =
      benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

// The runs named 7deg send 700 for this tag; those named 15deg send no setting and use what the
// driver starts with.
constexpr uint16_t kDeskewMaxAngle = 4320;

BENCHMARK_CAPTURE(BM_Filter, blank_bilevel, "blank", 1, {})->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Filter, blank_gray, "blank", 8, {})->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Filter, despeckle_bilevel, "despeckle", 1, {})->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Filter, deskew_bilevel_15deg, "deskew", 1, {})->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Filter, deskew_bilevel_7deg, "deskew", 1, {{kDeskewMaxAngle, 700}})
    ->Unit(benchmark::kMillisecond);
// Uses the same bi-level page as the deskew runs above, so the figures can be compared directly.
BENCHMARK_CAPTURE(BM_LeptonicaPixDeskew, bilevel, 1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Filter, deskew_gray_15deg, "deskew", 8, {})->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Filter, deskew_gray_7deg, "deskew", 8, {{kDeskewMaxAngle, 700}})
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_LeptonicaPixDeskew, gray, 8)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Filter, orient_gray, "orient", 8, {})->Unit(benchmark::kMillisecond);
// The count is fixed at 3 instead of being chosen by the library, so the averages cover three
// pages.
BENCHMARK_CAPTURE(BM_Filter, ocr_gray, "ocr", 8, {})->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
