// sane, the driver for real scanners: every SANE device is a scanner of the toolkit. The
// devices SANE finds are the connected scanners; the model chosen for the driver (or the Model
// tag) names the device to open. The device's options are tags named by the option names
// (see sane_tags.h), with the settings a document scanner has (resolution, bits and samples,
// scan area, feeder, duplex) on the numbers the virtual scanner uses. A stack reads pages with
// sane_start/sane_read until the feeder is empty; each page is one zone, sent down the pipe as
// the page's tags followed by its rows.
#include <poll.h>
#include <sane/sane.h>
#include <sane/saneopts.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstring>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "drivers/sane/sane_options.h"
#include "drivers/sane/sane_runtime.h"
#include "drivers/sane/sane_tags.h"
#include "zeldfltn/kit/driver_kit.h"

namespace SaneDriver {
namespace {

using Zelkit::DriverKit::Driver;
using Zelkit::DriverKit::Tag;

constexpr const char* kGenericModel = "SANE device";
// How long a look at the devices may keep a caller waiting the first time in a process.
constexpr auto kFirstDeviceWait = std::chrono::milliseconds(3000);

// The driver's own detail numbers; a SANE status s is detail kStatusDetail + s.
enum Detail : uint16_t {
  kStatusDetail = 100,
  kNoDevice = 150,
  kNoSuchZone = 151,
  kDataDelivered = 152,
  kFeederEmpty = 153,
  kUnsupportedFrame = 154,
};

int32_t CodeOf(SANE_Status status) {
  switch (status) {
    case SANE_STATUS_UNSUPPORTED:
      return ZEL_ERR_NOFUNC;
    case SANE_STATUS_CANCELLED:
      return ZEL_ERR_CANCEL;
    case SANE_STATUS_DEVICE_BUSY:
      return ZEL_ERR_BUSY;
    case SANE_STATUS_INVAL:
      return ZEL_ERR_PARAM;
    case SANE_STATUS_EOF:
      return ZEL_ERR_FEOF;
    case SANE_STATUS_JAMMED:
      return ZEL_ERR_JAM;
    case SANE_STATUS_NO_DOCS:
      return ZEL_ERR_NOPAGE;
    case SANE_STATUS_COVER_OPEN:
      return ZEL_ERR_COVER;
    case SANE_STATUS_IO_ERROR:
      return ZEL_ERR_COMM;
    case SANE_STATUS_NO_MEM:
      return ZEL_ERR_NOMEM;
    case SANE_STATUS_ACCESS_DENIED:
      return ZEL_ERR_ACCESS;
    default:
      return ZEL_ERR_SCANNER;
  }
}

enum class ModeKind { kOther, kLineart, kGray, kColor };

ModeKind KindOfMode(const std::string& mode) {
  const std::string m = Lower(mode);
  if (m.find("color") != std::string::npos || m.find("colour") != std::string::npos ||
      m.find("rgb") != std::string::npos) {
    return ModeKind::kColor;
  }
  if (m.find("gray") != std::string::npos || m.find("grey") != std::string::npos)
    return ModeKind::kGray;
  if (m.find("lineart") != std::string::npos || m.find("line art") != std::string::npos ||
      m.find("binary") != std::string::npos || m.find("halftone") != std::string::npos ||
      m == "bw" || m.find("black") != std::string::npos) {
    return ModeKind::kLineart;
  }
  return ModeKind::kOther;
}

enum class SourceKind { kOther, kFlatbed, kFeeder, kDuplex };

SourceKind KindOfSource(const std::string& source) {
  const std::string s = Lower(source);
  if (s.find("duplex") != std::string::npos) return SourceKind::kDuplex;
  if (s.find("flatbed") != std::string::npos || s == "normal") return SourceKind::kFlatbed;
  if (s.find("adf") != std::string::npos || s.find("feeder") != std::string::npos ||
      s.find("automatic document") != std::string::npos || s.find("simplex") != std::string::npos) {
    return SourceKind::kFeeder;
  }
  return SourceKind::kOther;
}

std::vector<std::string> StringList(const SANE_Option_Descriptor& d) {
  std::vector<std::string> texts;
  if (d.constraint_type != SANE_CONSTRAINT_STRING_LIST) return texts;
  for (const SANE_String_Const* s = d.constraint.string_list; s != nullptr && *s != nullptr; ++s)
    texts.emplace_back(*s);
  return texts;
}

// The fixed tags; the device's options come on top.
std::vector<Zelkit::DriverKit::TagSpec> FixedTags() {
  using namespace Zelkit::DriverKit;
  return {
      Tag(ZEL_TAG_CONNECTED_SCANNERS, ZELTAG_ASCII, "ConnectedScanner").Default(""),
      Tag(ZEL_TAG_CONNECTED_SCANNER_TYPES, ZELTAG_LONG, "ConnectedScannerType")
          .Default(ZEL_SCANNER_TYPE_OTHER)
          .Options(kAnyChoice),
      Tag(kSaneTagModel, ZELTAG_ASCII, "Model").Default("").Options(kAnyChoice),
      Tag(kSaneTagPageCount, ZELTAG_LONG, "PageCount")
          .Default(0)
          .Allow(Choice::Range(0, 9999, 1))
          .Options(kSaved),
      Tag(kSaneTagSavedOptions, ZELTAG_ASCII, "SaneOptions")
          .Default("")
          .MaxText(65536)
          .Options(kSaved | kHidden),
  };
}

// One page as read from the device, in the form it goes down the pipe.
struct Page {
  int32_t width = 0, height = 0, bits = 8, samples = 1;
  size_t rowBytes = 0;
  std::vector<uint8_t> rows;
};

class SaneScanner : public Driver {
 public:
  SaneScanner() : Driver(FixedTags()) {}
  ~SaneScanner() override {
    auto sane = Runtime::Get().Lock();
    CloseDevice();
  }

  std::string Name() const override { return "sane"; }
  int32_t Level() const override { return ZEL_LEVEL_STACK; }

  std::optional<std::string> String(int32_t id) const override {
    switch (id) {
      case ZEL_STRING_NAME:
        return std::string("SANE Scanner");
      case ZEL_STRING_MANUFACTURER:
        return vendor_.empty() ? std::string("SANE") : vendor_;
      case ZEL_STRING_VERSION:
        return std::string("1.0.0.0");
      case ZEL_STRING_MODEL:
        return device_.empty() ? std::string(kGenericModel) : device_;
      default:
        return Driver::String(id);
    }
  }

  std::string DescribeDetail(int32_t detail) const override {
    if (detail >= kStatusDetail && detail < kStatusDetail + 50)
      return sane_strstatus(static_cast<SANE_Status>(detail - kStatusDetail));
    switch (detail) {
      case kNoDevice:
        return "No SANE device is available.";
      case kNoSuchZone:
        return "A SANE scanner makes one zone per page.";
      case kDataDelivered:
        return "The data of this zone was delivered already.";
      case kFeederEmpty:
        return "The scanner has no more pages in this stack.";
      case kUnsupportedFrame:
        return "The device sent image data in a form this driver does not read.";
      default:
        return Driver::DescribeDetail(detail);
    }
  }

