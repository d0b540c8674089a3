// ifread: reads the pages of an image-file document and sends them down its pipe as a stack
// of pages, as a scanner does: one zone per page, the page's image tags when its data starts,
// then its rows in blocks. The document comes in tag 4884 (ZEL_TAG_DOCUMENT_READ); when the
// pages run out, a page start fails with ZEL_ERR_NOPAGE (the feeder is empty).
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "drivers/common/driver_texts.h"
#include "drivers/ifread/ifread_tags.h"
#include "zeldfltn/kit/driver_kit.h"
#include "zeltiffn/zeltiffn.h"

namespace Ifread {
namespace {

using Zelkit::DriverKit::Choice;
using Zelkit::DriverKit::Driver;
using Zelkit::DriverKit::Tag;
using Zelkit::DriverKit::TagSpec;
using namespace Zelkit::DriverTexts;

// Each code has its text in kDetails. A code added here without a row there gets whatever the base
// driver's DescribeDetail says.
enum Detail : uint16_t {
  kNoDocument = Zelkit::DriverKit::kFirstDriverDetail,
  kNoMorePages,
  kNoSuchZone,
  kDataDelivered,
  kLibraryFailure,
  kTakesNoData,
};

constexpr Identity kIdentity{"Image File Reader"};
constexpr DetailText kDetails[] = {
    {kNoDocument, "The file reader has no document to read (tag 4884)."},
    {kNoMorePages, "The document has no more pages."},
    {kNoSuchZone, "The file reader delivers one zone per page, in an open page."},
    {kDataDelivered, "The data of this zone was delivered already."},
    {kLibraryFailure, "The image-file library cannot read the page."},
    {kTakesNoData, "The file reader takes no image data."},
};

// The defaults mean no document (0) and the whole document (pages 0 to -1, where -1 stands for the
// last page).
std::vector<TagSpec> IfreadTags() {
  return {
      Tag(ZEL_TAG_DOCUMENT_READ, ZELTAG_LONG, "Document")
          .Default(0)
          .Options(Zelkit::DriverKit::kAddress),
      Tag(kIfreadFirstPage, ZELTAG_LONG, "FirstPage").Default(0).Allow(Choice::Range(0, INT32_MAX)),
      Tag(kIfreadLastPage, ZELTAG_LONG, "LastPage").Default(-1).Allow(Choice::Range(-1, INT32_MAX)),
  };
}

// A resolution in dots per inch as a rational: whole numbers over 1, else in hundredths.
RAT ToRational(double dpi) {
  // 300 becomes 300/1 and 203.2 becomes 20320/100; finer fractions are rounded to the nearest
  // hundredth.
  if (dpi == std::floor(dpi)) return RAT{static_cast<int32_t>(dpi), 1};
  return RAT{static_cast<int32_t>(std::lround(dpi * 100)), 100};
}

// A source driven by the calls it receives: the stack start fixes the page range, a page start
// opens page next_, the zone's data start pushes the tags and all the rows down the pipe, and the
// page end moves on to the next page. Most calls are also passed on, and own state such as
// stackOpen_ or zones_ changes only once the receiver has accepted the start.
class FileReader : public Driver {
 public:
  FileReader() : Driver(IfreadTags()) {}
  // Releases a page still open when the driver goes away in the middle of a stack.
  ~FileReader() override { ClosePage(); }

  std::string Name() const override { return "ifread"; }
  int32_t Level() const override { return ZEL_LEVEL_STACK; }

  std::optional<std::string> String(int32_t id) const override {
    if (auto text = IdentityString(kIdentity, id)) return text;
    return Driver::String(id);
  }

  std::string DescribeDetail(int32_t detail) const override {
    if (const char* text = FindDetail(kDetails, detail)) return text;
    return Driver::DescribeDetail(detail);
  }

  // Inside a stack the answer comes from the range fixed at its start; before one, it is worked
  // out from the current tags. A document whose page count cannot be read is reported as empty,
  // not as an error.
  ZELRESULT OnPageLoaded(ZelDrvHandle*, int32_t, int32_t* state) override {
    bool available = false;
    if (stackOpen_) {
      available = next_ <= last_;
    } else if (Document() != 0) {
      int32_t first = 0, last = -1;
      available = PageRange(&first, &last) >= 0 && first <= last;
    }
    *state = available ? ZEL_PAGE_LOADED : ZEL_PAGE_EMPTY;
    return ZEL_SUCCESS;
  }

