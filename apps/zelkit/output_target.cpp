/*
 * Decides where a command's result goes and turns a bitmap into the bytes of the chosen format.
 * OutputTarget checks the destination when it is built and hands out a path to write to; for
 * standard output that is a scratch file, which Finish copies out once the caller has written it.
 * WriteImage writes through a TemporaryFile, using a toolkit document, the bitmap's PNG writer or
 * the row writers here, and CommitImage then puts the file under its final name. The row writers
 * share PlainRows, a copy of the pixels in red, green, blue order.
 */
#include "apps/zelkit/output_target.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <system_error>
#include <vector>

#include <jpeglib.h>

#include "apps/zelkit/cli.h"
#include "zelkit/internal.h"
#include "zelkit/zelkit.h"

namespace Zelkit::Cli {

namespace fs = std::filesystem;

namespace {

// Changes only ASCII letters, so the result does not depend on the locale and bytes of UTF-8 names
// stay as they are.
std::string Lower(std::string text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return text;
}

// An exceeded quota (EDQUOT) reads the same as a full disk; other codes get the system's own text.
std::string ErrorText(int error) {
  if (error == ENOSPC || error == EDQUOT) return "no space left on the device";
  return std::error_code(error, std::generic_category()).message();
}

struct ImageFormatName {
  const char* name;
  ImageFormat format;
};
// Matched exactly against the lower-case word from FormatWord, so the names here must be lower
// case.
constexpr ImageFormatName kImageFormats[] = {
    {"png", ImageFormat::Png},   {"pnm", ImageFormat::Pnm},  {"pbm", ImageFormat::Pbm},
    {"pgm", ImageFormat::Pgm},   {"ppm", ImageFormat::Ppm},  {"jpg", ImageFormat::Jpeg},
    {"jpeg", ImageFormat::Jpeg}, {"tif", ImageFormat::Tiff}, {"tiff", ImageFormat::Tiff},
    {"pdf", ImageFormat::Pdf},
};

// The word to look up: --format, else the extension without its dot.
std::string FormatWord(const std::string& given, const std::optional<std::string>& format) {
  // --format wins over the name, also for "-", which has no extension to fall back on.
  if (format) return Lower(*format);
  if (given == "-")
    throw UsageError("-o - writes to standard output: say which format with --format");
  const std::string extension = fs::path(given).extension().string();
  // The extension is empty for "out" and for a dot file such as ".png", and a lone dot for "out.";
  // none of them names a format.
  if (extension.size() <= 1) {
    throw UsageError("cannot tell the format of '" + given + "' from its name: use --format");
  }
  return Lower(extension.substr(1));
}

// Rows of the bitmap as 8-bit grey or 24-bit RGB (top row first).
struct PlainRows {
  int width = 0, height = 0;
  // Starts true and is cleared by the first pixel whose three channels differ.
  bool gray = true;
  std::vector<uint8_t> rgb;  // width * height * 3
};

// Copies the pixels out under a read-only lock and finds out on the way whether the image is grey.
PlainRows ReadRows(Platform::Bitmap& bitmap) {
  PlainRows rows;
  rows.width = bitmap.Width();
  rows.height = bitmap.Height();
  // Widened before multiplying: 30000 x 30000 x 3 is 2.7 billion, more than a 32-bit int holds.
  rows.rgb.resize(static_cast<size_t>(rows.width) * static_cast<size_t>(rows.height) * 3);
  Platform::BitmapData data =
      bitmap.LockBits(Platform::Rectangle(0, 0, rows.width, rows.height),
                      Platform::ImageLockMode::ReadOnly, Platform::PixelFormat::Format24bppRgb);
  for (int y = 0; y < rows.height; ++y) {
    // Rows are found through Stride, not width * 3, because locked rows may be padded; the signed
    // offset also allows a negative stride.
    const uint8_t* in =
        static_cast<const uint8_t*>(data.Scan0) + static_cast<ptrdiff_t>(y) * data.Stride;
    uint8_t* out = rows.rgb.data() + static_cast<size_t>(y) * static_cast<size_t>(rows.width) * 3;
    for (int x = 0; x < rows.width; ++x) {
      // 24-bit rows are blue, green, red.
      out[3 * x] = in[3 * x + 2];
      out[3 * x + 1] = in[3 * x + 1];
      out[3 * x + 2] = in[3 * x];
      if (out[3 * x] != out[3 * x + 1] || out[3 * x] != out[3 * x + 2]) rows.gray = false;
    }
  }
  bitmap.UnlockBits(data);
  return rows;
}

void WritePnm(const PlainRows& rows, ImageFormat format, std::FILE* file) {
  const size_t pixels = static_cast<size_t>(rows.width) * static_cast<size_t>(rows.height);
  // PNM becomes PGM or PPM by content, never PBM; the three explicit formats are kept, so PBM and
  // PGM convert colour pixels.
  if (format == ImageFormat::Pnm) format = rows.gray ? ImageFormat::Pgm : ImageFormat::Ppm;
  if (format == ImageFormat::Pbm) {
    std::fprintf(file, "P4\n%d %d\n", rows.width, rows.height);
    // Each P4 row fills whole bytes: 10 pixels take (10 + 7) / 8 = 2 bytes, the last 6 bits
    // staying 0.
    std::vector<uint8_t> line(static_cast<size_t>((rows.width + 7) / 8));
    for (int y = 0; y < rows.height; ++y) {
      // Bits are only ever set below, so the reused line must be cleared for each row.
      std::fill(line.begin(), line.end(), 0);
      for (int x = 0; x < rows.width; ++x) {
        const uint8_t* p = rows.rgb.data() + (static_cast<size_t>(y) * rows.width + x) * 3;
        // 1 is black in PBM.
        if ((p[0] * 299 + p[1] * 587 + p[2] * 114) / 1000 < 128) line[x / 8] |= 0x80 >> (x % 8);
      }
      std::fwrite(line.data(), 1, line.size(), file);
    }
    return;
  }
  if (format == ImageFormat::Pgm) {
    std::fprintf(file, "P5\n%d %d\n255\n", rows.width, rows.height);
    std::vector<uint8_t> gray(pixels);
    for (size_t i = 0; i < pixels; ++i) {
      const uint8_t* p = rows.rgb.data() + i * 3;
      // The weights add up to 1000, so the result stays within 0 to 255 and a grey pixel keeps its
      // level: 200 gives 200. Pure green gives 255 * 587 / 1000 = 149.
      gray[i] = static_cast<uint8_t>((p[0] * 299 + p[1] * 587 + p[2] * 114) / 1000);
    }
    std::fwrite(gray.data(), 1, gray.size(), file);
    return;
  }
  std::fprintf(file, "P6\n%d %d\n255\n", rows.width, rows.height);
  // The rows already have P6 order, top row first and red, green, blue without padding, so they go
  // out in one piece.
  std::fwrite(rows.rgb.data(), 1, rows.rgb.size(), file);
}

// The libjpeg error manager with the jump target and text that go with it. `manager` must stay the
// first member: the error handler gets a pointer to it and casts that back to JpegError.
struct JpegError {
  jpeg_error_mgr manager;
  std::jmp_buf jump;
  char message[JMSG_LENGTH_MAX];
};

// False with `message` set when libjpeg fails.
bool WriteJpeg(const PlainRows& rows, float xDpi, float yDpi, std::FILE* file,
               std::string& message) {
  jpeg_compress_struct jpeg{};
  JpegError error{};
  jpeg.err = jpeg_std_error(&error.manager);
  // libjpeg's default handler ends the process, and a replacement must not return to the library.
  // This one keeps the text and jumps back to the setjmp below.
  error.manager.error_exit = [](j_common_ptr info) {
    auto* self = reinterpret_cast<JpegError*>(info->err);
    self->manager.format_message(info, self->message);
    std::longjmp(self->jump, 1);
  };
  // Declared ahead of setjmp, so that a jump does not leave the scope of a live vector and skip
  // its destructor.
  std::vector<uint8_t> gray;
  // 0 on the direct call; nonzero when the error handler jumps here, from whichever libjpeg call
  // failed.
  if (setjmp(error.jump) != 0) {
    jpeg_destroy_compress(&jpeg);
    message = error.message;
    return false;
  }
  jpeg_create_compress(&jpeg);
  jpeg_stdio_dest(&jpeg, file);
  jpeg.image_width = static_cast<JDIMENSION>(rows.width);
  jpeg.image_height = static_cast<JDIMENSION>(rows.height);
  jpeg.input_components = rows.gray ? 1 : 3;
  jpeg.in_color_space = rows.gray ? JCS_GRAYSCALE : JCS_RGB;
  // Reads in_color_space, so that is set first. It also resets quality and density, so those are
  // set after it.
  jpeg_set_defaults(&jpeg);
  jpeg_set_quality(&jpeg, 90, TRUE);
  jpeg.density_unit = 1;  // dots per inch
  // Rounds to the nearest whole number, as the JPEG header holds integers: 299.6 becomes 300.
  jpeg.X_density = static_cast<UINT16>(xDpi + 0.5f);
  jpeg.Y_density = static_cast<UINT16>(yDpi + 0.5f);
  jpeg_start_compress(&jpeg, TRUE);
  if (rows.gray) {
    gray.resize(static_cast<size_t>(rows.width));
  }
  // jpeg_write_scanlines advances next_scanline, which is what ends this loop.
  while (jpeg.next_scanline < jpeg.image_height) {
    const uint8_t* rgb = rows.rgb.data() + static_cast<size_t>(jpeg.next_scanline) *
                                               static_cast<size_t>(rows.width) * 3;
    JSAMPROW row;
    if (rows.gray) {
      // In a grey image the three channels are equal, so the red one serves as the level.
      for (int x = 0; x < rows.width; ++x) gray[static_cast<size_t>(x)] = rgb[3 * x];
      row = gray.data();
    } else {
      // The library's row type is not const, though compression only reads the samples.
      row = const_cast<JSAMPROW>(rgb);
    }
    jpeg_write_scanlines(&jpeg, &row, 1);
  }
  jpeg_finish_compress(&jpeg);
  jpeg_destroy_compress(&jpeg);
  return true;
}

}  // namespace

bool SameFile(const std::string& a, const std::string& b) {
  return Api::Internal::SameFile(a, b);
}

OutputTarget::OutputTarget(std::string given) : m_Given(std::move(given)) {
  if (m_Given.empty()) throw UsageError("the output file name is empty");
  if (m_Given != "-") {
    std::error_code error;
    const fs::path target(m_Given);
    if (fs::is_directory(target, error)) throw ToolFailure(m_Given, "is a directory");
    // A bare name such as "out.tif" has an empty parent path, which is_directory would reject; it
    // means the current directory.
    const fs::path directory = target.has_parent_path() ? target.parent_path() : fs::path(".");
    if (!fs::is_directory(directory, error)) {
      throw ToolFailure(m_Given, ErrorText(ENOENT));
    }
    // The directory is tested, not the file, since creating a new file needs write permission
    // there.
    if (::access(directory.c_str(), W_OK) != 0) {
      throw ToolFailure(m_Given,
                        "cannot write into " + directory.string() + ": " + ErrorText(errno));
    }
    m_Path = m_Given;
    return;
  }
  const char* tmp = std::getenv("TMPDIR");
  std::string pattern =
      std::string(tmp != nullptr && tmp[0] != '\0' ? tmp : "/tmp") + "/zelkit-output-XXXXXX";
  // mkstemp replaces the X's in place, so it needs a writable, null-terminated copy of the
  // pattern.
  std::vector<char> name(pattern.begin(), pattern.end());
  name.push_back('\0');
  const int fd = ::mkstemp(name.data());
  if (fd < 0) throw ToolFailure("standard output", "no scratch file: " + ErrorText(errno));
  ::close(fd);
  // Set only here, once the file exists; the destructor therefore unlinks a scratch file of its
  // own making and never a named output.
  m_Scratch = name.data();
  m_Path = m_Scratch;
}

OutputTarget::~OutputTarget() {
  if (!m_Scratch.empty()) ::unlink(m_Scratch.c_str());
}

std::string OutputTarget::Name() const {
  return ToStandardOutput() ? "standard output" : m_Given;
}

void OutputTarget::Finish() {
  if (!ToStandardOutput()) return;
  // The copy writes to the descriptor directly, so text still buffered in stdout has to go out
  // first to keep its place.
  std::fflush(stdout);
  const int in = ::open(m_Scratch.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) throw ToolFailure(Name(), ErrorText(errno));
  std::vector<char> buffer(1 << 16);
  for (;;) {
    const ssize_t n = ::read(in, buffer.data(), buffer.size());
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      // Saved before close, which may change errno.
      const int error = errno;
      ::close(in);
      throw ToolFailure(Name(), ErrorText(error));
    }
    // A write may take only part of the buffer, as pipes do: after 4096 of 65536 bytes the next
    // one starts at offset 4096.
    for (ssize_t done = 0; done < n;) {
      const ssize_t w = ::write(STDOUT_FILENO, buffer.data() + done, static_cast<size_t>(n - done));
      if (w < 0) {
        if (errno == EINTR) continue;
        const int error = errno;
        ::close(in);
        throw ToolFailure(Name(), ErrorText(error));
      }
      done += w;
    }
  }
  ::close(in);
}