  ZELRESULT OnInitialize(ZelDrvHandle*, const char*, intptr_t) override {
    // The model chosen for this driver names the device; the generic model (or none) means
    // the first device SANE finds.
    char model[1024] = {};
    std::string wanted;
    if (ZelEnvGet(nullptr, SettingsSection().c_str(), "Model", model, sizeof model) >= 0)
      wanted = model;
    if (wanted == kGenericModel) wanted.clear();
    if (wanted.empty() && handle_ != nullptr) return ZEL_SUCCESS;
    // The devices are asked for before the device lock is taken: the look-up runs on the
    // polling thread, which needs it.
    std::vector<Device> devices = Runtime::Get().Devices(kFirstDeviceWait);
    auto sane = Runtime::Get().Lock();
    if (!wanted.empty()) return OpenDevice(DeviceNameOf(wanted, devices));
    if (devices.empty()) return ZEL_SUCCESS;  // the stack says there is no device
    return OpenDevice(devices.front().name);
  }

  void OnChoiceQuery(uint16_t tag) override {
    if (tag != ZEL_TAG_CONNECTED_SCANNERS && tag != kSaneTagModel &&
        tag != ZEL_TAG_CONNECTED_SCANNER_TYPES) {
      return;
    }
    std::vector<std::string> names;
    std::vector<int32_t> types;
    for (const Device& d : Runtime::Get().Devices(kFirstDeviceWait)) {
      names.push_back(d.name);
      types.push_back(TypeOf(d.type));
    }
    if (tag == ZEL_TAG_CONNECTED_SCANNER_TYPES) {
      SetChoice(tag, Choice::List(types));
    } else {
      SetChoice(tag, Choice::Texts(names));
    }
  }

  // SANE's device types ("flatbed scanner", "virtual device", ...) as scanner type bits.
  static int32_t TypeOf(const std::string& type) {
    const std::string t = Lower(type);
    int32_t bits = 0;
    if (t.find("flatbed") != std::string::npos) bits |= ZEL_SCANNER_TYPE_FLATBED;
    if (t.find("sheetfed") != std::string::npos || t.find("sheet-fed") != std::string::npos ||
        t.find("feeder") != std::string::npos) {
      bits |= ZEL_SCANNER_TYPE_SHEETFED;
    }
    if (t.find("handheld") != std::string::npos || t.find("hand") != std::string::npos)
      bits |= ZEL_SCANNER_TYPE_HANDHELD;
    if (t.find("film") != std::string::npos || t.find("slide") != std::string::npos)
      bits |= ZEL_SCANNER_TYPE_FILM;
    if (t.find("camera") != std::string::npos) bits |= ZEL_SCANNER_TYPE_CAMERA;
    if (t.find("multi-function") != std::string::npos ||
        t.find("multifunction") != std::string::npos || t.find("all-in-one") != std::string::npos) {
      bits |= ZEL_SCANNER_TYPE_MULTIFUNCTION;
    }
    if (t.find("virtual") != std::string::npos) bits |= ZEL_SCANNER_TYPE_VIRTUAL;
    return bits != 0 ? bits : ZEL_SCANNER_TYPE_OTHER;
  }

  ZELRESULT OnTagSetting(uint16_t tag, const Value& value) override {
    auto sane = Runtime::Get().Lock();
    if (tag == kSaneTagModel) {
      ZELRESULT r = OpenDevice(
          DeviceNameOf(value.text, Runtime::Get().Devices(std::chrono::milliseconds(0))));
      // The table of the device opened now replaces this one after the message.
      if (r >= 0) reload_ = true;
      return r;
    }
    if (handle_ == nullptr) return ZEL_SUCCESS;
    ZELRESULT r = ApplyTag(tag, value);
    if (r >= 0) applied_.insert(tag);
    return r;
  }

  void OnTagsChanged(const std::vector<uint16_t>& tags) override {
    auto sane = Runtime::Get().Lock();
    if (syncing_) return;
    // Values kept by the kit without a set message (defaults, restores, a settings file,
    // values a dependent tag fell back to) go to the device in the order they changed.
    std::vector<std::pair<uint16_t, Value>> pending;
    bool savedOptions = false;
    for (uint16_t tag : tags) {
      if (tag == kSaneTagSavedOptions) {
        savedOptions = true;
        continue;
      }
      if (applied_.count(tag) != 0 || tag == kSaneTagModel || tag == kSaneTagPageCount ||
          tag == ZEL_TAG_CONNECTED_SCANNERS || tag == ZEL_TAG_CONNECTED_SCANNER_TYPES) {
        continue;
      }
      if (std::optional<Value> v = CurrentValue(tag)) pending.emplace_back(tag, std::move(*v));
    }
    if (savedOptions) ReportMissingOptions();
    applied_.clear();
    if (handle_ != nullptr) {
      for (const auto& [tag, value] : pending) {
        if (ApplyTag(tag, value) < 0 && Runtime::Tracing())
          Runtime::Trace("the device " + device_ + " did not take the value of tag " +
                         std::to_string(tag));
      }
    }
    Sync();
  }

  ZELRESULT OnPageLoaded(ZelDrvHandle*, int32_t, int32_t* state) override {
    auto sane = Runtime::Get().Lock();
    if (!stackOpen_) {
      *state = handle_ != nullptr ? ZEL_PAGE_LOADED : ZEL_PAGE_EMPTY;
      return ZEL_SUCCESS;
    }
    if (pageOpen_ || started_) {
      *state = ZEL_PAGE_LOADED;
      return ZEL_SUCCESS;
    }
    if (StackComplete()) {
      *state = ZEL_PAGE_EMPTY;
      return ZEL_SUCCESS;
    }
    SANE_Status status = Start();
    if (status == SANE_STATUS_NO_DOCS) {
      *state = ZEL_PAGE_EMPTY;
      return ZEL_SUCCESS;
    }
    if (status != SANE_STATUS_GOOD) return FailStatus(status);
    *state = ZEL_PAGE_LOADED;
    return ZEL_SUCCESS;
  }

  ZELRESULT OnStartStack(ZelDrvHandle* driver, ZelDrvHandle* stack, intptr_t param1) override {
    if (handle_ == nullptr) {
      ZELRESULT r = OnInitialize(driver, nullptr, 0);
      if (r < 0) return r;
      if (handle_ == nullptr) return Fail(ZEL_ERR_NODEV, kNoDevice, "No SANE device is available.");
    }
    auto sane = Runtime::Get().Lock();
    ZELRESULT r = PassOn(driver, ZEL_DRV_START_STACK, param1, reinterpret_cast<intptr_t>(stack));
    if (r < 0) return r;
    // What the pages need of the settings, read before the first scan: a backend may not
    // answer option reads while it scans.
    stackFromFlatbed_ = FromFlatbed();
    stackXDpi_ = static_cast<int32_t>(std::max<int64_t>(1, Resolution(true)));
    stackYDpi_ = static_cast<int32_t>(std::max<int64_t>(1, Resolution(false)));
    stackOpen_ = true;
    pagesDone_ = 0;
    feederEmpty_ = false;
    return r;
  }

  ZELRESULT OnEndStack(ZelDrvHandle* stack, intptr_t param1, intptr_t param2) override {
    auto sane = Runtime::Get().Lock();
    // The end of the batch: the device is ready for the next one.
    Cancel();
    stackOpen_ = false;
    pageOpen_ = false;
    page_.reset();
    stream_.reset();
    return PassOn(stack, ZEL_DRV_END_STACK, param1, param2);
  }

  ZELRESULT OnStartPage(ZelDrvHandle* stack, ZelDrvHandle* page, intptr_t param1) override {
    auto sane = Runtime::Get().Lock();
    if (!stackOpen_ || StackComplete())
      return Fail(ZEL_ERR_NOPAGE, kFeederEmpty, "The scanner has no more pages in this stack.");
    if (!started_) {
      SANE_Status status = Start();
      if (status != SANE_STATUS_GOOD) return FailStatus(status);
    }
    ZELRESULT r = PassOn(stack, ZEL_DRV_START_PAGE, param1, reinterpret_cast<intptr_t>(page));
    if (r < 0) {
      Cancel();
      return r;
    }
    pageOpen_ = true;
    zonesOnPage_ = 0;
    page_.reset();
    stream_.reset();
    return r;
  }

