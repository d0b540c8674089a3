#include "platform/imaging/png_io.h"

#include <fcntl.h>
#include <png.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cmath>
#include <csetjmp>
#include <cstdio>
#include <string>

namespace Zelkit::Platform {
namespace {

[[noreturn]] void PngError(png_structp png, png_const_charp /*message*/) {
  png_longjmp(png, 1);
}
void PngWarning(png_structp, png_const_charp) {}

// Only plain data lives in this frame: libpng leaves it by longjmp on an error.
bool WritePngStream(FILE* file, const PngImage& image) {
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, PngError, PngWarning);
  if (png == nullptr) return false;
  png_infop info = png_create_info_struct(png);
  if (info == nullptr) {
    png_destroy_write_struct(&png, nullptr);
    return false;
  }
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    return false;
  }
  png_init_io(png, file);
  int colorType = PNG_COLOR_TYPE_RGB;
  switch (image.kind) {
    case PngImage::Kind::kGray:
      colorType = PNG_COLOR_TYPE_GRAY;
      break;
    case PngImage::Kind::kRgb:
      colorType = PNG_COLOR_TYPE_RGB;
      break;
    case PngImage::Kind::kRgba:
      colorType = PNG_COLOR_TYPE_RGB_ALPHA;
      break;
    case PngImage::Kind::kPalette:
      colorType = PNG_COLOR_TYPE_PALETTE;
      break;
  }
  png_set_IHDR(png, info, static_cast<png_uint_32>(image.width),
               static_cast<png_uint_32>(image.height), image.bitDepth, colorType,
               PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  if (image.kind == PngImage::Kind::kPalette) {
    png_color colors[256];
    png_byte alpha[256];
    int count = static_cast<int>(image.paletteRgba.size() / 4);
    if (count > 256) count = 256;
    int lastTranslucent = -1;
    for (int i = 0; i < count; ++i) {
      colors[i] = {image.paletteRgba[4 * i], image.paletteRgba[4 * i + 1],
                   image.paletteRgba[4 * i + 2]};
      alpha[i] = image.paletteRgba[4 * i + 3];
      if (alpha[i] != 255) lastTranslucent = i;
    }
    png_set_PLTE(png, info, colors, count);
    if (lastTranslucent >= 0) png_set_tRNS(png, info, alpha, lastTranslucent + 1, nullptr);
  }
  if (image.xDpi > 0 && image.yDpi > 0) {
    const auto perMetre = [](double dpi) {
      return static_cast<png_uint_32>(std::lround(dpi / 0.0254));
    };
    png_set_pHYs(png, info, perMetre(image.xDpi), perMetre(image.yDpi), PNG_RESOLUTION_METER);
  }
  png_write_info(png, info);
  for (int y = 0; y < image.height; ++y) png_write_row(png, image.row(y));
  png_write_end(png, info);
  png_destroy_write_struct(&png, &info);
  return true;
}

std::string Directory(const std::string& path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

}  // namespace

bool WritePng(const std::string& path, const PngImage& image) {
  if (image.width <= 0 || image.height <= 0 || !image.row || path.empty()) {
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
  bool ok = WritePngStream(file, image);
  int error = ok ? 0 : EIO;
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
    errno = error;
  }
  return ok;
}

}  // namespace Zelkit::Platform
