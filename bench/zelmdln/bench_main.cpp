// Rendering kernels of the image-page library against Leptonica and libvips, one thread each,
// on A4 pages at 300 dpi. Every benchmark is named operation/page/implementation; after the
// usual output a table gives the times in milliseconds, the memcpy time of the source bytes
// and the ratio ours / fastest peer.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "ours.h"
#include "pages.h"
#include "peers.h"
#include "zelmdln/zelmdln.h"

namespace bench {
namespace {

// Registers one benchmark for each applicable combination of operation, page and implementation,
// and turns the results into one table row per operation and page. The benchmark name is the only
// link between the two halves: RegisterAll composes it from three parts, and
// TableReporter::ReportRuns splits it again to file the time. Plain copies of each page's bytes
// are timed as well and fill a column instead of rows. Finalize prints the table from what was
// collected.
struct OpInfo {
  Op op;
  const char* name;
};
// These names become the first part of the benchmark name and end at its first slash, so they must
// not contain one; ratios are therefore written 2:3.
const OpInfo kOps[] = {
    {Op::ScaleToGray2, "scale-to-grey-2"},
    {Op::ScaleToGray3, "scale-to-grey-3"},
    {Op::ScaleToGray4, "scale-to-grey-4"},
    {Op::Reduce2, "area-reduce-2"},
    {Op::Reduce3, "area-reduce-3"},
    {Op::Rotate90, "rotate-90"},
    {Op::Rotate180, "rotate-180"},
    {Op::Rotate270, "rotate-270"},
    {Op::Threshold, "threshold"},
    {Op::Invert, "invert"},
    {Op::ColorToGray, "colour-to-grey"},
    {Op::ScaleToGrayFraction, "scale-to-grey-0.32"},
    {Op::ReduceFraction, "area-reduce-0.32"},
    {Op::ReduceTwoThirds, "area-reduce-2:3"},
    {Op::ReduceThreeQuarters, "area-reduce-3:4"},
    {Op::ScaleToGray3Bits4, "scale-to-grey4-3"},
    {Op::Tiles, "tiles-256"},
    {Op::Rotate90Gray3, "rotate-90-grey-3"},
};

// The real-time and minimum-time settings also add suffixes to the full run name, which matters
// when the reporter takes the name apart.
void Register(const std::string& name, std::function<void(benchmark::State&)> body) {
  benchmark::RegisterBenchmark(name.c_str(), std::move(body))
      ->Unit(benchmark::kMillisecond)
      ->UseRealTime()
      ->MinTime(0.3);
}

void RegisterAll() {
  // Holds just the peers compiled in; the column of an absent one shows a dash.
  std::vector<const Peer*> peers;
#if ZELMDLN_BENCH_LEPTONICA
  peers.push_back(&kLeptonica);
#endif
#if ZELMDLN_BENCH_VIPS
  peers.push_back(&kVips);
#endif
  for (const Image& img : BenchPages()) {
    // The bodies run after this function has returned and keep this pointer, so the pages have to
    // outlive the whole benchmark run.
    const Image* image = &img;
    for (const OpInfo& info : kOps) {
      if (!Applies(info.op, img)) continue;
      const Op op = info.op;
      const std::string base = std::string(info.name) + "/" + img.name + "/";
      Register(base + "zelmdln", [image, op](benchmark::State& state) {
        // Set up outside the loop, as the peer's load is below, so that only the rendering is
        // timed.
        Ours ours(*image, op);
        for (auto _ : state)
          if (!ours.Run()) state.SkipWithError("rendering failed");
      });
      for (const Peer* peer : peers) {
        Register(base + peer->name, [image, op, peer](benchmark::State& state) {
          auto loaded = peer->load(*image);
          for (auto _ : state)
            if (!peer->run(op, *loaded)) state.SkipWithError("not supported");
        });
      }
    }
    // No peer is registered under this name, so its row shows no ratio.
    Register(std::string("bands-32767/") + img.name + "/zelmdln", [image](benchmark::State& state) {
      Ours ours(*image);
      for (auto _ : state)
        if (!ours.Bands()) state.SkipWithError("rendering failed");
    });
    Register(std::string("memcpy/") + img.name + "/memcpy", [image](benchmark::State& state) {
      std::vector<uint8_t> copy(image->rows.size());
      for (auto _ : state) {
        std::memcpy(copy.data(), image->rows.data(), copy.size());
        benchmark::DoNotOptimize(copy.data());
        benchmark::ClobberMemory();
      }
    });
  }
}

// Collects the times and prints the comparison table at the end.
class TableReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
      if (run.error_occurred) continue;
      // With repetitions, the median stands for the benchmark.
      if (run.run_type == Run::RT_Aggregate && run.aggregate_name != "median") continue;
      // With repetitions the single runs are dropped, since the median arrives as a run of its
      // own.
      if (run.run_type != Run::RT_Aggregate && run.repetitions > 1) continue;
      // function_name lacks the suffixes for minimum time and real time, so the last slash really
      // precedes the implementation.
      const std::string name = run.run_name.function_name;
      // For "rotate-90/p/zelmdln" the slashes are at 9 and 11, giving "rotate-90", "p" and
      // "zelmdln". Slashes inside a page name would stay in the middle part.
      const size_t a = name.find('/'), b = name.rfind('/');
      if (a == std::string::npos || a == b) continue;
      const double ms = run.GetAdjustedRealTime();  // in the benchmark's unit, ms
      const std::string op = name.substr(0, a), page = name.substr(a + 1, b - a - 1),
                        impl = name.substr(b + 1);
      if (op == "memcpy")
        memcpyMs_[page] = ms;
      else
        times_[{op, page}][impl] = ms;
      // times_ is sorted by key, so the order of first appearance is kept separately. The search
      // prevents a second row when another implementation reports the same pair.
      if (std::find(order_.begin(), order_.end(), std::pair{op, page}) == order_.end() &&
          op != "memcpy")
        order_.push_back({op, page});
    }
  }
  void Finalize() override {
    ConsoleReporter::Finalize();
    std::printf("\n%-18s %-16s %9s %9s %9s %9s %8s\n", "operation", "page", "zelmdln", "leptonica",
                "libvips", "memcpy", "ratio");
    for (const auto& key : order_) {
      auto& t = times_[key];
      // Minus one marks a missing time; checking count first avoids inserting an empty entry.
      auto get = [&](const char* impl) { return t.count(impl) ? t[impl] : -1.0; };
      const double ours = get("zelmdln"), lept = get("leptonica"), vips = get("libvips");
      double best = -1;
      for (double v : {lept, vips})
        if (v > 0 && (best < 0 || v < best)) best = v;
      // Four cells are formatted for a single printf, so each needs its own buffer until the line
      // is printed. The ring of eight provides that; one shared buffer would show the same text
      // four times.
      auto cell = [](double v) {
        static char buf[8][16];
        static int i = 0;
        char* s = buf[i++ % 8];
        if (v < 0)
          std::snprintf(s, 16, "%9s", "-");
        else
          std::snprintf(s, 16, "%9.3f", v);
        return s;
      };
      // The copy time depends on the page alone, so all rows of a page repeat it.
      const double copy = memcpyMs_.count(key.second) ? memcpyMs_[key.second] : -1;
      std::printf("%-18s %-16s %s %s %s %s ", key.first.c_str(), key.second.c_str(), cell(ours),
                  cell(lept), cell(vips), cell(copy));
      // Below 1 means ours is faster: 2.0 ms against peers at 4.0 and 2.5 gives 2.0 / 2.5 = 0.80.
      if (best > 0 && ours > 0)
        std::printf("%8.2f\n", ours / best);
      else
        std::printf("%8s\n", "-");
    }
  }

 private:
  std::map<std::pair<std::string, std::string>, std::map<std::string, double>> times_;
  std::map<std::string, double> memcpyMs_;
  std::vector<std::pair<std::string, std::string>> order_;
};

}  // namespace
}  // namespace bench

int main(int argc, char** argv) {
#if ZELMDLN_BENCH_VIPS
  // libvips has to be started before any of its operations, and the registered bodies call them
  // during the run.
  bench::StartVips(argv[0]);
#endif
  bench::RegisterAll();
  benchmark::Initialize(&argc, argv);
  bench::TableReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}
