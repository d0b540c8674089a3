// The side-by-side table: ours and each peer (Leptonica, libvips) on the same page, alternating
// in pairs inside every repetition after a warm-up, so that both see the same machine state. One
// run is
// `--reps` alternating repetitions and gives each implementation the median of its times;
// `--runs` runs give the reported median of those medians and its spread. The program runs
// once more under the malloc tunables that keep freed memory mapped (peers that allocate
// their result on every call gain from it) and counts, for each row, the peer's faster mode
// and our slower one.
//   zelmdln_compare [--runs N] [--reps N] [--filter REGEX] [--json FILE] [--one-mode]
//                   [--peers leptonica,libvips] [--threads N]
#include <sys/wait.h>
#include <unistd.h>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "ours.h"
#include "pages.h"
#include "peers.h"

namespace bench {
namespace {

constexpr const char* kKeepMapped =
    "glibc.malloc.mmap_max=0:glibc.malloc.trim_threshold=4294967295";

struct OpInfo {
  Op op;
  const char* name;
  bool sameResult;  // the peer computes the same pixels, so they are compared before timing
};
const OpInfo kOps[] = {
    {Op::ScaleToGray2, "scale-to-grey-2", false},
    {Op::ScaleToGray3, "scale-to-grey-3", false},
    {Op::ScaleToGray4, "scale-to-grey-4", false},
    {Op::ScaleToGray3Bits4, "scale-to-grey4-3", false},
    {Op::ScaleToGrayFraction, "scale-to-grey-0.32", false},
    {Op::Reduce2, "area-reduce-2", false},
    {Op::Reduce3, "area-reduce-3", false},
    {Op::ReduceTwoThirds, "area-reduce-2:3", false},
    {Op::ReduceThreeQuarters, "area-reduce-3:4", false},
    {Op::ReduceFraction, "area-reduce-0.32", false},
    {Op::Rotate90, "rotate-90", true},
    {Op::Rotate180, "rotate-180", true},
    {Op::Rotate270, "rotate-270", true},
    {Op::Threshold, "threshold", true},
    {Op::Invert, "invert", true},
    {Op::ColorToGray, "colour-to-grey", false},
    {Op::Tiles, "tiles-256", false},
    {Op::Rotate90Gray3, "rotate-90-grey-3", false},
};

struct Options {
  int runs = 5, reps = 21, warmup = 3;
  std::string filter = ".", json, childOut;
  std::string peers = "leptonica,libvips";  // the peers measured
  bool oneMode = false;
  int threads = 1;  // ours and libvips; Leptonica has one
};

struct Timing {
  double ms = -1, spread = 0;  // median of run medians; (max - min) / median of them
};

struct Row {
  std::string op, page;
  std::map<std::string, Timing> times;  // by implementation: zelmdln, leptonica, libvips, memcpy
  std::string match = "-";              // comparison of the outputs with Leptonica's
};

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  const size_t n = v.size();
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

template <typename F>
double TimeMs(F&& f) {
  const auto t0 = std::chrono::steady_clock::now();
  f();
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
}

// Runs every body once per repetition, in an order that turns each repetition.
std::vector<Timing> Alternate(const Options& o, std::vector<std::function<bool()>>& bodies) {
  const size_t n = bodies.size();
  for (int w = 0; w < o.warmup; ++w)
    for (auto& b : bodies) b();
  std::vector<std::vector<double>> runMedians(n);
  for (int run = 0; run < o.runs; ++run) {
    std::vector<std::vector<double>> t(n);
    for (int rep = 0; rep < o.reps; ++rep)
      for (size_t k = 0; k < n; ++k) {
        const size_t i = (k + rep) % n;
        t[i].push_back(TimeMs(bodies[i]));
      }
    for (size_t i = 0; i < n; ++i) runMedians[i].push_back(Median(t[i]));
  }
  std::vector<Timing> out(n);
  for (size_t i = 0; i < n; ++i) {
    const auto [lo, hi] = std::minmax_element(runMedians[i].begin(), runMedians[i].end());
    out[i].ms = Median(runMedians[i]);
    out[i].spread = out[i].ms > 0 ? (*hi - *lo) / out[i].ms : 0;
  }
  return out;
}

// Our result against Leptonica's: "same", "differs: N of M bytes", or "-" when not compared.
std::string Compare(const Ours& ours, const Image& peer) {
  if (peer.width != ours.Width() || peer.height != ours.Height() || peer.RowBytes() != ours.Bpl())
    return "differs: size";
  size_t differ = 0;
  for (size_t i = 0; i < peer.rows.size(); ++i) differ += peer.rows[i] != ours.Output()[i];
  if (differ == 0) return "same";
  return "differs: " + std::to_string(differ) + " of " + std::to_string(peer.rows.size()) +
         " bytes";
}

std::vector<Row> Measure(const Options& o) {
  std::vector<const Peer*> peers;
  auto wanted = [&](const char* name) { return o.peers.find(name) != std::string::npos; };
#if ZELMDLN_BENCH_LEPTONICA
  if (wanted("leptonica")) peers.push_back(&kLeptonica);
#endif
#if ZELMDLN_BENCH_VIPS
  if (wanted("libvips")) peers.push_back(&kVips);
#endif
  const std::regex filter(o.filter);
  std::vector<Row> rows;
  for (const Image& img : BenchPages()) {
    std::vector<std::unique_ptr<PeerImage>> loaded;
    for (const Peer* p : peers) loaded.push_back(p->load(img));
    // Ours and each peer alternate as a pair, so that neither meets the caches the other
    // one's kind of work leaves (ours is timed once per pair, as "zelmdln/<peer>").
    auto measure = [&](Row row, const std::function<bool()>& oursBody,
                       const std::vector<std::pair<std::string, std::function<bool()>>>& others) {
      if (!std::regex_search(row.op + "/" + row.page, filter)) return;
      std::fprintf(stderr, "%s/%s\n", row.op.c_str(), row.page.c_str());
      if (others.empty()) {
        std::vector<std::function<bool()>> alone{oursBody};
        row.times["zelmdln"] = Alternate(o, alone)[0];
      }
      for (const auto& [name, body] : others) {
        std::vector<std::function<bool()>> pair{oursBody, body};
        const std::vector<Timing> t = Alternate(o, pair);
        row.times["zelmdln/" + name] = t[0];
        row.times[name] = t[1];
      }
      rows.push_back(std::move(row));
    };
    for (const OpInfo& info : kOps) {
      if (!Applies(info.op, img)) continue;
      if (!std::regex_search(std::string(info.name) + "/" + img.name, filter)) continue;
      auto ours = std::make_shared<Ours>(img, info.op);
      if (!ours->Run()) {
        std::fprintf(stderr, "%s/%s: rendering failed\n", info.name, img.name.c_str());
        continue;
      }
      Row row{info.name, img.name, {}, "-"};
      std::vector<std::pair<std::string, std::function<bool()>>> others;
      for (size_t k = 0; k < peers.size(); ++k) {
        const Peer* p = peers[k];
        PeerImage* image = loaded[k].get();
        if (!p->run(info.op, *image)) continue;  // no such operation
        others.emplace_back(p->name, [p, image, op = info.op] { return p->run(op, *image); });
        Image result;
        if (info.sameResult && p->result && p->result(info.op, *image, &result))
          row.match = Compare(*ours, result);
      }
      measure(
          std::move(row), [ours] { return ours->Run(); }, others);
    }
    // Bands of 32767 bytes of the page as it is, against copying its bytes.
    auto bands = std::make_shared<Ours>(img);
    auto copy = std::make_shared<std::vector<uint8_t>>(img.rows.size());
    measure(Row{"bands-32767", img.name, {}, "-"}, [bands] { return bands->Bands(); },
            {{"memcpy", [copy, &img] {
                std::memcpy(copy->data(), img.rows.data(), copy->size());
                asm volatile("" : : "r"(copy->data()) : "memory");
                return true;
              }}});
  }
  return rows;
}

// The peer a row is judged against: Leptonica, or libvips where it is the faster, or the
// memcpy of the same bytes for bands.
std::string PeerOf(const Row& r);

// Our time measured beside the row's peer (or alone).
const Timing* OursOf(const Row& r) {
  const std::string peer = PeerOf(r);
  const std::string key = peer.empty() ? "zelmdln" : "zelmdln/" + peer;
  return r.times.count(key) ? &r.times.at(key) : nullptr;
}

std::string PeerOf(const Row& r) {
  auto has = [&](const char* n) { return r.times.count(n) && r.times.at(n).ms > 0; };
  if (has("memcpy")) return "memcpy";
  std::string best;
  for (const char* n : {"leptonica", "libvips"})
    if (has(n) && (best.empty() || r.times.at(n).ms < r.times.at(best).ms)) best = n;
  return best;
}

void WriteChild(const std::string& path, const std::vector<Row>& rows) {
  std::ofstream f(path);
  for (const Row& r : rows)
    for (const auto& [impl, t] : r.times)
      f << r.op << '\t' << r.page << '\t' << impl << '\t' << t.ms << '\t' << t.spread << '\n';
}

// Folds the other malloc mode in: the peers keep their faster time, we keep our slower one.
void Merge(std::vector<Row>& rows, const std::string& path) {
  std::ifstream f(path);
  std::string op, page, impl;
  Timing t;
  while (f >> op >> page >> impl >> t.ms >> t.spread) {
    for (Row& r : rows) {
      if (r.op != op || r.page != page || !r.times.count(impl)) continue;
      Timing& mine = r.times[impl];
      const bool ours = impl.rfind("zelmdln", 0) == 0;
      if (ours ? t.ms > mine.ms : t.ms < mine.ms) mine = t;
    }
  }
}

void PrintTable(const std::vector<Row>& rows, bool merged) {
  std::printf("\n%-18s %-16s %16s %16s %16s %16s %6s %-9s %s\n", "operation", "page", "zelmdln ms",
              "leptonica ms", "libvips ms", "memcpy ms", "ratio", "peer", "output vs leptonica");
  auto cell = [](const Row& r, const char* impl) {
    char buf[32];
    if (!r.times.count(impl) || r.times.at(impl).ms < 0) return std::string("-");
    const Timing& t = r.times.at(impl);
    std::snprintf(buf, sizeof buf, "%.3f ±%.0f%%", t.ms, 100 * t.spread / 2);
    return std::string(buf);
  };
  for (const Row& r : rows) {
    const std::string peer = PeerOf(r);
    char ratio[16] = "-";
    const Timing* ours = OursOf(r);
    if (!peer.empty() && ours)
      std::snprintf(ratio, sizeof ratio, "%.3f", ours->ms / r.times.at(peer).ms);
    const std::string oursKey = peer.empty() ? "zelmdln" : "zelmdln/" + peer;
    std::printf("%-18s %-16s %16s %16s %16s %16s %6s %-9s %s\n", r.op.c_str(), r.page.c_str(),
                cell(r, oursKey.c_str()).c_str(), cell(r, "leptonica").c_str(),
                cell(r, "libvips").c_str(), cell(r, "memcpy").c_str(), ratio, peer.c_str(),
                r.match.c_str());
  }
  std::printf(
      "\nzelmdln timed beside the row's peer; medians of run medians, ± half the spread of the run"
      " medians;%s\n",
      merged ? " peers in their faster malloc mode, ours in its slower" : " one malloc mode");
}

std::string JsonString(const std::string& s) {
  std::string o = "\"";
  for (char c : s) o += (c == '"' || c == '\\') ? std::string("\\") + c : std::string(1, c);
  return o + "\"";
}

void WriteJson(const std::string& path, const Options& o, const std::vector<Row>& rows,
               bool merged) {
  std::ofstream f(path);
  f << "{\n  \"runs\": " << o.runs << ", \"repetitions\": " << o.reps
    << ", \"threads\": " << o.threads << ", \"malloc_modes\": " << (merged ? 2 : 1)
    << ",\n  \"rows\": [\n";
  for (size_t i = 0; i < rows.size(); ++i) {
    const Row& r = rows[i];
    const std::string peer = PeerOf(r);
    f << "    {\"operation\": " << JsonString(r.op) << ", \"page\": " << JsonString(r.page)
      << ", \"times_ms\": {";
    bool first = true;
    for (const auto& [impl, t] : r.times) {
      f << (first ? "" : ", ") << JsonString(impl) << ": {\"median\": " << t.ms
        << ", \"spread\": " << t.spread << "}";
      first = false;
    }
    f << "}, \"peer\": " << JsonString(peer) << ", \"ratio\": ";
    if (const Timing* ours = OursOf(r); !peer.empty() && ours)
      f << ours->ms / r.times.at(peer).ms;
    else
      f << "null";
    f << ", \"output_vs_leptonica\": " << JsonString(r.match) << "}"
      << (i + 1 < rows.size() ? "," : "") << "\n";
  }
  f << "  ]\n}\n";
}

// The same measurement in a child process under the other malloc mode.
bool RunOtherMode(char** argv, const std::string& out) {
  const char* current = std::getenv("GLIBC_TUNABLES");
  std::vector<std::string> args;
  for (char** a = argv; *a; ++a) args.push_back(*a);
  args.push_back("--child-out");
  args.push_back(out);
  const pid_t pid = fork();
  if (pid == 0) {
    if (current && std::strstr(current, "mmap_max=0"))
      unsetenv("GLIBC_TUNABLES");
    else
      setenv("GLIBC_TUNABLES", kKeepMapped, 1);
    std::vector<char*> cargs;
    for (auto& s : args) cargs.push_back(s.data());
    cargs.push_back(nullptr);
    execv("/proc/self/exe", cargs.data());
    _exit(127);
  }
  int status = 0;
  return pid > 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status) &&
         WEXITSTATUS(status) == 0;
}

}  // namespace
}  // namespace bench