  // An empty range is not refused here: with FirstPage 5 in a document of 3 pages the range is 5
  // to 2, the stack opens, and the first page start reports that there are no more pages.
  ZELRESULT OnStartStack(ZelDrvHandle* driver, ZelDrvHandle* stack, intptr_t param1) override {
    if (Document() == 0) return Fail(ZEL_ERR_NODOCUMENT, kNoDocument, DescribeDetail(kNoDocument));
    int32_t first = 0, last = -1;
    const int32_t r = PageRange(&first, &last);
    if (r < 0) return LibraryFailure(r);
    const ZELRESULT next =
        PassOn(driver, ZEL_DRV_START_STACK, param1, reinterpret_cast<intptr_t>(stack));
    if (next < 0) return next;
    stackOpen_ = true;
    next_ = first;
    last_ = last;
    return next;
  }

  // Closes a page that was never ended, before the end is passed on.
  ZELRESULT OnEndStack(ZelDrvHandle* stack, intptr_t param1, intptr_t param2) override {
    ClosePage();
    stackOpen_ = false;
    return PassOn(stack, ZEL_DRV_END_STACK, param1, param2);
  }

  // Does not advance next_; OnEndPage does. A page start the receiver refuses can therefore be
  // tried again and opens the same page.
  ZELRESULT OnStartPage(ZelDrvHandle* stack, ZelDrvHandle* page, intptr_t param1) override {
    if (!stackOpen_ || next_ > last_)
      return Fail(ZEL_ERR_NOPAGE, kNoMorePages, DescribeDetail(kNoMorePages));
    // A page left open without its end is closed here, or its handle would be lost when page_ is
    // overwritten.
    ClosePage();
    int32_t handle = 0;
    int32_t r = ZelIFPageOpen(Document(), &handle, next_, ZEL_IF_PAGE_READ);
    if (r < 0) return LibraryFailure(r);
    // Stored before the page information is read so that ClosePage can release the handle if that
    // fails.
    page_ = handle;
    // SendRows divides by bytesPerRow, so a page without a positive row size is refused here as a
    // bad format.
    if ((r = ZelIFPageGetInfo(page_, &info_)) < 0 || info_.bytesPerRow <= 0 || info_.height < 0) {
      ClosePage();
      return LibraryFailure(r < 0 ? r : ZEL_ERR_FBADFMT);
    }
    const ZELRESULT passed =
        PassOn(stack, ZEL_DRV_START_PAGE, param1, reinterpret_cast<intptr_t>(page));
    if (passed < 0) {
      ClosePage();
      return passed;
    }
    zones_ = 0;
    return passed;
  }

  ZELRESULT OnEndPage(ZelDrvHandle* page, intptr_t param1, intptr_t param2) override {
    // Counts only a page that is really open: a second end, or one after a failed start, does not
    // skip a page. A page ended before its data was asked for counts as delivered.
    if (page_ != 0) {
      ClosePage();
      ++next_;
    }
    return PassOn(page, ZEL_DRV_END_PAGE, param1, param2);
  }

  ZELRESULT OnStartZone(ZelDrvHandle* page, ZelDrvHandle* zone, intptr_t param1) override {
    if (page_ == 0) return Fail(ZEL_ERR_NOTOPEN, kNoSuchZone, DescribeDetail(kNoSuchZone));
    // A second zone gets the end-of-page code, which tells the caller to go on to the next page.
    if (zones_ > 0) return Fail(ZEL_ERR_ENDPAGE, kNoSuchZone, DescribeDetail(kNoSuchZone));
    const ZELRESULT r = PassOn(page, ZEL_DRV_START_ZONE, param1, reinterpret_cast<intptr_t>(zone));
    if (r < 0) return r;
    // Counted after the receiver accepted the zone, so a refused zone start does not use up the
    // page's only zone.
    ++zones_;
    tagsSent_ = false;
    dataSent_ = false;
    return r;
  }

  // The page's tags have to go out ahead of the forward message. tagsSent_ then keeps OnStartData
  // from sending them a second time.
  ZELRESULT OnForwardTags(ZelDrvHandle* zone, intptr_t param1, intptr_t param2) override {
    if (page_ != 0 && !tagsSent_) {
      const ZELRESULT r = SendPageTags(zone);
      if (r < 0) return r;
    }
    return PassOn(zone, ZEL_DRV_FORWARD_TAGS, param1, param2);
  }

