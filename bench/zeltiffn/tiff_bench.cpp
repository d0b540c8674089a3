// Writing and reading 20-page A4 documents at 300 dpi (bi-level CCITT G4, 8-bit grey LZW):
// through zeltiffn, through a plain libtiff program doing the same work, and tiffcp converting
// an uncompressed document.
//   zeltiffn_bench --benchmark_filter=G4
// The ratio to watch is zeltiffn / libtiff for the same job.
#include <benchmark/benchmark.h>
#include <tiffio.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "zeltiffn/zeltiffn.h"

namespace {

namespace fs = std::filesystem;

constexpr int kPages = 20;
constexpr int kWidth = 2480;  // A4 at 300 dpi
constexpr int kHeight = 3508;

// The bits choose the sample page and the photometric value as well as the depth, so they must
// suit the compression: G4 codes bi-level rows only.
struct Job {
  int bits;         // 1 or 8
  int compression;  // TIFF compression number
};

// A page that looks like a document: lines of word-like blocks on a light background.
std::vector<uint8_t> MakePage(int bits, int seed) {
  // Bi-level rows pack eight pixels to a byte, 2480 / 8 = 310 bytes, and start as zeros, which is
  // white here; grey rows take 2480 bytes and start at 235.
  const size_t bpr = bits == 1 ? (kWidth + 7) / 8 : kWidth;
  std::vector<uint8_t> rows(bpr * kHeight, bits == 1 ? 0 : 235);
  uint32_t noise = 12345u + seed;
  for (int y = 0; y < kHeight; ++y) {
    // Bands of 40 rows alternate between text and gap. Row 240 is in band 6 and so has text, row
    // 280 is in band 7 and has none.
    const bool textLine = (y / 40) % 2 == 0 && y > 200 && y < kHeight - 200;
    for (int x = 0; x < kWidth; ++x) {
      // Ink comes in cells 9 pixels wide and 7 high, two of every five inked, and shifts along
      // from one cell row to the next. Every seventh column of 60 pixels stays empty, such as x =
      // 420 to 479, which makes the gap between words.
      const bool ink = textLine && x > 150 && x < kWidth - 150 &&
                       ((x / 9 + y / 7 + seed) % 5 < 2) && ((x / 60) % 7 != 0);
      if (bits == 1) {
        // The leftmost pixel is the highest bit: x = 10 sets 0x20 in byte 1 of the row.
        if (ink) rows[y * bpr + x / 8] |= static_cast<uint8_t>(0x80 >> (x % 8));
      } else {
        // The unsigned product wraps by design, and its top three bits add 0 to 7. Ink becomes 30
        // to 37 and background 235 to 242, so a byte never overflows, while LZW does not get long
        // runs of one value. The fixed start makes the page the same in every run.
        noise = noise * 1664525u + 1013904223u;
        rows[y * bpr + x] = static_cast<uint8_t>((ink ? 30 : 235) + (noise >> 29));
      }
    }
  }
  return rows;
}

// Both pages are built at the first call, whichever is asked for, and then shared read-only by all
// benchmarks.
const std::vector<uint8_t>& Page(int bits) {
  static std::vector<uint8_t> bilevel = MakePage(1, 0), gray = MakePage(8, 0);
  return bits == 1 ? bilevel : gray;
}

fs::path Scratch(const std::string& name) {
  static const fs::path dir = [] {
    fs::path d = fs::temp_directory_path() / "zeltiffn-bench";
    fs::create_directories(d);
    return d;
  }();
  return dir / name;
}

// Created at first use and kept until the process ends; all documents of the run share it.
ZELIFENV Environment() {
  static ZELIFENV env = [] {
    ZELIFENV e = 0;
    ZelIFEnvNew(&e);
    ZelIFEnvAdd(e, "*");
    return e;
  }();
  return env;
}

// The data must have the memory layout of the tag's type, since it is handed over as a bare
// pointer. That is why a SHORT is narrowed into its own variable first, and a RATIONAL becomes a
// numerator and denominator, 300 as 300/1.
void SetTag(int32_t list, int32_t id, int32_t type, int32_t value) {
  const int32_t tag = ZeltTagNew(id, type, ZELT_FLAG_WRITE);
  ZeltListInsert(list, tag);
  if (type == ZELT_SHORT) {
    const int16_t s = static_cast<int16_t>(value);
    ZeltTagSetData(tag, 0, type, 1, &s);
  } else if (type == ZELT_RATIONAL) {
    const int32_t r[2] = {value, 1};
    ZeltTagSetData(tag, 0, type, 1, r);
  } else {
    ZeltTagSetData(tag, 0, type, 1, &value);
  }
}

// The file name and open attributes have to be in the document's tag list before ZelIFDocOpen is
// called. A failed open ends the program, so no timing is reported for work that was not done. The
// caller releases the document with ZelIFFree.
ZELIFDOC OpenDocument(const fs::path& path, int32_t attributes) {
  ZELIFDOC doc = 0;
  ZelIFNew(&doc, Environment());
  const int32_t tags = ZelIFDocTags(doc);
  const int32_t name = ZeltTagNew(ZEL_IF_TAG_FILENAME, ZELT_ASCII, ZELT_FLAG_WRITE);
  ZeltListInsert(tags, name);
  ZeltTagSetData(name, 0, ZELT_ASCII, 0, path.c_str());
  SetTag(tags, ZEL_IF_TAG_OPENATTR, ZELT_LONG, attributes);
  if (ZelIFDocOpen(doc) != 0) std::abort();
  return doc;
}

void ZeltiffnWrite(const fs::path& path, const Job& job) {
  ZELIFDOC doc = OpenDocument(path, ZEL_IF_OPEN_CREATE);
  const auto& rows = Page(job.bits);
  const int32_t bpr = static_cast<int32_t>(rows.size() / kHeight);
  for (int p = 0; p < kPages; ++p) {
    int32_t page = 0;
    ZelIFPageOpen(doc, &page, -1, ZEL_IF_PAGE_WRITE);
    const int32_t tags = ZelIFPageTags(page);
    // These are the TIFF tag numbers of the fields LibtiffWrite sets by name. They go in before
    // the rows are written.
    SetTag(tags, 256, ZELT_LONG, kWidth);
    SetTag(tags, 257, ZELT_LONG, kHeight);
    SetTag(tags, 258, ZELT_SHORT, job.bits);
    // Bi-level pages have 1 for black, so they are written as white-is-zero (0); grey pages have 0
    // for black and are written as black-is-zero (1).
    SetTag(tags, 262, ZELT_SHORT, job.bits == 1 ? 0 : 1);
    SetTag(tags, 259, ZELT_SHORT, job.compression);
    SetTag(tags, 282, ZELT_RATIONAL, 300);
    SetTag(tags, 283, ZELT_RATIONAL, 300);
    if (ZelIFPageWriteRows(page, 0, kHeight, rows.data(), bpr) != kHeight) std::abort();
    if (ZelIFPageClose(page) != 0) std::abort();
  }
  ZelIFFree(doc);
}

size_t ZeltiffnRead(const fs::path& path) {
  ZELIFDOC doc = OpenDocument(path, ZEL_IF_OPEN_READ);
  size_t sum = 0;
  std::vector<uint8_t> rows;
  for (int32_t p = 0, n = ZelIFDocPageCount(doc); p < n; ++p) {
    int32_t page = 0;
    ZelIFPageOpen(doc, &page, p, ZEL_IF_PAGE_READ);
    ZelIFPageInfo info{};
    ZelIFPageGetInfo(page, &info);
    rows.resize(static_cast<size_t>(info.bytesPerRow) * info.height);
    if (ZelIFPageReadRows(page, 0, info.height, rows.data(), info.bytesPerRow) != info.height)
      std::abort();
    // One byte from the middle of each page goes into the result, so the decoded rows are used.
    // LibtiffRead does the same, which keeps the two jobs alike.
    sum += rows[rows.size() / 2];
    ZelIFPageClose(page);
  }
  ZelIFFree(doc);
  return sum;
}

void LibtiffWrite(const fs::path& path, const Job& job) {
  TIFF* tif = TIFFOpen(path.c_str(), "w");
  const auto& rows = Page(job.bits);
  const size_t bpr = rows.size() / kHeight;
  std::vector<uint8_t> row(bpr);
  for (int p = 0; p < kPages; ++p) {
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, kWidth);
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, kHeight);
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, job.bits);
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 1);
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, job.bits == 1 ? 0 : 1);
    TIFFSetField(tif, TIFFTAG_COMPRESSION, job.compression);
    TIFFSetField(tif, TIFFTAG_XRESOLUTION, 300.0);
    TIFFSetField(tif, TIFFTAG_YRESOLUTION, 300.0);
    // A G4 page is one strip; for LZW libtiff picks the strip height from the row size. This must
    // follow the width, bits and samples, from which that size is computed.
    TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, job.bits == 1 ? kHeight : TIFFDefaultStripSize(tif, 0));
    for (int y = 0; y < kHeight; ++y) {
      // TIFFWriteScanline takes a writable buffer, so each row is copied out of the shared page.
      std::copy(rows.begin() + y * bpr, rows.begin() + (y + 1) * bpr, row.begin());
      TIFFWriteScanline(tif, row.data(), y, 0);
    }
    // This finishes the page and starts an empty directory, which is why the fields are set again
    // on every turn of the loop.
    TIFFWriteDirectory(tif);
  }
  TIFFClose(tif);
}

