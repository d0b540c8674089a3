#include "platform/imaging/png_io.h"

#include <fcntl.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <system_error>
#include <thread>

namespace Zelkit::Platform {
namespace {

// zlib's window: the dictionary a band starts with is this much of the filtered bytes before it.
constexpr size_t kWindowBytes = 32 * 1024;
// zlib's usual level. Level 5 deflates in about half the time with files 0-2 % larger for
// scanned pages and photographs, but 45 % larger for enlarged pages, whose long repeats need
// level 6's longer match search.
constexpr int kLevel = 6;
// The zlib header of such a stream: a 32 KiB window, the default level class.
constexpr uint8_t kZlibHeader[2] = {0x78, 0x9C};
// The most bytes one IDAT chunk carries (the format allows 2^31 - 1).
constexpr size_t kMaxChunkData = size_t{1} << 30;

enum Filter : uint8_t { kNone, kSub, kUp, kAverage, kPaeth, kFilterCount };

int ColorType(PngImage::Kind kind) {
  switch (kind) {
    case PngImage::Kind::kGray:
      return 0;
    case PngImage::Kind::kRgb:
      return 2;
    case PngImage::Kind::kPalette:
      return 3;
    case PngImage::Kind::kRgba:
      return 6;
  }
  return -1;
}

int Channels(PngImage::Kind kind) {
  switch (kind) {
    case PngImage::Kind::kRgb:
      return 3;
    case PngImage::Kind::kRgba:
      return 4;
    default:
      return 1;
  }
}

bool ValidDepth(const PngImage& image) {
  const int depth = image.bitDepth;
  if (image.kind == PngImage::Kind::kGray || image.kind == PngImage::Kind::kPalette)
    return depth == 1 || depth == 2 || depth == 4 || depth == 8;
  return depth == 8;
}

uint8_t Paeth(int left, int up, int upLeft) {
  const int estimate = left + up - upLeft;
  const int toLeft = std::abs(estimate - left);
  const int toUp = std::abs(estimate - up);
  const int toUpLeft = std::abs(estimate - upLeft);
  if (toLeft <= toUp && toLeft <= toUpLeft) return static_cast<uint8_t>(left);
  return static_cast<uint8_t>(toUp <= toUpLeft ? up : upLeft);
}

// How the rows are filtered and deflated: the filters are tried only where they pay (8-bit
// samples); palette and packed rows compress best unfiltered, as is usual for PNG writers.
struct Encoding {
  size_t rowBytes = 0;
  size_t stride = 0;  // a filtered row: the filter byte and the row
  size_t pixelBytes = 1;
  bool adaptive = false;
  int strategy = Z_DEFAULT_STRATEGY;
};

// Filters `row` (with `previous` above it) into `out`: the filter byte, then the bytes. The
// adaptive choice takes the filter whose output has the smallest sum of magnitudes as signed
// bytes, the usual estimate of what deflates smallest.
void FilterRow(const Encoding& encoding, const uint8_t* row, const uint8_t* previous, uint8_t* out,
               uint8_t* scratch) {
  const size_t n = encoding.rowBytes;
  if (!encoding.adaptive) {
    out[0] = kNone;
    std::memcpy(out + 1, row, n);
    return;
  }
  const size_t bpp = encoding.pixelBytes;
  uint8_t* candidate[kFilterCount] = {};
  for (int filter = 0; filter < kFilterCount; ++filter) candidate[filter] = scratch + filter * n;
  std::memcpy(candidate[kNone], row, n);
  for (size_t i = 0; i < n; ++i) {
    const int left = i >= bpp ? row[i - bpp] : 0;
    const int up = previous[i];
    const int upLeft = i >= bpp ? previous[i - bpp] : 0;
    candidate[kSub][i] = static_cast<uint8_t>(row[i] - left);
    candidate[kUp][i] = static_cast<uint8_t>(row[i] - up);
    candidate[kAverage][i] = static_cast<uint8_t>(row[i] - ((left + up) >> 1));
    candidate[kPaeth][i] = static_cast<uint8_t>(row[i] - Paeth(left, up, upLeft));
  }
  int best = kNone;
  uint64_t bestSum = UINT64_MAX;
  for (int filter = 0; filter < kFilterCount; ++filter) {
    uint64_t sum = 0;
    const uint8_t* bytes = candidate[filter];
    for (size_t i = 0; i < n; ++i) sum += bytes[i] < 128 ? bytes[i] : 256 - bytes[i];
    if (sum < bestSum) {
      bestSum = sum;
      best = filter;
    }
  }
  out[0] = static_cast<uint8_t>(best);
  std::memcpy(out + 1, candidate[best], n);
}

// Bytes that are written before they are read: growing does not clear them, so a page's
// buffers cost no zeroing.
class Buffer {
 public:
  uint8_t* data() { return data_.get(); }
  const uint8_t* data() const { return data_.get(); }
  size_t size() const { return size_; }
  // Keeps the first min(size, new size) bytes.
  void resize(size_t size) {
    if (size > capacity_) {
      auto grown = std::make_unique_for_overwrite<uint8_t[]>(size);
      if (size_ > 0) std::memcpy(grown.get(), data_.get(), size_);
      data_ = std::move(grown);
      capacity_ = size;
    }
    size_ = size;
  }

