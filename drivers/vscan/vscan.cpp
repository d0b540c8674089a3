// vscan, the virtual scanner: a document scanner that needs no hardware. Its stack produces
// pages from a virtual feeder (synthetic document pages, or the PNG images of a folder),
// each page one zone, sent down the pipe as the page's tags followed by its rows in blocks
// of at most 32 KiB. It offers the settings of a real scanner with choices that depend on
// each other and on the model, reports connected virtual scanners, can fail on purpose at a
// chosen page, and runs its dialogs without a window.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "drivers/common/driver_texts.h"
#include "drivers/vscan/image_folder.h"
#include "drivers/vscan/synthetic_page.h"
#include "drivers/vscan/vscan_tags.h"
#include "platform/imaging/device_context.h"
#include "zeldfltn/kit/driver_kit.h"

namespace Vscan {
namespace {

using Zelkit::DriverKit::Choice;
using Zelkit::DriverKit::Driver;
using Zelkit::DriverKit::Tag;
using namespace Zelkit::DriverTexts;

// The models, as the model table lists them (first character: the description form).
struct Model {
  const char* description;
  const char* name;
  bool flatbed;  // no feeder: one page per stack
  bool duplex;
  bool color;
  int maxDpi;
  bool largePaper;  // A3
};

// The order matters: kDefaultModel takes the entry at index 4, and the driver registration at the
// end names the entries by index, so a new model needs a description there as well.
constexpr Model kModels[] = {
    {"+VScan 300 Flatbed", "VScan 300 Flatbed", true, false, true, 300, true},
    {"|VScan Mono Sheetfed", "VScan Mono Sheetfed", false, false, false, 400, false},
    {"~(VScan Network)", "(VScan Network)", false, true, true, 600, false},
    {"~VScan Compact", "VScan Compact", false, true, true, 300, false},
    {"VScan 600 Duplex", "VScan 600 Duplex", false, true, true, 600, true},
};
constexpr const Model& kDefaultModel = kModels[4];

struct Paper {
  int id;
  int widthMils;
  int heightMils;
};
// Sizes are in mils. The first entry is what CurrentPaper falls back to when the paper setting
// matches none of them.
constexpr Paper kPapers[] = {
    {kPaperA4, 8268, 11693}, {kPaperLetter, 8500, 11000}, {kPaperLegal, 8500, 14000},
    {kPaperA5, 5827, 8268},  {kPaperA3, 11693, 16535},
};

// ApplyModel offers the part of this list that the model can reach. It has to keep 200, the
// default of both resolution tags.
constexpr int kResolutions[] = {75, 100, 150, 200, 240, 300, 400, 600};
// Keeps the area preview small: an A4 page becomes 165 by 234 pixels.
constexpr int kPreviewDpi = 20;

// The scanner's own detail numbers.
enum Detail : uint16_t {
  // These numbers go to Fail together with an error code, and DescribeDetail turns them into the
  // texts of kDetails, so a new number needs an entry there.
  kFeederEmpty = 100,
  kJam = 101,
  kMultifeed = 102,
  kDoubleFeed = 103,
  kCoverOpen = 104,
  kAreaOutside = 105,
  kFolderUnreadable = 106,
  kImageUnreadable = 107,
  kDataDelivered = 108,
  kCancelled = 109,
  kPreviewNotSaved = 110,
  kNoSuchZone = 111,
};

constexpr Identity kIdentity{"Virtual Scanner"};
constexpr DetailText kDetails[] = {
    {kFeederEmpty, "The virtual feeder is empty."},
    {kJam, "Paper jam in the virtual feeder."},
    {kMultifeed, "Several sheets were pulled into the virtual feeder at once."},
    {kDoubleFeed, "The virtual scanner detected a double feed."},
    {kCoverOpen, "The cover of the virtual scanner is open."},
    {kAreaOutside, "The scan area lies outside the paper."},
    {kFolderUnreadable, "The image folder cannot be read."},
    {kImageUnreadable, "An image of the image folder cannot be read."},
    {kDataDelivered, "The data of this zone was delivered already."},
    {kCancelled, "The dialog was cancelled."},
    {kPreviewNotSaved, "The area preview could not be saved."},
    {kNoSuchZone, "The virtual scanner makes one zone per page."},
};

std::vector<std::string> ModelNames() {
  std::vector<std::string> names;
  for (const Model& m : kModels) names.push_back(m.name);
  return names;
}

// The name must match exactly, including case. The result points into the constant table, so it
// can be kept, as model_ does.
const Model* FindModel(const std::string& name) {
  for (const Model& m : kModels) {
    if (name == m.name) return &m;
  }
  return nullptr;
}

// Lists the settings with their defaults and allowed values. Resolutions, paper size, duplex and
// feeder have no choices here because ApplyModel sets them for the model, and it replaces the bit
// depths too. Branches tie one setting to another: at 1 bit per sample only one sample is allowed,
// at 8 bits one or three.
std::vector<Zelkit::DriverKit::TagSpec> VscanTags() {
  using namespace Zelkit::DriverKit;
  // The units show where the values are used: ScanArea is left, top, width and height in mils,
  // with a width or height of 0 for the rest of the page. Skew is in hundredths of a degree, so
  // 1500 is 15 degrees. A PageCount of 0 sets no limit, and UpsideDown = n turns every nth sheet.
  return {
      Tag(kTagPort, ZELTAG_SHORT, "Port")
          .Default(1)
          .Allow(Choice::List({1, 2, 3, 4}))
          .Options(kSaved),
      Tag(ZEL_TAG_CONNECTED_SCANNERS, ZELTAG_ASCII, "ConnectedScanner").Default(""),
      Tag(kTagModel, ZELTAG_ASCII, "Model")
          .Default(kDefaultModel.name)
          .Allow(Choice::Texts(ModelNames())),
      Tag(kTagBitsPerSample, ZELTAG_SHORT, "BitsPerSample")
          .Default(1)
          .Allow(Choice::List({1, 8}))
          .Options(kSaved),
      Tag(kTagSamplesPerPixel, ZELTAG_SHORT, "SamplesPerPixel")
          .Default(1)
          .Allow(Choice::Branch(kTagBitsPerSample,
                                {{1, Choice::List({1})}, {8, Choice::List({1, 3})}}))
          .Options(kSaved),
      Tag(kTagXResolution, ZELTAG_SHORT, "XResolution").Default(200).Options(kSaved),
      Tag(kTagYResolution, ZELTAG_SHORT, "YResolution").Default(200).Options(kSaved),
      // The threshold applies to bi-level scans; grey and colour scans have no threshold.
      Tag(kTagThreshold, ZELTAG_LONG, "Threshold")
          .Default(128)
          .Allow(Choice::Branch(kTagBitsPerSample,
                                {{1, Choice::Range(0, 255, 1)}, {8, Choice::List({})}}))
          .Options(kSaved),
      // A colour can be dropped out of bi-level and grey scans, not out of colour scans.
      Tag(kTagDropoutColor, ZELTAG_SHORT, "DropoutColor")
          .Default(kDropoutNone)
          .Allow(Choice::Branch(
              kTagBitsPerSample,
              {{1, Choice::Branch(kTagSamplesPerPixel, {{1, Choice::List({0, 1, 2, 3})}})},
               {8, Choice::Branch(kTagSamplesPerPixel,
                                  {{1, Choice::List({0, 1, 2, 3})}, {3, Choice::List({0})}})}}))
          .Options(kSaved),
      Tag(kTagGamma, ZELTAG_RATIONAL, "Gamma")
          .Default(RAT{22, 10})
          .Allow(Choice::RationalRange(RAT{1, 10}, RAT{40, 10}, RAT{1, 10}))
          .Options(kSaved),
      Tag(kTagPaperSize, ZELTAG_SHORT, "PaperSize").Default(kPaperA4).Options(kSaved),
      Tag(kTagScanArea, ZELTAG_LONG, "ScanArea")
          .Defaults({0, 0, 0, 0})
          .Count(4, 4)
          .Allow(Choice::Range(0, 17000, 1))
          .Options(kSaved),
      Tag(kTagPageCount, ZELTAG_LONG, "PageCount")
          .Default(0)
          .Allow(Choice::Range(0, 9999, 1))
          .Options(kSaved),
      // -1: the feeder holds as many sheets as the stack asks for (PageCount), else three.
      Tag(kTagFeederSheets, ZELTAG_LONG, "FeederSheets")
          .Default(kFeederSheetsAsAsked)
          .Allow(Choice::Range(-1, 9999, 1)),
      Tag(kTagDuplex, ZELTAG_SHORT, "Duplex").Default(0).Options(kSaved),
      Tag(kTagFeeder, ZELTAG_SHORT, "Feeder").Default(kFeederSheets).Options(kSaved),
      Tag(kTagImageFolder, ZELTAG_ASCII, "ImageFolder").Default("").Options(kSaved),
      Tag(kTagFailAtPage, ZELTAG_LONG, "FailAtPage").Default(0).Allow(Choice::Range(0, 9999, 1)),
      Tag(kTagFailCode, ZELTAG_LONG, "FailCode")
          .Default(ZEL_ERR_JAM)
          .Allow(Choice::List(
              {ZEL_ERR_JAM, ZEL_ERR_MULTIFEED, ZEL_ERR_DOUBLEFEEDDETECTED, ZEL_ERR_DOOR_OPEN})),
      Tag(kTagDialogAnswer, ZELTAG_SHORT, "DialogAnswer")
          .Default(kAnswerOk)
          .Allow(Choice::List({kAnswerOk, kAnswerCancel})),
      Tag(kTagPreviewFile, ZELTAG_ASCII, "PreviewFile").Default(""),
      Tag(kTagSkew, ZELTAG_LONG, "Skew").Default(0).Allow(Choice::Range(-1500, 1500, 1)),
      Tag(kTagSpeckles, ZELTAG_LONG, "Speckles").Default(0).Allow(Choice::Range(0, 1000, 1)),
      Tag(kTagBlankBacks, ZELTAG_SHORT, "BlankBacks").Default(0).Allow(Choice::List({0, 1})),
      Tag(kTagUpsideDown, ZELTAG_LONG, "UpsideDown").Default(0).Allow(Choice::Range(0, 9999, 1)),
  };
}

// One page of the stack: the synthetic page or an image of the folder, in the output form.
class PageSource {
 public:
  // The size of the output in pixels, after any cropping. Each subclass sets it in its
  // constructor, and row sizes and tags are worked out from it.
  int width = 0, height = 0;
  virtual ~PageSource() = default;
  // Writes width * 3 bytes for row y, which must lie in 0 to height - 1.
  virtual void Row(int y, uint8_t* rgb) const = 0;
};

// Cuts the scan area out of a synthetic page, which always renders rows over its full width.
class SyntheticSource : public PageSource {
 public:
  SyntheticSource(const Paper& paper, int xDpi, int yDpi, int page, bool back, int ax, int ay,
                  int aw, int ah, const Vscan::SheetOptions& options)
      : page_(paper.widthMils, paper.heightMils, xDpi, yDpi, page, back, options),
        row_(static_cast<size_t>(page_.Width()) * 3) {
    // The corner is held to the last pixel of the page, so at least one column and one row remain
    // for the width and height below.
    x0_ = std::min(page_.Width() - 1, static_cast<int>(static_cast<int64_t>(ax) * xDpi / 1000));
    y0_ = std::min(page_.Height() - 1, static_cast<int>(static_cast<int64_t>(ay) * yDpi / 1000));
    // A width of 0 takes the full page width, and the minimum further down cuts it at the edge:
    // from x0 = 200 on a 1654 pixel page, 1454 pixels remain. A given 2000 mils at 200 dpi is 400
    // pixels.
    width = aw > 0 ? std::max(1, static_cast<int>(static_cast<int64_t>(aw) * xDpi / 1000))
                   : page_.Width();
    height = ah > 0 ? std::max(1, static_cast<int>(static_cast<int64_t>(ah) * yDpi / 1000))
                    : page_.Height();
    width = std::min(width, page_.Width() - x0_);
    height = std::min(height, page_.Height() - y0_);
  }
  void Row(int y, uint8_t* rgb) const override {
    // The full row goes through row_ because `rgb` has room for the scan area's width alone.
    page_.RenderRow(y0_ + y, row_.data());
    std::memcpy(rgb, row_.data() + static_cast<size_t>(x0_) * 3, static_cast<size_t>(width) * 3);
  }