  // Delivers the whole zone within this one call: tags if still due, the start of data, then the
  // rows. The caller sends no data of its own.
  ZELRESULT OnStartData(ZelDrvHandle* zone, intptr_t param1, intptr_t param2) override {
    if (ZelDrvGetRecordLevel(zone) != ZEL_LEVEL_ZONE || page_ == 0) {
      return Fail(ZEL_ERR_NOTOPEN, kNoSuchZone, DescribeDetail(kNoSuchZone));
    }
    if (dataSent_) return Fail(ZEL_ERR_ENDZONE, kDataDelivered, DescribeDetail(kDataDelivered));
    if (!tagsSent_) {
      const ZELRESULT r = SendPageTags(zone);
      if (r < 0) return r;
    }
    const ZELRESULT r = PassOn(zone, ZEL_DRV_START_DATA, param1, param2);
    if (r < 0) return r;
    // Set before the rows go out, so a zone that failed halfway is not delivered again from its
    // top.
    dataSent_ = true;
    return SendRows(zone);
  }

  ZELRESULT OnData(ZelDrvHandle*, const uint8_t*, int32_t) override {
    return Fail(ZEL_ERR_NOFUNC, kTakesNoData, DescribeDetail(kTakesNoData));
  }

 private:
  intptr_t Document() const { return static_cast<intptr_t>(Number(ZEL_TAG_DOCUMENT_READ)); }

  // The pages a stack delivers, from the page tags and the document's page count.
  int32_t PageRange(int32_t* first, int32_t* last) const {
    // A count of -1 only says that something failed, and the actual code is fetched from the
    // document; other negative values are codes already.
    const int32_t count = ZelIFDocPageCount(Document());
    if (count < 0) return count == -1 ? ZelIFError(Document()) : count;
    *first = static_cast<int32_t>(Number(kIfreadFirstPage));
    // The last page is clamped to the document: with 10 pages, -1 and 50 both give 9. With no
    // pages it becomes -1, below any first page, which makes the range empty. The first page is
    // not clamped.
    const int64_t wanted = Number(kIfreadLastPage);
    *last = static_cast<int32_t>(wanted < 0 ? count - 1 : std::min<int64_t>(wanted, count - 1));
    return 0;
  }

  // Sends the tags that describe the rows as SendRows delivers them, from the information read at
  // the page start. The first failure stops it with tagsSent_ still false, so a later attempt
  // sends the full set again.
  ZELRESULT SendPageTags(ZelDrvHandle* zone) {
    const int32_t width = info_.width, height = info_.height;
    const int32_t none = ZEL_IF_COMP_NONE, photometric = info_.photometric;
    const int32_t samples = info_.samplesPerPixel, inch = 2;
    // One entry per sample: three samples of 8 bits give 8, 8, 8. A sample count of 0 still gives
    // one entry.
    const std::vector<int16_t> bits(static_cast<size_t>(std::max(samples, 1)),
                                    static_cast<int16_t>(info_.bitsPerSample));
    const int32_t count = ZelIFDocPageCount(Document());
    // The page's index from 0, then the document's total, which is 0 when the count cannot be
    // read.
    const int16_t pageNumber[2] = {static_cast<int16_t>(next_),
                                   static_cast<int16_t>(std::max(count, 0))};
    ZELRESULT r;
    if ((r = SendNumbers(zone, ZEL_TAG_IMAGEWIDTH, {&width, 1})) < 0) return r;
    if ((r = SendNumbers(zone, ZEL_TAG_IMAGELENGTH, {&height, 1})) < 0) return r;
    if ((r = SendShortsMany(zone, ZEL_TAG_BITSPERSAMPLE, bits)) < 0) return r;
    if ((r = SendNumbers(zone, ZEL_TAG_COMPRESSION, {&none, 1})) < 0) return r;
    if ((r = SendNumbers(zone, ZEL_TAG_PHOTOMETRIC, {&photometric, 1})) < 0) return r;
    if ((r = SendNumbers(zone, ZEL_TAG_SAMPLESPERPIXEL, {&samples, 1})) < 0) return r;
    // Sent only when both directions are known. Otherwise the unit is left out as well, since it
    // would describe nothing.
    if (info_.xResolution > 0 && info_.yResolution > 0) {
      const RAT x = ToRational(info_.xResolution), y = ToRational(info_.yResolution);
      if ((r = SendRationals(zone, ZEL_TAG_XRESOLUTION, {&x, 1})) < 0) return r;
      if ((r = SendRationals(zone, ZEL_TAG_YRESOLUTION, {&y, 1})) < 0) return r;
      if ((r = SendNumbers(zone, ZEL_TAG_RESOLUTIONUNIT, {&inch, 1})) < 0) return r;
    }
    if ((r = SendShortsMany(zone, ZEL_TAG_PAGENUMBER, pageNumber)) < 0) return r;
    // 3 is TIFF's palette interpretation, whose samples are indexes into the colour map. If no map
    // can be read, the page still goes out without one.
    if (photometric == 3) {
      const std::vector<int16_t> map = ColorMap();
      if (!map.empty() && (r = SendShortsMany(zone, ZEL_TAG_COLORMAP, map)) < 0) return r;
    }
    tagsSent_ = true;
    return ZEL_SUCCESS;
  }

