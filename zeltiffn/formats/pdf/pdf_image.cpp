// Pages made of one image: finding the image from the page's content and its transformation,
// describing it as the library's page formats, and decoding its stored data. qpdf undoes the
// general filters (Flate with predictors, LZW, RunLength, ASCII); CCITT fax data is decoded by
// libtiff, DCT by libjpeg and JBIG2 by jbig2dec. Every decoded size is bounded by the same cap
// as TIFF pages.
#include <qpdf/Pipeline.hh>
#include <qpdf/QPDFPageObjectHelper.hh>

#include <algorithm>
#include <array>
#include <cmath>
#include <csetjmp>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <set>

// jpeglib.h needs size_t and FILE declared before it.
#include <jpeglib.h>
#include <zlib.h>

#include "zeltiffn/formats/pdf/pdf_internal.h"
#include "zeltiffn/formats/pdf/pdf_jpeg.h"
#include "zeltiffn/formats/tiff/tiff_internal.h"

// jbig2.h needs the fixed-width types declared before it, and redefines `inline` for C
// compilers without it: it comes last.
#include <jbig2.h>
#undef inline

namespace Zelkit::Tiffn::Pdf {
namespace {

constexpr size_t kMaxDecoded = static_cast<size_t>(Tiff::kMaxAllocation);
constexpr int32_t kMaxSide = 1 << 20;

using Matrix = std::array<double, 6>;

// m applied first, then n.
Matrix Multiply(const Matrix& m, const Matrix& n) {
  return {m[0] * n[0] + m[1] * n[2],        m[0] * n[1] + m[1] * n[3],
          m[2] * n[0] + m[3] * n[2],        m[2] * n[1] + m[3] * n[3],
          m[4] * n[0] + m[5] * n[2] + n[4], m[4] * n[1] + m[5] * n[3] + n[5]};
}

std::string NameOf(QPDFObjectHandle o) {
  return o.isName() ? o.getName() : std::string();
}

// The filters of a stream, first to last.
std::vector<std::string> Filters(QPDFObjectHandle dict) {
  std::vector<std::string> out;
  QPDFObjectHandle f = dict.getKey("/Filter");
  if (f.isName()) out.push_back(f.getName());
  if (f.isArray())
    for (int i = 0; i < f.getArrayNItems(); ++i) out.push_back(NameOf(f.getArrayItem(i)));
  for (std::string& name : out) {
    // Abbreviations of inline images are also met in image dictionaries.
    if (name == "/Fl") name = "/FlateDecode";
    if (name == "/CCF") name = "/CCITTFaxDecode";
    if (name == "/DCT") name = "/DCTDecode";
    if (name == "/LZW") name = "/LZWDecode";
    if (name == "/RL") name = "/RunLengthDecode";
    if (name == "/AHx") name = "/ASCIIHexDecode";
    if (name == "/A85") name = "/ASCII85Decode";
  }
  return out;
}

QPDFObjectHandle LastParms(QPDFObjectHandle dict) {
  QPDFObjectHandle p = dict.getKey("/DecodeParms");
  if (p.isArray()) p = p.getArrayNItems() ? p.getArrayItem(p.getArrayNItems() - 1) : p.newNull();
  return p.isDictionary() ? p : QPDFObjectHandle::newDictionary();
}

int64_t IntegerOf(QPDFObjectHandle o, int64_t fallback) {
  if (o.isInteger()) return o.getIntValue();
  if (o.isReal()) return static_cast<int64_t>(o.getNumericValue());
  return fallback;
}

bool BoolOf(QPDFObjectHandle o, bool fallback) {
  return o.isBool() ? o.getBoolValue() : fallback;
}

// The colour space's family and its number of components; 0 components for one the library
// does not deliver as it is.
struct Space {
  int components = 0;
  bool indexed = false;
  int hival = 0;
  std::vector<uint8_t> lookup;  // indexed: (hival + 1) * base components
  int baseComponents = 0;
};

int DeviceComponents(QPDFObjectHandle cs) {
  const std::string name = NameOf(cs);
  if (name == "/DeviceGray" || name == "/G" || name == "/CalGray") return 1;
  if (name == "/DeviceRGB" || name == "/RGB" || name == "/CalRGB") return 3;
  if (cs.isArray() && cs.getArrayNItems() >= 2) {
    const std::string family = NameOf(cs.getArrayItem(0));
    if (family == "/CalGray") return 1;
    if (family == "/CalRGB") return 3;
    if (family == "/ICCBased") {
      // The profile is left behind: its components are read as the device space's.
      const int64_t n = IntegerOf(cs.getArrayItem(1).getDict().getKey("/N"), 0);
      return n == 1 || n == 3 ? static_cast<int>(n) : 0;
    }
  }
  return 0;
}

Space ColorSpace(QPDFObjectHandle cs) {
  Space s;
  if (cs.isArray() && cs.getArrayNItems() == 4 &&
      (NameOf(cs.getArrayItem(0)) == "/Indexed" || NameOf(cs.getArrayItem(0)) == "/I")) {
    s.baseComponents = DeviceComponents(cs.getArrayItem(1));
    s.hival = static_cast<int>(IntegerOf(cs.getArrayItem(2), -1));
    if (!s.baseComponents || s.hival < 0 || s.hival > 255) return {};
    QPDFObjectHandle table = cs.getArrayItem(3);
    std::string bytes;
    if (table.isString()) {
      bytes = table.getStringValue();
    } else if (table.isStream()) {
      auto buffer = table.getStreamData(qpdf_dl_generalized);
      bytes.assign(reinterpret_cast<const char*>(buffer->getBuffer()), buffer->getSize());
    }
    s.lookup.assign(bytes.begin(), bytes.end());
    s.lookup.resize(static_cast<size_t>(s.hival + 1) * s.baseComponents, 0);
    s.indexed = true;
    s.components = 1;
    return s;
  }
  s.components = DeviceComponents(cs);
  return s;
}

// Whether a /Decode array is the default one, or the inverted one of a one-component image.
enum class DecodeKind { Default, Inverted, Other };
DecodeKind DecodeOf(QPDFObjectHandle dict, int components, int bits, bool indexed) {
  QPDFObjectHandle d = dict.getKey("/Decode");
  if (!d.isArray()) return DecodeKind::Default;
  if (d.getArrayNItems() != 2 * components) return DecodeKind::Other;
  const double top = indexed ? (1 << bits) - 1 : 1;
  bool normal = true, inverted = components == 1;
  for (int i = 0; i < components; ++i) {
    QPDFObjectHandle lo = d.getArrayItem(2 * i), hi = d.getArrayItem(2 * i + 1);
    if (!lo.isNumber() || !hi.isNumber()) return DecodeKind::Other;
    normal = normal && lo.getNumericValue() == 0 && hi.getNumericValue() == top;
    inverted = inverted && lo.getNumericValue() == top && hi.getNumericValue() == 0;
  }
  return normal ? DecodeKind::Default : inverted ? DecodeKind::Inverted : DecodeKind::Other;
}

// Whether the image's filter chain is one this reader decodes (general filters, or one special
// coder alone), with the coding it was stored in; `last` is the last filter.
bool DescribeCoding(QPDFObjectHandle dict, PageImage& out, std::string& last) {
  const std::vector<std::string> filters = Filters(dict);
  last = filters.empty() ? std::string() : filters.back();
  const bool special = last == "/CCITTFaxDecode" || last == "/DCTDecode" || last == "/JBIG2Decode";
  for (size_t i = 0; i < filters.size(); ++i) {
    const std::string& f = filters[i];
    const bool general = f == "/FlateDecode" || f == "/LZWDecode" || f == "/RunLengthDecode" ||
                         f == "/ASCIIHexDecode" || f == "/ASCII85Decode";
    // A special coder behind general filters is left to the renderer.
    if (!(general && !special) && !(special && i == 0 && filters.size() == 1)) return false;
  }
  if (last == "/CCITTFaxDecode") {
    const int64_t k = IntegerOf(LastParms(dict).getKey("/K"), 0);
    out.storedCompression = k < 0 ? ZEL_IF_COMP_CCITTG4 : ZEL_IF_COMP_CCITTG3;
  } else if (last == "/DCTDecode") {
    out.storedCompression = ZEL_IF_COMP_JPEG;
  } else if (last == "/FlateDecode") {
    out.storedCompression = ZEL_IF_COMP_DEFLATE;
  } else if (last == "/LZWDecode") {
    out.storedCompression = ZEL_IF_COMP_LZW;
  } else if (last == "/RunLengthDecode") {
    out.storedCompression = ZEL_IF_COMP_PACKBITS;
  }
  return true;
}

// An indexed image as a palette page of 4 or 8 bits with the base space's colours.
bool DescribeIndexed(const Space& space, int bits, PageImage& out) {
  if (bits != 1 && bits != 2 && bits != 4 && bits != 8) return false;
  out.bitsPerSample = bits == 8 ? 8 : 4;
  out.photometric = 3;
  const size_t n = size_t{1} << out.bitsPerSample;
  out.colorMap.assign(3 * n, 0);
  for (int i = 0; i <= space.hival && static_cast<size_t>(i) < n; ++i)
    for (int c = 0; c < 3; ++c) {
      const int from = space.baseComponents == 1 ? 0 : c;
      out.colorMap[c * n + i] =
          static_cast<uint16_t>(space.lookup[i * space.baseComponents + from] * 257);
    }
  return true;
}

// One component: 1-bit pages keep their bits, with the photometric saying which is black;
// deeper grey is delivered min-is-black, inverted here when the image asks for it.
bool DescribeGray(QPDFObjectHandle dict, const std::string& last, int bits, DecodeKind decode,
                  PageImage& out) {
  if (bits != 1 && bits != 2 && bits != 4 && bits != 8 && bits != 16) return false;
  out.bitsPerSample = bits == 1 ? 1 : bits == 16 ? 8 : bits == 2 ? 4 : bits;
  if (bits == 1) {
    // Sample 0 is black (DeviceGray, and the painted part of a mask) unless /Decode inverts.
    bool oneIsBlack = decode == DecodeKind::Inverted;
    // The fax decoder delivers 1 for black runs; /BlackIs1 says what the samples mean.
    if (last == "/CCITTFaxDecode")
      oneIsBlack = BoolOf(LastParms(dict).getKey("/BlackIs1"), false) == oneIsBlack;
    // jbig2dec delivers 1 for black; the image's samples are the inverse of that.
    if (last == "/JBIG2Decode") oneIsBlack = !oneIsBlack;
    out.photometric = oneIsBlack ? 0 : 1;
  } else {
    out.photometric = 1;
  }
  return true;
}

// The image's delivered format, or false when it must be rendered.
bool Describe(QPDFObjectHandle image, PageImage& out) {
  QPDFObjectHandle dict = image.getDict();
  if (dict.hasKey("/SMask") || dict.hasKey("/Mask") || dict.hasKey("/Alternates")) return false;
  if (dict.hasKey("/SMaskInData") && IntegerOf(dict.getKey("/SMaskInData"), 0) != 0) return false;
  const int64_t width = IntegerOf(dict.getKey("/Width"), 0);
  const int64_t height = IntegerOf(dict.getKey("/Height"), 0);
  if (width <= 0 || height <= 0 || width > kMaxSide || height > kMaxSide) return false;
  out.width = static_cast<int32_t>(width);
  out.height = static_cast<int32_t>(height);

  std::string last;
  if (!DescribeCoding(dict, out, last)) return false;

  const bool mask = BoolOf(dict.getKey("/ImageMask"), false);
  const bool bilevelCoder = last == "/CCITTFaxDecode" || last == "/JBIG2Decode";
  const int bits =
      mask || bilevelCoder ? 1 : static_cast<int>(IntegerOf(dict.getKey("/BitsPerComponent"), 8));
  Space space;
  if (mask) {
    space.components = 1;
  } else {
    space = ColorSpace(dict.getKey("/ColorSpace"));
    if (last == "/DCTDecode" && space.indexed) return false;
  }
  if (space.components == 0) return false;
  const DecodeKind decode = DecodeOf(dict, space.components, bits, space.indexed);
  if (decode == DecodeKind::Other || (space.indexed && decode != DecodeKind::Default)) return false;

  if (space.indexed) return DescribeIndexed(space, bits, out);
  if (space.components == 3) {
    if (bits != 8 && bits != 16) return false;
    out.samplesPerPixel = 3;
    out.bitsPerSample = 8;
    out.photometric = 2;
    return true;
  }
  return DescribeGray(dict, last, bits, decode, out);
}

// ---- Finding the page's image -------------------------------------------------------------------

// Follows a content stream's graphics state; notes the images it paints and whether anything
// else is painted.
class ContentScan : public QPDFObjectHandle::ParserCallbacks {
 public:
  explicit ContentScan(QPDFObjectHandle resources) : resources_(resources) {}