 private:
  // Must stay declared before row_: members are initialised in this order, and row_ takes its size
  // from the page.
  SyntheticPage page_;
  mutable std::vector<uint8_t> row_;
  int x0_ = 0, y0_ = 0;
};

// Delivers a folder image at its own size. Scan area, skew and specks are not applied to it, and
// the resolution tags still report the settings.
class ImageSource : public PageSource {
 public:
  explicit ImageSource(RgbImage image) : image_(std::move(image)) {
    width = image_.width;
    height = image_.height;
  }
  void Row(int y, uint8_t* rgb) const override {
    std::memcpy(rgb, image_.pixels.data() + static_cast<size_t>(y) * static_cast<size_t>(width) * 3,
                static_cast<size_t>(width) * 3);
  }

 private:
  RgbImage image_;
};

class VirtualScanner : public Driver {
 public:
  // The tags must exist before ApplyModel can set their choices, so the base class gets the list
  // first.
  VirtualScanner() : Driver(VscanTags()) { ApplyModel(kDefaultModel); }

  std::string Name() const override { return "vscan"; }
  int32_t Level() const override { return ZEL_LEVEL_STACK; }

  // The model name comes first because it changes with the setting; the fixed identity texts and
  // the base class answer the rest.
  std::optional<std::string> String(int32_t id) const override {
    if (id == ZEL_STRING_MODEL) return model_->name;
    if (auto text = IdentityString(kIdentity, id)) return text;
    return Driver::String(id);
  }