size_t LibtiffRead(const fs::path& path) {
  TIFF* tif = TIFFOpen(path.c_str(), "r");
  size_t sum = 0;
  std::vector<uint8_t> rows;
  // TIFFOpen has already read the first directory, so the page is handled before TIFFReadDirectory
  // moves on; that returns 0 after the last page.
  do {
    uint32_t height = 0;
    TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &height);
    const tmsize_t bpr = TIFFScanlineSize(tif);
    rows.resize(static_cast<size_t>(bpr) * height);
    const tstrip_t strips = TIFFNumberOfStrips(tif);
    tmsize_t at = 0;
    // A size of -1 asks for the whole strip. The strips land one behind another, each starting
    // where the decoded bytes of the last one ended.
    for (tstrip_t s = 0; s < strips; ++s) at += TIFFReadEncodedStrip(tif, s, rows.data() + at, -1);
    sum += rows[rows.size() / 2];
  } while (TIFFReadDirectory(tif));
  TIFFClose(tif);
  return sum;
}

constexpr Job kG4{1, COMPRESSION_CCITTFAX4};
constexpr Job kLzw{8, COMPRESSION_LZW};

template <bool Ours>
void Write(benchmark::State& state, Job job) {
  const fs::path path = Scratch(std::string(Ours ? "ours" : "libtiff") + "-write.tif");
  Page(job.bits);  // made before timing starts
  for (auto _ : state) Ours ? ZeltiffnWrite(path, job) : LibtiffWrite(path, job);
  // The size is that of the file from the last iteration, in millions of bytes.
  state.counters["MB/file"] = fs::file_size(path) / 1e6;
  state.counters["pages/s"] =
      benchmark::Counter(kPages * state.iterations(), benchmark::Counter::kIsRate);
}