 private:
  std::unique_ptr<uint8_t[]> data_;
  size_t size_ = 0, capacity_ = 0;
};

// One band of rows [first, end): the raw rows from `context - 1` (the rows before `first` are
// filtered again only to give the band its dictionary), then its deflated bytes.
struct Band {
  int context = 0, first = 0, end = 0;
  Buffer raw;  // rows context-1 .. end-1; row -1 is zeros
  Buffer filtered;
  Buffer scratch;
  Buffer deflated;
  size_t dataBytes = 0;  // filtered bytes of the band itself
  uLong adler = 1;
  bool last = false;
  int error = 0;  // 0 once deflated; ENOMEM or EIO
};

class Deflater {
 public:
  explicit Deflater(int strategy) {
    ok_ = deflateInit2(&stream_, kLevel, Z_DEFLATED, -15, 8, strategy) == Z_OK;
  }
  ~Deflater() {
    if (ok_) deflateEnd(&stream_);
  }
  Deflater(const Deflater&) = delete;
  Deflater& operator=(const Deflater&) = delete;

  // Filters and deflates `band` as raw deflate data that ends on a byte (a full flush) unless
  // it is the last band, which ends the stream: the bands' data laid end to end is one stream.
  void Compress(const Encoding& encoding, Band& band) {
    band.error = EIO;
    if (!ok_) return;
    const size_t rows = static_cast<size_t>(band.end - band.context);
    band.filtered.resize(rows * encoding.stride);
    if (encoding.adaptive) band.scratch.resize(kFilterCount * encoding.rowBytes);
    for (size_t r = 0; r < rows; ++r) {
      FilterRow(encoding, band.raw.data() + (r + 1) * encoding.rowBytes,
                band.raw.data() + r * encoding.rowBytes, band.filtered.data() + r * encoding.stride,
                band.scratch.data());
    }
    const size_t contextBytes = static_cast<size_t>(band.first - band.context) * encoding.stride;
    const uint8_t* data = band.filtered.data() + contextBytes;
    band.dataBytes = band.filtered.size() - contextBytes;
    band.adler = adler32_z(1, data, band.dataBytes);

    if (deflateReset(&stream_) != Z_OK) return;
    const size_t dictionary = std::min(contextBytes, kWindowBytes);
    if (dictionary > 0 &&
        deflateSetDictionary(&stream_, data - dictionary, static_cast<uInt>(dictionary)) != Z_OK)
      return;
    band.deflated.resize(deflateBound(&stream_, band.dataBytes) + 64);
    stream_.next_in = const_cast<Bytef*>(data);
    size_t inputLeft = band.dataBytes;
    size_t produced = 0;
    const int flush = band.last ? Z_FINISH : Z_FULL_FLUSH;
    for (;;) {
      const uInt in = static_cast<uInt>(std::min<size_t>(inputLeft, UINT32_MAX));
      stream_.avail_in = in;
      if (band.deflated.size() - produced < 64) band.deflated.resize(band.deflated.size() * 2);
      const size_t room = std::min<size_t>(band.deflated.size() - produced, UINT32_MAX);
      stream_.next_out = band.deflated.data() + produced;
      stream_.avail_out = static_cast<uInt>(room);
      const bool lastInput = in == inputLeft;
      const int result = deflate(&stream_, lastInput ? flush : Z_NO_FLUSH);
      const size_t taken = in - stream_.avail_in, made = room - stream_.avail_out;
      produced += made;
      inputLeft -= taken;
      if (result == Z_STREAM_ERROR || (result == Z_BUF_ERROR && taken == 0 && made == 0)) return;
      if (result == Z_STREAM_END) break;
      // A flush is complete when deflate leaves output room unused with all input taken.
      if (!band.last && lastInput && inputLeft == 0 && stream_.avail_out != 0) break;
    }
    band.deflated.resize(produced);
    band.error = 0;
  }