  void handleObject(QPDFObjectHandle obj) override {
    if (!obj.isOperator()) {
      if (operands_.size() < 16) operands_.push_back(obj);
      return;
    }
    const std::string op = obj.getOperatorValue();
    if (op == "q") {
      if (stack_.size() < 64) stack_.push_back(ctm_);
    } else if (op == "Q") {
      if (!stack_.empty()) ctm_ = stack_.back(), stack_.pop_back();
    } else if (op == "cm") {
      Matrix m{};
      if (operands_.size() == 6) {
        for (int i = 0; i < 6; ++i)
          m[i] = operands_[i].isNumber() ? operands_[i].getNumericValue() : 0;
        ctm_ = Multiply(m, ctm_);
      } else {
        other_ = true;
      }
    } else if (op == "Do") {
      QPDFObjectHandle xobject;
      if (operands_.size() == 1 && operands_[0].isName() && resources_.isDictionary())
        xobject = resources_.getKey("/XObject").getKey(operands_[0].getName());
      if (xobject.isStream() && NameOf(xobject.getDict().getKey("/Subtype")) == "/Image") {
        images_.push_back({xobject, ctm_});
      } else {
        other_ = true;
      }
    } else if (op == "g" || op == "rg" || op == "k" || op == "sc" || op == "scn") {
      // The fill colour shows only through an image mask; anything but black is rendered.
      std::vector<double> v;
      for (QPDFObjectHandle o : operands_) v.push_back(o.isNumber() ? o.getNumericValue() : -1);
      const bool black = op == "k"
                             ? v == std::vector<double>{0, 0, 0, 1}
                             : std::all_of(v.begin(), v.end(), [](double x) { return x == 0; });
      fillNotBlack_ = fillNotBlack_ || !black;
    } else if (!Harmless(op)) {
      other_ = true;
    }
    operands_.clear();
  }
  void handleEOF() override {}