// Both readers get the same file, written by libtiff, so they decode identical data. An existing
// file is used as it is: after a change to MakePage the old one must be deleted to have an effect.
template <bool Ours>
void Read(benchmark::State& state, Job job) {
  const fs::path path = Scratch(std::string("read-") + std::to_string(job.bits) + ".tif");
  if (!fs::exists(path)) LibtiffWrite(path, job);
  for (auto _ : state) benchmark::DoNotOptimize(Ours ? ZeltiffnRead(path) : LibtiffRead(path));
  state.counters["pages/s"] =
      benchmark::Counter(kPages * state.iterations(), benchmark::Counter::kIsRate);
}

// Converting an uncompressed document: tiffcp against reading and writing through zeltiffn.
template <bool Ours>
void Convert(benchmark::State& state, Job job) {
  const fs::path in = Scratch("plain-" + std::to_string(job.bits) + ".tif");
  const fs::path out = Scratch(std::string(Ours ? "ours" : "tiffcp") + "-convert.tif");
  if (!fs::exists(in)) LibtiffWrite(in, {job.bits, COMPRESSION_NONE});
  const std::string command =
      "tiffcp -c " + std::string(job.bits == 1 ? "g4 " : "lzw ") + in.string() + " " + out.string();
  // The tiffcp side also times the shell and the start of a process, once per iteration.
  for (auto _ : state) {
    if (!Ours) {
      if (std::system(command.c_str()) != 0) state.SkipWithError("tiffcp failed");
      continue;
    }
    ZELIFDOC src = OpenDocument(in, ZEL_IF_OPEN_READ);
    ZELIFDOC dst = OpenDocument(out, ZEL_IF_OPEN_CREATE);
    std::vector<uint8_t> rows;
    for (int32_t p = 0, n = ZelIFDocPageCount(src); p < n; ++p) {
      int32_t from = 0, to = 0;
      ZelIFPageOpen(src, &from, p, ZEL_IF_PAGE_READ);
      ZelIFPageInfo info{};
      ZelIFPageGetInfo(from, &info);
      rows.resize(static_cast<size_t>(info.bytesPerRow) * info.height);
      ZelIFPageReadRows(from, 0, info.height, rows.data(), info.bytesPerRow);
      ZelIFPageOpen(dst, &to, -1, ZEL_IF_PAGE_WRITE);
      const int32_t tags = ZelIFPageTags(to);
      SetTag(tags, 256, ZELT_LONG, info.width);
      SetTag(tags, 257, ZELT_LONG, info.height);
      SetTag(tags, 258, ZELT_SHORT, info.bitsPerSample);
      SetTag(tags, 262, ZELT_SHORT, info.photometric);
      // Compression is the one tag here not taken from the source page.
      SetTag(tags, 259, ZELT_SHORT, job.compression);
      ZelIFPageWriteRows(to, 0, info.height, rows.data(), info.bytesPerRow);
      ZelIFPageClose(to);
      ZelIFPageClose(from);
    }
    ZelIFFree(src);
    ZelIFFree(dst);
  }
  state.counters["pages/s"] =
      benchmark::Counter(kPages * state.iterations(), benchmark::Counter::kIsRate);
}

