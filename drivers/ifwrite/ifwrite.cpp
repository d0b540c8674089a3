// ifwrite: writes the pages it receives into an image-file document. The document comes with
// ZelDrvCreateIF; each zone whose data arrives becomes one new page at the end of the
// document, in the colour format and compression of ifwrite's tags, with the image tags the
// driver in front sent for it. Everything it receives also goes on down its pipe.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "drivers/common/driver_texts.h"
#include "drivers/ifwrite/ifwrite_tags.h"
#include "zeldfltn/kit/driver_kit.h"
#include "zeltiffn/zeltiffn.h"

namespace Ifwrite {
namespace {

using Zelkit::DriverKit::Choice;
using Zelkit::DriverKit::Driver;
using Zelkit::DriverKit::Tag;
using Zelkit::DriverKit::TagSpec;
using namespace Zelkit::DriverTexts;

// Rows flow through this driver one page at a time. Stream tags are recorded per page and per zone
// as they arrive; the start of data merges them, settles the output format and opens a page in the
// document. Data blocks are then cut into whole rows, converted if needed and written, and the end
// of the same level closes the page. The open page handle and the level it was opened on are the
// shared state: a zero handle means no page, and data or end messages for another level leave the
// page alone.
enum Detail : uint16_t {
  kNoDocument = Zelkit::DriverKit::kFirstDriverDetail,
  kBadFormat,
  kCompressedInput,
  kCannotConvert,
  kLibraryFailure,
};

constexpr Identity kIdentity{"Image File Writer"};
constexpr DetailText kDetails[] = {
    {kNoDocument, "The file writer has no document to write into."},
    {kBadFormat, "The page's image tags do not describe rows the file writer can write."},
    {kCompressedInput, "The file writer takes uncompressed rows only."},
    {kCannotConvert, "The page cannot be converted to the colour format asked for."},
    {kLibraryFailure, "The image-file library refused the page."},
};

// The image tags that describe a page's rows.
enum ImageTag : int32_t {
  // The JPEG quality (1-100) of a new page, a tag the image-file library reads and never writes.
  kJpegQualityTag = 65424,
};

// The choices bound what BeginPage and TakeRows read back through Number, which do no range check
// of their own. Zero has to stay in the compression list because BeginPage takes it as the request
// to choose one itself.
std::vector<TagSpec> IfwriteTags() {
  return {
      Tag(kIfwriteCompression, ZELTAG_LONG, "Compression")
          .Default(0)
          .Allow(Choice::List({0, ZEL_IF_COMP_NONE, ZEL_IF_COMP_CCITTG3, ZEL_IF_COMP_CCITTG4,
                               ZEL_IF_COMP_LZW, ZEL_IF_COMP_JPEG, ZEL_IF_COMP_DEFLATE,
                               ZEL_IF_COMP_PACKBITS}))
          .Options(Zelkit::DriverKit::kSaved),
      Tag(kIfwriteColorFormat, ZELTAG_LONG, "ColorFormat")
          .Default(kIfwriteAsReceived)
          .Allow(
              Choice::List({kIfwriteAsReceived, kIfwriteBlackWhite, kIfwriteGray8, kIfwriteRgb24}))
          .Options(Zelkit::DriverKit::kSaved),
      Tag(kIfwriteThreshold, ZELTAG_LONG, "Threshold")
          .Default(128)
          .Allow(Choice::Range(0, 255))
          .Options(Zelkit::DriverKit::kSaved),
      Tag(kIfwriteJpegQuality, ZELTAG_LONG, "JpegQuality")
          .Default(75)
          .Allow(Choice::Range(1, 100))
          .Options(Zelkit::DriverKit::kSaved),
  };
}

// One tag of the image stream as it arrived.
struct StreamTag {
  // A tag whose length was announced but whose values never came stays LONG and is written as that
  // many zeros.
  int32_t type = ZELT_LONG;
  // Values are held widened, whatever form they came in. For a text tag the size of this vector is
  // the announced length.
  std::vector<int64_t> numbers;
  std::vector<RAT> rationals;
  std::string text;
};
using StreamTags = std::map<int32_t, StreamTag>;

// The largest value count a stream tag may announce.
constexpr int64_t kMaxStreamValues = 1 << 20;

// The layout of a page's rows: samples per pixel, bits per sample, photometric.
struct RowFormat {
  int32_t samples = 1;
  int32_t bits = 1;
  int32_t photometric = 0;
  // Rows are padded to whole bytes: 10 bi-level pixels give (10 + 7) / 8 = 2 bytes, 10 colour
  // pixels give (240 + 7) / 8 = 30. The 64-bit product keeps wide rows from overflowing.
  int64_t RowBytes(int32_t width) const {
    return (static_cast<int64_t>(width) * samples * bits + 7) / 8;
  }
  // Photometric is left out on purpose of this test: both polarities count as bi-level, and GrayAt
  // sorts them out.
  bool IsBilevel() const { return samples == 1 && bits == 1; }
  // Photometric 0 and 1 are the two grey polarities. Palette pages (3) must fail here, since their
  // bytes are indexes and not grey values.
  bool IsGray8() const { return samples == 1 && bits == 8 && photometric <= 1; }
  bool IsRgb24() const { return samples == 3 && bits == 8 && photometric == 2; }
};

// The grey value (0 black .. 255 white) of pixel x of a row.
uint8_t GrayAt(const RowFormat& in, const uint8_t* row, int32_t x) {
  if (in.IsBilevel()) {
    const bool set = (row[x >> 3] & (0x80 >> (x & 7))) != 0;
    // With photometric 1 the test turns round: a clear bit equals the false comparison and gives
    // 0, black.
    return (set == (in.photometric == 0)) ? 0 : 255;  // white-is-zero: a set bit is black
  }
  if (in.IsGray8()) return in.photometric == 0 ? static_cast<uint8_t>(255 - row[x]) : row[x];
  const uint8_t* p = row + static_cast<size_t>(x) * 3;
  // The weights add up to 256, so the shift by 8 brings the sum back to a byte: white gives 255 *
  // 256 >> 8 = 255, pure red 255 * 77 >> 8 = 76.
  return static_cast<uint8_t>((p[0] * 77 + p[1] * 150 + p[2] * 29) >> 8);
}

// Converts one row between the three everyday formats (bi-level, 8-bit grey, 24-bit colour).
void ConvertRow(const RowFormat& in, const RowFormat& out, int32_t width, int32_t threshold,
                const uint8_t* src, uint8_t* dst) {
  if (out.IsBilevel()) {  // white is zero: black pixels are set bits
    // The loop below can set bits but not clear them, so the row must start as all white. This
    // also zeroes the padding bits after the last pixel.
    std::memset(dst, 0, static_cast<size_t>(out.RowBytes(width)));
    for (int32_t x = 0; x < width; ++x) {
      // The comparison is strict: at threshold 128 a grey of 127 turns black and 128 stays white.
      // At threshold 0 no pixel turns black.
      if (GrayAt(in, src, x) < threshold)
        dst[x >> 3] = static_cast<uint8_t>(dst[x >> 3] | (0x80 >> (x & 7)));
    }
  } else if (out.IsGray8()) {
    for (int32_t x = 0; x < width; ++x) dst[x] = GrayAt(in, src, x);
  } else {
    for (int32_t x = 0; x < width; ++x) {
      if (in.IsRgb24()) {
        std::memcpy(dst + static_cast<size_t>(x) * 3, src + static_cast<size_t>(x) * 3, 3);
      } else {
        // The grey value goes into red, green and blue alike.
        std::memset(dst + static_cast<size_t>(x) * 3, GrayAt(in, src, x), 3);
      }
    }
  }
}

// Writes a tag of a page's tag list (replacing one of the same number).
int32_t PutTag(int32_t list, int32_t id, int32_t type, int32_t count, const void* data) {
  int32_t tag = ZeltListFind(list, id);
  if (tag != 0) {
    // Emptying the tag first keeps old values from outliving a shorter replacement: a colour page
    // sends three BitsPerSample entries, and its grey conversion puts one in their place.
    int32_t r = ZeltTagSetCount(tag, 0);
    if (r < 0) return r;
    return ZeltTagSetData(tag, 0, type, count, data);
  }
  tag = ZeltTagNew(id, type, ZELT_FLAG_WRITE);
  if (tag <= 0) return ZEL_ERR_NOMEM;
  int32_t r = ZeltTagSetData(tag, 0, type, count, data);
  if (r >= 0) r = ZeltListInsert(list, tag);
  // Until the insert succeeds the new tag belongs to this function, so a failure at either step
  // has to free it here.
  if (r < 0) ZeltTagFree(tag);
  return r;
}

int32_t PutLong(int32_t list, int32_t id, int32_t value) {
  return PutTag(list, id, ZELT_LONG, 1, &value);
}

// Writes a recorded tag in the form it was received in. A numeric or rational tag without values
// is skipped and counts as success; the caller sees a failure only as a negative result.
int32_t PutStreamTag(int32_t list, int32_t id, const StreamTag& tag) {
  if (tag.type == ZELT_ASCII) return PutTag(list, id, ZELT_ASCII, 0, tag.text.c_str());
  if (tag.type == ZELT_RATIONAL) {
    if (tag.rationals.empty()) return 0;
    return PutTag(list, id, ZELT_RATIONAL, static_cast<int32_t>(tag.rationals.size()),
                  tag.rationals.data());
  }
  if (tag.numbers.empty()) return 0;
  const auto count = static_cast<int32_t>(tag.numbers.size());
  // Numbers go in the form they arrived in: the bits of 16-bit entries (a colour map) stay.
  if (tag.type == ZELT_SHORT) {
    // Entries were recorded sign-extended, and narrowing restores the same bits: a colour map
    // entry 0xFFFF arrives as -1, is kept as -1 and leaves as 0xFFFF.
    std::vector<int16_t> values(tag.numbers.begin(), tag.numbers.end());
    return PutTag(list, id, ZELT_SHORT, count, values.data());
  }
  if (tag.type == ZELT_BYTE) {
    std::vector<uint8_t> values(tag.numbers.begin(), tag.numbers.end());
    return PutTag(list, id, ZELT_BYTE, count, values.data());
  }
  std::vector<int32_t> values(tag.numbers.begin(), tag.numbers.end());
  return PutTag(list, id, ZELT_LONG, count, values.data());
}

class FileWriter : public Driver {
 public:
  FileWriter() : Driver(IfwriteTags()) {}
  // A page still open at destruction is closed through its document, so the document handle must
  // still be valid then.
  ~FileWriter() override { AbandonPage(); }