  // The colour map of a palette page (the bits of its 16-bit entries).
  std::vector<int16_t> ColorMap() const {
    const int32_t tag = ZeltListFind(ZelIFPageTags(page_), ZEL_TAG_COLORMAP);
    int32_t count = 0;
    // A TIFF colour map has three values for each possible index, 768 for 8-bit samples. The upper
    // limit is that of 16-bit samples and bounds the allocation below.
    if (tag == 0 || ZeltTagGetCount(tag, &count) < 0 || count <= 0 || count > 3 * 65536) return {};
    std::vector<int16_t> map(static_cast<size_t>(count));
    const int32_t got = ZelIFPageGetData(page_, tag, 0, ZELT_SHORT, count, map.data());
    if (got < 0) return {};
    // Fewer entries may have been read than the tag announced; only those are kept.
    map.resize(static_cast<size_t>(got));
    return map;
  }

  ZELRESULT SendRows(ZelDrvHandle* zone) {
    const size_t rowBytes = static_cast<size_t>(info_.bytesPerRow);
    // As many whole rows as fit the kit's block limit, but at least one: a row longer than the
    // limit would otherwise give 0 and the loop would never advance.
    const int32_t rowsPerBlock =
        static_cast<int32_t>(std::max<size_t>(1, Zelkit::DriverKit::kMaxDataBlock / rowBytes));
    std::vector<uint8_t> block(static_cast<size_t>(rowsPerBlock) * rowBytes);
    for (int32_t y = 0; y < info_.height;) {
      // The last block is shorter when the height is not a multiple: 100 rows in blocks of 64 go
      // as 64 and 36.
      const int32_t rows = std::min(rowsPerBlock, info_.height - y);
      const int32_t read =
          ZelIFPageReadRows(page_, y, rows, block.data(), static_cast<int32_t>(rowBytes));
      if (read < 0) return LibraryFailure(read);
      // No rows although some are still due means the file ended early. Without this test the loop
      // would ask for the same row forever.
      if (read == 0) return LibraryFailure(ZEL_ERR_FEOF);
      bool ended = false;
      const ZELRESULT r =
          SendData(zone, block.data(), static_cast<size_t>(read) * rowBytes, rowBytes, &ended);
      if (r < 0) return r;
      if (ended) break;  // the receiver has all it wants of this zone
      // Advances by the rows actually read, so a short read continues at the next missing row.
      y += read;
    }
    return ZEL_SUCCESS;
  }

  // May be called at any time and repeatedly: page_ is 0 when nothing is open, and is reset here
  // so that a handle is closed only once.
  void ClosePage() {
    if (page_ == 0) return;
    ZelIFPageClose(page_);
    page_ = 0;
  }

  // The library's code, with its text as this driver's description.
  ZELRESULT LibraryFailure(int32_t r) {
    // As in PageRange, -1 is a bare failure, replaced by the document's error code. If that is not
    // negative either, the general error code is returned.
    if (r == -1) r = ZelIFError(Document());
    char text[256] = {};
    ZelIFErrorText(Document(), text, sizeof text);
    return Fail(r < 0 ? ZEL_RESULT_CODE(r) : ZEL_ERR_ERROR, kLibraryFailure,
                text[0] != 0 ? std::string(text) : DescribeDetail(kLibraryFailure));
  }

  bool stackOpen_ = false;
  // The page the next page start opens. Together with last_ it holds the range that OnStartStack
  // fixed, so changing the page tags during a stack has no effect until the next one.
  int32_t next_ = 0;
  int32_t last_ = -1;
  int32_t page_ = 0;
  // Filled at each page start; its sizes are used for both the tags and the rows, which keeps the
  // two in agreement.
  ZelIFPageInfo info_{};
  int zones_ = 0;
  // Both flags belong to the current zone and are cleared when a zone start is accepted.
  bool tagsSent_ = false;
  bool dataSent_ = false;
};

}  // namespace
}  // namespace Ifread

ZELKIT_DRIVER(Ifread::FileReader, 1, 0, 0, 0, "|Image file reader")
