// Reading the rows of a TIFF page and encoding new pages.
//
// Rows are delivered in one of the library's colour formats. Pages stored that way are decoded
// strip by strip or tile row by tile row straight into the rows. Every other sample layout
// libtiff decodes is converted row by row: grey and colour of any depth (the most significant
// bits kept), signed samples (mapped by SMinSampleValue/SMaxSampleValue, else their full range),
// floating-point samples of 16, 24, 32 and 64 bits (SMin/SMax, else 0 to 1), palettes of up to
// 16 bits (deeper than 8 bits they arrive as 24-bit colour), CMYK and other inks (to colour),
// LogLuv and LogL (libtiff's SGILOG codec converts them to 8 bits). YCbCr without JPEG and
// old-style JPEG go through libtiff's RGBA reader and arrive as 24-bit colour.
#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>

#include "zeltiffn/formats/tiff/tiff_internal.h"

namespace Zelkit::Tiffn::Tiff {
namespace {

constexpr uint32_t kMaxDimension = 1u << 20;
// Decoded strips larger than this are read row by row.
constexpr double kScanlineStrip = 4 << 20;

enum class Method { Copy, Invert, Samples, Rgba };
// What the samples of a converted page are.
enum class Kind { Gray, Palette, Rgb, Ink, Cmyk };

std::string CompressionName(uint16_t compression) {
  const TIFFCodec* codec = TIFFFindCODEC(compression);
  return codec && codec->name ? std::string(codec->name) + " compression"
                              : "compression " + std::to_string(compression);
}

class TiffPageSource final : public PageSource {
 public:
  TiffPageSource(std::shared_ptr<Stream> stream, int32_t index)
      : tiff_(stream, "r"), stream_(std::move(stream)), index_(index) {
    tiff_.SetDirectory(index);
    Analyse();
    tags_ = ReadPageTags(tiff_.get(), delivered_);
  }

  ~TiffPageSource() override {
    if (rgbaStarted_) TIFFRGBAImageEnd(&rgba_);
  }

  const ZelIFPageInfo& Info() const override { return info_; }
  std::vector<TagValue> Tags() override { return tags_; }

  void ReadRows(int32_t first, int32_t count, uint8_t* out, ptrdiff_t stride) override {
    // Whole strips stored as delivered are decoded straight into the caller's rows.
    const bool direct = method_ == Method::Copy && !tiled_ && planes_ == 1 &&
                        stride == static_cast<ptrdiff_t>(rowBytesIn_);
    if (scanlines_ && method_ == Method::Copy &&
        rowBytesIn_ == static_cast<size_t>(info_.bytesPerRow)) {
      for (int32_t i = 0; i < count; ++i)
        ReadScanline(static_cast<uint32_t>(first + i), out + i * stride);
      return;
    }
    for (int32_t i = 0; i < count;) {
      const uint32_t y = static_cast<uint32_t>(first + i);
      const uint32_t band = y / bandHeight_;
      const uint32_t r = y - band * bandHeight_;
      const uint32_t rows = std::min(bandHeight_, height_ - band * bandHeight_);
      if (direct && !scanlines_ && r == 0 && static_cast<int64_t>(band) != bandIndex_ &&
          i + static_cast<int64_t>(rows) <= count) {
        DecodeStrip(band, 0, out + i * stride, rows);
        i += static_cast<int32_t>(rows);
        continue;
      }
      if (static_cast<int64_t>(band) != bandIndex_) LoadBand(band);
      ConvertRow(r, out + i * stride);
      ++i;
    }
  }

  // A one-strip CCITT G4, Deflate or JPEG page whose rows are delivered as stored: its strip
  // as it is (a JPEG strip with the file's tables put in front), for files that keep such data.
  std::optional<StoredImage> Stored(bool withData) override {
    TIFF* tif = tiff_.get();
    uint16_t compression = COMPRESSION_NONE, fill = FILLORDER_MSB2LSB, predictor = 1;
    uint16_t photometric = 0;
    TIFFGetFieldDefaulted(tif, TIFFTAG_COMPRESSION, &compression);
    TIFFGetFieldDefaulted(tif, TIFFTAG_FILLORDER, &fill);
    TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &photometric);
    const bool fax = compression == COMPRESSION_CCITTFAX4;
    const bool zip = compression == COMPRESSION_ADOBE_DEFLATE || compression == COMPRESSION_DEFLATE;
    const bool jpeg = compression == COMPRESSION_JPEG && bps_ == 8 && (spp_ == 1 || spp_ == 3);
    if (!(fax || zip || jpeg) || tiled_ || method_ != Method::Copy || fill != FILLORDER_MSB2LSB ||
        TIFFNumberOfStrips(tif) != 1)
      return std::nullopt;
    if (zip) TIFFGetFieldDefaulted(tif, TIFFTAG_PREDICTOR, &predictor);
    if (predictor != 1 && !(predictor == 2 && bps_ == 8)) return std::nullopt;
    const uint64_t size = TIFFGetStrileByteCount(tif, 0);
    if (size == 0 || size > static_cast<uint64_t>(kMaxAllocation)) return std::nullopt;
    StoredImage image;
    image.format = PageFormat::FromTags(tags_);
    image.format.compression = fax   ? ZEL_IF_COMP_CCITTG4
                               : zip ? ZEL_IF_COMP_DEFLATE
                                     : ZEL_IF_COMP_JPEG;
    image.format.predictor = predictor;
    image.rgbJpeg = jpeg && spp_ == 3 && photometric == PHOTOMETRIC_RGB;
    if (!withData) return image;
    image.data.resize(size);
    if (TIFFReadRawStrip(tif, 0, image.data.data(), static_cast<tmsize_t>(size)) !=
        static_cast<tmsize_t>(size))
      return std::nullopt;
    if (jpeg) {
      uint32_t tablesSize = 0;
      const uint8_t* tables = nullptr;
      const auto marker = [](const uint8_t* p, uint8_t code) {
        return p[0] == 0xFF && p[1] == code;
      };
      if (size < 4 || !marker(image.data.data(), 0xD8)) return std::nullopt;
      if (TIFFGetField(tif, TIFFTAG_JPEGTABLES, &tablesSize, &tables) && tables &&
          tablesSize >= 4) {
        if (!marker(tables, 0xD8) || !marker(tables + tablesSize - 2, 0xD9)) return std::nullopt;
        // Tables without their end marker, then the strip without its start marker.
        std::vector<uint8_t> whole(tables, tables + tablesSize - 2);
        whole.insert(whole.end(), image.data.begin() + 2, image.data.end());
        image.data = std::move(whole);
      }
    }
    return image;
  }