  struct Painted {
    QPDFObjectHandle image;
    Matrix ctm;
  };
  std::vector<Painted> images_;
  bool other_ = false;
  bool fillNotBlack_ = false;

 private:
  // Operators that set state or clip without painting.
  static bool Harmless(const std::string& op) {
    static const std::set<std::string> kHarmless = {
        "w",   "J",   "j",   "M",   "d",  "ri", "i",  "gs", "re", "W",  "W*", "n",
        "m",   "l",   "c",   "v",   "y",  "h",  "G",  "RG", "K",  "CS", "cs", "SC",
        "SCN", "BMC", "BDC", "EMC", "MP", "DP", "BX", "EX", "d0", "d1"};
    return kHarmless.count(op) != 0;
  }

  QPDFObjectHandle resources_;
  Matrix ctm_{1, 0, 0, 1, 0, 0};
  std::vector<Matrix> stack_;
  std::vector<QPDFObjectHandle> operands_;
};

struct Box {
  double x0, y0, x1, y1;
};

Box PageBox(QPDFPageObjectHelper& page) {
  QPDFObjectHandle box = page.getCropBox(false, false);
  if (!box.isRectangle()) box = page.getMediaBox(false);
  if (!box.isRectangle()) return {0, 0, 612, 792};
  const QPDFObjectHandle::Rectangle r = box.getArrayAsRectangle();
  return {std::min(r.llx, r.urx), std::min(r.lly, r.ury), std::max(r.llx, r.urx),
          std::max(r.lly, r.ury)};
}

// Resolutions that are a whole number but for rounding in the page box are that number.
double CleanResolution(double dpi) {
  const double whole = std::round(dpi);
  return std::fabs(dpi - whole) < 0.05 * std::max(1.0, whole / 100) ? whole : dpi;
}

}  // namespace

std::optional<PageImage> FindPageImage(QPDFObjectHandle pageObject) {
  QPDFPageObjectHelper page(pageObject);
  ContentScan scan(page.getAttribute("/Resources", false));
  page.parseContents(&scan);
  if (scan.other_ || scan.images_.size() != 1) return std::nullopt;
  auto [image, m] = scan.images_.front();
  PageImage out;
  out.image = image;
  if (!Describe(image, out)) return std::nullopt;
  if (BoolOf(image.getDict().getKey("/ImageMask"), false) && scan.fillNotBlack_)
    return std::nullopt;
  // Only an upright image (rows top-down, as an image space maps) is the page as it is; a
  // flipped or turned one is left to the renderer.
  const double eps = 1e-6 * (std::fabs(m[0]) + std::fabs(m[3]));
  if (std::fabs(m[1]) > eps || std::fabs(m[2]) > eps || m[0] <= 0 || m[3] <= 0) return std::nullopt;
  const Box box = PageBox(page);
  const Box drawn{m[4], m[5], m[4] + m[0], m[5] + m[3]};
  const double boxArea = (box.x1 - box.x0) * (box.y1 - box.y0);
  const double cover = std::max(0.0, std::min(box.x1, drawn.x1) - std::max(box.x0, drawn.x0)) *
                       std::max(0.0, std::min(box.y1, drawn.y1) - std::max(box.y0, drawn.y0));
  // The image must cover the page and not run much beyond it: a point of slack on each side.
  if (boxArea <= 0 || cover < boxArea * 0.98 || (drawn.x1 - drawn.x0) > (box.x1 - box.x0) + 2 ||
      (drawn.y1 - drawn.y0) > (box.y1 - box.y0) + 2)
    return std::nullopt;
  out.xDpi = CleanResolution(out.width * 72.0 / m[0]);
  out.yDpi = CleanResolution(out.height * 72.0 / m[3]);
  const int64_t rotate = ((IntegerOf(page.getAttribute("/Rotate", false), 0) % 360) + 360) % 360;
  out.orientation = rotate == 90 ? 6 : rotate == 180 ? 3 : rotate == 270 ? 8 : 1;
  return out;
}

namespace {

// Visits the images and content streams of a page and of the forms it uses, once each.
template <class OnImage, class OnContent>
void VisitPage(QPDFObjectHandle page, OnImage&& onImage, OnContent&& onContent) {
  std::set<QPDFObjGen> seen;
  std::vector<std::pair<QPDFObjectHandle, int>> resources;  // resources and depth
  resources.push_back({QPDFPageObjectHelper(page).getAttribute("/Resources", false), 0});
  onContent(page);
  while (!resources.empty()) {
    auto [res, depth] = resources.back();
    resources.pop_back();
    if (!res.isDictionary() || depth > 16) continue;
    QPDFObjectHandle xobjects = res.getKey("/XObject");
    if (!xobjects.isDictionary()) continue;
    for (const std::string& key : xobjects.getKeys()) {
      QPDFObjectHandle x = xobjects.getKey(key);
      if (!x.isStream() || (x.isIndirect() && !seen.insert(x.getObjGen()).second)) continue;
      const std::string subtype = NameOf(x.getDict().getKey("/Subtype"));
      if (subtype == "/Image") onImage(x);
      if (subtype == "/Form") {
        onContent(x);
        resources.push_back({x.getDict().getKey("/Resources"), depth + 1});
      }
    }
  }
}

class ColorScan : public QPDFObjectHandle::ParserCallbacks {
 public:
  void handleObject(QPDFObjectHandle obj) override {
    if (!obj.isOperator()) {
      if (numbers_.size() < 8) numbers_.push_back(obj.isNumber() ? obj.getNumericValue() : -1);
      return;
    }
    const std::string op = obj.getOperatorValue();
    const auto& v = numbers_;
    if ((op == "rg" || op == "RG" ||
         ((op == "sc" || op == "scn" || op == "SC" || op == "SCN") && v.size() == 3)) &&
        v.size() == 3 && (v[0] != v[1] || v[1] != v[2]))
      color = true;
    if ((op == "k" || op == "K" ||
         ((op == "sc" || op == "scn" || op == "SC" || op == "SCN") && v.size() == 4)) &&
        v.size() == 4 && (v[0] != 0 || v[1] != 0 || v[2] != 0))
      color = true;
    if (op == "sh" || op == "BI" || op == "EI") color = true;
    numbers_.clear();
  }
  void handleEOF() override {}
  bool color = false;