  ZELRESULT OnEndPage(ZelDrvHandle* page, intptr_t param1, intptr_t param2) override {
    auto sane = Runtime::Get().Lock();
    if (pageOpen_) {
      pageOpen_ = false;
      ++pagesDone_;
    }
    // A page left unread is cancelled; the next page starts afresh.
    if (started_) Cancel();
    page_.reset();
    stream_.reset();
    return PassOn(page, ZEL_DRV_END_PAGE, param1, param2);
  }

  ZELRESULT OnStartZone(ZelDrvHandle* page, ZelDrvHandle* zone, intptr_t param1) override {
    if (!pageOpen_) return Fail(ZEL_ERR_NOTOPEN, kNoSuchZone, "A zone needs an open page.");
    if (zonesOnPage_ > 0) return Fail(ZEL_ERR_ENDPAGE, kNoSuchZone, "The page has only one zone.");
    ZELRESULT r = PassOn(page, ZEL_DRV_START_ZONE, param1, reinterpret_cast<intptr_t>(zone));
    if (r < 0) return r;
    ++zonesOnPage_;
    zoneTagsSent_ = zoneDataSent_ = false;
    return r;
  }

  ZELRESULT OnForwardTags(ZelDrvHandle* zone, intptr_t param1, intptr_t param2) override {
    auto sane = Runtime::Get().Lock();
    if (!zoneTagsSent_ && pageOpen_) {
      ZELRESULT r = PreparePage();
      if (r < 0) return r;
      if ((r = SendPageTags(zone)) < 0) return r;
    }
    return PassOn(zone, ZEL_DRV_FORWARD_TAGS, param1, param2);
  }

  ZELRESULT OnStartData(ZelDrvHandle* zone, intptr_t param1, intptr_t param2) override {
    auto sane = Runtime::Get().Lock();
    if (ZelDrvGetRecordLevel(zone) != ZEL_LEVEL_ZONE || !pageOpen_)
      return Fail(ZEL_ERR_NOTOPEN, kNoSuchZone, "A SANE scanner delivers data in an open zone.");
    if (zoneDataSent_)
      return Fail(ZEL_ERR_ENDZONE, kDataDelivered, "The data of this zone was delivered already.");
    ZELRESULT r = PreparePage();
    if (r < 0) return r;
    if (!zoneTagsSent_ && (r = SendPageTags(zone)) < 0) return r;
    if ((r = PassOn(zone, ZEL_DRV_START_DATA, param1, param2)) < 0) return r;
    zoneDataSent_ = true;
    if (stream_) return StreamRows(zone);
    bool ended = false;
    return SendData(zone, page_->rows.data(), page_->rows.size(), page_->rowBytes, &ended);
  }

  ZELRESULT OnData(ZelDrvHandle*, const uint8_t*, int32_t) override {
    return Fail(ZEL_ERR_NOFUNC, Zelkit::DriverKit::kDetailNotSupported,
                "A SANE scanner takes no image data.");
  }

 private:
  // ---- The device -----------------------------------------------------------------------

  // A connected-scanner text or model names a device; a text of the form "name (...)" that
  // is not itself a device name names the device before the bracket.
  static std::string DeviceNameOf(const std::string& text, const std::vector<Device>& devices) {
    size_t bracket = text.rfind(" (");
    if (bracket == std::string::npos || text.back() != ')') return text;
    for (const Device& d : devices) {
      if (d.name == text) return text;
    }
    return text.substr(0, bracket);
  }

  ZELRESULT OpenDevice(const std::string& name) {
    if (handle_ != nullptr && name == device_) return ZEL_SUCCESS;
    SANE_Handle handle = nullptr;
    SANE_Status status = Runtime::Get().Open(name, &handle);
    if (status != SANE_STATUS_GOOD) return FailStatus(status, "The SANE device " + name + ": ");
    CloseDevice();
    handle_ = handle;
    device_ = name;
    vendor_.clear();
    for (const Device& d : Runtime::Get().Devices(std::chrono::milliseconds(0))) {
      if (d.name == name) vendor_ = d.vendor;
    }
    syncing_ = true;
    StoreValue(kSaneTagModel, Value{{}, {}, name});
    syncing_ = false;
    reload_ = true;
    Sync();
    return ZEL_SUCCESS;
  }

  void CloseDevice() {
    if (handle_ == nullptr) return;
    if (Runtime::Get().Ended()) {
      // Released after the process ended SANE (a static object): the handle is closed already.
      handle_ = nullptr;
      return;
    }
    Cancel();
    Runtime::Get().Close(handle_);
    handle_ = nullptr;
    device_.clear();
    options_.clear();
  }

  const Option* FindOption(const char* name) const {
    for (const Option& o : options_) {
      if (o.name == name) return &o;
    }
    return nullptr;
  }
  const Option* OptionOfTag(uint16_t tag) const {
    if (tag < kSaneTagFirstOption || tag > kSaneTagLastOption) return nullptr;
    for (const Option& o : options_) {
      if (TagOfOption(o.index) == tag) return &o;
    }
    return nullptr;
  }

  // Sets one option; the answers (reload the options, the parameters) are remembered.
  SANE_Status SetOption(SANE_Int index, const Value& value) {
    const SANE_Option_Descriptor* d = sane_get_option_descriptor(handle_, index);
    if (d == nullptr) return SANE_STATUS_INVAL;
    SANE_Int info = 0;
    SANE_Status status;
    if (d->type == SANE_TYPE_BUTTON) {
      status = sane_control_option(handle_, index, SANE_ACTION_SET_VALUE, nullptr, &info);
    } else {
      std::vector<uint8_t> bytes = DeviceValue(*d, value);
      status = sane_control_option(handle_, index, SANE_ACTION_SET_VALUE, bytes.data(), &info);
    }
    if (info & SANE_INFO_RELOAD_OPTIONS) {
      // The descriptors are read again before the options are used any further, as SANE asks.
      reload_ = true;
      SANE_Int count = 0, countInfo = 0;
      if (sane_control_option(handle_, 0, SANE_ACTION_GET_VALUE, &count, &countInfo) ==
          SANE_STATUS_GOOD) {
        for (SANE_Int i = 1; i < count; ++i) sane_get_option_descriptor(handle_, i);
      }
    }
    return status;
  }

  SANE_Status SetString(const char* name, const std::string& text) {
    const Option* o = FindOption(name);
    if (o == nullptr) return SANE_STATUS_UNSUPPORTED;
    return SetOption(o->index, Value{{}, {}, text});
  }

  SANE_Status SetNumberOption(const char* name, int64_t number) {
    const Option* o = FindOption(name);
    if (o == nullptr) return SANE_STATUS_UNSUPPORTED;
    const SANE_Option_Descriptor* d = sane_get_option_descriptor(handle_, o->index);
    if (d == nullptr || !SANE_OPTION_IS_ACTIVE(d->cap)) return SANE_STATUS_GOOD;
    Value v;
    if (d->type == SANE_TYPE_FIXED) {
      v.rationals = {RAT{static_cast<int32_t>(number), 1}};
    } else {
      v.numbers = {number};
    }
    return SetOption(o->index, v);
  }

  // ---- Tags to options --------------------------------------------------------------------

