// Image files as the commands use them: names of file types, colour formats and compressions,
// documents opened through ZelIFDriver, and output files that appear under their name only
// when complete.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "nativedriver/imagefile/zel_if_driver.h"
#include "zelcore/color_format.h"
#include "zelcore/enums.h"

namespace Zelkit::Cli {

// "TIFF", "PDF".
std::string FileTypeName(ZelFileType type);
// "1-bit black and white", "8-bit grey", "24-bit colour", "8-bit palette".
std::string ColorFormatText(const ColorFormat& format);
// "none", "CCITT G4", "LZW", "JPEG", "Deflate", "PackBits".
std::string CompressionName(ZelCompression compression);
// From a name as CompressionName gives it or a short form (g3, g4, lzw, jpeg, deflate, zip,
// packbits, none) or the TIFF number; UsageError otherwise.
ZelCompression ParseCompression(const std::string& text);

// Fails (UsageError) when the write format `type` offers `compression` for no colour format of
// `samples` x `bits`, naming the compressions it does offer there.
void CheckCompression(ZelFileType type, int32_t samples, int32_t bits, ZelCompression compression);

// "1-3,5" (pages from 1) as ranges from 0; UsageError for a malformed list or a page beyond
// `count`.
std::vector<std::pair<int32_t, int32_t>> ParsePageList(const std::string& text, int32_t count);

// One document of the image-file library with one file open in it. Failures name the file.
// The document is released with the object.
class OpenDocument {
 public:
  enum class Mode { Read, Create };
  // Read: an existing file, its type found by the library. Create: a new file of `type`.
  OpenDocument(const std::string& path, Mode mode, ZelFileType type = ZelFileType::Unknown);
  ~OpenDocument();
  OpenDocument(const OpenDocument&) = delete;
  OpenDocument& operator=(const OpenDocument&) = delete;

  Drivers::ZelIFDriver& Document() { return *m_Document; }
  const std::string& Path() const { return m_Path; }
  // Closes the file (a written file is complete after this); failures name the file.
  void Close();

 private:
  std::string m_Path;
  std::unique_ptr<Drivers::ZelIFDriver> m_Document;
};

}  // namespace Zelkit::Cli