 private:
  std::vector<double> numbers_;
};

}  // namespace

bool PageHasColor(QPDFObjectHandle page) {
  bool color = false;
  VisitPage(
      page,
      [&](QPDFObjectHandle image) {
        QPDFObjectHandle dict = image.getDict();
        if (BoolOf(dict.getKey("/ImageMask"), false)) return;
        const Space s = ColorSpace(dict.getKey("/ColorSpace"));
        if (s.indexed) {
          for (size_t i = 0; s.baseComponents == 3 && i + 2 < s.lookup.size(); i += 3)
            color = color || s.lookup[i] != s.lookup[i + 1] || s.lookup[i + 1] != s.lookup[i + 2];
        } else if (s.components != 1) {
          color = true;
        }
      },
      [&](QPDFObjectHandle content) {
        if (color) return;
        ColorScan scan;
        try {
          if (content.isStream())
            content.parseAsContents(&scan);
          else
            QPDFPageObjectHelper(content).parseContents(&scan);
        } catch (const std::exception&) {
          // Content the scan cannot parse is rendered in colour.
          scan.color = true;
        }
        color = color || scan.color;
      });
  return color;
}

void CheckPageImageSizes(QPDFObjectHandle page) {
  double total = 0;
  VisitPage(
      page,
      [&](QPDFObjectHandle image) {
        QPDFObjectHandle dict = image.getDict();
        const double w = static_cast<double>(IntegerOf(dict.getKey("/Width"), 0));
        const double h = static_cast<double>(IntegerOf(dict.getKey("/Height"), 0));
        const double bits = static_cast<double>(IntegerOf(dict.getKey("/BitsPerComponent"), 8));
        // Four components and 16 bits at most: the renderer's working copy is no larger.
        total += std::max(0.0, w) * std::max(0.0, h) * 4 * std::clamp(bits, 1.0, 16.0) / 8;
      },
      [](QPDFObjectHandle) {});
  if (total > static_cast<double>(kMaxDecoded) * 2)
    Fail(ZEL_ERR_IMAGETOOLONG, "the page's images are too large to render");
}

// ---- Decoding
// ---------------------------------------------------------------------------------------

namespace {

// Collects decoded bytes up to a limit: a stream that decodes beyond it is refused.
class BoundedBuffer final : public Pipeline {
 public:
  explicit BoundedBuffer(size_t limit) : Pipeline("bounded buffer", nullptr), limit_(limit) {}
  void write(unsigned char const* data, size_t len) override {
    if (len > limit_ - bytes.size()) {
      const size_t room = limit_ - bytes.size();
      bytes.insert(bytes.end(), data, data + room);
      full = true;
      throw std::length_error("image data beyond its size");
    }
    bytes.insert(bytes.end(), data, data + len);
  }
  void finish() override {}
  std::vector<uint8_t> bytes;
  bool full = false;