  ZELRESULT ApplyTag(uint16_t tag, const Value& value) {
    SANE_Status status = SANE_STATUS_GOOD;
    if (const Option* o = OptionOfTag(tag)) {
      const SANE_Option_Descriptor* d = sane_get_option_descriptor(handle_, o->index);
      if (d == nullptr || !SANE_OPTION_IS_ACTIVE(d->cap)) return ZEL_SUCCESS;
      if (d->type == SANE_TYPE_BUTTON && (value.numbers.empty() || value.numbers[0] == 0))
        return ZEL_SUCCESS;
      status = SetOption(o->index, value);
    } else if (value.numbers.empty()) {
      return ZEL_SUCCESS;
    } else if (tag == kSaneTagBitsPerSample || tag == kSaneTagSamplesPerPixel) {
      auto [bits, samples] = CurrentFormat();
      if (tag == kSaneTagBitsPerSample) bits = static_cast<int>(value.numbers[0]);
      if (tag == kSaneTagSamplesPerPixel) samples = static_cast<int>(value.numbers[0]);
      if (bits == 1) samples = 1;
      status = ApplyFormat(bits, samples);
    } else if (tag == kSaneTagXResolution) {
      status = SetNumberOption(FindOption(SANE_NAME_SCAN_X_RESOLUTION) != nullptr
                                   ? SANE_NAME_SCAN_X_RESOLUTION
                                   : SANE_NAME_SCAN_RESOLUTION,
                               value.numbers[0]);
    } else if (tag == kSaneTagYResolution) {
      status = SetNumberOption(FindOption(SANE_NAME_SCAN_Y_RESOLUTION) != nullptr
                                   ? SANE_NAME_SCAN_Y_RESOLUTION
                                   : SANE_NAME_SCAN_RESOLUTION,
                               value.numbers[0]);
    } else if (tag == kSaneTagScanArea && value.numbers.size() == 4) {
      status = ApplyArea(value.numbers);
    } else if (tag == kSaneTagFeeder || tag == kSaneTagDuplex) {
      bool flatbed =
          tag == kSaneTagFeeder ? value.numbers[0] == 1 : CurrentSource() == SourceKind::kFlatbed;
      bool duplex =
          tag == kSaneTagDuplex ? value.numbers[0] == 1 : CurrentSource() == SourceKind::kDuplex;
      SourceKind want =
          flatbed ? SourceKind::kFlatbed : (duplex ? SourceKind::kDuplex : SourceKind::kFeeder);
      if (const Option* source = FindOption(SANE_NAME_SCAN_SOURCE)) {
        for (const std::string& s : StringList(source->descriptor)) {
          if (KindOfSource(s) == want) {
            status = SetString(SANE_NAME_SCAN_SOURCE, s);
            break;
          }
        }
      }
    }
    return status == SANE_STATUS_GOOD ? ZEL_SUCCESS : FailStatus(status);
  }

  std::string ModeWith(ModeKind kind) const {
    if (const Option* mode = FindOption(SANE_NAME_SCAN_MODE)) {
      for (const std::string& m : StringList(mode->descriptor)) {
        if (KindOfMode(m) == kind) return m;
      }
    }
    return std::string();
  }

  SANE_Status ApplyFormat(int bits, int samples) {
    std::string mode;
    if (bits == 1) {
      mode = ModeWith(ModeKind::kLineart);
      if (mode.empty()) mode = ModeWith(ModeKind::kGray);
    } else {
      mode = ModeWith(samples == 3 ? ModeKind::kColor : ModeKind::kGray);
    }
    SANE_Status status = SANE_STATUS_GOOD;
    if (!mode.empty() && (status = SetString(SANE_NAME_SCAN_MODE, mode)) != SANE_STATUS_GOOD)
      return status;
    if (FindOption(SANE_NAME_BIT_DEPTH) != nullptr &&
        (bits != 1 || KindOfMode(mode) != ModeKind::kLineart)) {
      status = SetNumberOption(SANE_NAME_BIT_DEPTH, bits);
    }
    return status;
  }

  SANE_Status ApplyArea(const std::vector<int64_t>& area) {
    const char* names[4] = {SANE_NAME_SCAN_TL_X, SANE_NAME_SCAN_TL_Y, SANE_NAME_SCAN_BR_X,
                            SANE_NAME_SCAN_BR_Y};
    for (int i = 0; i < 4; ++i) {
      const Option* o = FindOption(names[i]);
      if (o == nullptr) continue;
      const SANE_Option_Descriptor* d = sane_get_option_descriptor(handle_, o->index);
      if (d == nullptr || !SANE_OPTION_IS_ACTIVE(d->cap)) continue;
      const bool x = i % 2 == 0;
      int64_t mils = i < 2 ? area[static_cast<size_t>(i)]
                           : area[static_cast<size_t>(i - 2)] + area[static_cast<size_t>(i)];
      const bool toEnd = i >= 2 && area[static_cast<size_t>(i)] == 0;
      Value v;
      if (d->type == SANE_TYPE_FIXED && d->unit == SANE_UNIT_MM) {
        SANE_Word fixed = MilsToMillimetres(mils);
        if (toEnd && d->constraint_type == SANE_CONSTRAINT_RANGE) fixed = d->constraint.range->max;
        v.rationals = {FixedToRational(fixed)};
      } else {
        int64_t n = d->unit == SANE_UNIT_PIXEL ? MilsToPixels(mils, Resolution(x)) : mils;
        if (toEnd && d->constraint_type == SANE_CONSTRAINT_RANGE) n = d->constraint.range->max;
        if (d->type == SANE_TYPE_FIXED) {
          v.rationals = {RAT{static_cast<int32_t>(n), 1}};
        } else {
          v.numbers = {n};
        }
      }
      SANE_Status status = SetOption(o->index, v);
      if (status != SANE_STATUS_GOOD) return status;
    }
    return SANE_STATUS_GOOD;
  }

  // ---- Options to tags --------------------------------------------------------------------

  std::optional<Value> OptionValue(const char* name) const {
    const Option* o = FindOption(name);
    if (o == nullptr || handle_ == nullptr) return std::nullopt;
    Option now = *o;
    if (const SANE_Option_Descriptor* d = sane_get_option_descriptor(handle_, o->index))
      now.active = SANE_OPTION_IS_ACTIVE(d->cap);
    return ReadValue(handle_, now);
  }

  static int64_t NumberOf(const Value& v) {
    if (!v.numbers.empty()) return v.numbers[0];
    if (!v.rationals.empty() && v.rationals[0].denominator != 0) {
      const RAT r = v.rationals[0];
      return (static_cast<int64_t>(r.numerator) * 2 + r.denominator) / (2 * r.denominator);
    }
    return 0;
  }

  int64_t Resolution(bool x) const {
    std::optional<Value> v =
        OptionValue(x ? SANE_NAME_SCAN_X_RESOLUTION : SANE_NAME_SCAN_Y_RESOLUTION);
    if (!v) v = OptionValue(SANE_NAME_SCAN_RESOLUTION);
    return v ? NumberOf(*v) : 0;
  }

  std::pair<int, int> CurrentFormat() const {
    std::optional<Value> mode = OptionValue(SANE_NAME_SCAN_MODE);
    std::optional<Value> depth = OptionValue(SANE_NAME_BIT_DEPTH);
    ModeKind kind = mode ? KindOfMode(mode->text) : ModeKind::kGray;
    int bits = depth ? static_cast<int>(NumberOf(*depth)) : 8;
    if (kind == ModeKind::kLineart) return {1, 1};
    return {bits, kind == ModeKind::kColor ? 3 : 1};
  }

  SourceKind CurrentSource() const {
    std::optional<Value> source = OptionValue(SANE_NAME_SCAN_SOURCE);
    if (!source) return SourceKind::kFlatbed;
    return KindOfSource(source->text);
  }