int main(int argc, char** argv) {
  using namespace bench;
  Options o;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    auto next = [&]() -> std::string { return i + 1 < argc ? argv[++i] : ""; };
    if (a == "--runs")
      o.runs = std::max(1, std::atoi(next().c_str()));
    else if (a == "--reps")
      o.reps = std::max(1, std::atoi(next().c_str()));
    else if (a == "--filter")
      o.filter = next();
    else if (a == "--json")
      o.json = next();
    else if (a == "--threads")
      o.threads = std::max(1, std::atoi(next().c_str()));
    else if (a == "--peers")
      o.peers = next();
    else if (a == "--one-mode")
      o.oneMode = true;
    else if (a == "--child-out")
      o.childOut = next();
    else {
      std::fprintf(stderr,
                   "usage: %s [--runs N] [--reps N] [--filter REGEX] [--json FILE] [--one-mode]\n"
                   "          [--peers leptonica,libvips] [--threads N]\n",
                   argv[0]);
      return 2;
    }
  }
#if ZELMDLN_BENCH_VIPS
  StartVips(argv[0], o.threads);
#endif
  SetOurThreads(o.threads);
  std::vector<Row> rows = Measure(o);
  if (!o.childOut.empty()) {
    WriteChild(o.childOut, rows);
    return 0;
  }
  bool merged = false;
  if (!o.oneMode) {
    char path[] = "/tmp/zelmdln-compare-XXXXXX";
    const int fd = mkstemp(path);
    if (fd >= 0) {
      close(fd);
      std::fprintf(stderr, "== the other malloc mode\n");
      if (RunOtherMode(argv, path)) {
        Merge(rows, path);
        merged = true;
      }
      unlink(path);
    }
  }
  PrintTable(rows, merged);
  if (!o.json.empty()) WriteJson(o.json, o, rows, merged);
  return 0;
}