  std::string Name() const override { return "ifwrite"; }

  std::optional<std::string> String(int32_t id) const override {
    if (auto text = IdentityString(kIdentity, id)) return text;
    return Driver::String(id);
  }

  // Looks among this driver's own details first and leaves other numbers to the base class.
  // BeginPage and LibraryFailure also take their descriptions from here.
  std::string DescribeDetail(int32_t detail) const override {
    if (const char* text = FindDetail(kDetails, detail)) return text;
    return Driver::DescribeDetail(detail);
  }

  ZELRESULT OnCreateIF(ZelDrvHandle*, int32_t, intptr_t* document) override {
    if (document == nullptr)
      return Fail(ZEL_ERR_PARAM, Zelkit::DriverKit::kDetailBadArgument, "No document.");
    // Must come before the handle changes, as the open page belongs to the old document.
    AbandonPage();
    document_ = *document;
    return ZEL_SUCCESS;
  }

  ZELRESULT OnStartPage(ZelDrvHandle* stack, ZelDrvHandle* page, intptr_t param1) override {
    pageTags_.clear();
    // Zone tags go too, so that nothing from the last zone of the previous page reaches this one.
    zoneTags_.clear();
    return PassOn(stack, ZEL_DRV_START_PAGE, param1, reinterpret_cast<intptr_t>(page));
  }