  bool FromFlatbed() const {
    if (FindOption(SANE_NAME_SCAN_SOURCE) != nullptr)
      return CurrentSource() == SourceKind::kFlatbed;
    return true;
  }

  // The tags of the options (after a reload of the options) and their values.
  std::vector<Zelkit::DriverKit::TagSpec> BuildTags() {
    using namespace Zelkit::DriverKit;
    std::vector<TagSpec> tags = FixedTags();
    options_ = ReadOptions(handle_);
    std::map<SANE_Int, std::pair<SANE_Int, bool>> dependsOn = ProbeDependencies();

    // The settings of a document scanner.
    std::vector<int32_t> bits, samplesGrey{1};
    const Option* depth = FindOption(SANE_NAME_BIT_DEPTH);
    std::vector<int32_t> depths =
        depth != nullptr ? ChoiceOf(depth->descriptor).numbers : std::vector<int32_t>{8};
    if (depth != nullptr && ChoiceOf(depth->descriptor).kind != Choice::Kind::kList) depths = {8};
    const bool lineart =
        !ModeWith(ModeKind::kLineart).empty() || std::count(depths.begin(), depths.end(), 1) > 0;
    const bool color = !ModeWith(ModeKind::kColor).empty();
    if (lineart) bits.push_back(1);
    for (int32_t d : depths) {
      if (d == 8 || d == 16) bits.push_back(d);
    }
    std::vector<ChoiceCase> sampleCases{{1, Choice::List({1})}};
    for (int32_t b : bits) {
      if (b != 1)
        sampleCases.push_back({b, Choice::List(color ? std::vector<int32_t>{1, 3} : samplesGrey)});
    }
    // The defaults of these tags are the device's settings when it was opened.
    const auto [bitsNow, samplesNow] = CurrentFormat();
    tags.push_back(Tag(kSaneTagBitsPerSample, ZELTAG_SHORT, "BitsPerSample")
                       .Default(bitsNow)
                       .Allow(Choice::List(bits)));
    tags.push_back(Tag(kSaneTagSamplesPerPixel, ZELTAG_SHORT, "SamplesPerPixel")
                       .Default(samplesNow)
                       .Allow(Choice::Branch(kSaneTagBitsPerSample, sampleCases)));
    auto resolutionChoice = [&](const char* name) -> std::optional<Choice> {
      const Option* o = FindOption(name);
      if (o == nullptr) return std::nullopt;
      Choice c = ChoiceOf(o->descriptor);
      if (o->descriptor.type == SANE_TYPE_FIXED) {
        // Whole dots per inch of a fixed-point range or list.
        if (c.kind == Choice::Kind::kRange && c.rationals.size() == 3) {
          auto whole = [](RAT r) { return r.denominator ? r.numerator / r.denominator : 0; };
          c = Choice::Range(std::max(1, whole(c.rationals[0])), whole(c.rationals[1]),
                            std::max(1, whole(c.rationals[2])));
        } else if (c.kind == Choice::Kind::kList) {
          std::vector<int32_t> list;
          for (RAT r : c.rationals) list.push_back(r.denominator ? r.numerator / r.denominator : 0);
          c = Choice::List(list);
        }
      }
      if (c.kind == Choice::Kind::kRange && c.numbers.size() == 3)
        c.numbers[1] = std::min<int32_t>(c.numbers[1], INT16_MAX);
      return c;
    };
    std::optional<Choice> x = resolutionChoice(SANE_NAME_SCAN_X_RESOLUTION);
    if (!x) x = resolutionChoice(SANE_NAME_SCAN_RESOLUTION);
    std::optional<Choice> y = resolutionChoice(SANE_NAME_SCAN_Y_RESOLUTION);
    if (!y) y = resolutionChoice(SANE_NAME_SCAN_RESOLUTION);
    if (x) {
      tags.push_back(Tag(kSaneTagXResolution, ZELTAG_SHORT, "XResolution")
                         .Default(Resolution(true))
                         .Allow(*x));
    }
    if (y) {
      tags.push_back(Tag(kSaneTagYResolution, ZELTAG_SHORT, "YResolution")
                         .Default(Resolution(false))
                         .Allow(*y));
    }
    if (FindOption(SANE_NAME_SCAN_TL_X) != nullptr || FindOption(SANE_NAME_SCAN_BR_X) != nullptr) {
      int64_t largest = 0;
      for (const char* name : {SANE_NAME_SCAN_BR_X, SANE_NAME_SCAN_BR_Y}) {
        const Option* o = FindOption(name);
        if (o == nullptr || o->descriptor.constraint_type != SANE_CONSTRAINT_RANGE) continue;
        SANE_Word max = o->descriptor.constraint.range->max;
        int64_t mils = o->descriptor.unit == SANE_UNIT_MM && o->descriptor.type == SANE_TYPE_FIXED
                           ? MillimetresToMils(max)
                       : o->descriptor.unit == SANE_UNIT_PIXEL
                           ? PixelsToMils(o->descriptor.type == SANE_TYPE_FIXED ? max / 65536 : max,
                                          Resolution(name == std::string(SANE_NAME_SCAN_BR_X)))
                           : max;
        largest = std::max(largest, mils);
      }
      tags.push_back(
          Tag(kSaneTagScanArea, ZELTAG_LONG, "ScanArea")
              .Defaults({0, 0, 0, 0})
              .Count(4, 4)
              .Allow(Choice::Range(0, static_cast<int32_t>(std::max<int64_t>(largest, 1)), 1)));
    }
    if (const Option* source = FindOption(SANE_NAME_SCAN_SOURCE)) {
      bool flatbed = false, feeder = false, duplex = false;
      for (const std::string& s : StringList(source->descriptor)) {
        SourceKind k = KindOfSource(s);
        flatbed = flatbed || k == SourceKind::kFlatbed;
        feeder = feeder || k == SourceKind::kFeeder;
        duplex = duplex || k == SourceKind::kDuplex;
      }
      std::vector<int32_t> feeders;
      if (feeder || duplex) feeders.push_back(0);
      if (flatbed) feeders.push_back(1);
      tags.push_back(Tag(kSaneTagFeeder, ZELTAG_SHORT, "Feeder")
                         .Default(CurrentSource() == SourceKind::kFlatbed ? 1 : 0)
                         .Allow(Choice::List(feeders)));
      tags.push_back(Tag(kSaneTagDuplex, ZELTAG_SHORT, "Duplex")
                         .Allow(Choice::Branch(kSaneTagFeeder,
                                               {{0, Choice::List(duplex ? std::vector<int32_t>{0, 1}
                                                                        : std::vector<int32_t>{0})},
                                                {1, Choice::List({0})}})));
    }

    // Every option as a tag of its own.
    for (const Option& o : options_) {
      const SANE_Option_Descriptor& d = o.descriptor;
      if (d.type == SANE_TYPE_GROUP || o.name.empty()) continue;
      Tag tag(TagOfOption(o.index), KitType(d), o.name);
      Choice choice = ChoiceOf(d);
      if (auto it = dependsOn.find(o.index); it != dependsOn.end()) {
        // Active while the boolean option it depends on has the value found.
        const auto [on, activeWhen] = it->second;
        choice = Choice::Branch(TagOfOption(on), {{activeWhen ? 1 : 0, choice},
                                                  {activeWhen ? 0 : 1, NothingApplies(d)}});
      } else if (!o.active) {
        choice = NothingApplies(d);
      }
      tag.Allow(choice);
      const size_t count = o.Count();
      if (d.type == SANE_TYPE_STRING) {
        tag.MaxText(std::max<int32_t>(0, d.size - 1)).Default(std::string());
      } else if (d.type == SANE_TYPE_FIXED) {
        tag.Default(RAT{0, 1});
        if (count > 1) tag.Count(static_cast<int32_t>(count), static_cast<int32_t>(count));
      } else {
        tag.Defaults(std::vector<int64_t>(count, 0));
        tag.Count(static_cast<int32_t>(count), static_cast<int32_t>(count));
      }
      uint32_t flags = 0;
      if (!(d.cap & SANE_CAP_SOFT_SELECT))
        flags |= Zelkit::DriverKit::kReadOnly;
      else if (d.type != SANE_TYPE_BUTTON)
        flags |= Zelkit::DriverKit::kSaved;
      tag.Options(flags);
      Zelkit::DriverKit::TagSpec spec = tag;
      if (d.type == SANE_TYPE_FIXED && count > 1) spec.defaults.rationals.assign(count, RAT{0, 1});
      if (std::optional<Value> v = ReadValue(handle_, o)) spec.defaults = *v;
      tags.push_back(std::move(spec));
    }
    return tags;
  }

