// The PDF format driver's pieces: image encoders, the page layout both writers share, the
// writer of new files, the structure reader and editor (qpdf), the decoders of stored page
// images, and the renderer (poppler) for pages that are not one scanned image.
#pragma once

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>

#include <memory>
#include <optional>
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

// A page stored as one G4 strip or zlib stream as a PDF image of the same data; none when the
// data must be decoded and coded again.
std::optional<EncodedImage> PassThroughImage(const StoredImage& stored);

// Zlib compression (PDF /FlateDecode), JPEG (/DCTDecode) and CCITT G4 (/CCITTFaxDecode K -1).
std::vector<uint8_t> Deflate(const std::vector<uint8_t>& data);
std::vector<uint8_t> EncodeJpeg(const PageFormat& format, const std::vector<uint8_t>& rows);
std::vector<uint8_t> EncodeG4(const PageFormat& format, const std::vector<uint8_t>& rows);

// What a page made of one image holds, as PDF text: the page box in points, its content
// stream and its resources (the image is /Im0, given as a reference). This is the one place
// where both writers lay out a page: a further content stream or more resources (fonts of a
// text layer) are added here.
struct PageLayout {
  double width = 0;   // points
  double height = 0;  // points
  std::string content;
  std::string resources;  // a dictionary, "<< ... >>"
};
// With `textFontReference` (the text layer's font, see pdf_text_layer.h), the words the page
// carries are laid invisibly over the image.
// The rows of a page written to a PDF, kept until the page is committed.
class PageRows final : public PageSink {
 public:
  explicit PageRows(const PageFormat& format) : format(format) {
    rows.reserve(format.BytesPerRow() * format.height);
  }
  void WriteRows(const uint8_t* data, int32_t count, ptrdiff_t stride) override {
    const size_t bpr = format.BytesPerRow();
    for (int32_t i = 0; i < count; ++i)
      rows.insert(rows.end(), data + i * stride, data + i * stride + bpr);
  }
  PageFormat format;
  std::vector<uint8_t> rows;
};
// The sink of a new page, for both the writer of new files and the editor; a colour format or
// compression the packaging does not offer for PDF fails.
std::unique_ptr<PageSink> BeginImagePage(const Packaging& packaging, const PageFormat& format);

PageLayout LayOutImagePage(const PageFormat& format, const std::vector<TagValue>& tags,
                           const std::string& imageReference,
                           const std::string& textFontReference = {});
// Whether the page's tags hold recognised words for a text layer.
bool HasTextLayer(const std::vector<TagValue>& tags);

// A number as PDF writes it: at most four decimals, no trailing zeros.
std::string Number(double v);
// How a link destination shows its page ("/Fit", "/XYZ left top zoom", ...), after the page.
std::string DestinationView(const ZelLinkDestPage& link);

// ---- Reading ---------------------------------------------------------------------------------

// A page whose content is one image covering the page, as the image is stored.
struct PageImage {
  std::shared_ptr<QPDF> owner;  // keeps the image's document alive
  QPDFObjectHandle image;       // the image XObject
  int32_t width = 0;
  int32_t height = 0;
  int32_t samplesPerPixel = 1;
  int32_t bitsPerSample = 1;  // as delivered (2-bit images come as 4-bit)
  int32_t photometric = 1;
  int32_t storedCompression = ZEL_IF_COMP_NONE;
  double xDpi = 0;
  double yDpi = 0;
  int32_t orientation = 1;         // from the page's /Rotate, TIFF numbering
  std::vector<uint16_t> colorMap;  // palette images: 3 * 2^bitsPerSample
};

// The page's image when the page is one image that the library reads as it is stored; none
// when the page must be rendered.
std::optional<PageImage> FindPageImage(QPDFObjectHandle page);

// Whether anything the page paints has colour (images, fill and stroke colours, shadings).
bool PageHasColor(QPDFObjectHandle page);
// Throws Error (ZEL_ERR_IMAGETOOLONG) when an image the page paints would decode beyond the
// library's memory cap: the renderer would allocate it whatever it is.
void CheckPageImageSizes(QPDFObjectHandle page);

// The image's data as one G4 strip or zlib stream (without predictor or with the TIFF one),
// as other files keep it; none for other codings. `tags` describe the delivered page.
std::optional<StoredImage> StoredData(const PageImage& image, const std::vector<TagValue>& tags,
                                      bool withData);

// Decodes a page image into rows of the delivered format, bytesPerRow apart. Throws Error.
std::vector<uint8_t> DecodePageImage(const PageImage& image, size_t bytesPerRow);

// Rows of a page image decoded as they are asked for: the coded data and a row are held, not
// the decoded page. Rows asked for again, or before the last one, decode from the start.
class ImageRowReader {
 public:
  virtual ~ImageRowReader() = default;
  // Rows first..first+count-1 of the delivered format into `out`, `stride` bytes apart; the
  // rows after the data ends are white, as DecodePageImage gives them. Throws Error.
  virtual void Read(int32_t first, int32_t count, uint8_t* out, ptrdiff_t stride) = 0;
};
// A reader for an image whose one filter is /FlateDecode (without predictor, or with the TIFF
// or PNG ones) or /DCTDecode; none for other codings, which DecodePageImage decodes whole.
std::unique_ptr<ImageRowReader> StreamedPageImage(const PageImage& image, size_t bytesPerRow);

// A new PDF file, written whole when the document is closed.
std::unique_ptr<FormatFile> CreateFile(const OpenRequest& request, const Packaging& packaging);
// An existing PDF file: pages read as their images or rendered, editable when writable.
std::unique_ptr<FormatFile> OpenFile(const OpenRequest& request, const Packaging& packaging);

}  // namespace Zelkit::Tiffn::Pdf
