// What a format driver is: a catalogue entry (one packaging with its colour formats and
// compressions), a content test, and open files with pages to read and pages to add. The
// document layer (core/document.cpp) does handles, tags and notifications; a format driver
// only moves pages in and out of files. Drivers are listed in formats/registry.cpp.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "zeltiffn/core/bookmarks.h"
#include "zeltiffn/core/error.h"
#include "zeltiffn/core/storage.h"
#include "zeltiffn/core/tags.h"
#include "zeltiffn/zeltiffn.h"

namespace Zelkit::Tiffn {

// A display text in the languages the library speaks (UTF-8).
struct LocalText {
  const char* english;
  const char* german;
  const char* french;
  std::string In(int32_t language) const;
};

struct ColorFormat {
  int32_t id;
  int32_t samplesPerPixel;
  int32_t bitsPerSample;
  int32_t photometric;
  LocalText name;
};
// The library's colour formats, and the one of a sample layout (null when none).
std::span<const ColorFormat> ColorFormats();
const ColorFormat* FindColorFormat(int32_t id);
const ColorFormat* FindColorFormat(int32_t samplesPerPixel, int32_t bitsPerSample,
                                   int32_t photometric);
const LocalText* CompressionName(int32_t compression);

struct Packaging {
  int32_t fileType;
  int32_t features;  // ZelIFFeature bits
  LocalText name;
  const char* filter;  // file filter after the name, such as "*.tif;*.tiff"
  bool readable;
  bool writable;
  struct Format {
    int32_t colorFormat;
    std::vector<int32_t> compressions;
  };
  std::vector<Format> formats;
};

// Well-known TIFF tag numbers the library works with (page tags use TIFF numbering).
enum TiffTagId : int32_t {
  kTagImageWidth = ZEL_TAG_IMAGEWIDTH,
  kTagImageLength = ZEL_TAG_IMAGELENGTH,
  kTagBitsPerSample = ZEL_TAG_BITSPERSAMPLE,
  kTagCompression = ZEL_TAG_COMPRESSION,
  kTagPhotometric = ZEL_TAG_PHOTOMETRIC,
  kTagStripOffsets = ZEL_TAG_STRIPOFFSETS,
  kTagOrientation = ZEL_TAG_ORIENTATION,
  kTagSamplesPerPixel = ZEL_TAG_SAMPLESPERPIXEL,
  kTagRowsPerStrip = ZEL_TAG_ROWSPERSTRIP,
  kTagStripByteCounts = ZEL_TAG_STRIPBYTECOUNTS,
  kTagXResolution = ZEL_TAG_XRESOLUTION,
  kTagYResolution = ZEL_TAG_YRESOLUTION,
  kTagPlanarConfig = ZEL_TAG_PLANARCONFIG,
  kTagResolutionUnit = ZEL_TAG_RESOLUTIONUNIT,
  kTagPredictor = ZEL_TAG_PREDICTOR,
  kTagColorMap = ZEL_TAG_COLORMAP,
  kTagTileWidth = ZEL_TAG_TILEWIDTH,
  kTagTileLength = ZEL_TAG_TILELENGTH,
  kTagTileOffsets = ZEL_TAG_TILEOFFSETS,
  kTagTileByteCounts = ZEL_TAG_TILEBYTECOUNTS,
  kTagJpegQuality = 65424,  // not written: the JPEG quality (1-100) of a new page
};

// The format of a page a caller writes, from the tags set on it.
struct PageFormat {
  int32_t width = 0;
  int32_t height = 0;
  int32_t samplesPerPixel = 1;
  int32_t bitsPerSample = 1;
  int32_t photometric = 0;
  int32_t compression = ZEL_IF_COMP_NONE;
  int32_t colorFormat = 0;
  int32_t predictor = 1;
  int32_t orientation = 1;  // TIFF numbering; libtiff takes it only before the rows
  int32_t jpegQuality = 75;
  int32_t rowsPerStrip = 0;  // 0: the writer's choice
  double xDpi = 0;
  double yDpi = 0;
  std::vector<uint16_t> colorMap;  // 3 * 2^bits entries for palette pages