ZelFileType OutputTarget::DocumentFormat(const std::optional<std::string>& format) const {
  const std::string word = FormatWord(m_Given, format);
  const ZelFileType type = Api::WriteFormat(word);
  if (type == ZelFileType::Unknown) {
    throw UsageError("no write format for '" + (format ? *format : m_Given) +
                     "' (formats: tiff, pdf)");
  }
  return type;
}

ImageFormat OutputTarget::ImageFormatFor(const std::optional<std::string>& format) const {
  const std::string word = FormatWord(m_Given, format);
  for (const ImageFormatName& entry : kImageFormats) {
    if (word == entry.name) return entry.format;
  }
  throw UsageError((format ? "--format " + *format : "'" + m_Given + "'") +
                   ": render writes png, pnm, pbm, pgm, ppm, jpeg, tiff or pdf");
}

std::unique_ptr<Api::Internal::TemporaryFile> WriteImage(Platform::Bitmap& bitmap,
                                                         ImageFormat format,
                                                         const std::string& path, int threads) {
  // All writing goes to file->Path(), while errors name `path`. An exception below drops this
  // object, and the unfinished file with it.
  auto file = std::make_unique<Api::Internal::TemporaryFile>(path);
  if (format == ImageFormat::Tiff || format == ImageFormat::Pdf) {
    // A one-page document of the rendered pixels.
    Attempt(path, [&] {
      Api::Document document = Api::Document::Create(
          file->Path(), format == ImageFormat::Tiff ? ZelFileType::TIFF : ZelFileType::PDF);
      Api::Page page = Api::Page::FromBitmap(bitmap);
      document.Append(page);
      document.Save();
    });
  } else if (format == ImageFormat::Png) {
    Attempt(path, [&] { bitmap.SavePng(file->Path(), threads); });
  } else {
    PlainRows rows = ReadRows(bitmap);
    std::FILE* out = std::fopen(file->Path().c_str(), "wb");
    if (out == nullptr) throw ToolFailure(path, ErrorText(errno));
    std::string jpegError;
    const bool written = format == ImageFormat::Jpeg
                             ? WriteJpeg(rows, bitmap.HorizontalResolution(),
                                         bitmap.VerticalResolution(), out, jpegError)
                             : (WritePnm(rows, format, out), true);
    // Read before fclose, which ends the stream and may change errno.
    const bool failed = std::ferror(out) != 0;
    const int error = errno;
    // fclose writes the last buffered bytes, so it can be the first call to fail on a full disk. A
    // stream error is reported ahead of libjpeg's message, giving the system's reason for a failed
    // write.
    if (std::fclose(out) != 0 || failed) throw ToolFailure(path, ErrorText(failed ? error : errno));
    if (!written) throw ToolFailure(path, jpegError);
  }
  return file;
}

void CommitImage(Api::Internal::TemporaryFile& file) {
  try {
    file.Commit();
  } catch (const Api::Failure& failure) {
    throw ToolFailure(file.FinalPath(), failure.Message());
  }
}

void SaveImage(Platform::Bitmap& bitmap, ImageFormat format, const std::string& path) {
  // The temporary object lives to the end of the full expression, so it is still there while
  // CommitImage runs.
  CommitImage(*WriteImage(bitmap, format, path));
}

}  // namespace Zelkit::Cli