 private:
  size_t limit_;
};

// The stored bytes after the general filters (all of them for a page without a special coder).
std::vector<uint8_t> StreamBytes(QPDFObjectHandle image, size_t limit, bool decode) {
  BoundedBuffer out(limit);
  // Decoded data has the image's size: held once, never copied while it grows.
  if (decode) out.bytes.reserve(limit);
  bool ok = false;
  try {
    ok = image.pipeStreamData(&out, nullptr, 0, decode ? qpdf_dl_specialized : qpdf_dl_none, true);
  } catch (const std::length_error&) {
    // Data beyond the image's size is not looked at.
    return std::move(out.bytes);
  } catch (const std::exception& e) {
    Fail(ZEL_ERR_FBADFMT, std::string("damaged image data: ") + e.what());
  }
  // A stream that ends early still gives what it had, as readers show it.
  if (!ok && out.bytes.empty()) Fail(ZEL_ERR_FBADFMT, "the page's image data cannot be decoded");
  return std::move(out.bytes);
}

void IgnoreJpegMessage(j_common_ptr, int) {}

// Decodes into `out` (rows of width * components bytes); false with `message` on failure.
bool DecodeJpegInto(const std::vector<uint8_t>& data, const PageImage& image, uint8_t* out,
                    size_t bytesPerRow, char* message) {
  jpeg_decompress_struct info{};
  JpegError error{};
  info.err = jpeg_std_error(&error.manager);
  error.manager.error_exit = OnJpegError;
  error.manager.emit_message = IgnoreJpegMessage;
  if (setjmp(error.jump)) {
    std::memcpy(message, error.message, sizeof error.message);
    jpeg_destroy_decompress(&info);
    return false;
  }
  jpeg_create_decompress(&info);
  jpeg_mem_src(&info, data.data(), static_cast<unsigned long>(data.size()));
  jpeg_read_header(&info, TRUE);
  info.out_color_space = image.samplesPerPixel == 3 ? JCS_RGB : JCS_GRAYSCALE;
  jpeg_start_decompress(&info);
  if (info.output_width != static_cast<JDIMENSION>(image.width) ||
      info.output_components != image.samplesPerPixel) {
    std::snprintf(message, JMSG_LENGTH_MAX, "JPEG data of another size than its image");
    jpeg_destroy_decompress(&info);
    return false;
  }
  while (info.output_scanline < info.output_height &&
         info.output_scanline < static_cast<JDIMENSION>(image.height)) {
    JSAMPROW row = out + info.output_scanline * bytesPerRow;
    jpeg_read_scanlines(&info, &row, 1);
  }
  jpeg_abort_decompress(&info);
  jpeg_destroy_decompress(&info);
  return true;
}

void DecodeFax(const std::vector<uint8_t>& data, QPDFObjectHandle parms, const PageImage& image,
               uint8_t* out, size_t bytesPerRow) {
  const int64_t k = IntegerOf(parms.getKey("/K"), 0);
  const int64_t columns = IntegerOf(parms.getKey("/Columns"), 1728);
  if (columns != image.width) Fail(ZEL_ERR_FBADFMT, "fax data of another width than its image");
  // A one-strip TIFF in memory around the stored data lets libtiff's decoder read it.
  auto memory = std::make_shared<MemoryStream>();
  {
    Tiff::Handle writer(memory, "w");
    TIFF* t = writer.get();
    TIFFSetField(t, TIFFTAG_IMAGEWIDTH, static_cast<uint32_t>(image.width));
    TIFFSetField(t, TIFFTAG_IMAGELENGTH, static_cast<uint32_t>(image.height));
    TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 1);
    TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, 1);
    TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISWHITE);
    TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, static_cast<uint32_t>(image.height));
    TIFFSetField(t, TIFFTAG_COMPRESSION, k < 0 ? COMPRESSION_CCITTFAX4 : COMPRESSION_CCITTFAX3);
    if (k >= 0) {
      uint32_t options = k > 0 ? GROUP3OPT_2DENCODING : 0;
      if (BoolOf(parms.getKey("/EncodedByteAlign"), false)) options |= GROUP3OPT_FILLBITS;
      TIFFSetField(t, TIFFTAG_GROUP3OPTIONS, options);
    }
    if (TIFFWriteRawStrip(t, 0, const_cast<uint8_t*>(data.data()),
                          static_cast<tmsize_t>(data.size())) < 0)
      writer.Fail(ZEL_ERR_FBADFMT, "cannot read the page's fax data");
    writer.Close();
  }
  Tiff::Handle reader(memory, "r");
  // Rows the data does not reach stay white, as readers show a short fax image.
  for (int32_t y = 0; y < image.height; ++y)
    if (TIFFReadScanline(reader.get(), out + y * bytesPerRow, static_cast<uint32_t>(y), 0) < 0) {
      if (y == 0) reader.Fail(ZEL_ERR_FBADFMT, "damaged fax data in the page's image");
      std::fill(out + y * bytesPerRow, out + image.height * bytesPerRow, uint8_t{0});
      break;
    }
}

// jbig2dec's allocations are counted against the cap.
struct CappedAllocator {
  Jbig2Allocator base;
  size_t used = 0;
};
void* CapAlloc(Jbig2Allocator* a, size_t size) {
  auto* c = reinterpret_cast<CappedAllocator*>(a);
  if (size > kMaxDecoded || c->used + size > kMaxDecoded * 2) return nullptr;
  auto* p = static_cast<size_t*>(std::malloc(size + sizeof(size_t) * 2));
  if (!p) return nullptr;
  *p = size;
  c->used += size;
  return p + 2;
}
void CapFree(Jbig2Allocator* a, void* p) {
  if (!p) return;
  auto* c = reinterpret_cast<CappedAllocator*>(a);
  size_t* base = static_cast<size_t*>(p) - 2;
  c->used -= *base;
  std::free(base);
}
void* CapRealloc(Jbig2Allocator* a, void* p, size_t size) {
  if (!p) return CapAlloc(a, size);
  size_t* base = static_cast<size_t*>(p) - 2;
  void* fresh = CapAlloc(a, size);
  if (!fresh) return nullptr;
  std::memcpy(fresh, p, std::min(size, *base));
  CapFree(a, p);
  return fresh;
}
void QuietJbig2(void*, const char*, Jbig2Severity, uint32_t) {}

void DecodeJbig2(const std::vector<uint8_t>& data, QPDFObjectHandle parms, const PageImage& image,
                 uint8_t* out, size_t bytesPerRow) {
  CappedAllocator allocator{{CapAlloc, CapFree, CapRealloc}};
  Jbig2GlobalCtx* globals = nullptr;
  QPDFObjectHandle globalStream = parms.getKey("/JBIG2Globals");
  if (globalStream.isStream()) {
    const std::vector<uint8_t> g = StreamBytes(globalStream, kMaxDecoded, true);
    Jbig2Ctx* gctx =
        jbig2_ctx_new(&allocator.base, JBIG2_OPTIONS_EMBEDDED, nullptr, QuietJbig2, nullptr);
    if (gctx) {
      jbig2_data_in(gctx, g.data(), g.size());
      globals = jbig2_make_global_ctx(gctx);
    }
  }
  Jbig2Ctx* ctx =
      jbig2_ctx_new(&allocator.base, JBIG2_OPTIONS_EMBEDDED, globals, QuietJbig2, nullptr);
  Jbig2Image* page = nullptr;
  if (ctx) {
    jbig2_data_in(ctx, data.data(), data.size());
    jbig2_complete_page(ctx);
    page = jbig2_page_out(ctx);
  }
  const bool ok = page && page->width == static_cast<uint32_t>(image.width);
  if (ok) {
    const size_t copy = std::min<size_t>(page->stride, bytesPerRow);
    for (uint32_t y = 0; y < page->height && y < static_cast<uint32_t>(image.height); ++y)
      std::memcpy(out + y * bytesPerRow, page->data + y * page->stride, copy);
  }
  if (page) jbig2_release_page(ctx, page);
  if (ctx) jbig2_ctx_free(ctx);
  if (globals) jbig2_global_ctx_free(globals);
  if (!ok) Fail(ZEL_ERR_FBADFMT, "the page's JBIG2 data cannot be decoded");
}

