// What all format drivers share: the colour formats, display texts, the page format a caller
// describes with tags, and the record of tags a file format has no place for.
#include <algorithm>
#include <cmath>

#include "platform/system/ui_language.h"
#include "zeltiffn/core/serial.h"
#include "zeltiffn/formats/format.h"

namespace Zelkit::Tiffn {
namespace {

// Turns the tags a caller sets on a new page into a checked PageFormat, and packs tags into a byte
// record and back. PageFormat::FromTags reads numbers through IntegerTag, matches the sample
// layout against the colour table, and then settles compression options, resolution and palette,
// each step relying on the fields set before it. SerializeTags and ParseTags must agree on field
// order and sizes. DocumentData compares its tags through that same record, so changing what the
// record holds also changes what counts as equal.
constexpr ColorFormat kColorFormats[] = {
    {ZEL_IF_CF_BW_MINISWHITE,
     1,
     1,
     0,
     {"Black and white (1 bit)", "Schwarzweiß (1 Bit)", "Noir et blanc (1 bit)"}},
    {ZEL_IF_CF_BW_MINISBLACK,
     1,
     1,
     1,
     {"Black and white, inverted (1 bit)", "Schwarzweiß, invertiert (1 Bit)",
      "Noir et blanc, inversé (1 bit)"}},
    {ZEL_IF_CF_GRAY4,
     1,
     4,
     1,
     {"Grayscale (4 bits)", "Graustufen (4 Bit)", "Niveaux de gris (4 bits)"}},
    {ZEL_IF_CF_GRAY8,
     1,
     8,
     1,
     {"Grayscale (8 bits)", "Graustufen (8 Bit)", "Niveaux de gris (8 bits)"}},
    {ZEL_IF_CF_PALETTE4,
     1,
     4,
     3,
     {"Color palette (4 bits)", "Farbpalette (4 Bit)", "Palette de couleurs (4 bits)"}},
    {ZEL_IF_CF_PALETTE8,
     1,
     8,
     3,
     {"Color palette (8 bits)", "Farbpalette (8 Bit)", "Palette de couleurs (8 bits)"}},
    {ZEL_IF_CF_RGB24,
     3,
     8,
     2,
     {"True color (24 bits)", "Echtfarben (24 Bit)", "Couleurs vraies (24 bits)"}},
};

struct CompressionText {
  int32_t compression;
  LocalText name;
};
constexpr CompressionText kCompressions[] = {
    {ZEL_IF_COMP_NONE, {"None", "Keine", "Aucune"}},
    {ZEL_IF_COMP_CCITTG3, {"CCITT Group 3 fax", "CCITT Gruppe 3 (Fax)", "CCITT groupe 3 (fax)"}},
    {ZEL_IF_COMP_CCITTG4, {"CCITT Group 4 fax", "CCITT Gruppe 4 (Fax)", "CCITT groupe 4 (fax)"}},
    {ZEL_IF_COMP_LZW, {"LZW", "LZW", "LZW"}},
    {ZEL_IF_COMP_JPEG, {"JPEG", "JPEG", "JPEG"}},
    {ZEL_IF_COMP_DEFLATE, {"Deflate (ZIP)", "Deflate (ZIP)", "Deflate (ZIP)"}},
    {ZEL_IF_COMP_PACKBITS, {"PackBits", "PackBits", "PackBits"}},
};

// Inclusive limit of 1,048,576 pixels for each side. The widest RGB row is then 3,145,728 bytes,
// which still fits the 32-bit bytesPerRow of Info().
constexpr int32_t kMaxDimension = 1 << 20;
// Limits the decoded page to 2 GiB. Two sides that are each allowed can still exceed it together.
constexpr uint64_t kMaxPageBytes = uint64_t{1} << 31;
constexpr uint32_t kTagRecordMagic = 0x3147545A;  // "ZTG1"

// The first tag with the id wins when there are duplicates. The pointer refers into the caller's
// vector and is valid only while that vector is unchanged.
const TagValue* FindTag(const std::vector<TagValue>& tags, int32_t id) {
  for (const TagValue& t : tags)
    if (t.id == id) return &t;
  return nullptr;
}

// A missing or empty tag gives the fallback, but a tag whose value is no integer fails instead of
// being ignored. A SHORT held as -25536 comes back as 40000.
int64_t IntegerTag(const std::vector<TagValue>& tags, int32_t id, int64_t fallback) {
  const TagValue* t = FindTag(tags, id);
  if (!t || t->count == 0) return fallback;
  auto v = t->Integer(0);
  if (!v) Fail(ZEL_ERR_BADTYPE, "tag " + std::to_string(id) + " must hold an integer");
  // TIFF's SHORT fields are unsigned: a SHORT tag carries their 16-bit pattern.
  return t->type == ZELT_SHORT ? static_cast<uint16_t>(*v) : *v;
}

}  // namespace

std::string LocalText::In(int32_t language) const {
  switch (language) {
    case Platform::kLanguageGerman:
      return german;
    case Platform::kLanguageFrench:
      return french;
    default:
      return english;
  }
}

std::span<const ColorFormat> ColorFormats() {
  return kColorFormats;
}

const ColorFormat* FindColorFormat(int32_t id) {
  for (const ColorFormat& cf : kColorFormats)
    if (cf.id == id) return &cf;
  return nullptr;
}

// All three values must match, because photometric alone separates the two 1-bit formats, and grey
// from palette at the same depth.
const ColorFormat* FindColorFormat(int32_t samplesPerPixel, int32_t bitsPerSample,
                                   int32_t photometric) {
  for (const ColorFormat& cf : kColorFormats)
    if (cf.samplesPerPixel == samplesPerPixel && cf.bitsPerSample == bitsPerSample &&
        cf.photometric == photometric)
      return &cf;
  return nullptr;
}

const LocalText* CompressionName(int32_t compression) {
  for (const CompressionText& c : kCompressions)
    if (c.compression == compression) return &c.name;
  return nullptr;
}

size_t PageFormat::BytesPerRow() const {
  // Rows are padded to whole bytes: 1001 one-bit pixels need (1001 + 7) / 8 = 126 bytes. The cast
  // comes first so that the product is computed in size_t.
  return (static_cast<size_t>(width) * samplesPerPixel * bitsPerSample + 7) / 8;
}

ZelIFPageInfo PageFormat::Info() const {
  ZelIFPageInfo info{};
  info.width = width;
  info.height = height;
  info.samplesPerPixel = samplesPerPixel;
  info.bitsPerSample = bitsPerSample;
  info.photometric = photometric;
  info.colorFormat = colorFormat;
  info.bytesPerRow = static_cast<int32_t>(BytesPerRow());
  info.compression = compression;
  info.xResolution = xDpi;
  info.yResolution = yDpi;
  return info;
}

void ResolutionFromTags(const std::vector<TagValue>& tags, double* xDpi, double* yDpi) {
  auto read = [&](int32_t id) {
    const TagValue* t = FindTag(tags, id);
    if (!t) return 0.0;
    // Zero stands for unknown, so text, NaN, infinite, zero and negative values are all treated
    // like a missing tag.
    const auto v = t->Number(0);
    return v && std::isfinite(*v) && *v > 0 ? *v : 0.0;
  };
  double x = read(kTagXResolution), y = read(kTagYResolution);
  // A resolution given for one axis only is used for both.
  if (y == 0) y = x;
  if (x == 0) x = y;
  const TagValue* unit = FindTag(tags, kTagResolutionUnit);
  // A missing or unreadable unit counts as 2, inches.
  const int64_t u = unit && unit->Integer(0) ? *unit->Integer(0) : 2;
  // Unit 3 is centimetres: 100 dots per centimetre become 254 dpi.
  if (u == 3) {
    x *= 2.54;
    y *= 2.54;
  } else if (u != 2) {
    // Other units, such as 1 (no absolute unit), give no dots per inch, so both results become
    // unknown.
    x = y = 0;
  }
  *xDpi = x;
  *yDpi = y;
}

PageFormat PageFormat::FromTags(const std::vector<TagValue>& tags) {
  PageFormat f;
  // Both sides stay in 64 bits until the range checks are done, so a huge value cannot wrap into
  // an acceptable one. The fallback 0 sends a missing tag to the error below.
  const int64_t width = IntegerTag(tags, kTagImageWidth, 0);
  const int64_t height = IntegerTag(tags, kTagImageLength, 0);
  if (width <= 0 || height <= 0)
    Fail(ZEL_ERR_PARAM, "a new page needs its width (256) and height (257)");
  if (width > kMaxDimension) Fail(ZEL_ERR_IMAGETOOWIDE, "page wider than the library allows");
  if (height > kMaxDimension) Fail(ZEL_ERR_IMAGETOOLONG, "page longer than the library allows");
  f.width = static_cast<int32_t>(width);
  f.height = static_cast<int32_t>(height);
  f.samplesPerPixel = static_cast<int32_t>(IntegerTag(tags, kTagSamplesPerPixel, 1));
  f.bitsPerSample = static_cast<int32_t>(IntegerTag(tags, kTagBitsPerSample, 1));
  // Three samples default to RGB, one-bit pages to 0 (white is zero), the rest to 1 (black is
  // zero). A palette page must therefore ask for photometric 3 itself.
  const int32_t defaultPhotometric = f.samplesPerPixel == 3 ? 2 : f.bitsPerSample == 1 ? 0 : 1;
  f.photometric = static_cast<int32_t>(IntegerTag(tags, kTagPhotometric, defaultPhotometric));
  const ColorFormat* cf = FindColorFormat(f.samplesPerPixel, f.bitsPerSample, f.photometric);
  if (!cf)
    Fail(ZEL_ERR_FUNSUPP, "no colour format with " + std::to_string(f.samplesPerPixel) +
                              " samples of " + std::to_string(f.bitsPerSample) +
                              " bits, photometric " + std::to_string(f.photometric));
  f.colorFormat = cf->id;
  // The product is taken in 64 bits. A one-bit page of 2^20 by 2^20 pixels passes both side limits
  // but needs 2^37 bytes and fails here.
  if (static_cast<uint64_t>(f.BytesPerRow()) * f.height > kMaxPageBytes)
    Fail(ZEL_ERR_IMAGETOOLONG, "page larger than the library allows");
  f.compression = static_cast<int32_t>(IntegerTag(tags, kTagCompression, ZEL_IF_COMP_NONE));
  const int64_t orientation = IntegerTag(tags, kTagOrientation, 1);
  f.orientation = orientation >= 1 && orientation <= 8 ? static_cast<int32_t>(orientation) : 1;
  f.predictor = static_cast<int32_t>(IntegerTag(tags, kTagPredictor, 1));
  if (f.predictor != 1 && f.predictor != 2) Fail(ZEL_ERR_PARAM, "predictor must be 1 or 2");
  // Predictor 2 is kept only for 8-bit samples with LZW or Deflate; otherwise it is dropped
  // without an error. This needs the compression read above.
  if (f.predictor == 2 && (f.bitsPerSample != 8 || (f.compression != ZEL_IF_COMP_LZW &&
                                                    f.compression != ZEL_IF_COMP_DEFLATE)))
    f.predictor = 1;
  f.jpegQuality =
      static_cast<int32_t>(std::clamp<int64_t>(IntegerTag(tags, kTagJpegQuality, 75), 1, 100));
  // A negative value becomes 0, the writer's choice, and 500 rows on a 100-row page become 100.
  f.rowsPerStrip =
      static_cast<int32_t>(std::clamp<int64_t>(IntegerTag(tags, kTagRowsPerStrip, 0), 0, f.height));
  ResolutionFromTags(tags, &f.xDpi, &f.yDpi);
  if (f.photometric == 3) {
    // 4 bits give 16 entries and so 48 map values; 8 bits give 256 entries and 768 values.
    const size_t entries = size_t{1} << f.bitsPerSample;
    const TagValue* map = FindTag(tags, kTagColorMap);
    if (map && map->count > 0) {
      if (static_cast<size_t>(map->count) != 3 * entries)
        Fail(ZEL_ERR_PARAM,
             "the colour map (320) needs " + std::to_string(3 * entries) + " values");
      // SHORT values are taken as unsigned 16-bit patterns, while other types are clamped, so
      // 70000 becomes 65535.
      for (int64_t v : map->Integers())
        f.colorMap.push_back(static_cast<uint16_t>(
            map->type == ZELT_SHORT ? static_cast<uint16_t>(v) : std::clamp<int64_t>(v, 0, 65535)));
    } else {
      // Without a colour map a palette page shows its indices as grey levels.
      f.colorMap.resize(3 * entries);
      // The map holds all reds, then all greens, then all blues. With 16 entries, index 1 becomes
      // 65535 / 15 = 4369 and index 15 becomes 65535.
      for (size_t c = 0; c < 3; ++c)
        for (size_t i = 0; i < entries; ++i)
          f.colorMap[c * entries + i] = static_cast<uint16_t>(i * 65535 / (entries - 1));
    }
  }
  return f;
}

// Tags the record leaves out, and flags it masks off, do not make two documents differ, but the
// order of the tags does.
bool DocumentData::operator==(const DocumentData& other) const {
  return Bookmarks::Serialize(bookmarks) == Bookmarks::Serialize(other.bookmarks) &&
         SerializeTags(tags) == SerializeTags(other.tags);
}

std::vector<uint8_t> SerializeTags(const std::vector<TagValue>& tags) {
  ByteWriter w;
  w.Put<uint32_t>(kTagRecordMagic);
  uint32_t count = 0;
  // The count precedes the tags, so this test must stay the exact opposite of the skip test in the
  // writing loop.
  for (const TagValue& t : tags)
    if (!t.IsDisk() && ValueSize(t.type) != 0) ++count;
  w.Put<uint32_t>(count);
  for (const TagValue& t : tags) {
    if (t.IsDisk() || ValueSize(t.type) == 0) continue;
    w.Put<int32_t>(t.id);
    w.Put<int32_t>(t.type);
    w.Put<int32_t>(t.flags & (ZELT_FLAG_WRITE | ZELT_FLAG_UNICODE));
    w.Put<int32_t>(t.count);
    if (t.IsUnicode()) {
      // The size is in bytes, two for each text unit, unlike the count field before it.
      w.Put<uint32_t>(static_cast<uint32_t>(t.unicode.size() * 2));
      w.PutBytes(t.unicode.data(), t.unicode.size() * 2);
    } else {
      w.Put<uint32_t>(static_cast<uint32_t>(t.data.size()));
      w.PutBytes(t.data.data(), t.data.size());
    }
  }
  return w.Take();
}

std::vector<TagValue> ParseTags(std::span<const uint8_t> bytes) {
  ByteReader r(bytes);
  if (r.Get<uint32_t>() != kTagRecordMagic) Fail(ZEL_ERR_FBADFMT, "not a tag record");
  const uint32_t count = r.Get<uint32_t>();
  // Each tag takes at least 20 bytes, its five 4-byte fields, so an impossible count is refused
  // before the loop starts.
  if (count > r.Remaining() / 20) Fail(ZEL_ERR_FBADFMT, "tag count beyond the record");
  std::vector<TagValue> tags;
  for (uint32_t i = 0; i < count; ++i) {
    TagValue t;
    t.id = r.Get<int32_t>();
    t.type = r.Get<int32_t>();
    t.flags = r.Get<int32_t>() & (ZELT_FLAG_WRITE | ZELT_FLAG_UNICODE);
    t.count = r.Get<int32_t>();
    const uint32_t size = r.Get<uint32_t>();
    auto data = r.GetBytes(size);
    const size_t valueSize = ValueSize(t.type);
    if (valueSize == 0 || t.count < 0) Fail(ZEL_ERR_FBADFMT, "bad tag in the tag record");
    if (t.IsUnicode()) {
      // The size must match the count before the copy, since the buffer is sized by count but
      // filled by size. Widening to 64 bits keeps the product from wrapping.
      if (size != static_cast<uint64_t>(t.count) * 2)
        Fail(ZEL_ERR_FBADFMT, "bad text in the tag record");
      t.unicode.resize(t.count);
      std::memcpy(t.unicode.data(), data.data(), size);
    } else {
      if (size != static_cast<uint64_t>(t.count) * valueSize)
        Fail(ZEL_ERR_FBADFMT, "bad tag size in the tag record");
      t.data.assign(data.begin(), data.end());
    }
    tags.push_back(std::move(t));
  }
  return tags;
}

}  // namespace Zelkit::Tiffn