  // A page in strips in one of the library's colour formats and compressions, as a one-page
  // TIFF of its stored directory and strips. The copy is made here, under the source
  // document's lock, so that the target never reads the source's stream.
  std::optional<StoredTiffPage> StoredTiff(bool withData) override {
    uint16_t compression = COMPRESSION_NONE;
    TIFFGetFieldDefaulted(tiff_.get(), TIFFTAG_COMPRESSION, &compression);
    static constexpr uint16_t kWritten[] = {
        COMPRESSION_NONE,     COMPRESSION_CCITTFAX3,     COMPRESSION_CCITTFAX4, COMPRESSION_LZW,
        COMPRESSION_PACKBITS, COMPRESSION_ADOBE_DEFLATE, COMPRESSION_DEFLATE,   COMPRESSION_JPEG};
    if (method_ != Method::Copy || tiled_ || planes_ != 1 ||
        std::find(std::begin(kWritten), std::end(kWritten), compression) == std::end(kWritten))
      return std::nullopt;
    StoredTiffPage page;
    if (!withData) return page;
    // A file of this one page (a page coded apart) is taken as it is.
    const int64_t size = stream_->Size();
    if (index_ == 0 && TIFFLastDirectory(tiff_.get()) && size > 0 &&
        size <= static_cast<int64_t>(kMaxAllocation)) {
      std::vector<uint8_t> bytes(static_cast<size_t>(size));
      if (stream_->ReadAt(0, bytes.data(), bytes.size()) == size) {
        page.tiff = std::make_shared<MemoryStream>(std::move(bytes));
        return page;
      }
    }
    page.tiff = std::make_shared<MemoryStream>();
    Handle one(page.tiff, "w");
    CopyPage(tiff_, stream_, index_, one, nullptr, nullptr);
    one.Close();
    return page;
  }

  int32_t ReadDiskTag(const TagValue& tag, int32_t index, int32_t type, int32_t maxCount,
                      void* data) override {
    if (type != ZELT_LONG) Fail(ZEL_ERR_BADTYPE, "strip and tile positions are read as ZELT_LONG");
    const bool offsets = tag.id == kTagStripOffsets || tag.id == kTagTileOffsets;
    const int32_t n = std::max(0, std::min(maxCount, tag.count - index));
    auto* out = static_cast<int32_t*>(data);
    for (int32_t i = 0; i < n; ++i) {
      int err = 0;
      const uint64_t v = offsets ? TIFFGetStrileOffsetWithErr(tiff_.get(), index + i, &err)
                                 : TIFFGetStrileByteCountWithErr(tiff_.get(), index + i, &err);
      if (err) tiff_.Fail(ZEL_ERR_FREADER, "cannot read the strip table");
      if (v > INT32_MAX) Fail(ZEL_ERR_BADTYPE, "position beyond 2 GB");
      out[i] = static_cast<int32_t>(v);
    }
    return n;
  }

 private:
  // What the page holds, how its rows are delivered, and in what bands they are read.
  void Analyse() {
    uint16_t compression = 1, sampleFormat = 1;
    ReadLayout(compression, sampleFormat);
    ChooseDelivery(compression, sampleFormat);
    PlanBands();
  }

