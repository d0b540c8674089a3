// The PDF format driver's pieces: image encoders, the writer of new files, the reader (pages
// rendered by poppler).
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "zeltiffn/formats/format.h"

namespace Zelkit::Tiffn::Pdf {

// A page image as a PDF image XObject: its dictionary entries (without /Length) and data.
struct EncodedImage {
  std::string dictionary;
  std::vector<uint8_t> data;
};
EncodedImage EncodeImage(const PageFormat& format, const std::vector<uint8_t>& rows);

// Zlib compression (PDF /FlateDecode), JPEG (/DCTDecode) and CCITT G4 (/CCITTFaxDecode K -1).
std::vector<uint8_t> Deflate(const std::vector<uint8_t>& data);
std::vector<uint8_t> EncodeJpeg(const PageFormat& format, const std::vector<uint8_t>& rows);
std::vector<uint8_t> EncodeG4(const PageFormat& format, const std::vector<uint8_t>& rows);

// A new PDF file, written whole when the document is closed.
std::unique_ptr<FormatFile> CreateFile(const OpenRequest& request, const Packaging& packaging);
// An existing PDF file, its pages rendered at the environment's settings.
std::unique_ptr<FormatFile> OpenFile(const OpenRequest& request);

}  // namespace Zelkit::Tiffn::Pdf