  std::string DescribeDetail(int32_t detail) const override {
    if (const char* text = FindDetail(kDetails, detail)) return text;
    return Driver::DescribeDetail(detail);
  }

  ZELRESULT OnInitialize(ZelDrvHandle*, const char*, intptr_t) override {
    // The model chosen for this driver (ZelEnvPut(<section>, "Model", ...)) decides what
    // the scanner can do.
    char model[128] = {};
    if (ZelEnvGet(nullptr, SettingsSection().c_str(), "Model", model, sizeof model) >= 0) {
      // An unknown name is ignored and the default model stays. The capabilities aren't set here
      // but in OnTagChanged, which applies the model when its tag changes.
      if (const Model* m = FindModel(model)) SetText(kTagModel, m->name);
    }
    return ZEL_SUCCESS;
  }

  void OnTagChanged(uint16_t tag) override {
    if (tag == kTagModel) {
      if (const Model* m = FindModel(Text(kTagModel))) ApplyModel(*m);
    }
  }

  // The list is rebuilt when it is asked for, so it follows changes to the environment and the
  // port.
  void OnChoiceQuery(uint16_t tag) override {
    if (tag == ZEL_TAG_CONNECTED_SCANNERS) RefreshConnected();
  }

  ZELRESULT OnPageLoaded(ZelDrvHandle*, int32_t, int32_t* state) override {
    // Inside a stack the remaining pages count; outside it the feeder is worked out anew from the
    // settings. An unreadable folder gives -1 and so reports an empty feeder.
    int available = stackOpen_ ? pagesLeft_ : PagesInFeeder(nullptr);
    *state = available > 0 ? ZEL_PAGE_LOADED : ZEL_PAGE_EMPTY;
    return ZEL_SUCCESS;
  }