  // The page's size and samples from its fields; refuses what the library does not read.
  void ReadLayout(uint16_t& compression, uint16_t& sampleFormat) {
    TIFF* tif = tiff_.get();
    TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &width_);
    TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &height_);
    TIFFGetFieldDefaulted(tif, TIFFTAG_BITSPERSAMPLE, &bps_);
    TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLESPERPIXEL, &spp_);
    TIFFGetFieldDefaulted(tif, TIFFTAG_PLANARCONFIG, &planar_);
    TIFFGetFieldDefaulted(tif, TIFFTAG_COMPRESSION, &compression);
    TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLEFORMAT, &sampleFormat);
    if (!TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &photometric_))
      photometric_ = bps_ == 1 ? 0 : spp_ >= 3 ? 2 : 1;
    if (width_ == 0 || height_ == 0) Fail(ZEL_ERR_FBADFMT, "page without width or height");
    if (width_ > kMaxDimension) Fail(ZEL_ERR_IMAGETOOWIDE, "page wider than the library reads");
    if (height_ > kMaxDimension) Fail(ZEL_ERR_IMAGETOOLONG, "page longer than the library reads");
    if (spp_ == 0 || bps_ == 0) Fail(ZEL_ERR_FBADFMT, "page without samples");
    if (!TIFFIsCODECConfigured(compression))
      Fail(ZEL_ERR_FUNSUPP, CompressionName(compression) + " is not supported");
    if (photometric_ == PHOTOMETRIC_LOGLUV || photometric_ == PHOTOMETRIC_LOGL) {
      // The codec converts the log-encoded samples to 8-bit colour or grey as it decodes.
      if (compression != COMPRESSION_SGILOG && compression != COMPRESSION_SGILOG24)
        Fail(ZEL_ERR_FUNSUPP, "LogLuv samples without the SGILOG compression are not supported");
      TIFFSetField(tif, TIFFTAG_SGILOGDATAFMT, SGILOGDATAFMT_8BIT);
      TIFFGetFieldDefaulted(tif, TIFFTAG_BITSPERSAMPLE, &bps_);
      sampleFormat = SAMPLEFORMAT_UINT;
      photometric_ = photometric_ == PHOTOMETRIC_LOGLUV ? PHOTOMETRIC_RGB : PHOTOMETRIC_MINISBLACK;
    }
    if (sampleFormat == SAMPLEFORMAT_VOID) sampleFormat = SAMPLEFORMAT_UINT;
    sampleFormat_ = sampleFormat;
    if (sampleFormat != SAMPLEFORMAT_UINT && sampleFormat != SAMPLEFORMAT_INT &&
        sampleFormat != SAMPLEFORMAT_IEEEFP)
      Fail(ZEL_ERR_FUNSUPP, "complex samples are not supported");
    if (sampleFormat == SAMPLEFORMAT_IEEEFP && bps_ != 16 && bps_ != 24 && bps_ != 32 && bps_ != 64)
      Fail(ZEL_ERR_FUNSUPP, std::to_string(bps_) + "-bit floating-point samples are not supported");
    if (bps_ > 64) Fail(ZEL_ERR_FUNSUPP, std::to_string(bps_) + "-bit samples are not supported");
    ReadSampleRange();
  }

  // How the decoded samples become the rows the library delivers (Deliver), by photometric.
  void ChooseDelivery(uint16_t compression, uint16_t sampleFormat) {
    TIFF* tif = tiff_.get();
    tiled_ = TIFFIsTiled(tif);
    if (compression == COMPRESSION_JPEG && photometric_ == PHOTOMETRIC_YCBCR) {
      // libjpeg does the colour conversion.
      TIFFSetField(tif, TIFFTAG_JPEGCOLORMODE, JPEGCOLORMODE_RGB);
      photometric_ = PHOTOMETRIC_RGB;
    }
    const bool separate = planar_ == PLANARCONFIG_SEPARATE && spp_ > 1;
    const bool direct = compression != COMPRESSION_OJPEG;
    const bool plain = sampleFormat == SAMPLEFORMAT_UINT;
    uint16_t extraCount = 0;
    uint16_t* extraTypes = nullptr;
    TIFFGetField(tif, TIFFTAG_EXTRASAMPLES, &extraCount, &extraTypes);
    const uint32_t colorSamples = spp_ > extraCount ? spp_ - extraCount : 1;
    method_ = Method::Rgba;
    if (direct && (photometric_ == 0 || photometric_ == 1)) {
      channels_ = 1;
      kind_ = Kind::Gray;
      if (bps_ == 1 && spp_ == 1) {
        Deliver(1, 1, photometric_, Method::Copy);
      } else if ((bps_ == 4 || bps_ == 8) && spp_ == 1 && plain) {
        Deliver(1, bps_, 1, photometric_ == 1 ? Method::Copy : Method::Invert);
      } else {
        invert_ = photometric_ == 0;
        Deliver(1, 8, 1, Method::Samples);
      }
    } else if (direct && photometric_ == PHOTOMETRIC_PALETTE) {
      if (!plain)
        Fail(ZEL_ERR_FUNSUPP,
             "palette pages of signed or floating-point samples are not supported");
      if (bps_ > 16) Fail(ZEL_ERR_FUNSUPP, std::to_string(bps_) + "-bit palette is not supported");
      channels_ = 1;
      kind_ = Kind::Palette;
      palette_ = true;
      if (bps_ <= 8) {
        const bool copy = (bps_ == 4 || bps_ == 8) && spp_ == 1;
        Deliver(1, copy ? bps_ : 8, 3, copy ? Method::Copy : Method::Samples);
      } else {
        // Deeper palettes than the library's pages hold arrive as the colours they index.
        Deliver(3, 8, 2, Method::Samples);
      }
      ReadColorMap();
    } else if (direct && photometric_ == PHOTOMETRIC_RGB && spp_ >= 3) {
      channels_ = 3;
      kind_ = Kind::Rgb;
      Deliver(3, 8, 2,
              bps_ == 8 && spp_ == 3 && !separate && plain ? Method::Copy : Method::Samples);
    } else if (direct && photometric_ == PHOTOMETRIC_SEPARATED) {
      uint16_t inkSet = INKSET_CMYK;
      TIFFGetFieldDefaulted(tif, TIFFTAG_INKSET, &inkSet);
      // Four inks (or more) are cyan, magenta, yellow and black; one ink is a grey plate.
      channels_ = std::min<uint32_t>(colorSamples, 4);
      kind_ = channels_ == 1 ? Kind::Ink : Kind::Cmyk;
      if (channels_ == 1)
        Deliver(1, 8, 1, Method::Samples);
      else
        Deliver(3, 8, 2, Method::Samples);
    } else {
      char message[1024] = {};
      if (!plain)
        Fail(ZEL_ERR_FUNSUPP,
             "signed or floating-point samples of this photometric are not supported");
      if (!TIFFRGBAImageOK(tif, message))
        Fail(ZEL_ERR_FUNSUPP, std::string("page not supported: ") + message);
      Deliver(3, 8, 2, Method::Rgba);
    }
    planes_ = separate ? spp_ : 1;
  }

  // Strips, tiles or single rows: the band one read decodes, within the allocation cap.
  void PlanBands() {
    TIFF* tif = tiff_.get();
    const uint32_t rowsPerStrip = [&] {
      uint32_t rps = 0;
      TIFFGetFieldDefaulted(tif, TIFFTAG_ROWSPERSTRIP, &rps);
      return rps;
    }();
    if (tiled_) {
      TIFFGetField(tif, TIFFTAG_TILEWIDTH, &tileWidth_);
      TIFFGetField(tif, TIFFTAG_TILELENGTH, &bandHeight_);
      if (tileWidth_ == 0 || bandHeight_ == 0) Fail(ZEL_ERR_FBADFMT, "tiles without size");
      // Tile sizes come from the file; one tile is decoded at a time, so it must fit the cap.
      if (static_cast<uint64_t>(TIFFTileSize64(tif)) > static_cast<uint64_t>(kMaxAllocation))
        Fail(ZEL_ERR_NOMEM, "tiles larger than the library reads");
    } else {
      bandHeight_ = std::clamp<uint32_t>(rowsPerStrip, 1, height_);
    }
    if (method_ == Method::Rgba) {
      rowBytesIn_ = static_cast<size_t>(width_) * 4;
      bandHeight_ = std::clamp<uint32_t>(
          bandHeight_, 1, static_cast<uint32_t>(std::max<size_t>(1, kMaxAllocation / rowBytesIn_)));
      if (rowBytesIn_ > static_cast<size_t>(kMaxAllocation))
        Fail(ZEL_ERR_IMAGETOOWIDE, "page too wide");
      if (!TIFFRGBAImageBegin(&rgba_, tif, 1, message_))
        Fail(ZEL_ERR_FUNSUPP, std::string("page not supported: ") + message_);
      rgbaStarted_ = true;
      // Rows in the order they are stored; the orientation tag says how to show them.
      rgba_.req_orientation = rgba_.orientation;
    } else {
      const tmsize_t scanline = TIFFScanlineSize(tif);
      if (scanline <= 0) tiff_.Fail(ZEL_ERR_FBADFMT, "bad row size");
      rowBytesIn_ = static_cast<size_t>(scanline);
      const double stripBytes = static_cast<double>(rowBytesIn_) * bandHeight_ * planes_;
      // A large strip (a one-strip page of a compression libtiff does not chop) is decoded row
      // by row, so that reading a few rows never holds the whole decoded strip. Tiles and
      // separate planes keep whole strips: libtiff cannot read them as one row stream.
      scanlines_ = !tiled_ && planes_ == 1 && bandHeight_ > 1 && stripBytes > kScanlineStrip;
      if (scanlines_)
        bandHeight_ = 1;
      else if (stripBytes > static_cast<double>(kMaxAllocation))
        Fail(ZEL_ERR_NOMEM, "strips or tiles larger than the library reads");
    }
  }

  void Deliver(int32_t spp, int32_t bps, int32_t photometric, Method method) {
    method_ = method;
    delivered_.samplesPerPixel = spp;
    delivered_.bitsPerSample = bps;
    delivered_.photometric = photometric;
    info_.width = static_cast<int32_t>(width_);
    info_.height = static_cast<int32_t>(height_);
    info_.samplesPerPixel = spp;
    info_.bitsPerSample = bps;
    info_.photometric = photometric;
    const ColorFormat* cf = FindColorFormat(spp, bps, photometric);
    info_.colorFormat = cf ? cf->id : 0;
    info_.bytesPerRow = static_cast<int32_t>((static_cast<int64_t>(width_) * spp * bps + 7) / 8);
    uint16_t compression = 1;
    TIFFGetFieldDefaulted(tiff_.get(), TIFFTAG_COMPRESSION, &compression);
    info_.compression = compression;
    float x = 0, y = 0;
    uint16_t unit = RESUNIT_INCH;
    TIFFGetField(tiff_.get(), TIFFTAG_XRESOLUTION, &x);
    TIFFGetField(tiff_.get(), TIFFTAG_YRESOLUTION, &y);
    TIFFGetFieldDefaulted(tiff_.get(), TIFFTAG_RESOLUTIONUNIT, &unit);
    const double scale = unit == RESUNIT_CENTIMETER ? 2.54 : unit == RESUNIT_INCH ? 1.0 : 0.0;
    info_.xResolution = x > 0 ? x * scale : 0;
    info_.yResolution = y > 0 ? y * scale : info_.xResolution;
  }

  void ReadColorMap() {
    uint16_t *r = nullptr, *g = nullptr, *b = nullptr;
    if (!TIFFGetField(tiff_.get(), TIFFTAG_COLORMAP, &r, &g, &b))
      Fail(ZEL_ERR_FBADFMT, "palette page without colour map");
    const size_t entries = size_t{1} << bps_;
    // Some writers store 8-bit colour maps; libtiff's own reader makes the same guess.
    bool eightBit = true;
    for (size_t i = 0; i < entries; ++i)
      eightBit = eightBit && r[i] < 256 && g[i] < 256 && b[i] < 256;
    const uint16_t k = eightBit ? 257 : 1;
    if (bps_ > 8) {
      rgbMap_.resize(3 * entries);
      for (size_t i = 0; i < entries; ++i) {
        rgbMap_[3 * i] = static_cast<uint8_t>((r[i] * k) >> 8);
        rgbMap_[3 * i + 1] = static_cast<uint8_t>((g[i] * k) >> 8);
        rgbMap_[3 * i + 2] = static_cast<uint8_t>((b[i] * k) >> 8);
      }
      return;
    }
    const size_t out = size_t{1} << delivered_.bitsPerSample;
    delivered_.colorMap.assign(3 * out, 0);
    for (size_t i = 0; i < entries; ++i) {
      delivered_.colorMap[i] = static_cast<uint16_t>(r[i] * k);
      delivered_.colorMap[out + i] = static_cast<uint16_t>(g[i] * k);
      delivered_.colorMap[2 * out + i] = static_cast<uint16_t>(b[i] * k);
    }
  }

  // The range signed and floating-point samples are mapped from: the file's SMinSampleValue
  // and SMaxSampleValue when it gives both, else the whole range of a signed sample, or 0 to 1
  // for floating point (the usual range of floating-point images).
  void ReadSampleRange() {
    if (sampleFormat_ == SAMPLEFORMAT_UINT) return;
    double lo = 0, hi = 0;
    if (TIFFGetField(tiff_.get(), TIFFTAG_SMINSAMPLEVALUE, &lo) &&
        TIFFGetField(tiff_.get(), TIFFTAG_SMAXSAMPLEVALUE, &hi) && hi > lo) {
      low_ = lo;
      high_ = hi;
    } else if (sampleFormat_ == SAMPLEFORMAT_INT) {
      low_ = -std::ldexp(1.0, bps_ - 1);
      high_ = std::ldexp(1.0, bps_ - 1) - 1;
    } else {
      low_ = 0;
      high_ = 1;
    }
  }

  void LoadBand(uint32_t band) {
    bandIndex_ = -1;
    TIFF* tif = tiff_.get();
    const uint32_t top = band * bandHeight_;
    bandRows_ = std::min(bandHeight_, height_ - top);
    if (method_ == Method::Rgba) {
      raster_.resize(static_cast<size_t>(width_) * bandRows_);
      rgba_.row_offset = static_cast<int>(top);
      rgba_.col_offset = 0;
      if (!TIFFRGBAImageGet(&rgba_, raster_.data(), width_, bandRows_))
        tiff_.Fail(ZEL_ERR_FREADER, "cannot decode rows " + std::to_string(top));
      bandIndex_ = band;
      return;
    }
    const size_t planeBytes = rowBytesIn_ * bandHeight_;
    band_.resize(planeBytes * planes_);
    if (scanlines_) {
      ReadScanline(band, band_.data());
    } else if (!tiled_) {
      for (uint32_t p = 0; p < planes_; ++p)
        DecodeStrip(band, p, band_.data() + p * planeBytes, bandRows_);
    } else {
      std::fill(band_.begin(), band_.end(), 0);
      const tmsize_t tileSize = TIFFTileSize(tif);
      const tmsize_t tileRow = TIFFTileRowSize(tif);
      if (tileSize <= 0 || tileRow <= 0) tiff_.Fail(ZEL_ERR_FBADFMT, "bad tile size");
      // The tile size comes from the file: a tile far wider than the page must not make us
      // allocate what no page of ours would need.
      if (tileSize > kMaxAllocation) Fail(ZEL_ERR_NOMEM, "tiles larger than the library reads");
      tile_.resize(static_cast<size_t>(tileSize));
      for (uint32_t p = 0; p < planes_; ++p) {
        for (uint32_t x = 0, column = 0; x < width_; x += tileWidth_, ++column) {
          const uint32_t tile = TIFFComputeTile(tif, x, top, 0, static_cast<uint16_t>(p));
          if (TIFFReadEncodedTile(tif, tile, tile_.data(), tileSize) < 0)
            tiff_.Fail(ZEL_ERR_FREADER, "cannot decode tile " + std::to_string(tile));
          const size_t at = static_cast<size_t>(column) * tileRow;
          if (at >= rowBytesIn_) break;
          const size_t n = std::min<size_t>(tileRow, rowBytesIn_ - at);
          for (uint32_t r = 0; r < bandRows_; ++r)
            std::memcpy(band_.data() + p * planeBytes + r * rowBytesIn_ + at,
                        tile_.data() + r * tileRow, n);
        }
      }
    }
    bandIndex_ = band;
  }

  // Row `y` of a page read row by row. Codecs decode forward only: a later row decodes the rows
  // before it, an earlier one starts the strip over from its first row.
  void ReadScanline(uint32_t y, uint8_t* out) {
    if (y < scanlineNext_) scanlineNext_ = 0;
    if (scanlineNext_ < y) {
      skipped_.resize(rowBytesIn_);
      while (scanlineNext_ < y) DecodeScanline(scanlineNext_, skipped_.data());
    }
    DecodeScanline(y, out);
  }

  void DecodeScanline(uint32_t y, uint8_t* out) {
    // After a failure the codec's state is unknown: the next row starts the strip over.
    scanlineNext_ = UINT32_MAX;
    if (TIFFReadScanline(tiff_.get(), out, y, 0) < 0)
      tiff_.Fail(ZEL_ERR_FREADER, "cannot decode row " + std::to_string(y));
    scanlineNext_ = y + 1;
    // Some codecs (fax) leave the spare bits of a row's last byte as they found them.
    const uint64_t bits = uint64_t{width_} * bps_ * spp_;
    if (const int spare = static_cast<int>(rowBytesIn_ * 8 - bits); spare > 0 && spare < 8)
      out[rowBytesIn_ - 1] &= static_cast<uint8_t>(0xFF << spare);
  }

  // Rows of strip `band` of plane `plane`; a strip that holds less is completed with zeros.
  void DecodeStrip(uint32_t band, uint32_t plane, uint8_t* out, uint32_t rows) {
    const uint32_t stripsPerPlane = (height_ + bandHeight_ - 1) / bandHeight_;
    const uint32_t strip = band + plane * stripsPerPlane;
    const tmsize_t size = static_cast<tmsize_t>(rowBytesIn_ * rows);
    const tmsize_t n = TIFFReadEncodedStrip(tiff_.get(), strip, out, size);
    if (n < 0) tiff_.Fail(ZEL_ERR_FREADER, "cannot decode strip " + std::to_string(strip));
    if (n < size) std::memset(out + n, 0, static_cast<size_t>(size - n));
  }

  // The raw bits of a sample. Samples of whole bytes arrive in the host's byte order (libtiff
  // swaps them); other depths are packed from the most significant bit, across byte boundaries.
  uint64_t Sample(const uint8_t* row, size_t index) const {
    switch (bps_) {
      case 1:
        return (row[index >> 3] >> (7 - (index & 7))) & 1;
      case 2:
        return (row[index >> 2] >> (6 - 2 * (index & 3))) & 3;
      case 4:
        return (row[index >> 1] >> (index & 1 ? 0 : 4)) & 15;
      case 8:
        return row[index];
      case 16: {
        uint16_t v;
        std::memcpy(&v, row + 2 * index, 2);
        return v;
      }
      case 24: {
        const uint8_t* p = row + 3 * index;
        if constexpr (std::endian::native == std::endian::little)
          return p[0] | (uint32_t{p[1]} << 8) | (uint32_t{p[2]} << 16);
        else
          return p[2] | (uint32_t{p[1]} << 8) | (uint32_t{p[0]} << 16);
      }
      case 32: {
        uint32_t v;
        std::memcpy(&v, row + 4 * index, 4);
        return v;
      }
      case 64: {
        uint64_t v;
        std::memcpy(&v, row + 8 * index, 8);
        return v;
      }
      default: {
        const size_t bit = index * bps_;
        uint64_t v = 0;
        for (uint32_t b = 0; b < bps_; ++b) {
          const size_t at = bit + b;
          v = (v << 1) | ((row[at >> 3] >> (7 - (at & 7))) & 1);
        }
        return v;
      }
    }
  }

  // A floating-point sample's value; NaN maps to the low end.
  double FloatValue(uint64_t bits) const {
    switch (bps_) {
      case 16:
      case 24: {
        // Half precision (1, 5, 10 bits) and libtiff's 24-bit form (1, 7, 16 bits).
        const int exponentBits = bps_ == 16 ? 5 : 7, mantissaBits = bps_ == 16 ? 10 : 16;
        const int bias = (1 << (exponentBits - 1)) - 1;
        const bool negative = (bits >> (bps_ - 1)) & 1;
        const int exponent = static_cast<int>((bits >> mantissaBits) & ((1u << exponentBits) - 1));
        const double mantissa = static_cast<double>(bits & ((uint64_t{1} << mantissaBits) - 1));
        double v;
        if (exponent == 0)
          v = std::ldexp(mantissa, 1 - bias - mantissaBits);
        else if (exponent == (1 << exponentBits) - 1)
          v = mantissa ? NAN : INFINITY;
        else
          v = std::ldexp(mantissa + std::ldexp(1.0, mantissaBits), exponent - bias - mantissaBits);
        return negative ? -v : v;
      }
      case 32: {
        float f;
        const uint32_t b32 = static_cast<uint32_t>(bits);
        std::memcpy(&f, &b32, 4);
        return f;
      }
      default: {
        double d;
        std::memcpy(&d, &bits, 8);
        return d;
      }
    }
  }

  // A sample as an 8-bit level (0 is the low end of its range).
  uint8_t Level(uint64_t v) const {
    if (sampleFormat_ == SAMPLEFORMAT_UINT) {
      if (bps_ >= 8) return static_cast<uint8_t>(v >> (bps_ - 8));
      return static_cast<uint8_t>(v * 255 / ((uint64_t{1} << bps_) - 1));
    }
    double x;
    if (sampleFormat_ == SAMPLEFORMAT_INT) {
      // Sign-extend.
      const int64_t signedValue = bps_ == 64
                                      ? static_cast<int64_t>(v)
                                      : static_cast<int64_t>(v << (64 - bps_)) >> (64 - bps_);
      x = static_cast<double>(signedValue);
    } else {
      x = FloatValue(v);
    }
    const double level = (x - low_) / (high_ - low_) * 255.0;
    if (!(level > 0)) return 0;
    if (level >= 255) return 255;
    return static_cast<uint8_t>(level + 0.5);
  }

  // Pixel x of a row: its samples (one per plane for separate planes) converted to the
  // delivered format.
  void ConvertPixel(const uint8_t* row, size_t planeBytes, uint32_t x, uint8_t* out) const {
    auto raw = [&](uint32_t c) {
      return planes_ > 1 ? Sample(row + c * planeBytes, x)
                         : Sample(row, static_cast<size_t>(x) * spp_ + c);
    };
    switch (kind_) {
      case Kind::Gray: {
        const uint8_t level = Level(raw(0));
        out[0] = invert_ ? static_cast<uint8_t>(255 - level) : level;
        return;
      }
      case Kind::Palette: {
        const uint64_t index = raw(0);
        if (rgbMap_.empty()) {
          out[0] = static_cast<uint8_t>(index);
        } else {
          std::memcpy(out, rgbMap_.data() + 3 * index, 3);
        }
        return;
      }
      case Kind::Rgb:
        for (uint32_t c = 0; c < 3; ++c) out[c] = Level(raw(c));
        return;
      case Kind::Ink:
        out[0] = static_cast<uint8_t>(255 - Level(raw(0)));
        return;
      case Kind::Cmyk: {
        // Inks take light away: each colour is what its ink and the black ink leave.
        const uint32_t k = channels_ >= 4 ? Level(raw(3)) : 0;
        for (uint32_t c = 0; c < 3; ++c) {
          const uint32_t ink = c < channels_ ? Level(raw(c)) : 0;
          out[c] = static_cast<uint8_t>((255 - ink) * (255 - k) / 255);
        }
        return;
      }
    }
  }

  void ConvertRow(uint32_t r, uint8_t* out) {
    const size_t outBytes = static_cast<size_t>(info_.bytesPerRow);
    switch (method_) {
      case Method::Copy:
        std::memcpy(out, band_.data() + r * rowBytesIn_, outBytes);
        return;
      case Method::Invert: {
        const uint8_t* in = band_.data() + r * rowBytesIn_;
        for (size_t i = 0; i < outBytes; ++i) out[i] = static_cast<uint8_t>(~in[i]);
        return;
      }
      case Method::Samples: {
        const size_t planeBytes = rowBytesIn_ * bandHeight_;
        const uint8_t* in = band_.data() + r * rowBytesIn_;
        const uint32_t step = static_cast<uint32_t>(info_.samplesPerPixel);
        for (uint32_t x = 0; x < width_; ++x) ConvertPixel(in, planeBytes, x, out + x * step);
        return;
      }
      case Method::Rgba: {
        // Premultiplied colour over a white background.
        const uint32_t* in = raster_.data() + static_cast<size_t>(r) * width_;
        for (uint32_t x = 0; x < width_; ++x) {
          const uint32_t p = in[x];
          const uint32_t a = TIFFGetA(p), white = 255 - a;
          out[3 * x] = static_cast<uint8_t>(std::min<uint32_t>(255, TIFFGetR(p) + white));
          out[3 * x + 1] = static_cast<uint8_t>(std::min<uint32_t>(255, TIFFGetG(p) + white));
          out[3 * x + 2] = static_cast<uint8_t>(std::min<uint32_t>(255, TIFFGetB(p) + white));
        }
        return;
      }
    }
  }

  Handle tiff_;
  ZelIFPageInfo info_{};
  Delivered delivered_{};
  std::vector<TagValue> tags_;
  uint32_t width_ = 0, height_ = 0, tileWidth_ = 0, bandHeight_ = 1, bandRows_ = 0, channels_ = 1,
           planes_ = 1;
  uint16_t bps_ = 1, spp_ = 1, planar_ = 1, photometric_ = 0;
  bool tiled_ = false, palette_ = false, invert_ = false;
  bool scanlines_ = false;     // decoded row by row (bandHeight_ is 1)
  uint32_t scanlineNext_ = 0;  // the row the codec decodes next
  std::vector<uint8_t> skipped_;
  Kind kind_ = Kind::Gray;
  uint16_t sampleFormat_ = SAMPLEFORMAT_UINT;
  double low_ = 0, high_ = 1;
  std::vector<uint8_t> rgbMap_;  // palettes deeper than 8 bits: red, green, blue per entry
  Method method_ = Method::Copy;
  std::shared_ptr<Stream> stream_;
  int32_t index_ = 0;
  size_t rowBytesIn_ = 0;
  int64_t bandIndex_ = -1;
  std::vector<uint8_t> band_, tile_;
  TIFFRGBAImage rgba_{};
  bool rgbaStarted_ = false;
  char message_[1024] = {};
  std::vector<uint32_t> raster_;
};

}  // namespace