  size_t BytesPerRow() const;
  // Throws Error for a format the library cannot write.
  static PageFormat FromTags(const std::vector<TagValue>& tags);
  ZelIFPageInfo Info() const;
};

// Resolution in dots per inch from the resolution tags (0 when unknown).
void ResolutionFromTags(const std::vector<TagValue>& tags, double* xDpi, double* yDpi);

// A page's image as one coded stream, for a file that can take it without decoding: a CCITT
// G4 strip, a zlib stream (with the horizontal predictor when format.predictor is 2), or a
// whole JPEG stream (TIFF's tables put in front of its strip; TIFF files take none).
// format describes the decoded rows; format.compression says how `data` is coded.
struct StoredImage {
  PageFormat format;
  std::vector<uint8_t> data;
  bool rgbJpeg = false;  // JPEG of RGB samples, without the YCbCr transform
};

// A TIFF page as it is stored (its directory with its strips, in any of the
// compressions the library writes), as a one-page TIFF: another TIFF file takes it without
// decoding. Without data, `tiff` is null (only whether a copy can be made was asked).
struct StoredTiffPage {
  std::shared_ptr<MemoryStream> tiff;
};

// An open page of a file, for reading.
class PageSource {
 public:
  virtual ~PageSource() = default;
  // The page's coded data as it is stored, when it is one stream of a kind other files keep;
  // without `withData` only its format (to learn whether a copy can be made).
  virtual std::optional<StoredImage> Stored(bool withData) {
    (void)withData;
    return std::nullopt;
  }
  // The page as a one-page TIFF of its stored data, when it is a TIFF page in a form the
  // library writes.
  virtual std::optional<StoredTiffPage> StoredTiff(bool withData) {
    (void)withData;
    return std::nullopt;
  }
  virtual const ZelIFPageInfo& Info() const = 0;
  // The page's tags (flagged Original), describing the rows the source delivers.
  virtual std::vector<TagValue> Tags() = 0;
  // Rows in the format of Info(); throws Error.
  virtual void ReadRows(int32_t first, int32_t count, uint8_t* out, ptrdiff_t stride) = 0;
  // The values of a tag flagged Disk; the number copied.
  virtual int32_t ReadDiskTag(const TagValue& tag, int32_t index, int32_t type, int32_t maxCount,
                              void* data) {
    (void)tag, (void)index, (void)type, (void)maxCount, (void)data;
    Fail(ZEL_ERR_NOTLOADED, "the page keeps no values in the file");
  }
};

// A new page being written; rows arrive in order.
class PageSink {
 public:
  virtual ~PageSink() = default;
  virtual void WriteRows(const uint8_t* rows, int32_t count, ptrdiff_t stride) = 0;
};

// The document-level data a file keeps besides its pages.
struct DocumentData {
  std::vector<Bookmarks::Item> bookmarks;
  std::vector<TagValue> tags;
  bool operator==(const DocumentData& other) const;
};

// Settings the environment gives the formats (environment tags), with a document's own
// resolution in place of the environment's.
struct RenderSettings {
  bool render = true;
  int32_t resolution = 300;
  // The resolution is the document's: drawn pages take it, not the one their images suggest.
  bool fixedResolution = false;
  bool detectResolution = true;
  int32_t smoothing = ZEL_IF_PDF_SMOOTH_ALL;
  int32_t colorMode = ZEL_IF_PDF_MODE_AUTO;
};

class FormatFile {
 public:
  virtual ~FormatFile() = default;
  virtual int32_t PageCount() = 0;
  virtual std::unique_ptr<PageSource> OpenPage(int32_t index) = 0;
  // A sink for a new page of this format; the rows come, then CommitPage. `atEnd`: the page
  // goes after the last page, which lets a format write it in place as it comes.
  virtual std::unique_ptr<PageSink> BeginPage(const PageFormat& format, bool atEnd) = 0;
  // Adds the page written into `sink` at `position` (0..PageCount()), or in place of page
  // `position` when `replace`; `tags` are the page's tags at its close.
  virtual void CommitPage(std::unique_ptr<PageSink> sink, const std::vector<TagValue>& tags,
                          int32_t position, bool replace) = 0;
  // Adds a page coded as `image` is, after the last page, without decoding it; false when the
  // file cannot keep that data as it is (the caller then decodes and writes rows). With
  // `checkOnly` nothing is added.
  virtual bool AddStoredPage(const StoredImage& image, const std::vector<TagValue>& tags,
                             bool checkOnly) {
    (void)image, (void)tags, (void)checkOnly;
    return false;
  }
  // The same for a stored TIFF page (its strips copied as they are).
  virtual bool AddStoredTiffPage(const StoredTiffPage& page, const std::vector<TagValue>& tags,
                                 bool checkOnly) {
    (void)page, (void)tags, (void)checkOnly;
    return false;
  }
  // Saves changed tags of an existing page.
  virtual void UpdatePageTags(int32_t index, const std::vector<TagValue>& tags) = 0;
  virtual void DeletePages(int32_t first, int32_t last) = 0;
  // Moves first..last so that first becomes page dest of the result.
  virtual void MovePages(int32_t first, int32_t last, int32_t dest) = 0;
  // What the file held when it was opened.
  virtual DocumentData LoadedData() = 0;
  // Saves `data` when the file keeps it and it changed, then closes the file.
  virtual void Close(const DocumentData& data) = 0;
  virtual bool Writable() const = 0;
};

struct OpenRequest {
  Storage* storage = nullptr;
  std::string name;  // UTF-8
  int32_t attributes = 0;
  bool create = false;    // a new empty file
  bool writable = false;  // pages and data may be changed
  std::function<RenderSettings()> settings;
};

class FormatDriver {
 public:
  virtual ~FormatDriver() = default;
  virtual std::string_view Name() const = 0;  // the section name of ZelIFEnvAdd
  virtual const Packaging& Describe() const = 0;
  // Whether the first bytes of a file are of this format.
  virtual bool Recognises(std::span<const uint8_t> head) const = 0;
  // Throws Error.
  virtual std::unique_ptr<FormatFile> Open(const OpenRequest& request) const = 0;
};

// Every format driver, in the order "*" loads them.
std::span<const FormatDriver* const> Registry();

// The tags TIFF has no place for are kept by the library as one record.
std::vector<uint8_t> SerializeTags(const std::vector<TagValue>& tags);
std::vector<TagValue> ParseTags(std::span<const uint8_t> bytes);  // throws Error

}  // namespace Zelkit::Tiffn
