// Named tag numbers, in one place: the TIFF tags pages carry, the document tags of the
// image-file library, and the options of every driver shipped with Zelkit, each under the
// name the driver gives it. A test checks each driver's list against the driver's own tag
// table, so a tag added to a driver must be added here too.
//
//   scanner.Set(Zelkit::Api::Tags::Vscan::FeederSheets, 5);
//   page.Number(Zelkit::Api::Tags::Tiff::XResolution);
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "zeldfltn/zeltags.h"

namespace Zelkit::Api::Tags {

struct NamedTag {
  int32_t number;
  const char* name;
};

// X(name, number): the tag lists. Each becomes a namespace of constants and a table.
// clang-format off
// The TIFF tags pages carry.
#define ZELKIT_TIFF_TAGS(X) \
  X(NewSubfileType, 254) \
  X(SubfileType, 255) \
  X(ImageWidth, ZEL_TAG_IMAGEWIDTH) \
  X(ImageLength, ZEL_TAG_IMAGELENGTH) \
  X(BitsPerSample, ZEL_TAG_BITSPERSAMPLE) \
  X(Compression, ZEL_TAG_COMPRESSION) \
  X(PhotometricInterpretation, ZEL_TAG_PHOTOMETRIC) \
  X(Thresholding, 263) \
  X(FillOrder, 266) \
  X(DocumentName, 269) \
  X(ImageDescription, 270) \
  X(Make, 271) \
  X(Model, 272) \
  X(StripOffsets, ZEL_TAG_STRIPOFFSETS) \
  X(Orientation, ZEL_TAG_ORIENTATION) \
  X(SamplesPerPixel, ZEL_TAG_SAMPLESPERPIXEL) \
  X(RowsPerStrip, ZEL_TAG_ROWSPERSTRIP) \
  X(StripByteCounts, ZEL_TAG_STRIPBYTECOUNTS) \
  X(XResolution, ZEL_TAG_XRESOLUTION) \
  X(YResolution, ZEL_TAG_YRESOLUTION) \
  X(PlanarConfiguration, ZEL_TAG_PLANARCONFIG) \
  X(PageName, 285) \
  X(XPosition, 286) \
  X(YPosition, 287) \
  X(T4Options, 292) \
  X(T6Options, 293) \
  X(ResolutionUnit, ZEL_TAG_RESOLUTIONUNIT) \
  X(PageNumber, ZEL_TAG_PAGENUMBER) \
  X(Software, 305) \
  X(DateTime, 306) \
  X(Artist, 315) \
  X(HostComputer, 316) \
  X(Predictor, ZEL_TAG_PREDICTOR) \
  X(ColorMap, ZEL_TAG_COLORMAP) \
  X(TileWidth, ZEL_TAG_TILEWIDTH) \
  X(TileLength, ZEL_TAG_TILELENGTH) \
  X(ExtraSamples, ZEL_TAG_EXTRASAMPLES) \
  X(SampleFormat, ZEL_TAG_SAMPLEFORMAT) \
  X(Copyright, 33432)

// Document tags the image-file library keeps for a document.
#define ZELKIT_DOCUMENT_TAGS(X) \
  X(FileType, 2311) \
  X(OpenAttributes, 2314) \
  X(FileName, 4104) \
  X(BookmarkRoot, 5845)

// The virtual scanner "vscan".
#define ZELKIT_VSCAN_TAGS(X) \
  X(BitsPerSample, 258) \
  X(SamplesPerPixel, 277) \
  X(XResolution, 282) \
  X(YResolution, 283) \
  X(Port, 1536) \
  X(ConnectedScanners, 1537) \
  X(Threshold, 4103) \
  X(DropoutColor, 4105) \
  X(Gamma, 4106) \
  X(PaperSize, 4110) \
  X(ScanArea, 4111) \
  X(PageCount, 4112) \
  X(FeederSheets, 4113) \
  X(Duplex, 4114) \
  X(Feeder, 4115) \
  X(ImageFolder, 4120) \
  X(FailAtPage, 4121) \
  X(FailCode, 4122) \
  X(DialogAnswer, 4123) \
  X(PreviewFile, 4124) \
  X(Model, 4125) \
  X(Skew, 4126) \
  X(Speckles, 4127) \
  X(BlankBacks, 4128) \
  X(UpsideDown, 4129)

// The file-writing driver "ifwrite".
#define ZELKIT_IFWRITE_TAGS(X) \
  X(Compression, 4890) \
  X(ColorFormat, 4891) \
  X(Threshold, 4892) \
  X(JpegQuality, 4893)

// The file-reading driver "ifread".
#define ZELKIT_IFREAD_TAGS(X) \
  X(FirstPage, 4894) \
  X(LastPage, 4895)

// The processing driver "threshold".
#define ZELKIT_THRESHOLD_TAGS(X) \
  X(Threshold, 4103)

// The processing driver "scale".
#define ZELKIT_SCALE_TAGS(X) \
  X(TargetXResolution, 4200) \
  X(TargetYResolution, 4201)

// The page filters "blank", "despeckle", "deskew", "orient" and "ocr".
#define ZELKIT_BLANK_TAGS(X) \
  X(Threshold, 4300) \
  X(Margin, 4301) \
  X(SpeckPixels, 4302) \
  X(MarkOnly, 4303) \
  X(DroppedPages, 4304)

#define ZELKIT_DESPECKLE_TAGS(X) \
  X(SpeckPixels, 4310)

#define ZELKIT_DESKEW_TAGS(X) \
  X(MaxAngle, 4320) \
  X(MinAngle, 4321) \
  X(MeasureOnly, 4322)

#define ZELKIT_ORIENT_TAGS(X) \
  X(MarkOnly, 4330) \
  X(MinConfidence, 4331)

#define ZELKIT_OCR_TAGS(X) \
  X(Language, 4340) \
  X(HocrFile, 4341)

#define ZELKIT_TAG_CONSTANT(name, number) inline constexpr int32_t name = number;
#define ZELKIT_TAG_ENTRY(name, number) NamedTag{number, #name},

#define ZELKIT_TAG_NAMESPACE(space, list)                              \
  namespace space {                                                    \
  list(ZELKIT_TAG_CONSTANT)                                            \
  inline constexpr NamedTag kAll[] = {list(ZELKIT_TAG_ENTRY)};         \
  }
// clang-format on

ZELKIT_TAG_NAMESPACE(Tiff, ZELKIT_TIFF_TAGS)
ZELKIT_TAG_NAMESPACE(Document, ZELKIT_DOCUMENT_TAGS)
ZELKIT_TAG_NAMESPACE(Vscan, ZELKIT_VSCAN_TAGS)
ZELKIT_TAG_NAMESPACE(Ifwrite, ZELKIT_IFWRITE_TAGS)
ZELKIT_TAG_NAMESPACE(Ifread, ZELKIT_IFREAD_TAGS)
ZELKIT_TAG_NAMESPACE(Threshold, ZELKIT_THRESHOLD_TAGS)
ZELKIT_TAG_NAMESPACE(Scale, ZELKIT_SCALE_TAGS)
ZELKIT_TAG_NAMESPACE(Blank, ZELKIT_BLANK_TAGS)
ZELKIT_TAG_NAMESPACE(Despeckle, ZELKIT_DESPECKLE_TAGS)
ZELKIT_TAG_NAMESPACE(Deskew, ZELKIT_DESKEW_TAGS)
ZELKIT_TAG_NAMESPACE(Orient, ZELKIT_ORIENT_TAGS)
ZELKIT_TAG_NAMESPACE(Ocr, ZELKIT_OCR_TAGS)

#undef ZELKIT_TAG_NAMESPACE
#undef ZELKIT_TAG_ENTRY
#undef ZELKIT_TAG_CONSTANT

// The options of a shipped driver by its name ("vscan"); empty for other drivers.
std::span<const NamedTag> DriverTags(std::string_view driver);
// A tag number from a name: the driver's own names first, then the TIFF and document tags
// (names compare ignoring ASCII case).
std::optional<int32_t> Find(std::string_view name, std::string_view driver = {});
// The name of a tag number, the driver's own first; none for an unnamed number.
std::optional<std::string_view> NameOf(int32_t number, std::string_view driver = {});

}  // namespace Zelkit::Api::Tags