  ZELRESULT OnStartZone(ZelDrvHandle* page, ZelDrvHandle* zone, intptr_t param1) override {
    // Page tags stay, because they apply to each zone of the page; only the previous zone's own
    // tags are dropped.
    zoneTags_.clear();
    return PassOn(page, ZEL_DRV_START_ZONE, param1, reinterpret_cast<intptr_t>(zone));
  }

  ZELRESULT OnStreamTag(ZelDrvHandle* level, int32_t message, intptr_t param1,
                        intptr_t param2) override {
    // Tags that belong to neither a zone nor a page are passed on without being recorded.
    const int32_t recordLevel = ZelDrvGetRecordLevel(level);
    if (recordLevel == ZEL_LEVEL_ZONE) {
      Record(zoneTags_, message, param1, param2);
    } else if (recordLevel == ZEL_LEVEL_PAGE) {
      Record(pageTags_, message, param1, param2);
    }
    return PassOn(level, message, param1, param2);
  }

  ZELRESULT OnStartData(ZelDrvHandle* level, intptr_t param1, intptr_t param2) override {
    // The page is opened before the message goes on, so a page this driver cannot write is refused
    // before the drivers behind see its data start.
    ZELRESULT r = BeginPage(level);
    if (r < 0) return r;
    r = PassOn(level, ZEL_DRV_START_DATA, param1, param2);
    // No data will follow a refused start, so the page just opened is closed again.
    if (r < 0) AbandonPage();
    return r;
  }