  // Which options a boolean option switches on and off: each settable boolean whose change
  // makes the backend reload its options is set to the other value and back, and the options
  // whose activity followed are its dependents. SANE backends act on the device when a scan
  // starts (buttons aside, which are never touched here), so a setting and its undoing leave
  // the device as it was.
  std::map<SANE_Int, std::pair<SANE_Int, bool>> ProbeDependencies() {
    std::map<SANE_Int, std::pair<SANE_Int, bool>> depends;
    auto activity = [&] {
      std::vector<bool> active(options_.size());
      for (size_t i = 0; i < options_.size(); ++i) {
        const SANE_Option_Descriptor* d = sane_get_option_descriptor(handle_, options_[i].index);
        active[i] = d != nullptr && SANE_OPTION_IS_ACTIVE(d->cap);
      }
      return active;
    };
    const std::vector<bool> before = activity();
    for (const Option& b : options_) {
      if (b.descriptor.type != SANE_TYPE_BOOL || !b.settable || b.Count() != 1 ||
          !(b.descriptor.cap & SANE_CAP_SOFT_DETECT)) {
        continue;
      }
      SANE_Bool value = SANE_FALSE;
      SANE_Int info = 0;
      if (sane_control_option(handle_, b.index, SANE_ACTION_GET_VALUE, &value, &info) !=
          SANE_STATUS_GOOD) {
        continue;
      }
      SANE_Bool other = value ? SANE_FALSE : SANE_TRUE;
      if (sane_control_option(handle_, b.index, SANE_ACTION_SET_VALUE, &other, &info) !=
          SANE_STATUS_GOOD) {
        continue;
      }
      if (info & SANE_INFO_RELOAD_OPTIONS) {
        const std::vector<bool> after = activity();
        for (size_t i = 0; i < options_.size(); ++i) {
          if (before[i] != after[i] && depends.count(options_[i].index) == 0)
            depends[options_[i].index] = {b.index, before[i] ? value != 0 : other != 0};
        }
      }
      info = 0;
      sane_control_option(handle_, b.index, SANE_ACTION_SET_VALUE, &value, &info);
      if (info & SANE_INFO_RELOAD_OPTIONS) activity();
    }
    return depends;
  }

  // Brings the tags up to the device: a new tag table after the options were reloaded, the
  // values always.
  void Sync() {
    if (handle_ == nullptr) return;
    syncing_ = true;
    if (reload_) {
      reload_ = false;
      std::optional<Value> pageCount = CurrentValue(kSaneTagPageCount);
      ReplaceTags(BuildTags());
      if (pageCount) StoreValue(kSaneTagPageCount, *pageCount);
      StoreValue(kSaneTagModel, Value{{}, {}, device_});
    }
    std::string saved;
    for (const Option& o : options_) {
      const SANE_Option_Descriptor* d = sane_get_option_descriptor(handle_, o.index);
      Option now = o;
      now.active = d != nullptr && SANE_OPTION_IS_ACTIVE(d->cap);
      if (std::optional<Value> v = ReadValue(handle_, now)) StoreValue(TagOfOption(o.index), *v);
      if ((o.descriptor.cap & SANE_CAP_SOFT_SELECT) && o.descriptor.type != SANE_TYPE_BUTTON &&
          !o.name.empty() && o.descriptor.type != SANE_TYPE_GROUP) {
        saved += (saved.empty() ? "" : ",") + o.name;
      }
    }
    StoreValue(kSaneTagSavedOptions, Value{{}, {}, saved});
    auto [bits, samples] = CurrentFormat();
    StoreValue(kSaneTagBitsPerSample, Value{{bits}, {}, {}});
    StoreValue(kSaneTagSamplesPerPixel, Value{{samples}, {}, {}});
    if (HasTag(kSaneTagXResolution))
      StoreValue(kSaneTagXResolution, Value{{Resolution(true)}, {}, {}});
    if (HasTag(kSaneTagYResolution))
      StoreValue(kSaneTagYResolution, Value{{Resolution(false)}, {}, {}});
    if (HasTag(kSaneTagScanArea)) {
      std::array<int64_t, 4> edge{};
      const char* names[4] = {SANE_NAME_SCAN_TL_X, SANE_NAME_SCAN_TL_Y, SANE_NAME_SCAN_BR_X,
                              SANE_NAME_SCAN_BR_Y};
      for (int i = 0; i < 4; ++i) {
        const Option* o = FindOption(names[i]);
        std::optional<Value> v = OptionValue(names[i]);
        if (o == nullptr || !v) continue;
        if (o->descriptor.type == SANE_TYPE_FIXED && o->descriptor.unit == SANE_UNIT_MM &&
            !v->rationals.empty()) {
          edge[static_cast<size_t>(i)] = MillimetresToMils(RationalToFixed(v->rationals[0]));
        } else if (o->descriptor.unit == SANE_UNIT_PIXEL) {
          edge[static_cast<size_t>(i)] = PixelsToMils(NumberOf(*v), Resolution(i % 2 == 0));
        } else {
          edge[static_cast<size_t>(i)] = NumberOf(*v);
        }
      }
      StoreValue(kSaneTagScanArea, Value{{edge[0], edge[1], std::max<int64_t>(0, edge[2] - edge[0]),
                                          std::max<int64_t>(0, edge[3] - edge[1])},
                                         {},
                                         {}});
    }
    if (HasTag(kSaneTagFeeder)) {
      SourceKind source = CurrentSource();
      StoreValue(kSaneTagFeeder, Value{{source == SourceKind::kFlatbed ? 1 : 0}, {}, {}});
      StoreValue(kSaneTagDuplex, Value{{source == SourceKind::kDuplex ? 1 : 0}, {}, {}});
    }
    syncing_ = false;
  }

  // After settings were restored: names in the settings that this device has no option for.
  void ReportMissingOptions() {
    std::string names = Text(kSaneTagSavedOptions);
    std::set<std::string> present;
    for (const Option& o : options_) present.insert(o.name);
    for (size_t start = 0; start < names.size();) {
      size_t comma = std::min(names.find(',', start), names.size());
      std::string name = names.substr(start, comma - start);
      if (!name.empty() && present.count(name) == 0 && Runtime::Tracing()) {
        Runtime::Trace("the saved option " + name + " is not an option of " +
                       (device_.empty() ? std::string("the device") : device_) + "; skipped");
      }
      start = comma + 1;
    }
  }

  // ---- Scanning ---------------------------------------------------------------------------