 private:
  z_stream stream_{};
  bool ok_ = false;
};

// Writes chunks to a file with their CRC-32; remembers whether any write failed.
class ChunkWriter {
 public:
  explicit ChunkWriter(FILE* file) : file_(file) {}

  struct Span {
    const uint8_t* data;
    size_t size;
  };

  void Chunk(const char* type, std::initializer_list<Span> parts) {
    size_t size = 0;
    for (const Span& part : parts) size += part.size;
    uint8_t header[8];
    Be32(header, static_cast<uint32_t>(size));
    std::memcpy(header + 4, type, 4);
    Write(header, 8);
    uLong crc = crc32_z(0, header + 4, 4);
    for (const Span& part : parts) {
      Write(part.data, part.size);
      crc = crc32_z(crc, part.data, part.size);
    }
    uint8_t tail[4];
    Be32(tail, static_cast<uint32_t>(crc));
    Write(tail, 4);
  }

  // Image data in IDAT chunks of at most kMaxChunkData bytes.
  void ImageData(std::initializer_list<Span> parts) {
    size_t size = 0;
    for (const Span& part : parts) size += part.size;
    if (size <= kMaxChunkData) return Chunk("IDAT", parts);
    for (const Span& part : parts) {
      for (size_t at = 0; at < part.size; at += kMaxChunkData)
        Chunk("IDAT", {{part.data + at, std::min(kMaxChunkData, part.size - at)}});
    }
  }

  void Write(const void* data, size_t size) {
    if (ok_ && size > 0 && std::fwrite(data, 1, size, file_) != size) ok_ = false;
  }
  bool Ok() const { return ok_; }

  static void Be32(uint8_t* out, uint32_t value) {
    out[0] = static_cast<uint8_t>(value >> 24);
    out[1] = static_cast<uint8_t>(value >> 16);
    out[2] = static_cast<uint8_t>(value >> 8);
    out[3] = static_cast<uint8_t>(value);
  }

 private:
  FILE* file_;
  bool ok_ = true;
};

// The threads that deflate a page's bands, round after round: the calling thread and up to
// `deflaters.size() - 1` helpers, started once for the page.
class Crew {
 public:
  Crew(const Encoding& encoding, std::vector<std::unique_ptr<Band>>& bands,
       std::vector<std::unique_ptr<Deflater>>& deflaters)
      : encoding_(encoding), bands_(bands), deflaters_(deflaters) {}
  ~Crew() {
    {
      std::lock_guard lock(mutex_);
      stop_ = true;
    }
    start_.notify_all();
    for (std::thread& helper : helpers_) helper.join();
  }
  Crew(const Crew&) = delete;
  Crew& operator=(const Crew&) = delete;

  // Deflates bands 0..count-1 and returns when all are done.
  void Run(size_t count) {
    while (helpers_.size() + 1 < std::min(count, deflaters_.size()) && !noMoreThreads_) {
      try {
        Deflater& deflater = *deflaters_[helpers_.size() + 1];
        // A helper joins from the next round on.
        helpers_.emplace_back([this, &deflater, seen = round_] { Help(deflater, seen); });
      } catch (const std::system_error&) {
        noMoreThreads_ = true;  // the threads there are take the rest
      }
    }
    {
      std::lock_guard lock(mutex_);
      count_ = count;
      next_ = 0;
      busy_ = helpers_.size();
      ++round_;
    }
    start_.notify_all();
    Work(*deflaters_[0]);
    std::unique_lock lock(mutex_);
    finished_.wait(lock, [&] { return busy_ == 0; });
  }

 private:
  void Help(Deflater& deflater, uint64_t seen) {
    std::unique_lock lock(mutex_);
    for (;;) {
      start_.wait(lock, [&] { return stop_ || round_ != seen; });
      if (stop_) return;
      seen = round_;
      lock.unlock();
      Work(deflater);
      lock.lock();
      if (--busy_ == 0) finished_.notify_one();
    }
  }

  void Work(Deflater& deflater) {
    for (size_t i = next_++; i < count_; i = next_++) {
      try {
        deflater.Compress(encoding_, *bands_[i]);
      } catch (const std::bad_alloc&) {
        bands_[i]->error = ENOMEM;  // not thrown across the thread: the writer reports it
      }
    }
  }