  // The settings are checked before the call is passed on, so a refused stack is not started
  // further down the pipe. The driver's own state changes only after the rest of the pipe has
  // agreed.
  ZELRESULT OnStartStack(ZelDrvHandle* driver, ZelDrvHandle* stack, intptr_t param1) override {
    std::vector<int64_t> area = Numbers(kTagScanArea);
    const Paper& paper = CurrentPaper();
    // On A4 a left edge of 8000 with a width of 500 ends at 8500, beyond 8268, and is refused. The
    // checks on the corner alone catch an area of width or height 0 that starts at or past the
    // edge.
    if (area.size() == 4 &&
        (area[0] + area[2] > paper.widthMils || area[1] + area[3] > paper.heightMils ||
         area[0] >= paper.widthMils || area[1] >= paper.heightMils)) {
      return Fail(ZEL_ERR_WINDOWRANGE, kAreaOutside, "The scan area lies outside the paper.");
    }
    std::string error;
    int pages = PagesInFeeder(&error);
    if (pages < 0) return Fail(ZEL_ERR_OPEN, kFolderUnreadable, error);
    ZELRESULT r = PassOn(driver, ZEL_DRV_START_STACK, param1, reinterpret_cast<intptr_t>(stack));
    if (r < 0) return r;
    stackOpen_ = true;
    pagesLeft_ = pages;
    pageIndex_ = 0;
    // Arms the deliberate failure once for this stack; a FailAtPage of 0 leaves it off.
    failPending_ = Number(kTagFailAtPage) > 0;
    return r;
  }

  // The state is cleared before the call is passed on, so the stack counts as closed here even if
  // the rest of the pipe reports an error.
  ZELRESULT OnEndStack(ZelDrvHandle* stack, intptr_t param1, intptr_t param2) override {
    stackOpen_ = false;
    pagesLeft_ = 0;
    source_.reset();
    return PassOn(stack, ZEL_DRV_END_STACK, param1, param2);
  }

  ZELRESULT OnStartPage(ZelDrvHandle* stack, ZelDrvHandle* page, intptr_t param1) override {
    if (!stackOpen_ || pagesLeft_ <= 0)
      return Fail(ZEL_ERR_NOPAGE, kFeederEmpty, "The virtual feeder is empty.");
    // Pages are numbered from 1 for settings, sheets and files, while pageIndex_ counts finished
    // pages from 0.
    int number = pageIndex_ + 1;
    if (failPending_ && number == Number(kTagFailAtPage)) {
      // The sheet is lost with the failure; the next page start takes the next sheet.
      failPending_ = false;
      // With three pages and a failure at page 2, page 1 is delivered, the second start fails, and
      // the third start delivers page 3.
      ++pageIndex_;
      --pagesLeft_;
      return FailOnPurpose(static_cast<int32_t>(Number(kTagFailCode)), number);
    }
    std::string error;
    // The page is made before the pipe hears of it, so an unreadable image doesn't leave a
    // half-started page. The counters don't move on this path, so the next start tries the same
    // page again.
    std::unique_ptr<PageSource> source = MakeSource(number, &error);
    if (!source) return Fail(ZEL_ERR_FREADER, kImageUnreadable, error);
    ZELRESULT r = PassOn(stack, ZEL_DRV_START_PAGE, param1, reinterpret_cast<intptr_t>(page));
    if (r < 0) return r;
    // Kept only once the pipe has accepted the page; it then serves the zone's tags and rows until
    // the page ends.
    source_ = std::move(source);
    pageOpen_ = true;
    zonesOnPage_ = 0;
    return r;
  }

  ZELRESULT OnEndPage(ZelDrvHandle* page, intptr_t param1, intptr_t param2) override {
    // The page is counted when it ends, not when it starts. The flag keeps an end without an open
    // page from using up a sheet.
    if (pageOpen_) {
      pageOpen_ = false;
      ++pageIndex_;
      --pagesLeft_;
    }
    source_.reset();
    return PassOn(page, ZEL_DRV_END_PAGE, param1, param2);
  }

  ZELRESULT OnStartZone(ZelDrvHandle* page, ZelDrvHandle* zone, intptr_t param1) override {
    if (!pageOpen_ || !source_)
      return Fail(ZEL_ERR_NOTOPEN, kNoSuchZone, "A zone needs an open page.");
    // A second zone gets the end-of-page code, which tells the caller to move on to the next page.
    if (zonesOnPage_ > 0) return Fail(ZEL_ERR_ENDPAGE, kNoSuchZone, "The page has only one zone.");
    ZELRESULT r = PassOn(page, ZEL_DRV_START_ZONE, param1, reinterpret_cast<intptr_t>(zone));
    if (r < 0) return r;
    ++zonesOnPage_;
    // Every new zone starts with its tags and data unsent; the two flags let each be delivered
    // once.
    zoneTagsSent_ = false;
    zoneDataSent_ = false;
    return r;
  }

  // Puts the page's own tags ahead of the forwarded call. If they already went out, the call is
  // just passed on.
  ZELRESULT OnForwardTags(ZelDrvHandle* zone, intptr_t param1, intptr_t param2) override {
    if (!zoneTagsSent_) {
      ZELRESULT r = SendPageTags(zone);
      if (r < 0) return r;
    }
    return PassOn(zone, ZEL_DRV_FORWARD_TAGS, param1, param2);
  }

