// Copying TIFF pages between files with their image data as it is stored: the layout fields,
// the strips or tiles byte for byte, the descriptive tags and the document data.
#include <algorithm>

#include "zeltiffn/formats/tiff/tiff_internal.h"

namespace Zelkit::Tiffn::Tiff {
namespace {

// False means the page lacks the tag, and `*value` then keeps what the caller put there, so
// initial values serve as defaults. `T` must be the exact type libtiff stores for the tag, since
// the pointer goes through a variadic call unchecked.
template <class T>
bool Get(TIFF* tif, uint32_t tag, T* value) {
  return TIFFGetField(tif, tag, value) != 0;
}

// The fields that say how the stored strips or tiles decode, copied as they are; true for a
// tiled page.
bool CopyLayout(TIFF* src, TIFF* dst, Handle& dstHandle) {
  uint32_t width = 0, height = 0;
  uint16_t bps = 1, spp = 1, planar = 1, compression = 1, fill = FILLORDER_MSB2LSB, photometric = 0,
           sampleFormat = 1;
  Get(src, TIFFTAG_IMAGEWIDTH, &width);
  Get(src, TIFFTAG_IMAGELENGTH, &height);
  TIFFGetFieldDefaulted(src, TIFFTAG_BITSPERSAMPLE, &bps);
  TIFFGetFieldDefaulted(src, TIFFTAG_SAMPLESPERPIXEL, &spp);
  TIFFGetFieldDefaulted(src, TIFFTAG_PLANARCONFIG, &planar);
  TIFFGetFieldDefaulted(src, TIFFTAG_COMPRESSION, &compression);
  TIFFGetFieldDefaulted(src, TIFFTAG_SAMPLEFORMAT, &sampleFormat);
  // A page without the tag gets a likely value: 1 bit gives 0 (white is zero), 8 bits with three
  // samples gives 2 (RGB), 8 bits with one sample gives 1 (black is zero).
  if (!Get(src, TIFFTAG_PHOTOMETRIC, &photometric)) photometric = bps == 1 ? 0 : spp >= 3 ? 2 : 1;
  // These come first because later fields depend on them: setting the compression makes the
  // codec's own tags known to libtiff, and the sample count and bit depth bound the extra samples
  // and the colour map.
  bool ok = TIFFSetField(dst, TIFFTAG_IMAGEWIDTH, width) &&
            TIFFSetField(dst, TIFFTAG_IMAGELENGTH, height) &&
            TIFFSetField(dst, TIFFTAG_BITSPERSAMPLE, bps) &&
            TIFFSetField(dst, TIFFTAG_SAMPLESPERPIXEL, spp) &&
            TIFFSetField(dst, TIFFTAG_PLANARCONFIG, planar) &&
            TIFFSetField(dst, TIFFTAG_COMPRESSION, compression) &&
            TIFFSetField(dst, TIFFTAG_PHOTOMETRIC, photometric);
  // The fill order is written only when the source has one: a copy of a page written by rows
  // is then the same bytes as the page.
  if (ok && Get(src, TIFFTAG_FILLORDER, &fill)) ok = TIFFSetField(dst, TIFFTAG_FILLORDER, fill);
  // 1, unsigned integers, is the default and stays unwritten.
  if (ok && sampleFormat != 1) ok = TIFFSetField(dst, TIFFTAG_SAMPLEFORMAT, sampleFormat);
  uint16_t extraCount = 0;
  uint16_t* extra = nullptr;
  // The array belongs to the source handle; libtiff takes its own copy when the field is set.
  if (ok && TIFFGetField(src, TIFFTAG_EXTRASAMPLES, &extraCount, &extra))
    ok = TIFFSetField(dst, TIFFTAG_EXTRASAMPLES, extraCount, extra);
  const bool tiled = TIFFIsTiled(src);
  if (ok && tiled) {
    uint32_t tw = 0, tl = 0;
    Get(src, TIFFTAG_TILEWIDTH, &tw);
    Get(src, TIFFTAG_TILELENGTH, &tl);
    ok = TIFFSetField(dst, TIFFTAG_TILEWIDTH, tw) && TIFFSetField(dst, TIFFTAG_TILELENGTH, tl);
  } else if (ok) {
    // Without the tag the default is the largest 32-bit value, which makes the whole image one
    // strip.
    uint32_t rps = 0;
    TIFFGetFieldDefaulted(src, TIFFTAG_ROWSPERSTRIP, &rps);
    ok = TIFFSetField(dst, TIFFTAG_ROWSPERSTRIP, rps);
  }
  uint16_t *r, *g, *b;
  if (ok && TIFFGetField(src, TIFFTAG_COLORMAP, &r, &g, &b))
    ok = TIFFSetField(dst, TIFFTAG_COLORMAP, r, g, b);
  // With a predictor the stored bytes hold differences between neighbouring samples, so a copy
  // without the tag would decode to wrong pixels. The tag is asked for only with codecs that
  // define it.
  uint16_t predictor;
  if (ok &&
      (compression == COMPRESSION_LZW || compression == COMPRESSION_ADOBE_DEFLATE ||
       compression == COMPRESSION_DEFLATE) &&
      Get(src, TIFFTAG_PREDICTOR, &predictor))
    ok = TIFFSetField(dst, TIFFTAG_PREDICTOR, predictor);
  uint32_t options;
  if (ok && compression == COMPRESSION_CCITTFAX3 && Get(src, TIFFTAG_GROUP3OPTIONS, &options))
    ok = TIFFSetField(dst, TIFFTAG_GROUP3OPTIONS, options);
  if (ok && compression == COMPRESSION_CCITTFAX4 && Get(src, TIFFTAG_GROUP4OPTIONS, &options))
    ok = TIFFSetField(dst, TIFFTAG_GROUP4OPTIONS, options);
  // Strips may leave their quantisation and Huffman tables to this shared tag and could not be
  // decoded without it.
  uint32_t tablesSize = 0;
  void* tables = nullptr;
  if (ok && compression == COMPRESSION_JPEG &&
      TIFFGetField(src, TIFFTAG_JPEGTABLES, &tablesSize, &tables) && tablesSize)
    ok = TIFFSetField(dst, TIFFTAG_JPEGTABLES, tablesSize, tables);
  uint16_t sub0, sub1, positioning;
  if (ok && photometric == PHOTOMETRIC_YCBCR) {
    if (TIFFGetField(src, TIFFTAG_YCBCRSUBSAMPLING, &sub0, &sub1))
      ok = TIFFSetField(dst, TIFFTAG_YCBCRSUBSAMPLING, sub0, sub1);
    if (ok && TIFFGetField(src, TIFFTAG_YCBCRPOSITIONING, &positioning))
      ok = TIFFSetField(dst, TIFFTAG_YCBCRPOSITIONING, positioning);
  }
  // After a first failure `ok` skips the remaining fields above, so one check here reports it,
  // along with libtiff's last error text.
  if (!ok) dstHandle.Fail(ZEL_ERR_FUNSUPP, "cannot copy the page's layout");
  for (uint32_t tag : {529u, 532u, 332u, 334u}) CopyCustomField(src, dst, tag);
  return tiled;
}

// The stored strips or tiles, byte for byte; a sparse one stays sparse.
void CopyStriles(Handle& srcHandle, Handle& dstHandle, bool tiled) {
  TIFF* src = srcHandle.get();
  TIFF* dst = dstHandle.get();
  const uint32_t striles = tiled ? TIFFNumberOfTiles(src) : TIFFNumberOfStrips(src);
  const uint32_t target = tiled ? TIFFNumberOfTiles(dst) : TIFFNumberOfStrips(dst);
  // Strips are copied by number, so both counts must agree: 2200 rows at 64 per strip need 35
  // strips in source and copy alike.
  if (striles != target)
    dstHandle.Fail(ZEL_ERR_FBADFMT, "the page's strips do not match its layout");
  std::vector<uint8_t> buffer;
  for (uint32_t i = 0; i < striles; ++i) {
    int err = 0;
    // A size of 0 can mean an empty strip or an unreadable table; only `err` tells them apart.
    const uint64_t size = TIFFGetStrileByteCountWithErr(src, i, &err);
    if (err) srcHandle.Fail(ZEL_ERR_FREADER, "cannot read the strip table");
    if (size == 0) continue;  // a sparse strip stays sparse
    // Tested before the resize, so that a damaged byte count cannot demand a huge buffer.
    if (size > static_cast<uint64_t>(kMaxAllocation))
      Fail(ZEL_ERR_NOMEM, "strip larger than the library copies");
    buffer.resize(size);
    const tmsize_t n = tiled ? TIFFReadRawTile(src, i, buffer.data(), static_cast<tmsize_t>(size))
                             : TIFFReadRawStrip(src, i, buffer.data(), static_cast<tmsize_t>(size));
    if (n < 0) srcHandle.Fail(ZEL_ERR_FREADER, "cannot read strip " + std::to_string(i));
    // Writes the `n` bytes actually read, still encoded.
    const tmsize_t written = tiled ? TIFFWriteRawTile(dst, i, buffer.data(), n)
                                   : TIFFWriteRawStrip(dst, i, buffer.data(), n);
    if (written != n) dstHandle.Fail(ZEL_ERR_WRITE, "cannot write strip " + std::to_string(i));
  }
}

// Appends the source handle's current page to the target. The layout must precede the strips,
// whose number and place follow from it, and the directory goes last, once all its fields and
// strip offsets are known. WriteDirectory also flushes and ends the gathering; on an exception the
// catch block does so instead.
void CopyStored(Handle& srcHandle, Handle& dstHandle, const std::vector<TagValue>& tags,
                const DocumentData* data) {
  TIFF* dst = dstHandle.get();
  dstHandle.GatherWrites(true);
  try {
    const bool tiled = CopyLayout(srcHandle.get(), dst, dstHandle);
    WriteDescriptiveTags(dst, tags);
    if (data) WriteDocumentData(dst, *data);
    CopyStriles(srcHandle, dstHandle, tiled);
  } catch (...) {
    dstHandle.GatherWrites(false);
    throw;
  }
  dstHandle.WriteDirectory("cannot write the page");
}

}  // namespace

// Adds page `srcIndex` to the end of `dst`. Null `tags` keeps the page's own tags, and null
// `documentData` writes none. `src` must be a handle over `srcStream`, because the decoding path
// opens the page again from the stream.
void CopyPage(Handle& src, const std::shared_ptr<Stream>& srcStream, int32_t srcIndex, Handle& dst,
              const std::vector<TagValue>* tags, const DocumentData* documentData) {
  src.SetDirectory(srcIndex);
  // Read after SetDirectory, as tags come from the current page. `own` is a named object so that
  // the reference below stays valid throughout the copy.
  const std::vector<TagValue> own = tags ? std::vector<TagValue>() : ReadDescriptiveTags(src.get());
  const std::vector<TagValue>& descriptive = tags ? *tags : own;
  uint16_t compression = 1;
  TIFFGetFieldDefaulted(src.get(), TIFFTAG_COMPRESSION, &compression);
  if (compression != COMPRESSION_OJPEG) return CopyStored(src, dst, descriptive, documentData);

  // libtiff cannot write old-style JPEG: such a page is decoded and stored anew.
  auto source = OpenPageSource(srcStream, srcIndex);
  const ZelIFPageInfo& info = source->Info();
  PageFormat format;
  format.width = info.width;
  format.height = info.height;
  format.samplesPerPixel = info.samplesPerPixel;
  format.bitsPerSample = info.bitsPerSample;
  format.photometric = info.photometric;
  format.colorFormat = info.colorFormat;
  // Deflate is lossless, so the decoded pixels lose nothing more.
  format.compression = COMPRESSION_ADOBE_DEFLATE;
  MemoryPageSink sink(format);
  // Widened before multiplying, so that 64 long rows do not overflow 32 bits.
  std::vector<uint8_t> rows(static_cast<size_t>(info.bytesPerRow) * 64);
  for (int32_t y = 0; y < info.height; y += 64) {
    // The last band may be shorter: 150 rows go as 64, 64 and 22.
    const int32_t n = std::min(64, info.height - y);
    source->ReadRows(y, n, rows.data(), info.bytesPerRow);
    sink.WriteRows(rows.data(), n, info.bytesPerRow);
  }
  auto memory = sink.Finish();
  // A new handle stands on its first page, the one just encoded, so no SetDirectory is needed. The
  // tags still come from the source page through `descriptive`.
  Handle decoded(memory, "r");
  CopyStored(decoded, dst, descriptive, documentData);
}

}  // namespace Zelkit::Tiffn::Tiff
