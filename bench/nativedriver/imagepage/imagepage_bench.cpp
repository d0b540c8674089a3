// What the image-page bridge adds to the library: GetRegion and GetBitmap of a whole A4 page
// (300 dpi, 2480 x 3508) against the library's own ZelmRectGetEx loop over the same bands.
// After the runs a table gives bridge time / library time per case (goal: below 1.05).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "nativedriver/imagepage/zelm_page_wrapper.h"
#include "nativedriver/platform/zelmdln_native_methods.h"

namespace {

using Zelkit::ColorFormat;
using Zelkit::ZelmPageWrapper;
using Zelkit::ZelmPalette;
using Zelkit::ZelmSettings;
using Zelkit::ZelPhotometric;

// Times the bridge's two rendering calls against plain library loops over the same page, then
// prints the quotients. main registers four benchmarks for each entry of kCases; FixtureFor builds
// page and settings on first use, and the four share them through g_Fixtures. LibraryLoop is the
// common baseline, called by BM_Library with packed lines and by BM_LibraryBitmap with padded
// ones. RatioReporter gathers the times by run name during the run, so PrintRatios has to come
// after it.
constexpr int kWidth = 2480;
constexpr int kHeight = 3508;
constexpr int64_t kBandBytes = 32767;

// The name is both the key in g_Fixtures and the tail of the benchmark names PrintRatios looks up,
// so two cases must not share one.
struct Case {
  const char* name;
  ColorFormat format;
  int scaleDenominator;
  bool smoothing;
};

const Case kCases[] = {
    {"bilevel", ColorFormat::BlackWhite0, 1, false},
    {"bilevel_quarter_smooth", ColorFormat::BlackWhite0, 4, true},
    {"grey8", ColorFormat::Gray8White1, 1, false},
    {"bgr24", ColorFormat::Bgr, 1, false},
};

// A page with text-like content: dense lines of marks on white, some noise.
std::unique_ptr<ZelmPageWrapper> MakeA4(const ColorFormat& format) {
  const int64_t rowBytes = ZelmPageWrapper::GetBytesPerLine(format.Depth(), kWidth);
  std::vector<uint8_t> rows(static_cast<size_t>(rowBytes * kHeight));
  // The fixed seed gives the same page in every run, which keeps timings of separate runs
  // comparable.
  std::mt19937 random(7);
  for (int y = 0; y < kHeight; ++y) {
    // Stripes of 40 rows alternate: rows 0 to 39 are blank, 40 to 79 hold marks, and so on.
    const bool textLine = (y / 40) % 2 == 1;
    for (int64_t i = 0; i < rowBytes; ++i) {
      uint8_t value = textLine ? static_cast<uint8_t>(random()) : 0;
      // Deeper formats get one value per byte: 250 for the background and 128 to 255 in the marks,
      // so a random 0x13 becomes 0x93. At depth 1 the random byte stays as eight independent
      // pixels.
      if (format.Depth() != 1) value = textLine ? static_cast<uint8_t>(value | 0x80) : 250;
      rows[static_cast<size_t>(y * rowBytes + i)] = value;
    }
  }
  auto page = std::make_unique<ZelmPageWrapper>();
  page->SetWidth(kWidth);
  page->SetBitsPerSample(format.BitsPerSample);
  page->SetSamplesPerPixel(format.SamplesPerPixel);
  page->SetPhotometric(format.Photometric);
  page->SetXResolution(Zelkit::Drivers::Rational(300, 1));
  page->SetYResolution(Zelkit::Drivers::Rational(300, 1));
  page->Store(rows);
  return page;
}

struct Fixture {
  std::unique_ptr<ZelmPageWrapper> page;
  ZelmSettings settings;
  ColorFormat output;  // what the bridge renders
  Zelkit::Drivers::RECT out;
};

// Released by main before the program ends, while the library is still whole.
std::map<std::string, std::unique_ptr<Fixture>> g_Fixtures;

// Builds the fixture on the first call for a case and returns the same one afterwards. The callers
// do this before their timing loop, so building the page is not measured.
Fixture& FixtureFor(const Case& c) {
  std::unique_ptr<Fixture>& f = g_Fixtures[c.name];
  if (!f) {
    f = std::make_unique<Fixture>();
    f->page = MakeA4(c.format);
    f->settings.SetXScale(Zelkit::Drivers::Rational(1, c.scaleDenominator));
    f->settings.SetYScale(Zelkit::Drivers::Rational(1, c.scaleDenominator));
    f->settings.SetSmoothing(c.smoothing);
    // The rendered format can differ from the page's own, so buffers and format codes are derived
    // from this one, not from c.format.
    f->output = ZelmPageWrapper::GetTransformedColorFormat(c.format, f->settings);
    // The whole page expressed in output coordinates, after scaling. Both the band loop and the
    // buffer sizes use it.
    f->out = Zelkit::Drivers::RECT::FromRectangle(ZelmPageWrapper::TransformRectangle(
        Zelkit::Platform::Rectangle(0, 0, kWidth, kHeight), {}, {kWidth, kHeight}, f->settings));
  }
  return *f;
}

// The library's own loop: the bands of at most 32767 bytes the bridge renders, straight into
// one buffer with lines `lineBytes` apart (0: packed).
void LibraryLoop(Fixture& f, uint8_t* buffer, int32_t lineBytes, int32_t code, bool invert) {
  const int64_t packed =
      ZelmPageWrapper::GetBytesPerLine(f.output.Depth(), f.out.right - f.out.left);
  // The library is still passed lineBytes, even when it is 0; distance is needed here to place
  // each band in the buffer.
  const int64_t distance = lineBytes != 0 ? lineBytes : packed;
  // Whole lines only: 7440-byte lines give 32767 / 7440 = 4 per band. The minimum of 1 keeps the
  // loop advancing when a single line is longer than the limit.
  const int32_t lines = static_cast<int32_t>(std::max<int64_t>(1, kBandBytes / distance));
  for (int32_t top = f.out.top; top < f.out.bottom; top += lines) {
    // The last band is cut at the bottom edge. With 13 lines per band, 3508 lines make 269 full
    // bands and one of 11.
    const ZELM_RECT band{f.out.left, top, f.out.right, std::min(top + lines, f.out.bottom)};
    ZelmPageWrapper::ZelmDln::ZelmRectGetEx(f.page->ZelmPageHandle(), f.settings.SettingsHandle(),
                                            0, &band, buffer + (top - f.out.top) * distance,
                                            lineBytes, invert ? 1 : 0, code);
  }
}

void BM_Library(benchmark::State& state, const Case& c) {
  Fixture& f = FixtureFor(c);
  bool invert = false;
  // The call also settles invert, so it has to come before the loop that passes invert on. Neither
  // lookup is timed.
  const int32_t code = ZelmPageWrapper::ColorFormatOfPage(f.output, invert);
  std::vector<uint8_t> buffer(
      static_cast<size_t>(ZelmPageWrapper::GetByteCountOfRect(f.output.Depth(), f.out)));
  for (auto _ : state) {
    LibraryLoop(f, buffer.data(), 0, code, invert);
    benchmark::DoNotOptimize(buffer.data());
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(buffer.size()));
}

// Renders into one reused buffer of the same size as BM_Library's, so the two differ in the
// rendering path and not in allocation.
void BM_GetRegion(benchmark::State& state, const Case& c) {
  Fixture& f = FixtureFor(c);
  std::vector<uint8_t> buffer(
      static_cast<size_t>(ZelmPageWrapper::GetByteCountOfRect(f.output.Depth(), f.out)));
  std::unique_ptr<ZelmPalette> palette;
  ColorFormat result;
  for (auto _ : state) {
    f.page->GetRegion({}, {}, &f.settings, buffer, ColorFormat::Empty, palette, result);
    benchmark::DoNotOptimize(buffer.data());
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(buffer.size()));
}

// The library loop as GetBitmap needs it: a new bitmap-sized buffer (rows padded to 4 bytes)
// per rendering, in the bitmap's pixel format.
void BM_LibraryBitmap(benchmark::State& state, const Case& c) {
  Fixture& f = FixtureFor(c);
  Zelkit::Platform::PixelFormat pixelFormat{};
  ColorFormat held = ZelmPageWrapper::ConvertToPixelFormat(f.output, pixelFormat);
  // Every 24-bit result is requested in Bgr, whatever order the conversion returned, and the
  // library code below is derived from that.
  if (held.Depth() == 24) held = ColorFormat::Bgr;
  bool invert = false;
  const int32_t code = ZelmPageWrapper::ColorFormatOfPage(held, invert);
  const int64_t packed = ZelmPageWrapper::GetBytesPerLine(held.Depth(), f.out.right - f.out.left);
  // Rounds up to a multiple of 4: 310 packed bytes become 313 / 4 * 4 = 312, while 620 stay 620.
  const int32_t stride = static_cast<int32_t>((packed + 3) / 4 * 4);
  const auto size = static_cast<size_t>(stride) * static_cast<size_t>(f.out.bottom - f.out.top);
  for (auto _ : state) {
    // Allocated and zeroed inside the loop on purpose: GetBitmap yields a new bitmap per
    // iteration, so the baseline has to carry a buffer's cost too.
    std::unique_ptr<uint8_t[]> buffer(new uint8_t[size]());
    LibraryLoop(f, buffer.get(), stride, code, invert);
    benchmark::DoNotOptimize(buffer.get());
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(size));
}

void BM_GetBitmap(benchmark::State& state, const Case& c) {
  Fixture& f = FixtureFor(c);
  int64_t bytes = 0;
  for (auto _ : state) {
    Zelkit::Platform::Bitmap bitmap = f.page->GetBitmap({}, &f.settings);
    // Width times height counts pixels, not bytes, which is why the rate below is reported as
    // items.
    bytes = static_cast<int64_t>(bitmap.Width()) * bitmap.Height();
    benchmark::DoNotOptimize(&bitmap);
  }
  state.SetItemsProcessed(state.iterations() * bytes);
}

// Keeps the time per iteration of every run, for the ratio table.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  // Stores the times before handing the runs to the console output. Failed runs leave no entry,
  // and PrintRatios then shows 0 for the case.
  void ReportRuns(const std::vector<Run>& runs) override {
    // The median of repeated runs when there is one, else the single run.
    for (const Run& run : runs) {
      if (run.error_occurred) continue;
      const bool median = run.run_type == Run::RT_Aggregate && run.aggregate_name == "median";
      // A median replaces whatever single time was stored, and once it is known, later single runs
      // of that name no longer overwrite it. Other aggregates, such as the mean, are ignored.
      if (median || (run.run_type == Run::RT_Iteration && !medians_.count(run.run_name.str()))) {
        times_[run.run_name.str()] = run.GetAdjustedRealTime();
      }
      if (median) medians_.insert(run.run_name.str());
    }
    ConsoleReporter::ReportRuns(runs);
  }
  void PrintRatios() const {
    std::printf("\n%-28s %18s %18s\n", "case", "GetRegion/library", "GetBitmap/library");
    for (const Case& c : kCases) {
      const auto ratio = [&](const std::string& bridge, const std::string& library) {
        const auto b = times_.find(bridge + "/" + c.name), l = times_.find(library + "/" + c.name);
        // A missing side, for example after a benchmark filter, gives 0.000 instead of a division.
        // Otherwise 2.1 ms against 2.0 ms prints 1.050; every benchmark here uses milliseconds, so
        // the units cancel.
        return b == times_.end() || l == times_.end() ? 0.0 : b->second / l->second;
      };
      std::printf("%-28s %18.3f %18.3f\n", c.name, ratio("GetRegion", "Library"),
                  ratio("GetBitmap", "LibraryBitmap"));
    }
  }

 private:
  std::map<std::string, double> times_;
  std::set<std::string> medians_;
};

}  // namespace

int main(int argc, char** argv) {
  for (const Case& c : kCases) {
    const std::string suffix = std::string("/") + c.name;
    // The part before the slash must match the names PrintRatios asks for. Registering bridge and
    // baseline one after the other also runs them close together by default.
    benchmark::RegisterBenchmark(("Library" + suffix).c_str(), BM_Library, c)
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark(("GetRegion" + suffix).c_str(), BM_GetRegion, c)
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark(("LibraryBitmap" + suffix).c_str(), BM_LibraryBitmap, c)
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark(("GetBitmap" + suffix).c_str(), BM_GetBitmap, c)
        ->Unit(benchmark::kMillisecond);
  }
  benchmark::Initialize(&argc, argv);
  // Initialize removes the flags it knows from argv, so anything left is a mistyped option and
  // ends the program before the long run.
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.PrintRatios();
  g_Fixtures.clear();
  benchmark::Shutdown();
  return 0;
}
