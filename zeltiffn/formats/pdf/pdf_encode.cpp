// Page images for PDF: bi-level pages as CCITT G4 (libtiff's encoder), grey and colour as
// Flate (zlib) or JPEG (libjpeg), palettes as indexed colour spaces.
#include <algorithm>
#include <cmath>
#include <csetjmp>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>

// jpeglib.h needs size_t and FILE declared before it.
#include <jpeglib.h>
#include <zlib.h>

#include "zeltiffn/formats/pdf/pdf_internal.h"
#include "zeltiffn/formats/pdf/pdf_jpeg.h"
#include "zeltiffn/formats/pdf/pdf_text_layer.h"
#include "zeltiffn/formats/tiff/tiff_internal.h"

namespace Zelkit::Tiffn::Pdf {
namespace {

std::string Hex(const std::vector<uint8_t>& bytes) {
  static const char digits[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (uint8_t b : bytes) {
    out += digits[b >> 4];
    out += digits[b & 15];
  }
  return out;
}

}  // namespace

std::vector<uint8_t> Deflate(const std::vector<uint8_t>& data) {
  z_stream z{};
  if (deflateInit(&z, Z_DEFAULT_COMPRESSION) != Z_OK) Fail(ZEL_ERR_NOMEM, "cannot start zlib");
  std::vector<uint8_t> out(deflateBound(&z, data.size()));
  z.next_in = const_cast<uint8_t*>(data.data());
  z.avail_in = static_cast<uInt>(data.size());
  z.next_out = out.data();
  z.avail_out = static_cast<uInt>(out.size());
  const int rc = deflate(&z, Z_FINISH);
  out.resize(z.total_out);
  deflateEnd(&z);
  if (rc != Z_STREAM_END) Fail(ZEL_ERR_WRITE, "zlib could not compress the page");
  return out;
}

std::vector<uint8_t> EncodeJpeg(const PageFormat& f, const std::vector<uint8_t>& rows) {
  jpeg_compress_struct info{};
  JpegError error{};
  info.err = jpeg_std_error(&error.manager);
  error.manager.error_exit = OnJpegError;
  unsigned char* buffer = nullptr;
  unsigned long size = 0;
  // Nothing with a destructor lives between setjmp and the calls that may jump back.
  if (setjmp(error.jump)) {
    jpeg_destroy_compress(&info);
    std::free(buffer);
    Fail(ZEL_ERR_WRITE, std::string("JPEG encoding failed: ") + error.message);
  }
  jpeg_create_compress(&info);
  jpeg_mem_dest(&info, &buffer, &size);
  info.image_width = static_cast<JDIMENSION>(f.width);
  info.image_height = static_cast<JDIMENSION>(f.height);
  info.input_components = f.samplesPerPixel;
  info.in_color_space = f.samplesPerPixel == 3 ? JCS_RGB : JCS_GRAYSCALE;
  jpeg_set_defaults(&info);
  jpeg_set_quality(&info, f.jpegQuality, TRUE);
  jpeg_start_compress(&info, TRUE);
  const size_t bpr = f.BytesPerRow();
  while (info.next_scanline < info.image_height) {
    JSAMPROW row = const_cast<JSAMPROW>(rows.data() + info.next_scanline * bpr);
    jpeg_write_scanlines(&info, &row, 1);
  }
  jpeg_finish_compress(&info);
  jpeg_destroy_compress(&info);
  std::vector<uint8_t> out(buffer, buffer + size);
  std::free(buffer);
  return out;
}

std::vector<uint8_t> EncodeG4(const PageFormat& f, const std::vector<uint8_t>& rows) {
  // libtiff's fax encoder, one strip: the strip is the PDF stream.
  PageFormat fax = f;
  fax.compression = ZEL_IF_COMP_CCITTG4;
  fax.rowsPerStrip = f.height;
  Tiff::MemoryPageSink sink(fax);
  sink.WriteRows(rows.data(), f.height, static_cast<ptrdiff_t>(f.BytesPerRow()));
  auto memory = sink.Finish();
  Tiff::Handle tiff(memory, "r");
  const uint64_t size = TIFFGetStrileByteCount(tiff.get(), 0);
  std::vector<uint8_t> out(size);
  if (size && TIFFReadRawStrip(tiff.get(), 0, out.data(), static_cast<tmsize_t>(size)) !=
                  static_cast<tmsize_t>(size))
    tiff.Fail(ZEL_ERR_WRITE, "cannot encode the page as CCITT G4");
  return out;
}

namespace {

// The image dictionary's entries for the page's size and colour, without its coding.
std::string ImageHeader(const PageFormat& f) {
  std::string colorSpace;
  switch (f.photometric) {
    case 0:
    case 1:
      colorSpace = "/DeviceGray";
      break;
    case 2:
      colorSpace = "/DeviceRGB";
      break;
    case 3: {
      const size_t n = size_t{1} << f.bitsPerSample;
      std::vector<uint8_t> lookup;
      for (size_t i = 0; i < n; ++i)
        for (size_t c = 0; c < 3; ++c)
          lookup.push_back(static_cast<uint8_t>(f.colorMap[c * n + i] >> 8));
      colorSpace = "[/Indexed /DeviceRGB " + std::to_string(n - 1) + " <" + Hex(lookup) + ">]";
      break;
    }
  }
  return "/Type /XObject /Subtype /Image /Width " + std::to_string(f.width) + " /Height " +
         std::to_string(f.height) + " /ColorSpace " + colorSpace + " /BitsPerComponent " +
         std::to_string(f.bitsPerSample);
}

// The coding entries of G4 data: the encoder codes 1 bits as black runs; decoded, black is 0
// unless BlackIs1.
std::string FaxParameters(const PageFormat& f) {
  return " /Filter /CCITTFaxDecode /DecodeParms << /K -1 /Columns " + std::to_string(f.width) +
         " /Rows " + std::to_string(f.height) + (f.photometric == 1 ? " /BlackIs1 true" : "") +
         " >>";
}

// Grey levels of DeviceGray are min-is-black; a min-is-white page is shown inverted.
std::string GrayDecode(const PageFormat& f) {
  return f.photometric == 0 ? " /Decode [1 0]" : "";
}

}  // namespace

EncodedImage EncodeImage(const PageFormat& f, const std::vector<uint8_t>& rows) {
  EncodedImage image;
  image.dictionary = ImageHeader(f);
  switch (f.compression) {
    case ZEL_IF_COMP_CCITTG4:
      image.data = EncodeG4(f, rows);
      image.dictionary += FaxParameters(f);
      return image;
    case ZEL_IF_COMP_JPEG:
      image.data = EncodeJpeg(f, rows);
      image.dictionary += " /Filter /DCTDecode";
      return image;
    case ZEL_IF_COMP_DEFLATE:
      image.data = Deflate(rows);
      image.dictionary += " /Filter /FlateDecode";
      break;
    default:
      image.data = rows;
      break;
  }
  image.dictionary += GrayDecode(f);
  return image;
}

std::optional<EncodedImage> PassThroughImage(const StoredImage& stored) {
  // G4 strips, zlib streams and whole JPEG streams are the same data in TIFF and PDF. LZW
  // (PDF's differs in when the code width grows), PackBits and G3 are decoded and coded again.
  const PageFormat& f = stored.format;
  EncodedImage image;
  image.dictionary = ImageHeader(f);
  if (f.compression == ZEL_IF_COMP_CCITTG4 && f.bitsPerSample == 1 && f.samplesPerPixel == 1) {
    image.dictionary += FaxParameters(f);
  } else if (f.compression == ZEL_IF_COMP_DEFLATE && (f.predictor == 1 || f.predictor == 2)) {
    image.dictionary += " /Filter /FlateDecode";
    if (f.predictor == 2)
      image.dictionary += " /DecodeParms << /Predictor 2 /Colors " +
                          std::to_string(f.samplesPerPixel) + " /BitsPerComponent " +
                          std::to_string(f.bitsPerSample) + " /Columns " + std::to_string(f.width) +
                          " >>";
    image.dictionary += GrayDecode(f);
  } else if (f.compression == ZEL_IF_COMP_JPEG && f.bitsPerSample == 8 &&
             (f.samplesPerPixel == 1 || f.samplesPerPixel == 3)) {
    image.dictionary += " /Filter /DCTDecode";
    if (stored.rgbJpeg) image.dictionary += " /DecodeParms << /ColorTransform 0 >>";
  } else {
    return std::nullopt;
  }
  image.data = stored.data;
  return image;
}

std::string Number(double v) {
  return PdfNumber(v, 4);
}

namespace {
// A coordinate or zoom that is not a number (NaN: "keep the current one") is written null.
std::string View(double v) {
  return std::isfinite(v) ? Number(v) : "null";
}
}  // namespace

std::string DestinationView(const ZelLinkDestPage& link) {
  const ZelRect& r = link.Rect;
  switch (link.eDisplayMode) {
    case 1:
      return "/Fit";
    case 2:
      return "/FitH " + View(r.dTop);
    case 3:
      return "/FitV " + View(r.dLeft);
    case 4:
      return "/FitR " + View(r.dLeft) + " " + View(r.dBottom) + " " + View(r.dRight) + " " +
             View(r.dTop);
    case 5:
      return "/FitB";
    case 6:
      return "/FitBH " + View(r.dTop);
    case 7:
      return "/FitBV " + View(r.dLeft);
    default:
      return "/XYZ " + View(r.dLeft) + " " + View(r.dTop) + " " + View(link.dZoom);
  }
}

namespace {

// The words a text recogniser attached to the page (their text form, pdf_text_layer.h).
constexpr int32_t kTextWordsTag = 65442;

std::vector<TextWord> WordsOfPage(const std::vector<TagValue>& tags) {
  for (const TagValue& t : tags) {
    if (t.id == kTextWordsTag && t.IsText()) {
      return DecodeWords(
          std::string_view(reinterpret_cast<const char*>(t.data.data()), t.data.size()));
    }
  }
  return {};
}

}  // namespace

std::unique_ptr<PageSink> BeginImagePage(const Packaging& packaging, const PageFormat& format) {
  for (const Packaging::Format& f : packaging.formats) {
    if (f.colorFormat != format.colorFormat) continue;
    if (std::find(f.compressions.begin(), f.compressions.end(), format.compression) ==
        f.compressions.end())
      Fail(ZEL_ERR_BADCOMP,
           "compression " + std::to_string(format.compression) + " is not offered for PDF pages");
    return std::make_unique<PageRows>(format);
  }
  Fail(ZEL_ERR_FUNSUPP, "colour format not written to PDF");
}

bool HasTextLayer(const std::vector<TagValue>& tags) {
  return !WordsOfPage(tags).empty();
}

PageLayout LayOutImagePage(const PageFormat& f, const std::vector<TagValue>& tags,
                           const std::string& imageReference,
                           const std::string& textFontReference) {
  PageLayout layout;
  // Without a resolution a pixel is a point.
  layout.width = f.width * 72.0 / (f.xDpi > 0 ? f.xDpi : 72.0);
  layout.height = f.height * 72.0 / (f.yDpi > 0 ? f.yDpi : 72.0);
  layout.content =
      "q " + Number(layout.width) + " 0 0 " + Number(layout.height) + " 0 0 cm /Im0 Do Q\n";
  std::string text;
  if (!textFontReference.empty()) {
    text = TextLayerContent(WordsOfPage(tags), {f.width, f.height, layout.width, layout.height},
                            "FZt");
  }
  layout.content += text;
  layout.resources = "<< /XObject << /Im0 " + imageReference + " >>" +
                     (text.empty() ? "" : " /Font << /FZt " + textFontReference + " >>") + " >>";
  return layout;
}

}  // namespace Zelkit::Tiffn::Pdf