  // Delivers the whole zone within this one call: the tags if still unsent, then the start of the
  // data, then every row. The tags must come first, because the receiver needs the size and sample
  // format to read the rows.
  ZELRESULT OnStartData(ZelDrvHandle* zone, intptr_t param1, intptr_t param2) override {
    if (ZelDrvGetRecordLevel(zone) != ZEL_LEVEL_ZONE || !source_) {
      return Fail(ZEL_ERR_NOTOPEN, kNoSuchZone,
                  "The virtual scanner delivers data in an open zone.");
    }
    // A repeated start gets the end-of-zone code instead of the same rows a second time.
    if (zoneDataSent_)
      return Fail(ZEL_ERR_ENDZONE, kDataDelivered, "The data of this zone was delivered already.");
    if (!zoneTagsSent_) {
      ZELRESULT r = SendPageTags(zone);
      if (r < 0) return r;
    }
    ZELRESULT r = PassOn(zone, ZEL_DRV_START_DATA, param1, param2);
    if (r < 0) return r;
    // Set before the rows are sent, so a transfer that fails halfway can't be started again in the
    // same zone.
    zoneDataSent_ = true;
    // Computed once per zone, after the settings are final for it, so ConvertRow needs just a
    // table lookup per sample.
    BuildGammaTable();
    return SendRows(zone);
  }

  ZELRESULT OnData(ZelDrvHandle*, const uint8_t*, int32_t) override {
    // A scanner makes data; it takes none.
    return Fail(ZEL_ERR_NOFUNC, Zelkit::DriverKit::kDetailNotSupported,
                "The virtual scanner takes no image data.");
  }

  ZELRESULT OnDialog(ZelDrvHandle*, int32_t command, intptr_t, intptr_t settings) override {
    // The preview is painted for the area dialog, and for the two settings dialogs when the bit of
    // value 8 is set in `settings`. This happens before the answer is looked at, so the callback
    // and the preview file are served even when the dialog is then cancelled.
    if (command == ZEL_DRV_AREA_DIALOG ||
        ((command == ZEL_DRV_SET_DIALOG || command == ZEL_DRV_SET_MORE) && (settings & 8))) {
      ZELRESULT r = PaintAreaPreview();
      if (r < 0) return r;
    }
    if (Number(kTagDialogAnswer) == kAnswerCancel)
      return Fail(ZEL_ERR_CANCEL, kCancelled, "The dialog was cancelled.");
    // Reached only when the answer is not Cancel, so a cancelled configuration stores nothing.
    if (command == ZEL_DRV_CONFIGURE) {
      // What the configuration dialog would store: the port the scanner is on.
      ZelEnvPut(nullptr, SettingsSection().c_str(), "Port",
                std::to_string(Number(kTagPort)).c_str());
    }
    return ZEL_SUCCESS;
  }

 private:
  // Narrows the choices to what the model can do. It runs in the constructor and again whenever
  // the model tag changes to a known name.
  void ApplyModel(const Model& model) {
    model_ = &model;
    std::vector<int32_t> resolutions;
    for (int dpi : kResolutions) {
      // A model limited to 300 dpi is offered 75, 100, 150, 200, 240 and 300.
      if (dpi <= model.maxDpi) resolutions.push_back(dpi);
    }
    SetChoice(kTagXResolution, Choice::List(resolutions));
    SetChoice(kTagYResolution, Choice::List(resolutions));
    // Without 8 bits a monochrome model can't reach three samples either, since that choice hangs
    // on the bit depth.
    SetChoice(kTagBitsPerSample,
              Choice::List(model.color ? std::vector<int32_t>{1, 8} : std::vector<int32_t>{1}));
    SetChoice(kTagDuplex,
              Choice::List(model.duplex ? std::vector<int32_t>{0, 1} : std::vector<int32_t>{0}));
    SetChoice(kTagFeeder,
              Choice::List(model.flatbed ? std::vector<int32_t>{kFeederFlatbed}
                                         : std::vector<int32_t>{kFeederSheets, kFeederFlatbed}));
    std::vector<int32_t> papers = {kPaperA4, kPaperLetter, kPaperLegal, kPaperA5};
    if (model.largePaper) papers.push_back(kPaperA3);
    SetChoice(kTagPaperSize, Choice::List(papers));
    // The feeder tag's default is the sheet feeder, which a flatbed doesn't offer, so the value is
    // moved to the one choice left.
    if (model.flatbed) SetNumber(kTagFeeder, kFeederFlatbed);
  }

  void RefreshConnected() {
    // The connected virtual scanners are whatever the environment says is plugged in
    // ([vscan] Connected=name;name), one scanner when nothing is said.
    char list[1024] = {};
    std::vector<std::string> names;
    // An entry that is found but holds no names gives an empty list, which means no scanner is
    // connected; the single default appears only without an entry.
    if (ZelEnvGet(nullptr, SettingsSection().c_str(), "Connected", list, sizeof list) >= 0) {
      std::string text = list;
      // Splits at semicolons and skips empty parts. For "A;;B" the parts start at 0, 2 and 3 and
      // give A, nothing and B; then start = 5 lies past the end and the loop stops.
      for (size_t start = 0; start <= text.size();) {
        size_t end = std::min(text.find(';', start), text.size());
        if (end > start) names.push_back(text.substr(start, end - start));
        start = end + 1;
      }
    } else {
      names.push_back(std::string(model_->name) + " (virtual port " +
                      std::to_string(Number(kTagPort)) + ")");
    }
    SetChoice(ZEL_TAG_CONNECTED_SCANNERS, Choice::Texts(names));
  }