// Unpacks samples of `bits` (1, 2, 4, 8 or 16) in rows of `components` into the delivered rows.
void Repack(const std::vector<uint8_t>& in, const PageImage& image, int bits, int components,
            bool invert, uint8_t* out, size_t bytesPerRow) {
  const size_t inRow = (static_cast<size_t>(image.width) * components * bits + 7) / 8;
  const int32_t rows =
      static_cast<int32_t>(std::min<size_t>(image.height, in.size() / std::max<size_t>(inRow, 1)));
  for (int32_t y = 0; y < rows; ++y) {
    const uint8_t* src = in.data() + y * inRow;
    uint8_t* dst = out + y * bytesPerRow;
    if (bits == image.bitsPerSample) {
      std::memcpy(dst, src, std::min(inRow, bytesPerRow));
    } else if (bits == 16) {
      for (size_t i = 0; i < static_cast<size_t>(image.width) * components; ++i)
        dst[i] = src[2 * i];
    } else if (bits == 2 || bits == 1) {
      // 1- and 2-bit palette indices and 2-bit grey become 4-bit samples.
      for (int32_t x = 0; x < image.width; ++x) {
        const int shift = 8 - bits - (x * bits) % 8;
        int v = (src[x * bits / 8] >> shift) & ((1 << bits) - 1);
        if (image.photometric != 3) v = v * 15 / ((1 << bits) - 1);
        dst[x / 2] = static_cast<uint8_t>(x % 2 ? (dst[x / 2] & 0xF0) | v : v << 4);
      }
    }
    if (invert)
      for (size_t i = 0; i < bytesPerRow; ++i) dst[i] = static_cast<uint8_t>(~dst[i]);
  }
  // The padding bits of 4-bit rows inverted with the rest are cleared again.
  if (invert && image.bitsPerSample == 4 && image.width % 2)
    for (int32_t y = 0; y < rows; ++y) out[y * bytesPerRow + bytesPerRow - 1] &= 0xF0;
}

}  // namespace

std::optional<StoredImage> StoredData(const PageImage& image, const std::vector<TagValue>& tags,
                                      bool withData) {
  QPDFObjectHandle object = image.image;
  QPDFObjectHandle dict = object.getDict();
  const std::vector<std::string> filters = Filters(dict);
  if (filters.size() != 1) return std::nullopt;
  QPDFObjectHandle parms = LastParms(dict);
  StoredImage stored;
  if (filters[0] == "/CCITTFaxDecode") {
    if (IntegerOf(parms.getKey("/K"), 0) >= 0 || BoolOf(parms.getKey("/EncodedByteAlign"), false) ||
        IntegerOf(parms.getKey("/Columns"), 1728) != image.width)
      return std::nullopt;
    stored.format = PageFormat::FromTags(tags);
    stored.format.compression = ZEL_IF_COMP_CCITTG4;
    // The delivered rows are the fax decoder's (1 for black runs) under either photometric: the
    // coded data is the same.
  } else if (filters[0] == "/FlateDecode") {
    const int64_t predictor = IntegerOf(parms.getKey("/Predictor"), 1);
    if (predictor != 1 && predictor != 2) return std::nullopt;
    // Only data whose samples are the delivered ones, bit for bit.
    const int bits = static_cast<int>(IntegerOf(dict.getKey("/BitsPerComponent"), 8));
    const bool inverted = image.bitsPerSample > 1 && image.photometric == 1 &&
                          DecodeOf(dict, 1, bits, false) == DecodeKind::Inverted;
    if (bits != image.bitsPerSample || inverted || (predictor == 2 && bits != 8))
      return std::nullopt;
    stored.format = PageFormat::FromTags(tags);
    stored.format.compression = ZEL_IF_COMP_DEFLATE;
    stored.format.predictor = static_cast<int32_t>(predictor);
  } else if (filters[0] == "/DCTDecode") {
    // A whole JPEG stream: other PDF files keep it as it is (TIFF keeps its tables apart).
    if (DecodeOf(dict, image.samplesPerPixel, 8, false) != DecodeKind::Default) return std::nullopt;
    stored.format = PageFormat::FromTags(tags);
    stored.format.compression = ZEL_IF_COMP_JPEG;
    stored.rgbJpeg =
        image.samplesPerPixel == 3 && IntegerOf(LastParms(dict).getKey("/ColorTransform"), 1) == 0;
  } else {
    return std::nullopt;
  }
  if (!withData) return stored;
  BoundedBuffer raw(kMaxDecoded);
  try {
    if (!object.pipeStreamData(&raw, nullptr, 0, qpdf_dl_none, true)) return std::nullopt;
  } catch (const std::exception&) {
    return std::nullopt;
  }
  stored.data = std::move(raw.bytes);
  return stored;
}