  bool StackComplete() const {
    const int64_t limit = Number(kSaneTagPageCount);
    if (limit > 0) return pagesDone_ >= limit;
    return feederEmpty_ || (stackFromFlatbed_ && pagesDone_ >= 1);
  }

  SANE_Status Start() {
    SANE_Status status = sane_start(handle_);
    if (Runtime::Tracing())
      Runtime::Trace("sane_start on " + device_ + ": " + sane_strstatus(status));
    if (status == SANE_STATUS_GOOD) {
      started_ = true;
      sane_set_io_mode(handle_, SANE_FALSE);
    } else {
      sane_cancel(handle_);
      if (status == SANE_STATUS_NO_DOCS) feederEmpty_ = true;
    }
    return status;
  }

  void Cancel() {
    if (handle_ != nullptr && (started_ || stackOpen_)) sane_cancel(handle_);
    started_ = false;
  }

  ZELRESULT FailStatus(SANE_Status status, const std::string& context = std::string()) {
    return Fail(CodeOf(status),
                static_cast<uint16_t>(static_cast<int>(kStatusDetail) + static_cast<int>(status)),
                context + sane_strstatus(status));
  }

  // The page sane_start began, ready to go down the pipe: a single frame of known length goes
  // as it is read (stream_); other pages (three-pass colour, unknown length) are read whole.
  ZELRESULT PreparePage() {
    if (page_ || stream_) return ZEL_SUCCESS;
    if (!started_) {
      SANE_Status status = Start();
      if (status != SANE_STATUS_GOOD) return FailStatus(status);
    }
    SANE_Parameters p{};
    SANE_Status status = sane_get_parameters(handle_, &p);
    if (status != SANE_STATUS_GOOD) {
      Cancel();
      return FailStatus(status);
    }
    if ((p.format == SANE_FRAME_GRAY || p.format == SANE_FRAME_RGB) && p.last_frame &&
        p.lines > 0 && p.pixels_per_line > 0 && p.bytes_per_line > 0 && p.depth > 0) {
      const int channels = p.format == SANE_FRAME_RGB ? 3 : 1;
      Page shape;
      shape.width = p.pixels_per_line;
      shape.height = p.lines;
      shape.bits = p.depth;
      shape.samples = channels;
      shape.rowBytes = std::min<size_t>(
          static_cast<size_t>((static_cast<int64_t>(p.pixels_per_line) * channels * p.depth + 7) /
                              8),
          static_cast<size_t>(p.bytes_per_line));
      stream_ = std::make_pair(shape, p);
      return ZEL_SUCCESS;
    }
    return ReadPage();
  }

  // Sends the rows of a streamed page as the device delivers them, in blocks of whole rows;
  // rows the device does not deliver are white, data beyond the page's length is read and
  // dropped.
  ZELRESULT StreamRows(ZelDrvHandle* zone) {
    const Page& shape = stream_->first;
    const size_t deviceRow = static_cast<size_t>(stream_->second.bytes_per_line);
    const size_t rowBytes = shape.rowBytes;
    const size_t rowsPerBlock =
        std::max<size_t>(1, 4 * Zelkit::DriverKit::kMaxDataBlock / deviceRow);
    std::vector<uint8_t> block(rowsPerBlock * deviceRow);
    size_t filled = 0, rowsSent = 0;
    const size_t rows = static_cast<size_t>(shape.height);
    bool eof = false, ended = false;
    while (rowsSent < rows && !eof && !ended) {
      while (filled < block.size() && !eof) {
        size_t got = 0;
        SANE_Status status = ReadSome(block.data() + filled, block.size() - filled, &got);
        if (status == SANE_STATUS_EOF) {
          eof = true;
        } else if (status != SANE_STATUS_GOOD) {
          Cancel();
          return FailStatus(status);
        }
        filled += got;
      }
      const size_t whole = std::min(filled / deviceRow, rows - rowsSent);
      if (whole == 0) break;
      // Rows cut to their pixels, packed at the start of the block.
      if (rowBytes != deviceRow) {
        for (size_t y = 1; y < whole; ++y)
          std::memmove(block.data() + y * rowBytes, block.data() + y * deviceRow, rowBytes);
      }
      ClearPadding(shape, block.data(), whole);
      ZELRESULT r = SendData(zone, block.data(), whole * rowBytes, rowBytes, &ended);
      if (r < 0) {
        Cancel();
        return r;
      }
      rowsSent += whole;
      const size_t used = whole * deviceRow;
      std::memmove(block.data(), block.data() + used, filled - used);
      filled -= used;
    }
    if (ended) {
      // The receiver has what it wants of this page: the rest is not read.
      Cancel();
      return ZEL_SUCCESS;
    }
    if (rowsSent < rows) {
      if (Runtime::Tracing())
        Runtime::Trace("the device ended the page after " + std::to_string(rowsSent) + " of " +
                       std::to_string(rows) + " rows; the rest is white");
      std::vector<uint8_t> white(rowBytes, shape.bits == 1 ? 0x00 : 0xFF);
      for (; rowsSent < rows && !ended; ++rowsSent) {
        ZELRESULT r = SendData(zone, white.data(), rowBytes, rowBytes, &ended);
        if (r < 0) return r;
      }
    }
    while (!eof) {
      size_t got = 0;
      SANE_Status status = ReadSome(block.data(), block.size(), &got);
      if (status == SANE_STATUS_EOF) break;
      if (status != SANE_STATUS_GOOD) {
        Cancel();
        return FailStatus(status);
      }
    }
    started_ = false;  // the page is read; the next page starts with sane_start again
    return ZEL_SUCCESS;
  }

  // The bits after the last pixel of a row are cleared: a backend may leave anything there.
  static void ClearPadding(const Page& shape, uint8_t* rows, size_t count) {
    const int used =
        static_cast<int>(static_cast<int64_t>(shape.width) * shape.samples * shape.bits % 8);
    if (used == 0) return;
    const uint8_t keep = static_cast<uint8_t>(0xFF << (8 - used));
    for (size_t y = 0; y < count; ++y) rows[(y + 1) * shape.rowBytes - 1] &= keep;
  }