  // Returns a reference into the constant table, so the result outlives later changes to the
  // setting.
  const Paper& CurrentPaper() const {
    for (const Paper& p : kPapers) {
      if (p.id == Number(kTagPaperSize)) return p;
    }
    return kPapers[0];
  }

  // Pages the feeder holds now; -1 (with a reason) when the image folder cannot be read.
  int PagesInFeeder(std::string* error) {
    int pages;
    std::string folder = Text(kTagImageFolder);
    // A folder takes precedence over the feeder settings: each image is one page, whatever duplex
    // or flatbed say.
    if (!folder.empty()) {
      std::vector<std::string> files;
      if (!ListImages(folder, &files)) {
        if (error != nullptr) *error = "The image folder " + folder + " cannot be read.";
        return -1;
      }
      pages = static_cast<int>(files.size());
    } else if (Number(kTagFeeder) == kFeederFlatbed) {
      pages = 1;
    } else {
      int64_t sheets = Number(kTagFeederSheets);
      if (sheets < 0) {
        const int64_t asked = Number(kTagPageCount);
        // In duplex the number asked for is pages, not sheets: 5 pages need 3 sheets. Those make 6
        // pages, and the limit at the end brings them back to 5.
        sheets = asked > 0 ? (Number(kTagDuplex) != 0 ? (asked + 1) / 2 : asked) : 3;
      }
      // Two sides are counted per sheet, so an explicit 2 sheets in duplex give 4 pages, with
      // blank backs counted like any other.
      pages = static_cast<int>(sheets) * (Number(kTagDuplex) != 0 ? 2 : 1);
    }
    int64_t limit = Number(kTagPageCount);
    // PageCount limits every kind of source, folder and flatbed included; 0 means no limit.
    return limit > 0 ? static_cast<int>(std::min<int64_t>(pages, limit)) : pages;
  }

  // Makes page `number`, counted from 1, or returns null with the reason in `error`. Settings are
  // read here for each page, so a change between pages affects the next one.
  std::unique_ptr<PageSource> MakeSource(int number, std::string* error) {
    std::string folder = Text(kTagImageFolder);
    if (!folder.empty()) {
      std::vector<std::string> files;
      // The folder is listed again for each page, so files that have gone since the stack began
      // are noticed here before the index is used.
      if (!ListImages(folder, &files) || static_cast<size_t>(number) > files.size()) {
        *error = "The image folder " + folder + " changed while scanning.";
        return nullptr;
      }
      RgbImage image;
      if (!ReadRgbPng(files[static_cast<size_t>(number - 1)], &image, error)) return nullptr;
      return std::make_unique<ImageSource>(std::move(image));
    }
    // A flatbed has no back side, so duplex counts only with the sheet feeder.
    bool duplex = Number(kTagDuplex) != 0 && Number(kTagFeeder) != kFeederFlatbed;
    // In duplex, pages 1 and 2 are the front and back of sheet 1, and page 3 is (3 + 1) / 2 = 2,
    // the front of sheet 2. Both sides share the number that is printed and seeds the text.
    int sheetPage = duplex ? (number + 1) / 2 : number;
    bool back = duplex && number % 2 == 0;
    std::vector<int64_t> area = Numbers(kTagScanArea);
    Vscan::SheetOptions sheet;
    // A setting of 150 becomes 1.5 degrees.
    sheet.skewDegrees = static_cast<double>(Number(kTagSkew)) / 100;
    sheet.specksPerSquareInch = static_cast<int>(Number(kTagSpeckles));
    sheet.blank = back && Number(kTagBlankBacks) != 0;
    const int64_t every = Number(kTagUpsideDown);
    // With a value of 2, sheets 2, 4 and so on are turned, front and back alike. Testing for a
    // positive value first avoids a modulus of zero.
    sheet.upsideDown = every > 0 && sheetPage % every == 0;
    return std::make_unique<SyntheticSource>(
        CurrentPaper(), static_cast<int>(Number(kTagXResolution)),
        static_cast<int>(Number(kTagYResolution)), sheetPage, back, static_cast<int>(area[0]),
        static_cast<int>(area[1]), static_cast<int>(area[2]), static_cast<int>(area[3]), sheet);
  }

  // Reports the chosen error with the page number in its text. A code not listed here becomes a
  // jam.
  ZELRESULT FailOnPurpose(int32_t code, int page) {
    std::string at = " at page " + std::to_string(page) + ".";
    switch (code) {
      case ZEL_ERR_MULTIFEED:
        return Fail(code, kMultifeed, "Several sheets were pulled into the virtual feeder" + at);
      case ZEL_ERR_DOUBLEFEEDDETECTED:
        return Fail(code, kDoubleFeed, "The virtual scanner detected a double feed" + at);
      case ZEL_ERR_DOOR_OPEN:
        return Fail(code, kCoverOpen, "The cover of the virtual scanner was opened" + at);
      default:
        return Fail(ZEL_ERR_JAM, kJam, "Paper jam in the virtual feeder" + at);
    }
  }

