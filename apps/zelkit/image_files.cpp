/*
 * Gives the commands readable names for file types, colour formats and compressions, parses what
 * users type for compressions and pages, and opens image files. One table serves both directions
 * between compression values and names. CheckCompression asks the image-file library what it can
 * write and words its refusal with the same names. OpenDocument owns a driver from creation to
 * disposal, and its failures are reported through Attempt under the file's path.
 */
#include "apps/zelkit/image_files.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <filesystem>
#include <system_error>

#include "apps/zelkit/cli.h"
#include "nativedriver/imagefile/zel_if_environment.h"
#include "zelkit/internal.h"
#include "zeltiffn/core/file_replacing.h"
#include "zeltiffn/zeltiffn.h"

namespace Zelkit::Cli {

namespace {

using Api::Internal::Lower;

struct CompressionNameEntry {
  ZelCompression compression;
  const char* name;
  const char* shortName;
};

// Order matters: CompressionName shows the first entry with a value, so the second AdobeDeflate
// entry just adds "zip" as another spelling. Short names must be lower case, because
// ParseCompression lowers the typed text and not them.
constexpr CompressionNameEntry kCompressions[] = {
    {ZelCompression::None, "none", "none"},
    {ZelCompression::CCITTRLE, "CCITT RLE", "rle"},
    {ZelCompression::CCITTG3, "CCITT G3", "g3"},
    {ZelCompression::CCITTG4, "CCITT G4", "g4"},
    {ZelCompression::LZW, "LZW", "lzw"},
    {ZelCompression::OJPEG, "old JPEG", "ojpeg"},
    {ZelCompression::JPEG, "JPEG", "jpeg"},
    {ZelCompression::AdobeDeflate, "Deflate", "deflate"},
    {ZelCompression::AdobeDeflate, "Deflate", "zip"},
    {ZelCompression::PackBits, "PackBits", "packbits"},
    {ZelCompression::Deflate, "Deflate (old)", "deflate-old"},
};

}  // namespace

std::string FileTypeName(ZelFileType type) {
  return ToString(type);
}

std::string ColorFormatText(const ColorFormat& format) {
  if (format.IsEmpty()) return "no colour format";
  const int32_t depth = format.Depth();
  std::string text = std::to_string(depth) + "-bit ";
  switch (format.Photometric) {
    case ZelPhotometric::Palette:
      return text + "palette";
    case ZelPhotometric::RGB:
    case ZelPhotometric::BGR:
    case ZelPhotometric::YCbCr:
      return text + "colour";
    case ZelPhotometric::Separated:
      return text + "CMYK";
    case ZelPhotometric::WhiteIsZero:
    case ZelPhotometric::BlackIsZero:
      if (format.SamplesPerPixel == 1) {
        if (format.BitsPerSample == 1) return text + "black and white";
        return text + "grey";
      }
      // Reached with more than one sample, for example from CheckCompression, which passes
      // BlackIsZero whatever the sample count.
      return text + "colour";
    default:
      return text + ToString(format.Photometric);
  }
}

std::string CompressionName(ZelCompression compression) {
  for (const CompressionNameEntry& entry : kCompressions) {
    if (entry.compression == compression) return entry.name;
  }
  return "compression " + std::to_string(static_cast<int32_t>(compression));
}

ZelCompression ParseCompression(const std::string& text) {
  const std::string lower = Lower(text);
  for (const CompressionNameEntry& entry : kCompressions) {
    if (lower == entry.shortName || lower == Lower(entry.name)) return entry.compression;
  }
  int32_t number = 0;
  const char* end = text.data() + text.size();
  // A number is accepted if it is above 0 and fills the whole text: "7" passes, while "7x", "0"
  // and numbers too large for int32_t are refused. It need not be in the table.
  if (auto [ptr, error] = std::from_chars(text.data(), end, number);
      error == std::errc() && ptr == end && number > 0) {
    return static_cast<ZelCompression>(number);
  }
  throw UsageError("unknown compression '" + text +
                   "' (none, g3, g4, lzw, jpeg, deflate, packbits)");
}

void CheckCompression(ZelFileType type, int32_t samples, int32_t bits, ZelCompression compression) {
  const Drivers::ZelIFDriverInfo* info = AttemptValue<const Drivers::ZelIFDriverInfo*>(
      "image-file library",
      [&] { return Drivers::ZelIFEnvironment::Instance().WriteDrivers().Find(type); });
  // A type missing from the write catalogue is not judged here.
  if (info == nullptr) return;
  std::string offered;
  for (const auto& [format, entry] : info->ColorFormats()) {
    // Photometric is not compared, so several formats can match one sample layout; a name already
    // in the text is therefore not added again.
    if (format.SamplesPerPixel != samples || format.BitsPerSample != bits) continue;
    for (const auto& [candidate, name] : entry.CompressionList()) {
      if (candidate == compression) return;
      const std::string text = CompressionName(candidate);
      if (offered.find(text) == std::string::npos) offered += (offered.empty() ? "" : ", ") + text;
    }
  }
  const std::string pages =
      ColorFormatText(ColorFormat(samples, bits, ZelPhotometric::BlackIsZero));
  throw UsageError(FileTypeName(type) + " files offer no " + CompressionName(compression) +
                   " compression for " + pages + " pages" +
                   (offered.empty() ? "" : " (offered: " + offered + ")"));
}

OpenDocument::OpenDocument(const std::string& path, Mode mode, ZelFileType type) : m_Path(path) {
  Attempt(path, [&] {
    if (mode == Mode::Read) {
      // The library answers a missing file with its own code; say it in the system's words.
      std::error_code error;
      if (!std::filesystem::is_regular_file(path, error)) {
        // The code from the first check is tested before exists() can overwrite it. Directories
        // and other things that exist get the message below instead.
        if (error || !std::filesystem::exists(path, error)) {
          throw std::system_error(
              error ? error : std::make_error_code(std::errc::no_such_file_or_directory));
        }
        throw std::runtime_error("not a regular file");
      }
    }
    m_Document = std::make_unique<Drivers::ZelIFDriver>();
    // CreateDriver comes before OpenFile in both modes; `type` is used just when creating.
    m_Document->CreateDriver();
    if (mode == Mode::Read) {
      m_Document->OpenFile(path, ZEL_IF_OPEN_READ);
    } else {
      m_Document->OpenFile(path, type, ZEL_IF_OPEN_CREATE);
    }
  });
}

OpenDocument::~OpenDocument() {
  if (!m_Document) return;
  // An exception must not leave a destructor. After Close() this closes a second time, and a
  // failure of that is dropped as well.
  try {
    m_Document->CloseFile();
    m_Document->Dispose();
  } catch (...) {
    // Released on a failure path: the failure being reported matters more.
  }
}

// Call this after writing: a failed close is reported here, whereas the destructor swallows it.
void OpenDocument::Close() {
  Attempt(m_Path, [&] { m_Document->CloseFile(); });
}

// Turns pages counted from 1 into inclusive ranges counted from 0: "1-3,5" gives {0,2} and {4,4}.
// Order, repeats and overlaps are kept as typed.
std::vector<std::pair<int32_t, int32_t>> ParsePageList(const std::string& text, int32_t count) {
  std::vector<std::pair<int32_t, int32_t>> ranges;
  size_t start = 0;
  // With <= an empty text or a trailing comma still yields one empty part, which `number` refuses.
  while (start <= text.size()) {
    size_t end = std::min(text.find(',', start), text.size());
    const std::string part = text.substr(start, end - start);
    const size_t dash = part.find('-');
    auto number = [&](const std::string& s) {
      int32_t value = 0;
      auto [ptr, error] = std::from_chars(s.data(), s.data() + s.size(), value);
      if (s.empty() || error != std::errc() || ptr != s.data() + s.size() || value < 1) {
        throw UsageError("--pages takes page numbers from 1 and ranges (1-3,5), not '" + text +
                         "'");
      }
      if (value > count) {
        throw UsageError("--pages " + text + ": the document has " + std::to_string(count) +
                         (count == 1 ? " page" : " pages"));
      }
      return value - 1;
    };
    const int32_t first = number(part.substr(0, dash));
    // For "2-" the part after the dash is empty and refused; for "1-2-3" it is "2-3", which is not
    // a whole number.
    const int32_t last = dash == std::string::npos ? first : number(part.substr(dash + 1));
    if (last < first) throw UsageError("--pages " + text + ": a range runs backwards");
    ranges.emplace_back(first, last);
    start = end + 1;
  }
  return ranges;
}

}  // namespace Zelkit::Cli