std::unique_ptr<PageSource> OpenPageSource(std::shared_ptr<Stream> stream, int32_t index) {
  return std::make_unique<TiffPageSource>(std::move(stream), index);
}

void SetLayout(Handle& tiff, const PageFormat& f) {
  TIFF* tif = tiff.get();
  const bool jpegColor = f.compression == COMPRESSION_JPEG && f.samplesPerPixel == 3;
  bool ok = TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, static_cast<uint32_t>(f.width)) &&
            TIFFSetField(tif, TIFFTAG_IMAGELENGTH, static_cast<uint32_t>(f.height)) &&
            TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, f.bitsPerSample) &&
            TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, f.samplesPerPixel) &&
            TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG) &&
            TIFFSetField(tif, TIFFTAG_COMPRESSION, f.compression) &&
            TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, jpegColor ? PHOTOMETRIC_YCBCR : f.photometric);
  if (ok && f.compression == COMPRESSION_JPEG) {
    ok = TIFFSetField(tif, TIFFTAG_JPEGQUALITY, f.jpegQuality) &&
         (!jpegColor || TIFFSetField(tif, TIFFTAG_JPEGCOLORMODE, JPEGCOLORMODE_RGB));
  }
  if (ok && f.compression == COMPRESSION_CCITTFAX3)
    ok = TIFFSetField(tif, TIFFTAG_GROUP3OPTIONS, 0);
  if (ok && f.predictor == 2) ok = TIFFSetField(tif, TIFFTAG_PREDICTOR, PREDICTOR_HORIZONTAL);
  if (ok && f.orientation != 1) ok = TIFFSetField(tif, TIFFTAG_ORIENTATION, f.orientation);
  if (ok && f.photometric == PHOTOMETRIC_PALETTE) {
    const size_t n = size_t{1} << f.bitsPerSample;
    std::vector<uint16_t> map = f.colorMap;
    ok = TIFFSetField(tif, TIFFTAG_COLORMAP, map.data(), map.data() + n, map.data() + 2 * n);
  }
  if (!ok) tiff.Fail(ZEL_ERR_FUNSUPP, "cannot write a page in this format");
  uint32_t rowsPerStrip;
  if (f.rowsPerStrip > 0) {
    rowsPerStrip = static_cast<uint32_t>(f.rowsPerStrip);
    if (f.compression == COMPRESSION_JPEG) rowsPerStrip = (rowsPerStrip + 15) / 16 * 16;
  } else if (f.compression == COMPRESSION_CCITTFAX3 || f.compression == COMPRESSION_CCITTFAX4) {
    rowsPerStrip = static_cast<uint32_t>(f.height);  // fax pages are read best as one strip
  } else {
    rowsPerStrip = TIFFDefaultStripSize(tif, 0);
  }
  if (!TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, std::min<uint32_t>(rowsPerStrip, f.height)))
    tiff.Fail(ZEL_ERR_FUNSUPP, "cannot write a page in this format");
}