  ZELRESULT OnData(ZelDrvHandle* level, const uint8_t* data, int32_t size) override {
    // Stays true when no page is open here or the data is for another level, so this driver then
    // never asks for an early end.
    bool wantMore = true;
    if (page_ != 0 && level == pageLevel_) {
      ZELRESULT r = TakeRows(data, size);
      if (r < 0) {
        // After this page_ is 0, so later blocks of the same level skip TakeRows and are just
        // passed on.
        AbandonPage();
        return r;
      }
      wantMore = nextRow_ < height_;
    }
    const ZELRESULT next = PassOn(level, ZEL_DRV_DATA, size, reinterpret_cast<intptr_t>(data));
    // Plain negatives from -1 to -65536 have 0xFFFF in their upper half and carry no packed code.
    // They are ruled out first, so that their low bits are not mistaken for ZEL_ERR_ENDZONE.
    const bool nextEnded = next < 0 && (static_cast<uint32_t>(next) >> 16) != 0xFFFFu &&
                           ZEL_RESULT_CODE(next) == ZEL_ERR_ENDZONE;
    if (next < 0 && !nextEnded) return next;
    // The zone ends early only when neither this page nor the drivers behind want more.
    if (!wantMore && (nextEnded || ZelDrvHasNext(level) == 0)) {
      return Fail(ZEL_ERR_ENDZONE, Zelkit::DriverKit::kDetailNotSupported, "The page is complete.");
    }
    // Also reached when the driver behind has ended but this page still lacks rows, or the other
    // way round: the one that is done must not cut off the other.
    return ZEL_SUCCESS;
  }

  ZELRESULT OnEndZone(ZelDrvHandle* zone, intptr_t param1, intptr_t param2) override {
    // The page is closed before the message travels on, and the message travels on even if closing
    // failed. Of two failures this driver's own is the one returned.
    ZELRESULT r = zone == pageLevel_ ? FinishPage() : ZEL_SUCCESS;
    ZELRESULT next = PassOn(zone, ZEL_DRV_END_ZONE, param1, param2);
    return r < 0 ? r : next;
  }

  ZELRESULT OnEndPage(ZelDrvHandle* page, intptr_t param1, intptr_t param2) override {
    // Does the closing for data that was started directly on the page level. If it was started on
    // a zone, the handles differ and OnEndZone has done the work.
    ZELRESULT r = page == pageLevel_ ? FinishPage() : ZEL_SUCCESS;
    ZELRESULT next = PassOn(page, ZEL_DRV_END_PAGE, param1, param2);
    return r < 0 ? r : next;
  }

  ZELRESULT OnEndStack(ZelDrvHandle* stack, intptr_t param1, intptr_t param2) override {
    // A page still open here never got its end message. The document handle is kept, so a
    // following stack adds its pages to the same document.
    AbandonPage();
    return PassOn(stack, ZEL_DRV_END_STACK, param1, param2);
  }