  // One sane_read: *got bytes (possibly 0 after a wait), or the end of the frame, or a failure.
  SANE_Status ReadSome(uint8_t* into, size_t room, size_t* got) {
    *got = 0;
    SANE_Int length = 0;
    SANE_Status status =
        sane_read(handle_, into, static_cast<SANE_Int>(std::min<size_t>(room, 1 << 30)), &length);
    if (status != SANE_STATUS_GOOD) return status;
    if (length > 0) {
      *got = static_cast<size_t>(length);
      return status;
    }
    // Nothing yet (a backend that stays non-blocking): wait for the device.
    SANE_Int fd = -1;
    if (sane_get_select_fd(handle_, &fd) == SANE_STATUS_GOOD && fd >= 0) {
      pollfd p{fd, POLLIN, 0};
      ::poll(&p, 1, 100);
    } else {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return status;
  }

  // Reads one frame to its end: the parameters, then the data.
  SANE_Status ReadFrame(SANE_Parameters* parameters, std::vector<uint8_t>* data) {
    SANE_Status status = sane_get_parameters(handle_, parameters);
    if (status != SANE_STATUS_GOOD) return status;
    data->clear();
    if (parameters->lines > 0 && parameters->bytes_per_line > 0) {
      data->resize(static_cast<size_t>(parameters->lines) *
                       static_cast<size_t>(parameters->bytes_per_line) +
                   64 * 1024);
    }
    size_t filled = 0;
    for (;;) {
      if (data->size() - filled < 64 * 1024)
        data->resize(std::max<size_t>(data->size() * 2, 256 * 1024));
      size_t got = 0;
      status = ReadSome(data->data() + filled, data->size() - filled, &got);
      if (status == SANE_STATUS_EOF) {
        data->resize(filled);
        return SANE_STATUS_GOOD;
      }
      if (status != SANE_STATUS_GOOD) return status;
      filled += got;
    }
  }

  // Reads the page that sane_start began: all its frames, combined into rows.
  ZELRESULT ReadPage() {
    if (page_) return ZEL_SUCCESS;
    if (!started_) {
      SANE_Status status = Start();
      if (status != SANE_STATUS_GOOD) return FailStatus(status);
    }
    Page page;
    std::array<std::vector<uint8_t>, 3> planes;
    std::vector<uint8_t> data;
    SANE_Parameters p{};
    int32_t lineBytes = 0;
    bool threePass = false;
    for (int frame = 0;; ++frame) {
      if (frame > 0) {
        SANE_Status status = sane_start(handle_);
        if (status != SANE_STATUS_GOOD) {
          Cancel();
          return FailStatus(status);
        }
      }
      SANE_Status status = ReadFrame(&p, &data);
      if (status != SANE_STATUS_GOOD) {
        Cancel();
        return FailStatus(status);
      }
      if (p.bytes_per_line <= 0 || p.pixels_per_line <= 0 || p.depth <= 0) {
        Cancel();
        return Fail(ZEL_ERR_SCANNER, kUnsupportedFrame, "The device sent a frame without pixels.");
      }
      const int channels = p.format == SANE_FRAME_RGB ? 3 : 1;
      lineBytes = (p.pixels_per_line * channels * p.depth + 7) / 8;
      if (lineBytes > p.bytes_per_line) lineBytes = p.bytes_per_line;
      // Rows as the device sent them, cut to the pixels of the line (a device may send more
      // bytes per line than pixels, and a frame of unknown length ends where the data ends).
      const size_t rows = p.lines > 0 ? static_cast<size_t>(p.lines)
                                      : data.size() / static_cast<size_t>(p.bytes_per_line);
      std::vector<uint8_t> cut(rows * static_cast<size_t>(lineBytes), 0);
      for (size_t y = 0; y < rows; ++y) {
        const size_t from = y * static_cast<size_t>(p.bytes_per_line);
        if (from >= data.size()) break;
        const size_t n = std::min<size_t>(static_cast<size_t>(lineBytes), data.size() - from);
        std::memcpy(cut.data() + y * static_cast<size_t>(lineBytes), data.data() + from, n);
      }
      page.width = p.pixels_per_line;
      page.height = static_cast<int32_t>(rows);
      page.bits = p.depth;
      if (p.format == SANE_FRAME_GRAY || p.format == SANE_FRAME_RGB) {
        page.samples = channels;
        page.rowBytes = static_cast<size_t>(lineBytes);
        page.rows = std::move(cut);
        if (p.last_frame) break;
        continue;  // a grey frame that is not the last: the last one is the page
      }
      if (p.format != SANE_FRAME_RED && p.format != SANE_FRAME_GREEN &&
          p.format != SANE_FRAME_BLUE) {
        Cancel();
        return Fail(ZEL_ERR_SCANNER, kUnsupportedFrame,
                    "The device sent image data in a form this driver does not read.");
      }
      threePass = true;
      planes[static_cast<size_t>(p.format - SANE_FRAME_RED)] = std::move(cut);
      if (p.last_frame) break;
    }
    if (threePass) {
      if (page.bits != 8 && page.bits != 16) {
        Cancel();
        return Fail(ZEL_ERR_SCANNER, kUnsupportedFrame,
                    "Three-pass colour at this bit depth is not read by this driver.");
      }
      const size_t bytes = static_cast<size_t>(page.bits / 8);
      const size_t width = static_cast<size_t>(page.width);
      size_t height = static_cast<size_t>(page.height);
      for (const auto& plane : planes) height = std::min(height, plane.size() / (width * bytes));
      page.height = static_cast<int32_t>(height);
      page.samples = 3;
      page.rowBytes = width * 3 * bytes;
      page.rows.assign(height * page.rowBytes, 0);
      for (size_t c = 0; c < 3; ++c) {
        const uint8_t* plane = planes[c].data();
        for (size_t i = 0; i < width * height; ++i)
          std::memcpy(page.rows.data() + (i * 3 + c) * bytes, plane + i * bytes, bytes);
      }
    }
    if (page.rowBytes > 0) ClearPadding(page, page.rows.data(), page.rows.size() / page.rowBytes);
    started_ = false;  // the page is read; the next page starts with sane_start again
    page_ = std::move(page);
    return ZEL_SUCCESS;
  }

  ZELRESULT SendPageTags(ZelDrvHandle* zone) {
    const Page& page = stream_ ? stream_->first : *page_;
    // SANE's line art is 1 for black: the sense of a white-is-zero image.
    const int32_t photometric = page.samples == 3 ? 2 : (page.bits == 1 ? 0 : 1);
    const int32_t xDpi = stackXDpi_, yDpi = stackYDpi_;
    const int32_t one = 1, inch = 2, samples = page.samples;
    std::vector<int16_t> bitsPerSample(static_cast<size_t>(samples),
                                       static_cast<int16_t>(page.bits));
    const std::array<int16_t, 2> pageNumber = {static_cast<int16_t>(pagesDone_), 0};
    const RAT xResolution{xDpi, 1}, yResolution{yDpi, 1};
    ZELRESULT r;
    if ((r = SendNumbers(zone, kSaneTagImageWidth, {&page.width, 1})) < 0) return r;
    if ((r = SendNumbers(zone, kSaneTagImageLength, {&page.height, 1})) < 0) return r;
    if ((r = SendShortsMany(zone, kSaneTagBitsPerSample, bitsPerSample)) < 0) return r;
    if ((r = SendNumbers(zone, kSaneTagCompression, {&one, 1})) < 0) return r;
    if ((r = SendNumbers(zone, kSaneTagPhotometric, {&photometric, 1})) < 0) return r;
    if ((r = SendNumbers(zone, kSaneTagSamplesPerPixel, {&samples, 1})) < 0) return r;
    if ((r = SendRationals(zone, kSaneTagXResolution, {&xResolution, 1})) < 0) return r;
    if ((r = SendRationals(zone, kSaneTagYResolution, {&yResolution, 1})) < 0) return r;
    if ((r = SendNumbers(zone, kSaneTagResolutionUnit, {&inch, 1})) < 0) return r;
    if ((r = SendShortsMany(zone, kSaneTagPageNumber, pageNumber)) < 0) return r;
    if ((r = SendText(zone, kSaneTagSoftware, "sane 1.0")) < 0) return r;
    zoneTagsSent_ = true;
    return ZEL_SUCCESS;
  }

  SANE_Handle handle_ = nullptr;
  std::string device_, vendor_;
  std::vector<Option> options_;
  std::set<uint16_t> applied_;
  bool reload_ = false, syncing_ = false;
  bool stackOpen_ = false, pageOpen_ = false, started_ = false, feederEmpty_ = false;
  bool zoneTagsSent_ = false, zoneDataSent_ = false;
  int pagesDone_ = 0, zonesOnPage_ = 0;
  bool stackFromFlatbed_ = true;
  int32_t stackXDpi_ = 1, stackYDpi_ = 1;
  std::optional<Page> page_;
  std::optional<std::pair<Page, SANE_Parameters>> stream_;  // a page sent as it is read
};

}  // namespace
}  // namespace SaneDriver

ZELKIT_DRIVER(SaneDriver::SaneScanner, 1, 0, 0, 0, "SANE device")