  int Bits() const { return static_cast<int>(Number(kTagBitsPerSample)); }
  // At 1 bit the sample count is 1, even if the samples setting still holds 3 from an earlier
  // colour choice.
  int Samples() const { return Bits() == 1 ? 1 : static_cast<int>(Number(kTagSamplesPerPixel)); }
  // Bi-level rows are padded to whole bytes: 1654 pixels take 207. Needs an open page, since the
  // width comes from source_.
  size_t RowBytes() const {
    size_t width = static_cast<size_t>(source_->width);
    return Bits() == 1 ? (width + 7) / 8 : width * static_cast<size_t>(Samples());
  }

  // Describes the zone in TIFF terms, using the source's real size. The flag is set at the very
  // end, so if one tag fails, a later attempt sends the full set again.
  ZELRESULT SendPageTags(ZelDrvHandle* zone) {
    const int bits = Bits(), samples = Samples();
    const int32_t xDpi = static_cast<int32_t>(Number(kTagXResolution));
    const int32_t yDpi = static_cast<int32_t>(Number(kTagYResolution));
    // Bi-level output is marked as white-is-zero because ConvertRow sets a bit for black; grey
    // output has 0 for black.
    const int32_t photometric = bits == 1
                                    ? kPhotometricWhiteIsZero
                                    : (samples == 3 ? kPhotometricRgb : kPhotometricBlackIsZero);
    const int32_t width = source_->width, height = source_->height;
    const int32_t one = 1, inch = 2;
    // One entry per sample, so colour sends 8, 8, 8.
    std::vector<int16_t> bitsPerSample(static_cast<size_t>(samples), static_cast<int16_t>(bits));
    // The page number counts from 0, and the 0 in second place means, as in TIFF, that the total
    // is not given.
    const std::array<int16_t, 2> pageNumber = {static_cast<int16_t>(pageIndex_), 0};
    const RAT xResolution{xDpi, 1}, yResolution{yDpi, 1};
    ZELRESULT r;
    if ((r = SendNumbers(zone, kTagImageWidth, {&width, 1})) < 0) return r;
    if ((r = SendNumbers(zone, kTagImageLength, {&height, 1})) < 0) return r;
    if ((r = SendShortsMany(zone, kTagBitsPerSample, bitsPerSample)) < 0) return r;
    if ((r = SendNumbers(zone, kTagCompression, {&one, 1})) < 0) return r;
    if ((r = SendNumbers(zone, kTagPhotometric, {&photometric, 1})) < 0) return r;
    const int32_t samplesValue = samples;
    if ((r = SendNumbers(zone, kTagSamplesPerPixel, {&samplesValue, 1})) < 0) return r;
    if ((r = SendRationals(zone, kTagXResolution, {&xResolution, 1})) < 0) return r;
    if ((r = SendRationals(zone, kTagYResolution, {&yResolution, 1})) < 0) return r;
    if ((r = SendNumbers(zone, kTagResolutionUnit, {&inch, 1})) < 0) return r;
    if ((r = SendShortsMany(zone, kTagPageNumber, pageNumber)) < 0) return r;
    if ((r = SendText(zone, kTagSoftware, "vscan 1.0")) < 0) return r;
    zoneTagsSent_ = true;
    return ZEL_SUCCESS;
  }

  // The page is made for a gamma of 2.2; another gamma lightens or darkens the mid tones.
  void BuildGammaTable() {
    RAT gamma = Rational(kTagGamma);
    // The default 22/10 gives 2.2 * 10 / 22 = 1, which changes nothing. A gamma of 11/10 gives
    // exponent 2 and turns 128 into 64. Black and white keep their values, and a zero or negative
    // part falls back to 1.
    double exponent = gamma.denominator > 0 && gamma.numerator > 0
                          ? 2.2 * gamma.denominator / gamma.numerator
                          : 1.0;
    for (int i = 0; i < 256; ++i)
      gamma_[static_cast<size_t>(i)] =
          static_cast<uint8_t>(std::lround(255.0 * std::pow(i / 255.0, exponent)));
  }

  // Converts one RGB row to the output form.
  void ConvertRow(const uint8_t* rgb, uint8_t* out) const {
    const int width = source_->width;
    const int bits = Bits(), samples = Samples();
    // Colour rows get just the gamma table; dropout and threshold play no part in them.
    if (samples == 3) {
      for (size_t i = 0; i < static_cast<size_t>(width) * 3; ++i) out[i] = gamma_[rgb[i]];
      return;
    }
    // With no dropout the grey value is a weighted sum whose weights 77, 150 and 29 add up to 256,
    // so the shift by 8 keeps it within 0 to 255.
    const int dropout = static_cast<int>(Number(kTagDropoutColor));
    const int threshold = static_cast<int>(Number(kTagThreshold));
    // Bits are only ever set below, so the row must start at zero, or black pixels of an earlier
    // block would remain.
    if (bits == 1) std::memset(out, 0, (static_cast<size_t>(width) + 7) / 8);
    for (int x = 0; x < width; ++x) {
      const uint8_t* p = rgb + static_cast<size_t>(x) * 3;
      // A dropped-out colour is seen through its own filter: it reads as white.
      int gray = dropout == kDropoutRed     ? p[0]
                 : dropout == kDropoutGreen ? p[1]
                 : dropout == kDropoutBlue  ? p[2]
                                            : (p[0] * 77 + p[1] * 150 + p[2] * 29) >> 8;
      // Gamma is applied to grey output but not to bi-level output, where the plain grey value
      // meets the threshold. A threshold of 0 therefore gives no black at all, and 255 leaves only
      // pure white unset.
      if (bits == 8) {
        out[x] = gamma_[static_cast<size_t>(gray)];
      } else if (gray < threshold) {
        // The leftmost pixel is the highest bit: x = 10 falls into byte 1 with mask 0x80 >> 2 =
        // 0x20.
        out[x >> 3] = static_cast<uint8_t>(out[x >> 3] | (0x80 >> (x & 7)));  // 1 = black
      }
    }
  }