 private:
  // Keeps one stream message in the given map. The tag number and the index or count come packed
  // in param1; param2 is the value, the length or a pointer, depending on the message. Null
  // pointers and unknown messages are ignored.
  static void Record(StreamTags& tags, int32_t message, intptr_t param1, intptr_t param2) {
    const int32_t id = ZelTagParamTag(param1);
    const int64_t index = ZelTagParamIndex(param1);
    switch (message) {
      case ZEL_TAG_SET_LENGTH: {
        if (param2 < 0 || param2 > kMaxStreamValues) return;
        StreamTag& tag = tags[id];
        // The type is not known yet at this point, so both vectors get the length. A later value
        // message decides which one counts.
        tag.numbers.resize(static_cast<size_t>(param2));
        tag.rationals.resize(static_cast<size_t>(param2));
        return;
      }
      case ZEL_TAG_SET_LONG: {
        StreamTag& tag = tags[id];
        // A value set one by one keeps the tag's narrower form while it fits.
        const bool fits = (tag.type == ZELT_SHORT && param2 >= INT16_MIN && param2 <= INT16_MAX) ||
                          (tag.type == ZELT_BYTE && param2 >= 0 && param2 <= UINT8_MAX);
        // A SHORT tag given 40000 becomes LONG, since the value exceeds 32767; given 300 it stays
        // SHORT. A tag seen for the first time is LONG already.
        if (!fits) tag.type = ZELT_LONG;
        if (tag.numbers.size() <= static_cast<size_t>(index))
          tag.numbers.resize(static_cast<size_t>(index) + 1);
        tag.numbers[static_cast<size_t>(index)] = param2;
        return;
      }
      case ZEL_TAG_SET_RATIONAL: {
        if (param2 == 0) return;
        StreamTag& tag = tags[id];
        tag.type = ZELT_RATIONAL;
        if (tag.rationals.size() <= static_cast<size_t>(index))
          tag.rationals.resize(static_cast<size_t>(index) + 1);
        tag.rationals[static_cast<size_t>(index)] = *reinterpret_cast<const RAT*>(param2);
        return;
      }
      case ZEL_TAG_SET_ASCII: {
        if (param2 == 0) return;
        StreamTag& tag = tags[id];
        // The length announced first is the text's bytes; take no more than that.
        const size_t announced = tag.numbers.empty() ? SIZE_MAX : tag.numbers.size();
        const char* text = reinterpret_cast<const char*>(param2);
        tag.type = ZELT_ASCII;
        tag.text.assign(text, strnlen(text, std::min<size_t>(announced, 1 << 16)));
        return;
      }
      case ZEL_TAG_SET_LONG_MANY:
      case ZEL_TAG_SET_SHORT_MANY:
      case ZEL_TAG_SET_BYTE_MANY: {
        if (param2 == 0) return;
        // For the array messages the index part of param1 holds the number of values, not a
        // position.
        const size_t count = static_cast<size_t>(index);
        StreamTag& tag = tags[id];
        tag.type = message == ZEL_TAG_SET_SHORT_MANY  ? ZELT_SHORT
                   : message == ZEL_TAG_SET_BYTE_MANY ? ZELT_BYTE
                                                      : ZELT_LONG;
        // The array replaces the whole tag, including its length, whatever was announced before.
        tag.numbers.resize(count);
        for (size_t i = 0; i < count; ++i) {
          if (message == ZEL_TAG_SET_LONG_MANY) {
            tag.numbers[i] = reinterpret_cast<const int32_t*>(param2)[i];
          } else if (message == ZEL_TAG_SET_SHORT_MANY) {
            tag.numbers[i] = reinterpret_cast<const int16_t*>(param2)[i];
          } else {
            tag.numbers[i] = reinterpret_cast<const uint8_t*>(param2)[i];
          }
        }
        return;
      }
      default:
        return;
    }
  }