// The name of the registered function becomes part of the benchmark's name, as in
// WriteZeltiffn/G4, and that is what the filter option matches. These wrappers give the template
// instances readable names.
void WriteZeltiffn(benchmark::State& state, Job job) {
  Write<true>(state, job);
}
void WriteLibtiff(benchmark::State& state, Job job) {
  Write<false>(state, job);
}
void ReadZeltiffn(benchmark::State& state, Job job) {
  Read<true>(state, job);
}
void ReadLibtiff(benchmark::State& state, Job job) {
  Read<false>(state, job);
}
void ConvertZeltiffn(benchmark::State& state, Job job) {
  Convert<true>(state, job);
}
void ConvertTiffcp(benchmark::State& state, Job job) {
  Convert<false>(state, job);
}

// Wall-clock time is needed for a fair comparison: tiffcp works in a child process, whose
// processor time is not counted in this one. The pages/s rates are based on the same clock.
BENCHMARK_CAPTURE(WriteZeltiffn, G4, kG4)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(WriteLibtiff, G4, kG4)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(ReadZeltiffn, G4, kG4)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(ReadLibtiff, G4, kG4)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(ConvertZeltiffn, G4, kG4)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(ConvertTiffcp, G4, kG4)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(WriteZeltiffn, LZW8, kLzw)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(WriteLibtiff, LZW8, kLzw)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(ReadZeltiffn, LZW8, kLzw)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(ReadLibtiff, LZW8, kLzw)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(ConvertZeltiffn, LZW8, kLzw)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(ConvertTiffcp, LZW8, kLzw)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