void ScanlineWriter::Write(const uint8_t* rows, int32_t count, ptrdiff_t stride) {
  for (int32_t i = 0; i < count; ++i) {
    // libtiff may change the row it is given (predictor), so it gets a copy.
    std::memcpy(row_.data(), rows + i * stride, row_.size());
    if (TIFFWriteScanline(tiff_.get(), row_.data(), next_, 0) < 0)
      tiff_.Fail(ZEL_ERR_WRITE, "cannot encode row " + std::to_string(next_));
    ++next_;
  }
}

MemoryPageSink::MemoryPageSink(const PageFormat& f) : memory_(std::make_shared<MemoryStream>()) {
  tiff_ = std::make_unique<Handle>(memory_, "w");
  SetLayout(*tiff_, f);
  writer_ = std::make_unique<ScanlineWriter>(*tiff_, f);
}

void MemoryPageSink::WriteRows(const uint8_t* rows, int32_t count, ptrdiff_t stride) {
  writer_->Write(rows, count, stride);
}

std::shared_ptr<MemoryStream> MemoryPageSink::Finish() {
  tiff_->WriteDirectory("cannot complete the page");
  writer_.reset();
  tiff_->Close();
  tiff_.reset();
  return memory_;
}

}  // namespace Zelkit::Tiffn::Tiff