  // The page's stream tags: those of the zone over those of the page.
  StreamTags MergedTags(ZelDrvHandle* level) const {
    StreamTags merged = pageTags_;
    if (ZelDrvGetRecordLevel(level) == ZEL_LEVEL_ZONE) {
      // A zone's tag replaces the page's tag of the same number as a whole; the values are not
      // mixed.
      for (const auto& [id, tag] : zoneTags_) merged[id] = tag;
    }
    return merged;
  }

  // Gives the first value of a numeric tag, or the fallback. The type has to be checked as well as
  // the size: a rational announced with length 1 also has a zero in numbers, which would pass for
  // a real value.
  static int64_t NumberOf(const StreamTags& tags, int32_t id, int64_t fallback) {
    const auto found = tags.find(id);
    if (found == tags.end() || found->second.type == ZELT_ASCII ||
        found->second.type == ZELT_RATIONAL || found->second.numbers.empty()) {
      return fallback;
    }
    return found->second.numbers.front();
  }

  // Bi-level pages get CCITT G4. Others get LZW in a TIFF document or one whose type is unknown
  // (0), and Deflate in the remaining file types.
  int32_t AutomaticCompression(const RowFormat& out) const {
    if (out.IsBilevel()) return ZEL_IF_COMP_CCITTG4;
    const int32_t type = DocumentFileType();
    return type == ZEL_IF_FILETYPE_TIFF || type == 0 ? ZEL_IF_COMP_LZW : ZEL_IF_COMP_DEFLATE;
  }

  int32_t DocumentFileType() const {
    const int32_t tag = ZeltListFind(ZelIFDocTags(document_), ZEL_IF_TAG_FILETYPE);
    int32_t type = 0;
    if (tag != 0 && ZeltTagGetData(tag, 0, ZELT_LONG, 1, &type) != 1) type = 0;
    return type;
  }