std::vector<uint8_t> DecodePageImage(const PageImage& image, size_t bytesPerRow) {
  const size_t size = bytesPerRow * static_cast<size_t>(image.height);
  if (size > kMaxDecoded)
    Fail(ZEL_ERR_IMAGETOOLONG, "the page's image is larger than the library decodes");
  QPDFObjectHandle imageObject = image.image;
  QPDFObjectHandle dict = imageObject.getDict();
  const std::vector<std::string> filters = Filters(dict);
  const std::string last = filters.empty() ? std::string() : filters.back();
  // White where the data ends early: 0 for min-is-white, 255 for grey and colour.
  const uint8_t white = image.photometric == 0 || image.photometric == 3 ? 0 : 0xFF;
  std::vector<uint8_t> rows;
  if (last == "/CCITTFaxDecode" || last == "/DCTDecode" || last == "/JBIG2Decode") {
    rows.assign(size, white);
    // Coded data is at most a few times its decoded size; more is a damaged or hostile file.
    const std::vector<uint8_t> coded = StreamBytes(imageObject, kMaxDecoded, false);
    if (last == "/CCITTFaxDecode") {
      DecodeFax(coded, LastParms(dict), image, rows.data(), bytesPerRow);
    } else if (last == "/JBIG2Decode") {
      DecodeJbig2(coded, LastParms(dict), image, rows.data(), bytesPerRow);
    } else {
      char message[JMSG_LENGTH_MAX] = {};
      if (!DecodeJpegInto(coded, image, rows.data(), bytesPerRow, message))
        Fail(ZEL_ERR_FBADFMT, std::string("damaged JPEG data in the page's image: ") + message);
    }
    if (last == "/DCTDecode" && image.photometric == 1 &&
        DecodeOf(dict, 1, 8, false) == DecodeKind::Inverted)
      for (uint8_t& b : rows) b = static_cast<uint8_t>(~b);
    return rows;
  }
  const bool mask = BoolOf(dict.getKey("/ImageMask"), false);
  const int bits = mask ? 1 : static_cast<int>(IntegerOf(dict.getKey("/BitsPerComponent"), 8));
  const int components = image.samplesPerPixel;
  const size_t inRow = (static_cast<size_t>(image.width) * components * bits + 7) / 8;
  std::vector<uint8_t> data =
      StreamBytes(imageObject, inRow * static_cast<size_t>(image.height), true);
  const bool invert = image.bitsPerSample > 1 && image.photometric == 1 &&
                      DecodeOf(dict, 1, bits, false) == DecodeKind::Inverted;
  if (bits == image.bitsPerSample && !invert && inRow == bytesPerRow) {
    // The decoded data are the rows: no second copy of the page.
    const size_t decoded = std::min(data.size(), size);
    data.resize(size);
    std::fill(data.begin() + static_cast<ptrdiff_t>(decoded), data.end(), white);
    return data;
  }
  rows.assign(size, white);
  Repack(data, image, bits, components, invert, rows.data(), bytesPerRow);
  return rows;
}

namespace {

// Inflates a zlib stream row by row and undoes its predictor.
class FlateRows final : public ImageRowReader {
 public:
  FlateRows(const PageImage& image, std::vector<uint8_t> coded, int bits, bool invert,
            int predictor, size_t bytesPerPixel, size_t bytesPerRow)
      : image_(image),
        coded_(std::move(coded)),
        bits_(bits),
        invert_(invert),
        predictor_(predictor),
        bytesPerPixel_(bytesPerPixel),
        bytesPerRow_(bytesPerRow),
        inRow_((static_cast<size_t>(image.width) * image.samplesPerPixel * bits + 7) / 8),
        white_(image.photometric == 0 || image.photometric == 3 ? 0 : 0xFF) {
    // Repack converts one row at a time: an image of one row.
    image_.height = 1;
    previous_.resize(inRow_);
    current_.resize(inRow_ + (predictor_ >= 10 ? 1 : 0));
    decoded_.resize(inRow_);
  }
  ~FlateRows() override {
    if (open_) inflateEnd(&stream_);
  }

  void Read(int32_t first, int32_t count, uint8_t* out, ptrdiff_t stride) override {
    if (first < next_) Restart();
    for (int32_t y = next_; y < first + count; ++y) {
      const bool have = !ended_ && NextRow();
      if (y < first) continue;
      uint8_t* row = out + static_cast<ptrdiff_t>(y - first) * stride;
      if (!have) {
        std::memset(row, white_, bytesPerRow_);
        continue;
      }
      std::memset(row, white_, bytesPerRow_);
      Repack(decoded_, image_, bits_, image_.samplesPerPixel, invert_, row, bytesPerRow_);
    }
    next_ = first + count;
  }

 private:
  void Restart() {
    if (open_) inflateEnd(&stream_);
    open_ = false;
    ended_ = false;
    next_ = 0;
    rowsDecoded_ = 0;
    std::fill(previous_.begin(), previous_.end(), 0);
  }

  // The next row into decoded_; false once the data ends (or breaks, after its first row).
  bool NextRow() {
    if (!open_) {
      stream_ = {};
      if (inflateInit(&stream_) != Z_OK) Fail(ZEL_ERR_NOMEM, "no memory for the image's decoder");
      stream_.next_in = coded_.data();
      stream_.avail_in = static_cast<uInt>(std::min<size_t>(coded_.size(), UINT32_MAX));
      open_ = true;
    }
    stream_.next_out = current_.data();
    stream_.avail_out = static_cast<uInt>(current_.size());
    while (stream_.avail_out > 0) {
      const int rc = inflate(&stream_, Z_NO_FLUSH);
      if (rc == Z_STREAM_END || rc == Z_BUF_ERROR) break;
      if (rc != Z_OK) {
        // Damaged data: the rows before it are shown, as readers show them.
        if (rowsDecoded_ == 0) Fail(ZEL_ERR_FBADFMT, "the page's image data cannot be decoded");
        break;
      }
    }
    if (stream_.avail_out > 0) {
      ended_ = true;
      return false;
    }
    Unpredict();
    ++rowsDecoded_;
    return true;
  }

  void Unpredict() {
    const size_t n = inRow_, bpp = bytesPerPixel_;
    uint8_t* row = decoded_.data();
    const uint8_t* up = previous_.data();
    if (predictor_ < 10) {
      std::memcpy(row, current_.data(), n);
      if (predictor_ == 2)
        for (size_t i = bpp; i < n; ++i) row[i] = static_cast<uint8_t>(row[i] + row[i - bpp]);
    } else {
      const uint8_t type = current_[0];
      const uint8_t* in = current_.data() + 1;
      for (size_t i = 0; i < n; ++i) {
        const int left = i >= bpp ? row[i - bpp] : 0, above = up[i];
        const int corner = i >= bpp ? up[i - bpp] : 0;
        int add = 0;
        switch (type) {
          case 1:
            add = left;
            break;
          case 2:
            add = above;
            break;
          case 3:
            add = (left + above) / 2;
            break;
          case 4: {
            const int p = left + above - corner;
            const int pa = std::abs(p - left), pb = std::abs(p - above), pc = std::abs(p - corner);
            add = pa <= pb && pa <= pc ? left : pb <= pc ? above : corner;
            break;
          }
          default:
            break;
        }
        row[i] = static_cast<uint8_t>(in[i] + add);
      }
    }
    std::memcpy(previous_.data(), row, n);
  }