  const Encoding& encoding_;
  std::vector<std::unique_ptr<Band>>& bands_;
  std::vector<std::unique_ptr<Deflater>>& deflaters_;
  std::vector<std::thread> helpers_;
  std::mutex mutex_;
  std::condition_variable start_, finished_;
  std::atomic<size_t> next_{0};
  size_t count_ = 0;  // bands of the current round
  size_t busy_ = 0;   // helpers still in the current round
  uint64_t round_ = 0;
  bool stop_ = false;
  bool noMoreThreads_ = false;
};

// Writes the image's chunks; false when a write or the compression failed (errno then set).
bool WritePngStream(FILE* file, const PngImage& image) {
  const int channels = Channels(image.kind);
  Encoding encoding;
  const uint64_t rowBits = static_cast<uint64_t>(image.width) * channels * image.bitDepth;
  encoding.rowBytes = static_cast<size_t>((rowBits + 7) / 8);
  encoding.stride = encoding.rowBytes + 1;
  encoding.pixelBytes = std::max<size_t>(1, static_cast<size_t>(channels * image.bitDepth / 8));
  encoding.adaptive = image.kind != PngImage::Kind::kPalette && image.bitDepth == 8;
  encoding.strategy = encoding.adaptive ? Z_FILTERED : Z_DEFAULT_STRATEGY;

  ChunkWriter out(file);
  static constexpr uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  out.Write(kSignature, 8);
  uint8_t header[13] = {};
  ChunkWriter::Be32(header, static_cast<uint32_t>(image.width));
  ChunkWriter::Be32(header + 4, static_cast<uint32_t>(image.height));
  header[8] = static_cast<uint8_t>(image.bitDepth);
  header[9] = static_cast<uint8_t>(ColorType(image.kind));
  out.Chunk("IHDR", {{header, 13}});
  if (image.kind == PngImage::Kind::kPalette) {
    const size_t count =
        std::min<size_t>(image.paletteRgba.size() / 4, size_t{1} << image.bitDepth);
    std::vector<uint8_t> colors, alpha;
    size_t translucent = 0;  // entries up to the last one that is not opaque
    for (size_t i = 0; i < count; ++i) {
      colors.insert(colors.end(), image.paletteRgba.begin() + 4 * i,
                    image.paletteRgba.begin() + 4 * i + 3);
      alpha.push_back(image.paletteRgba[4 * i + 3]);
      if (alpha.back() != 255) translucent = i + 1;
    }
    out.Chunk("PLTE", {{colors.data(), colors.size()}});
    if (translucent > 0) out.Chunk("tRNS", {{alpha.data(), translucent}});
  }
  if (image.xDpi > 0 && image.yDpi > 0) {
    uint8_t physical[9];
    ChunkWriter::Be32(physical, static_cast<uint32_t>(std::lround(image.xDpi / 0.0254)));
    ChunkWriter::Be32(physical + 4, static_cast<uint32_t>(std::lround(image.yDpi / 0.0254)));
    physical[8] = 1;  // per metre
    out.Chunk("pHYs", {{physical, 9}});
  }

  // The bands: a fixed number of rows each, whatever the number of threads, so the bytes are
  // the same for any. Each band's deflate starts with the window of filtered bytes before it
  // as its dictionary, so splitting costs almost nothing in size.
  const int rowsPerBand =
      static_cast<int>(std::clamp<size_t>(kPngBandBytes / encoding.stride, 1, INT32_MAX));
  const int contextRows = static_cast<int>(
      std::min<size_t>((kWindowBytes + encoding.stride - 1) / encoding.stride, INT32_MAX));
  const size_t bandCount =
      (static_cast<size_t>(image.height) + rowsPerBand - 1) / static_cast<size_t>(rowsPerBand);
  const size_t threads = std::clamp<size_t>(static_cast<size_t>(std::max(image.threads, 1)), 1,
                                            std::min<size_t>(bandCount, 64));
  // Two bands a thread in a round, so that a quick band (white space) and a slow one even out.
  const size_t slots = threads == 1 ? 1 : std::min(bandCount, 2 * threads);
  std::vector<std::unique_ptr<Band>> bands(slots);
  std::vector<std::unique_ptr<Deflater>> deflaters(threads);
  for (auto& band : bands) band = std::make_unique<Band>();
  for (auto& deflater : deflaters) deflater = std::make_unique<Deflater>(encoding.strategy);
  Crew crew(encoding, bands, deflaters);
  Band previous;  // the last band of the round before, for the rows before a round's first band
  previous.context = previous.end = 0;
  uLong adler = 1;
  bool firstData = true;
  size_t done = 0;
  const std::vector<uint8_t> zeros(encoding.rowBytes, 0);
  while (done < bandCount) {
    const size_t count = std::min(slots, bandCount - done);
    // Raw rows in order on this thread; the rows before a band come from the band before it.
    for (size_t i = 0; i < count; ++i) {
      Band& band = *bands[i];
      const Band& before = i == 0 ? previous : *bands[i - 1];
      band.first = static_cast<int>((done + i) * static_cast<size_t>(rowsPerBand));
      band.end = std::min(image.height, band.first + rowsPerBand);
      band.context = std::max(0, band.first - contextRows);
      band.last = done + i + 1 == bandCount;
      band.raw.resize(static_cast<size_t>(band.end - band.context + 1) * encoding.rowBytes);
      uint8_t* to = band.raw.data();
      for (int y = band.context - 1; y < band.end; ++y, to += encoding.rowBytes) {
        const uint8_t* from = nullptr;
        if (y < 0) {
          from = zeros.data();
        } else if (y < band.first) {
          from =
              before.raw.data() + static_cast<size_t>(y - (before.context - 1)) * encoding.rowBytes;
        } else {
          from = image.row(y);
          if (from == nullptr) {
            errno = EINVAL;
            return false;
          }
        }
        std::memcpy(to, from, encoding.rowBytes);
      }
    }
    crew.Run(count);
    for (size_t i = 0; i < count; ++i) {
      Band& band = *bands[i];
      if (band.error != 0) {
        errno = band.error;
        return false;
      }
      adler = adler32_combine(adler, band.adler, static_cast<z_off_t>(band.dataBytes));
      // The zlib header before the first band, the checksum of all filtered bytes after the
      // last.
      uint8_t trailer[4];
      ChunkWriter::Be32(trailer, static_cast<uint32_t>(adler));
      out.ImageData({{kZlibHeader, firstData ? size_t{2} : 0},
                     {band.deflated.data(), band.deflated.size()},
                     {trailer, band.last ? size_t{4} : 0}});
      firstData = false;
    }
    std::swap(previous, *bands[count - 1]);
    done += count;
  }
  out.Chunk("IEND", {});
  if (!out.Ok()) {
    if (errno == 0) errno = EIO;
    return false;
  }
  return true;
}

std::string Directory(const std::string& path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

bool ValidImage(const PngImage& image) {
  if (image.width <= 0 || image.height <= 0 || !image.row || !ValidDepth(image)) return false;
  return image.kind != PngImage::Kind::kPalette || image.paletteRgba.size() >= 4;
}

}  // namespace

bool WritePng(const std::string& path, const PngImage& image) {
  if (!ValidImage(image) || path.empty()) {
    errno = EINVAL;
    return false;
  }
  // A fresh name beside the target; the umask decides the permissions as for any new file.
  static std::atomic<unsigned> counter{0};
  std::string temporary;
  int fd = -1;
  for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
    temporary = Directory(path) + "/.png-" + std::to_string(::getpid()) + "-" +
                std::to_string(counter.fetch_add(1)) + ".tmp";
    fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0 && errno != EEXIST) return false;
  }
  if (fd < 0) return false;
  FILE* file = ::fdopen(fd, "wb");
  if (file == nullptr) {
    const int error = errno;
    ::close(fd);
    ::unlink(temporary.c_str());
    errno = error;
    return false;
  }
  bool ok = false;
  int error = 0;
  errno = 0;
  try {
    ok = WritePngStream(file, image);
    error = errno;
  } catch (const std::bad_alloc&) {
    error = ENOMEM;
  }
  if (ok && (std::fflush(file) != 0 || ::fsync(fd) != 0)) {
    ok = false;
    error = errno;
  }
  if (std::fclose(file) != 0 && ok) {
    ok = false;
    error = errno;
  }
  if (ok && ::rename(temporary.c_str(), path.c_str()) != 0) {
    ok = false;
    error = errno;
  }
  if (!ok) {
    ::unlink(temporary.c_str());
    errno = error != 0 ? error : EIO;
  }
  return ok;
}

}  // namespace Zelkit::Platform