  // Opens and describes the new page. Everything that can be refused from the tags alone is
  // checked before ZelIFPageOpen, so those refusals add no page to the document; later failures go
  // through AbandonWith, which closes it.
  ZELRESULT BeginPage(ZelDrvHandle* level) {
    AbandonPage();
    if (document_ == 0) return Fail(ZEL_ERR_NODOCUMENT, kNoDocument, DescribeDetail(kNoDocument));
    const StreamTags tags = MergedTags(level);
    const int64_t width = NumberOf(tags, ZEL_TAG_IMAGEWIDTH, 0);
    const int64_t height = NumberOf(tags, ZEL_TAG_IMAGELENGTH, 0);
    in_.samples = static_cast<int32_t>(NumberOf(tags, ZEL_TAG_SAMPLESPERPIXEL, 1));
    in_.bits = static_cast<int32_t>(NumberOf(tags, ZEL_TAG_BITSPERSAMPLE, 1));
    // Without a photometric tag, three samples are taken as RGB (2) and anything else as
    // black-is-zero (1).
    in_.photometric =
        static_cast<int32_t>(NumberOf(tags, ZEL_TAG_PHOTOMETRIC, in_.samples == 3 ? 2 : 1));
    // The limits bound a row at 2^20 pixels * 64 bits = 8 MiB, which keeps the row length passed
    // to the library within 32 bits.
    if (width <= 0 || height <= 0 || width > 1 << 20 || height > 1 << 20 || in_.samples <= 0 ||
        in_.bits <= 0 || in_.samples * in_.bits > 64) {
      return Fail(ZEL_ERR_PARAM, kBadFormat,
                  "The page has no usable size or sample layout (tags 256, 257, 258, 277).");
    }
    if (NumberOf(tags, ZEL_TAG_COMPRESSION, ZEL_IF_COMP_NONE) != ZEL_IF_COMP_NONE) {
      return Fail(ZEL_ERR_BADCOMP, kCompressedInput, DescribeDetail(kCompressedInput));
    }
    width_ = static_cast<int32_t>(width);
    height_ = static_cast<int32_t>(height);

    // Starting from the input format makes "as received" the case where nothing differs and no
    // conversion runs.
    out_ = in_;
    switch (Number(kIfwriteColorFormat)) {
      case kIfwriteBlackWhite:
        out_ = {1, 1, 0};
        break;
      case kIfwriteGray8:
        out_ = {1, 8, 1};
        break;
      case kIfwriteRgb24:
        out_ = {3, 8, 2};
        break;
      default:
        break;
    }
    // Polarity counts as a difference: a bi-level page with photometric 1 is converted when
    // black-and-white is asked for, because that output is white-is-zero.
    convert_ =
        out_.samples != in_.samples || out_.bits != in_.bits || out_.photometric != in_.photometric;
    if (convert_ && !(in_.IsBilevel() || in_.IsGray8() || in_.IsRgb24())) {
      return Fail(ZEL_ERR_COLOR, kCannotConvert, DescribeDetail(kCannotConvert));
    }
    int32_t compression = static_cast<int32_t>(Number(kIfwriteCompression));
    if (compression == 0) compression = AutomaticCompression(out_);

    int32_t page = 0;
    int32_t r = ZelIFPageOpen(document_, &page, -1, ZEL_IF_PAGE_WRITE);
    if (r < 0) return LibraryFailure(r);
    page_ = page;
    pageLevel_ = level;
    nextRow_ = 0;
    // A partial row left from an earlier page would otherwise shift every row of this one.
    pending_.clear();
    const int32_t list = ZelIFPageTags(page_);
    // The stream's own tags first, then the format this page is written in over them.
    for (const auto& [id, tag] : tags) {
      // These describe how the sender's rows were stored, not the strips of the page about to be
      // written.
      if (id == ZEL_TAG_STRIPOFFSETS || id == ZEL_TAG_STRIPBYTECOUNTS || id == ZEL_TAG_ROWSPERSTRIP)
        continue;
      // A converted page no longer holds palette indexes, so a colour map would not match its
      // rows.
      if (convert_ && id == ZEL_TAG_COLORMAP) continue;
      if ((r = PutStreamTag(list, id, tag)) < 0) return AbandonWith(r);
    }
    // BitsPerSample takes one entry per sample: an RGB page gets 8, 8, 8.
    const std::vector<int16_t> bits(static_cast<size_t>(out_.samples),
                                    static_cast<int16_t>(out_.bits));
    if ((r = PutLong(list, ZEL_TAG_IMAGEWIDTH, width_)) < 0 ||
        (r = PutLong(list, ZEL_TAG_IMAGELENGTH, height_)) < 0 ||
        (r = PutTag(list, ZEL_TAG_BITSPERSAMPLE, ZELT_SHORT, out_.samples, bits.data())) < 0 ||
        (r = PutLong(list, ZEL_TAG_SAMPLESPERPIXEL, out_.samples)) < 0 ||
        (r = PutLong(list, ZEL_TAG_PHOTOMETRIC, out_.photometric)) < 0 ||
        (r = PutLong(list, ZEL_TAG_COMPRESSION, compression)) < 0) {
      return AbandonWith(r);
    }
    if (compression == ZEL_IF_COMP_JPEG &&
        (r = PutLong(list, kJpegQualityTag, static_cast<int32_t>(Number(kIfwriteJpegQuality)))) <
            0) {
      return AbandonWith(r);
    }
    return ZEL_SUCCESS;
  }

