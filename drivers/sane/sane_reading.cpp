// The SANE driver's scanning: starting and cancelling a page, reading its frames, and
// sending its tags and rows down the pipe.
#include <poll.h>
#include <sane/sane.h>
#include <sane/saneopts.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <string>
#include <vector>

#include "drivers/sane/sane_scanner.h"

#include <thread>

namespace SaneDriver {

int32_t CodeOf(SANE_Status status) {
  switch (status) {
    case SANE_STATUS_UNSUPPORTED:
      return ZEL_ERR_NOFUNC;
    case SANE_STATUS_CANCELLED:
      return ZEL_ERR_CANCEL;
    case SANE_STATUS_DEVICE_BUSY:
      return ZEL_ERR_BUSY;
    case SANE_STATUS_INVAL:
      return ZEL_ERR_PARAM;
    case SANE_STATUS_EOF:
      return ZEL_ERR_FEOF;
    case SANE_STATUS_JAMMED:
      return ZEL_ERR_JAM;
    case SANE_STATUS_NO_DOCS:
      return ZEL_ERR_NOPAGE;
    case SANE_STATUS_COVER_OPEN:
      return ZEL_ERR_COVER;
    case SANE_STATUS_IO_ERROR:
      return ZEL_ERR_COMM;
    case SANE_STATUS_NO_MEM:
      return ZEL_ERR_NOMEM;
    case SANE_STATUS_ACCESS_DENIED:
      return ZEL_ERR_ACCESS;
    default:
      return ZEL_ERR_SCANNER;
  }
}

bool SaneScanner::StackComplete() const {
  const int64_t limit = Number(kSaneTagPageCount);
  if (limit > 0) return pagesDone_ >= limit;
  return feederEmpty_ || (stackFromFlatbed_ && pagesDone_ >= 1);
}

SANE_Status SaneScanner::Start() {
  SANE_Status status = sane_start(handle_);
  if (Runtime::Tracing())
    Runtime::Trace("sane_start on " + device_ + ": " + sane_strstatus(status));
  if (status == SANE_STATUS_GOOD) {
    started_ = true;
    sane_set_io_mode(handle_, SANE_FALSE);
  } else {
    sane_cancel(handle_);
    if (status == SANE_STATUS_NO_DOCS) feederEmpty_ = true;
  }
  return status;
}

void SaneScanner::Cancel() {
  if (handle_ != nullptr && (started_ || stackOpen_)) sane_cancel(handle_);
  started_ = false;
}

ZELRESULT SaneScanner::FailStatus(SANE_Status status, const std::string& context) {
  return Fail(CodeOf(status),
              static_cast<uint16_t>(static_cast<int>(kStatusDetail) + static_cast<int>(status)),
              context + sane_strstatus(status));
}

// The page sane_start began, ready to go down the pipe: a single frame of known length goes
// as it is read (stream_); other pages (three-pass colour, unknown length) are read whole.
ZELRESULT SaneScanner::PreparePage() {
  if (page_ || stream_) return ZEL_SUCCESS;
  if (!started_) {
    SANE_Status status = Start();
    if (status != SANE_STATUS_GOOD) return FailStatus(status);
  }
  SANE_Parameters p{};
  SANE_Status status = sane_get_parameters(handle_, &p);
  if (status != SANE_STATUS_GOOD) {
    Cancel();
    return FailStatus(status);
  }
  if ((p.format == SANE_FRAME_GRAY || p.format == SANE_FRAME_RGB) && p.last_frame && p.lines > 0 &&
      p.pixels_per_line > 0 && p.bytes_per_line > 0 && p.depth > 0) {
    const int channels = p.format == SANE_FRAME_RGB ? 3 : 1;
    Page shape;
    shape.width = p.pixels_per_line;
    shape.height = p.lines;
    shape.bits = p.depth;
    shape.samples = channels;
    shape.rowBytes = std::min<size_t>(
        static_cast<size_t>((static_cast<int64_t>(p.pixels_per_line) * channels * p.depth + 7) / 8),
        static_cast<size_t>(p.bytes_per_line));
    stream_ = std::make_pair(shape, p);
    return ZEL_SUCCESS;
  }
  return ReadPage();
}

// Sends the rows of a streamed page as the device delivers them, in blocks of whole rows;
// rows the device does not deliver are white, data beyond the page's length is read and
// dropped.
ZELRESULT SaneScanner::StreamRows(ZelDrvHandle* zone) {
  const Page& shape = stream_->first;
  const size_t deviceRow = static_cast<size_t>(stream_->second.bytes_per_line);
  const size_t rowBytes = shape.rowBytes;
  const size_t rowsPerBlock = std::max<size_t>(1, 4 * Zelkit::DriverKit::kMaxDataBlock / deviceRow);
  std::vector<uint8_t> block(rowsPerBlock * deviceRow);
  size_t filled = 0, rowsSent = 0;
  const size_t rows = static_cast<size_t>(shape.height);
  bool eof = false, ended = false;
  while (rowsSent < rows && !eof && !ended) {
    while (filled < block.size() && !eof) {
      size_t got = 0;
      SANE_Status status = ReadSome(block.data() + filled, block.size() - filled, &got);
      if (status == SANE_STATUS_EOF) {
        eof = true;
      } else if (status != SANE_STATUS_GOOD) {
        Cancel();
        return FailStatus(status);
      }
      filled += got;
    }
    const size_t whole = std::min(filled / deviceRow, rows - rowsSent);
    if (whole == 0) break;
    // Rows cut to their pixels, packed at the start of the block.
    if (rowBytes != deviceRow) {
      for (size_t y = 1; y < whole; ++y)
        std::memmove(block.data() + y * rowBytes, block.data() + y * deviceRow, rowBytes);
    }
    ClearPadding(shape, block.data(), whole);
    ZELRESULT r = SendData(zone, block.data(), whole * rowBytes, rowBytes, &ended);
    if (r < 0) {
      Cancel();
      return r;
    }
    rowsSent += whole;
    const size_t used = whole * deviceRow;
    std::memmove(block.data(), block.data() + used, filled - used);
    filled -= used;
  }
  if (ended) {
    // The receiver has what it wants of this page: the rest is not read.
    Cancel();
    return ZEL_SUCCESS;
  }
  if (rowsSent < rows) {
    if (Runtime::Tracing())
      Runtime::Trace("the device ended the page after " + std::to_string(rowsSent) + " of " +
                     std::to_string(rows) + " rows; the rest is white");
    std::vector<uint8_t> white(rowBytes, shape.bits == 1 ? 0x00 : 0xFF);
    for (; rowsSent < rows && !ended; ++rowsSent) {
      ZELRESULT r = SendData(zone, white.data(), rowBytes, rowBytes, &ended);
      if (r < 0) return r;
    }
  }
  while (!eof) {
    size_t got = 0;
    SANE_Status status = ReadSome(block.data(), block.size(), &got);
    if (status == SANE_STATUS_EOF) break;
    if (status != SANE_STATUS_GOOD) {
      Cancel();
      return FailStatus(status);
    }
  }
  started_ = false;  // the page is read; the next page starts with sane_start again
  return ZEL_SUCCESS;
}

// The bits after the last pixel of a row are cleared: a backend may leave anything there.
void SaneScanner::ClearPadding(const Page& shape, uint8_t* rows, size_t count) {
  const int used =
      static_cast<int>(static_cast<int64_t>(shape.width) * shape.samples * shape.bits % 8);
  if (used == 0) return;
  const uint8_t keep = static_cast<uint8_t>(0xFF << (8 - used));
  for (size_t y = 0; y < count; ++y) rows[(y + 1) * shape.rowBytes - 1] &= keep;
}

// One sane_read: *got bytes (possibly 0 after a wait), or the end of the frame, or a failure.
SANE_Status SaneScanner::ReadSome(uint8_t* into, size_t room, size_t* got) {
  *got = 0;
  SANE_Int length = 0;
  SANE_Status status =
      sane_read(handle_, into, static_cast<SANE_Int>(std::min<size_t>(room, 1 << 30)), &length);
  if (status != SANE_STATUS_GOOD) return status;
  if (length > 0) {
    *got = static_cast<size_t>(length);
    return status;
  }
  // Nothing yet (a backend that stays non-blocking): wait for the device.
  SANE_Int fd = -1;
  if (sane_get_select_fd(handle_, &fd) == SANE_STATUS_GOOD && fd >= 0) {
    pollfd p{fd, POLLIN, 0};
    ::poll(&p, 1, 100);
  } else {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return status;
}

// Reads one frame to its end: the parameters, then the data.
SANE_Status SaneScanner::ReadFrame(SANE_Parameters* parameters, std::vector<uint8_t>* data) {
  SANE_Status status = sane_get_parameters(handle_, parameters);
  if (status != SANE_STATUS_GOOD) return status;
  data->clear();
  if (parameters->lines > 0 && parameters->bytes_per_line > 0) {
    data->resize(static_cast<size_t>(parameters->lines) *
                     static_cast<size_t>(parameters->bytes_per_line) +
                 64 * 1024);
  }
  size_t filled = 0;
  for (;;) {
    if (data->size() - filled < 64 * 1024)
      data->resize(std::max<size_t>(data->size() * 2, 256 * 1024));
    size_t got = 0;
    status = ReadSome(data->data() + filled, data->size() - filled, &got);
    if (status == SANE_STATUS_EOF) {
      data->resize(filled);
      return SANE_STATUS_GOOD;
    }
    if (status != SANE_STATUS_GOOD) return status;
    filled += got;
  }
}

namespace {

// The red, green and blue frames of a three-pass scan as one page of 8- or 16-bit RGB rows, as
// high as the shortest frame.
void InterleavePlanes(const std::array<std::vector<uint8_t>, 3>& planes, Page& page) {
  const size_t bytes = static_cast<size_t>(page.bits / 8);
  const size_t width = static_cast<size_t>(page.width);
  size_t height = static_cast<size_t>(page.height);
  for (const auto& plane : planes) height = std::min(height, plane.size() / (width * bytes));
  page.height = static_cast<int32_t>(height);
  page.samples = 3;
  page.rowBytes = width * 3 * bytes;
  page.rows.assign(height * page.rowBytes, 0);
  for (size_t c = 0; c < 3; ++c) {
    const uint8_t* plane = planes[c].data();
    for (size_t i = 0; i < width * height; ++i)
      std::memcpy(page.rows.data() + (i * 3 + c) * bytes, plane + i * bytes, bytes);
  }
}

}  // namespace

// Reads the page that sane_start began: all its frames, combined into rows.
ZELRESULT SaneScanner::ReadPage() {
  if (page_) return ZEL_SUCCESS;
  if (!started_) {
    SANE_Status status = Start();
    if (status != SANE_STATUS_GOOD) return FailStatus(status);
  }
  Page page;
  std::array<std::vector<uint8_t>, 3> planes;
  std::vector<uint8_t> data;
  SANE_Parameters p{};
  int32_t lineBytes = 0;
  bool threePass = false;
  for (int frame = 0;; ++frame) {
    if (frame > 0) {
      SANE_Status status = sane_start(handle_);
      if (status != SANE_STATUS_GOOD) {
        Cancel();
        return FailStatus(status);
      }
    }
    SANE_Status status = ReadFrame(&p, &data);
    if (status != SANE_STATUS_GOOD) {
      Cancel();
      return FailStatus(status);
    }
    if (p.bytes_per_line <= 0 || p.pixels_per_line <= 0 || p.depth <= 0) {
      Cancel();
      return Fail(ZEL_ERR_SCANNER, kUnsupportedFrame, "The device sent a frame without pixels.");
    }
    const int channels = p.format == SANE_FRAME_RGB ? 3 : 1;
    lineBytes = (p.pixels_per_line * channels * p.depth + 7) / 8;
    if (lineBytes > p.bytes_per_line) lineBytes = p.bytes_per_line;
    // Rows as the device sent them, cut to the pixels of the line (a device may send more
    // bytes per line than pixels, and a frame of unknown length ends where the data ends).
    const size_t rows = p.lines > 0 ? static_cast<size_t>(p.lines)
                                    : data.size() / static_cast<size_t>(p.bytes_per_line);
    std::vector<uint8_t> cut(rows * static_cast<size_t>(lineBytes), 0);
    for (size_t y = 0; y < rows; ++y) {
      const size_t from = y * static_cast<size_t>(p.bytes_per_line);
      if (from >= data.size()) break;
      const size_t n = std::min<size_t>(static_cast<size_t>(lineBytes), data.size() - from);
      std::memcpy(cut.data() + y * static_cast<size_t>(lineBytes), data.data() + from, n);
    }
    page.width = p.pixels_per_line;
    page.height = static_cast<int32_t>(rows);
    page.bits = p.depth;
    if (p.format == SANE_FRAME_GRAY || p.format == SANE_FRAME_RGB) {
      page.samples = channels;
      page.rowBytes = static_cast<size_t>(lineBytes);
      page.rows = std::move(cut);
      if (p.last_frame) break;
      continue;  // a grey frame that is not the last: the last one is the page
    }
    if (p.format != SANE_FRAME_RED && p.format != SANE_FRAME_GREEN && p.format != SANE_FRAME_BLUE) {
      Cancel();
      return Fail(ZEL_ERR_SCANNER, kUnsupportedFrame,
                  "The device sent image data in a form this driver does not read.");
    }
    threePass = true;
    planes[static_cast<size_t>(p.format - SANE_FRAME_RED)] = std::move(cut);
    if (p.last_frame) break;
  }
  if (threePass) {
    if (page.bits != 8 && page.bits != 16) {
      Cancel();
      return Fail(ZEL_ERR_SCANNER, kUnsupportedFrame,
                  "Three-pass colour at this bit depth is not read by this driver.");
    }
    InterleavePlanes(planes, page);
  }
  if (page.rowBytes > 0) ClearPadding(page, page.rows.data(), page.rows.size() / page.rowBytes);
  started_ = false;  // the page is read; the next page starts with sane_start again
  page_ = std::move(page);
  return ZEL_SUCCESS;
}

ZELRESULT SaneScanner::SendPageTags(ZelDrvHandle* zone) {
  const Page& page = stream_ ? stream_->first : *page_;
  // SANE's line art is 1 for black: the sense of a white-is-zero image.
  const int32_t photometric = page.samples == 3 ? 2 : (page.bits == 1 ? 0 : 1);
  const int32_t xDpi = stackXDpi_, yDpi = stackYDpi_;
  const int32_t one = 1, inch = 2, samples = page.samples;
  std::vector<int16_t> bitsPerSample(static_cast<size_t>(samples), static_cast<int16_t>(page.bits));
  const std::array<int16_t, 2> pageNumber = {static_cast<int16_t>(pagesDone_), 0};
  const RAT xResolution{xDpi, 1}, yResolution{yDpi, 1};
  ZELRESULT r;
  if ((r = SendNumbers(zone, kSaneTagImageWidth, {&page.width, 1})) < 0) return r;
  if ((r = SendNumbers(zone, kSaneTagImageLength, {&page.height, 1})) < 0) return r;
  if ((r = SendShortsMany(zone, kSaneTagBitsPerSample, bitsPerSample)) < 0) return r;
  if ((r = SendNumbers(zone, kSaneTagCompression, {&one, 1})) < 0) return r;
  if ((r = SendNumbers(zone, kSaneTagPhotometric, {&photometric, 1})) < 0) return r;
  if ((r = SendNumbers(zone, kSaneTagSamplesPerPixel, {&samples, 1})) < 0) return r;
  if ((r = SendRationals(zone, kSaneTagXResolution, {&xResolution, 1})) < 0) return r;
  if ((r = SendRationals(zone, kSaneTagYResolution, {&yResolution, 1})) < 0) return r;
  if ((r = SendNumbers(zone, kSaneTagResolutionUnit, {&inch, 1})) < 0) return r;
  if ((r = SendShortsMany(zone, kSaneTagPageNumber, pageNumber)) < 0) return r;
  if ((r = SendText(zone, kSaneTagSoftware, "sane 1.0")) < 0) return r;
  zoneTagsSent_ = true;
  return ZEL_SUCCESS;
}

}  // namespace SaneDriver