  ZELRESULT SendRows(ZelDrvHandle* zone) {
    const size_t rowBytes = RowBytes();
    // Whole rows per block; a row wider than a block goes in several blocks.
    const size_t rowsPerBlock = std::max<size_t>(1, Zelkit::DriverKit::kMaxDataBlock / rowBytes);
    std::vector<uint8_t> rgb(static_cast<size_t>(source_->width) * 3);
    std::vector<uint8_t> block(rowsPerBlock * rowBytes);
    for (int y = 0; y < source_->height;) {
      // The last block may hold fewer rows, and only the filled part of the buffer is sent.
      size_t rows = std::min<size_t>(rowsPerBlock, static_cast<size_t>(source_->height - y));
      for (size_t i = 0; i < rows; ++i, ++y) {
        source_->Row(y, rgb.data());
        ConvertRow(rgb.data(), block.data() + i * rowBytes);
      }
      bool ended = false;
      ZELRESULT r = SendData(zone, block.data(), rows * rowBytes, rowBytes, &ended);
      if (r < 0) return r;
      // Stopping early counts as success, since the receiver asked for it.
      if (ended) break;  // the receiver has all it wants of this zone
    }
    return ZEL_SUCCESS;
  }

  ZELRESULT PaintAreaPreview() {
    using Zelkit::Platform::DeviceContext;
    const Paper& paper = CurrentPaper();
    // The preview shows a plain first page on the chosen paper, without skew or specks and without
    // using the stack's state, so it can be painted while a stack is open.
    SyntheticPage page(paper.widthMils, paper.heightMils, kPreviewDpi, kPreviewDpi, 1, false);
    Zelkit::Platform::HDC dc = DeviceContext::Create(page.Width(), page.Height());
    Zelkit::Platform::Surface surface;
    if (dc == 0 || !DeviceContext::Lookup(dc, &surface))
      return Fail(ZEL_ERR_NOMEM, Zelkit::DriverKit::kDetailNoMemory, "No memory for the preview.");
    // Rows are placed by the surface's stride, which may exceed the bytes of a row. RenderRow
    // writes the page's width, so the surface must be created with the page's size.
    for (int y = 0; y < surface.height; ++y) page.RenderRow(y, surface.pixels + y * surface.stride);
    std::vector<int64_t> area = Numbers(kTagScanArea);
    auto toPixels = [](int64_t mils) { return static_cast<int32_t>(mils * kPreviewDpi / 1000); };
    ZelAreaPaintInfo info{};
    info.size = sizeof info;
    info.hdc = dc;
    info.page = {0, 0, surface.width, surface.height};
    // The area is given as left, top, width and height. A zero width means the rest of the page:
    // with a left edge of 1000 mils, or 20 pixels, an A4 preview of 165 pixels leaves 145.
    info.area = {toPixels(area[0]), toPixels(area[1]),
                 area[2] > 0 ? toPixels(area[2]) : surface.width - toPixels(area[0]),
                 area[3] > 0 ? toPixels(area[3]) : surface.height - toPixels(area[1])};
    auto [callback, param] = AreaCallback();
    // The callback draws into the same device context before the file is saved, so its drawing is
    // part of the saved picture.
    if (callback != 0)
      reinterpret_cast<ZelAreaDialogCallback>(callback)(ZEL_AREA_PAINT,
                                                        reinterpret_cast<intptr_t>(&info), param);
    // The result is kept instead of returned at once, so the device context is released after a
    // failed save too.
    ZELRESULT result = ZEL_SUCCESS;
    std::string file = Text(kTagPreviewFile);
    if (!file.empty() && !DeviceContext::SavePng(dc, file)) {
      result = Fail(ZEL_ERR_WRITE, kPreviewNotSaved,
                    "The area preview could not be saved to " + file + ".");
    }
    DeviceContext::Release(dc);
    return result;
  }

  // Never null: it starts at the default and is only ever pointed at entries of the constant
  // table.
  const Model* model_ = &kDefaultModel;
  std::array<uint8_t, 256> gamma_{};
  // Set from an accepted page start until the page or the stack ends; the zone and data calls
  // check it before they use it.
  std::unique_ptr<PageSource> source_;
  bool stackOpen_ = false, pageOpen_ = false;
  bool failPending_ = false;
  bool zoneTagsSent_ = false, zoneDataSent_ = false;
  // pagesLeft_ falls as pageIndex_ rises, both when a page ends and when a sheet is lost to the
  // deliberate failure.
  int pagesLeft_ = 0, pageIndex_ = 0, zonesOnPage_ = 0;
};

}  // namespace
}  // namespace Vscan

// The descriptions are listed one by one in the order of kModels, so the table and this list must
// be changed together.
ZELKIT_DRIVER(Vscan::VirtualScanner, 1, 0, 0, 1, Vscan::kModels[0].description,
              Vscan::kModels[1].description, Vscan::kModels[2].description,
              Vscan::kModels[3].description, Vscan::kModels[4].description)