  // Writes the whole rows the data completes; a partial row waits for the next block.
  ZELRESULT TakeRows(const uint8_t* data, int32_t size) {
    const size_t inRow = static_cast<size_t>(in_.RowBytes(width_));
    const size_t outRow = static_cast<size_t>(out_.RowBytes(width_));
    const uint8_t* p = data;
    size_t left = static_cast<size_t>(size);
    while (left > 0 && nextRow_ < height_) {
      size_t rows = 0;
      const uint8_t* source = nullptr;
      // Whole rows are used straight from the caller's block, without a copy, as long as no
      // partial row is waiting. With 100-byte rows a block of 250 bytes writes two rows and leaves
      // 50 bytes pending; the next 50 bytes complete row three.
      if (pending_.empty() && left >= inRow) {
        // Capped at the rows still missing, so surplus data is dropped and nothing is written
        // below the page's height.
        rows = std::min<size_t>(left / inRow, static_cast<size_t>(height_ - nextRow_));
        source = p;
        p += rows * inRow;
        left -= rows * inRow;
      } else {
        const size_t take = std::min(inRow - pending_.size(), left);
        pending_.insert(pending_.end(), p, p + take);
        p += take;
        left -= take;
        // The block is used up and the row still incomplete; the bytes stay in pending_ for the
        // next call.
        if (pending_.size() < inRow) break;
        rows = 1;
        source = pending_.data();
      }
      const uint8_t* rowsToWrite = source;
      if (convert_) {
        converted_.resize(rows * outRow);
        const int32_t threshold = static_cast<int32_t>(Number(kIfwriteThreshold));
        for (size_t i = 0; i < rows; ++i) {
          ConvertRow(in_, out_, width_, threshold, source + i * inRow,
                     converted_.data() + i * outRow);
        }
        rowsToWrite = converted_.data();
      }
      const int32_t written = ZelIFPageWriteRows(page_, nextRow_, static_cast<int32_t>(rows),
                                                 rowsToWrite, static_cast<int32_t>(outRow));
      if (written < 0) return LibraryFailure(written);
      nextRow_ += static_cast<int32_t>(rows);
      // Has to follow the write, as the source may point into this buffer. Once it is empty the
      // loop can take whole rows directly again.
      pending_.clear();
    }
    return ZEL_SUCCESS;
  }

  // Closes the page: the library adds it to the document and reports the insertion.
  ZELRESULT FinishPage() {
    if (page_ == 0) return ZEL_SUCCESS;
    const int32_t page = page_;
    // The handle is forgotten before the close, so a failed close is not followed by a second one
    // on the same handle.
    page_ = 0;
    pageLevel_ = nullptr;
    const int32_t r = ZelIFPageClose(page);
    return r < 0 ? LibraryFailure(r) : ZEL_SUCCESS;
  }

  // Drops a page that cannot be finished. The library writes what it has (missing rows
  // white); a page that failed midway is better complete than lost.
  void AbandonPage() {
    if (page_ == 0) return;
    ZelIFPageClose(page_);
    page_ = 0;
    pageLevel_ = nullptr;
  }

  ZELRESULT AbandonWith(int32_t r) {
    AbandonPage();
    return LibraryFailure(r);
  }

  // The library's code, with its text as this driver's description.
  ZELRESULT LibraryFailure(int32_t r) {
    char text[256] = {};
    // A bare -1 says only that something failed; the document is asked for the actual error code.
    if (r == -1) r = ZelIFError(document_);
    ZelIFErrorText(document_, text, sizeof text);
    std::string description = text[0] != 0 ? text : DescribeDetail(kLibraryFailure);
    // If even that code is not negative, the failure is still reported, as ZEL_ERR_ERROR.
    return Fail(r < 0 ? ZEL_RESULT_CODE(r) : ZEL_ERR_ERROR, kLibraryFailure, description);
  }

  // Handle from OnCreateIF, 0 until one arrives. This class uses the document but never closes it.
  intptr_t document_ = 0;
  StreamTags pageTags_;
  StreamTags zoneTags_;
  int32_t page_ = 0;
  // Set and cleared together with page_. It is compared with the handles of later messages, not
  // used to reach the level.
  ZelDrvHandle* pageLevel_ = nullptr;
  RowFormat in_;
  RowFormat out_;
  // Fixed by BeginPage for the whole page. When false, in_ and out_ are equal and rows are written
  // as they came.
  bool convert_ = false;
  int32_t width_ = 0;
  int32_t height_ = 0;
  int32_t nextRow_ = 0;
  // Between blocks that were taken without error this holds less than one input row.
  std::vector<uint8_t> pending_;
  // Kept as a member so that its storage is reused from block to block.
  std::vector<uint8_t> converted_;
};

}  // namespace
}  // namespace Ifwrite

// The class sits in an unnamed namespace, so it can be named only inside this source file; the
// registration has to stay here.
ZELKIT_DRIVER(Ifwrite::FileWriter, 1, 0, 0, 0, "|Image file writer")