  PageImage image_;
  std::vector<uint8_t> coded_;
  int bits_;
  bool invert_;
  int predictor_;
  size_t bytesPerPixel_, bytesPerRow_, inRow_;
  uint8_t white_;
  z_stream stream_{};
  bool open_ = false, ended_ = false;
  int32_t next_ = 0;  // the row the data is at
  int64_t rowsDecoded_ = 0;
  std::vector<uint8_t> previous_, current_, decoded_;
};

// Decodes a JPEG stream row by row.
class JpegRows final : public ImageRowReader {
 public:
  JpegRows(const PageImage& image, std::vector<uint8_t> coded, bool invert, size_t bytesPerRow)
      : image_(image),
        coded_(std::move(coded)),
        invert_(invert),
        bytesPerRow_(bytesPerRow),
        white_(image.photometric == 0 || image.photometric == 3 ? 0 : 0xFF),
        scratch_(bytesPerRow) {}
  ~JpegRows() override { Close(); }

  void Read(int32_t first, int32_t count, uint8_t* out, ptrdiff_t stride) override {
    if (first < next_) {
      Close();
      next_ = 0;
      ended_ = false;
    }
    for (int32_t y = next_; y < first + count; ++y) {
      uint8_t* row =
          y >= first ? out + static_cast<ptrdiff_t>(y - first) * stride : scratch_.data();
      std::memset(row, white_, bytesPerRow_);
      if (ended_ || !NextRow(row)) {
        ended_ = true;
        continue;
      }
      if (invert_)
        for (size_t i = 0; i < bytesPerRow_; ++i) row[i] = static_cast<uint8_t>(~row[i]);
    }
    next_ = first + count;
  }

 private:
  void Open() {
    info_ = {};
    error_ = {};
    info_.err = jpeg_std_error(&error_.manager);
    error_.manager.error_exit = OnJpegError;
    error_.manager.emit_message = IgnoreJpegMessage;
    if (setjmp(error_.jump)) Failed();
    jpeg_create_decompress(&info_);
    open_ = true;
    jpeg_mem_src(&info_, coded_.data(), static_cast<unsigned long>(coded_.size()));
    jpeg_read_header(&info_, TRUE);
    info_.out_color_space = image_.samplesPerPixel == 3 ? JCS_RGB : JCS_GRAYSCALE;
    jpeg_start_decompress(&info_);
    if (info_.output_width != static_cast<JDIMENSION>(image_.width) ||
        info_.output_components != image_.samplesPerPixel) {
      std::snprintf(error_.message, sizeof error_.message,
                    "JPEG data of another size than its image");
      Failed();
    }
  }

  // The next row into `row`; false once the data has no more.
  bool NextRow(uint8_t* row) {
    if (!open_) Open();
    if (setjmp(error_.jump)) Failed();
    if (info_.output_scanline >= info_.output_height ||
        info_.output_scanline >= static_cast<JDIMENSION>(image_.height))
      return false;
    JSAMPROW rows[1] = {row};
    return jpeg_read_scanlines(&info_, rows, 1) == 1;
  }

  [[noreturn]] void Failed() {
    const std::string message = error_.message;
    Close();
    Fail(ZEL_ERR_FBADFMT, "damaged JPEG data in the page's image: " + message);
  }

  void Close() {
    if (!open_) return;
    open_ = false;
    jpeg_destroy_decompress(&info_);
  }

  PageImage image_;
  std::vector<uint8_t> coded_;
  bool invert_;
  size_t bytesPerRow_;
  uint8_t white_;
  std::vector<uint8_t> scratch_;  // rows skipped on the way to the first one asked for
  jpeg_decompress_struct info_{};
  JpegError error_{};
  bool open_ = false, ended_ = false;
  int32_t next_ = 0;
};

}  // namespace

std::unique_ptr<ImageRowReader> StreamedPageImage(const PageImage& image, size_t bytesPerRow) {
  QPDFObjectHandle object = image.image;
  QPDFObjectHandle dict = object.getDict();
  const std::vector<std::string> filters = Filters(dict);
  // Pages beyond the library's cap fail as they do when decoded whole.
  if (filters.size() != 1 || image.height <= 0 ||
      bytesPerRow * static_cast<size_t>(image.height) > kMaxDecoded)
    return nullptr;
  if (filters[0] == "/DCTDecode") {
    const bool invert =
        image.photometric == 1 && DecodeOf(dict, 1, 8, false) == DecodeKind::Inverted;
    return std::make_unique<JpegRows>(image, StreamBytes(object, kMaxDecoded, false), invert,
                                      bytesPerRow);
  }
  if (filters[0] != "/FlateDecode") return nullptr;
  const bool mask = BoolOf(dict.getKey("/ImageMask"), false);
  const int bits = mask ? 1 : static_cast<int>(IntegerOf(dict.getKey("/BitsPerComponent"), 8));
  const int components = image.samplesPerPixel;
  const size_t inRow = (static_cast<size_t>(image.width) * components * bits + 7) / 8;
  // A predictor's rows must be the image's rows; anything else is decoded whole.
  QPDFObjectHandle parms = LastParms(dict);
  const int64_t predictor = parms.isDictionary() ? IntegerOf(parms.getKey("/Predictor"), 1) : 1;
  size_t bytesPerPixel = 1;
  if (predictor != 1) {
    const int64_t colors = IntegerOf(parms.getKey("/Colors"), 1);
    const int64_t depth = IntegerOf(parms.getKey("/BitsPerComponent"), 8);
    const int64_t columns = IntegerOf(parms.getKey("/Columns"), 1);
    if (colors != components || depth != bits || columns != image.width) return nullptr;
    if (predictor == 2 ? bits != 8 : predictor < 10 || predictor > 15) return nullptr;
    bytesPerPixel = std::max<size_t>(1, static_cast<size_t>(colors * depth + 7) / 8);
  }
  if (inRow == 0) return nullptr;
  const bool invert = image.bitsPerSample > 1 && image.photometric == 1 &&
                      DecodeOf(dict, 1, bits, false) == DecodeKind::Inverted;
  return std::make_unique<FlateRows>(image, StreamBytes(object, kMaxDecoded, false), bits, invert,
                                     static_cast<int>(predictor), bytesPerPixel, bytesPerRow);
}

}  // namespace Zelkit::Tiffn::Pdf
