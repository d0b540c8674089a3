// sane, the driver for real scanners: every SANE device is a scanner of the toolkit. The
// devices SANE finds are the connected scanners; the model chosen for the driver (or the Model
// tag) names the device to open. The device's options are tags named by the option names
// (see sane_tags.h), with the settings a document scanner has (resolution, bits and samples,
// scan area, feeder, duplex) on the numbers the virtual scanner uses. A stack reads pages with
// sane_start/sane_read until the feeder is empty; each page is one zone, sent down the pipe as
// the page's tags followed by its rows.
#include <sane/sane.h>
#include <sane/saneopts.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "drivers/common/driver_texts.h"
#include "drivers/sane/sane_scanner.h"

namespace SaneDriver {
namespace {

using namespace Zelkit::DriverTexts;

constexpr Identity kIdentity{"SANE Scanner", "SANE"};
constexpr DetailText kDetails[] = {
    {kNoDevice, "No SANE device is available."},
    {kNoSuchZone, "A SANE scanner makes one zone per page."},
    {kDataDelivered, "The data of this zone was delivered already."},
    {kFeederEmpty, "The scanner has no more pages in this stack."},
    {kUnsupportedFrame, "The device sent image data in a form this driver does not read."},
};

}  // namespace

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

SaneScanner::~SaneScanner() {
  auto sane = Runtime::Get().Lock();
  CloseDevice();
}

std::optional<std::string> SaneScanner::String(int32_t id) const {
  // The maker and model are the open device's.
  if (id == ZEL_STRING_MANUFACTURER && !vendor_.empty()) return vendor_;
  if (id == ZEL_STRING_MODEL) return device_.empty() ? std::string(kGenericModel) : device_;
  if (auto text = IdentityString(kIdentity, id)) return text;
  return Driver::String(id);
}

std::string SaneScanner::DescribeDetail(int32_t detail) const {
  if (detail >= kStatusDetail && detail < kStatusDetail + 50)
    return sane_strstatus(static_cast<SANE_Status>(detail - kStatusDetail));
  if (const char* text = FindDetail(kDetails, detail)) return text;
  return Driver::DescribeDetail(detail);
}

ZELRESULT SaneScanner::OnInitialize(ZelDrvHandle*, const char*, intptr_t) {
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

void SaneScanner::OnChoiceQuery(uint16_t tag) {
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
int32_t SaneScanner::TypeOf(const std::string& type) {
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

ZELRESULT SaneScanner::OnTagSetting(uint16_t tag, const Value& value) {
  auto sane = Runtime::Get().Lock();
  if (tag == kSaneTagModel) {
    ZELRESULT r =
        OpenDevice(DeviceNameOf(value.text, Runtime::Get().Devices(std::chrono::milliseconds(0))));
    // The table of the device opened now replaces this one after the message.
    if (r >= 0) reload_ = true;
    return r;
  }
  if (handle_ == nullptr) return ZEL_SUCCESS;
  ZELRESULT r = ApplyTag(tag, value);
  if (r >= 0) applied_.insert(tag);
  return r;
}

void SaneScanner::OnTagsChanged(const std::vector<uint16_t>& tags) {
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

ZELRESULT SaneScanner::OnPageLoaded(ZelDrvHandle*, int32_t, int32_t* state) {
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

ZELRESULT SaneScanner::OnStartStack(ZelDrvHandle* driver, ZelDrvHandle* stack, intptr_t param1) {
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

ZELRESULT SaneScanner::OnEndStack(ZelDrvHandle* stack, intptr_t param1, intptr_t param2) {
  auto sane = Runtime::Get().Lock();
  // The end of the batch: the device is ready for the next one.
  Cancel();
  stackOpen_ = false;
  pageOpen_ = false;
  page_.reset();
  stream_.reset();
  return PassOn(stack, ZEL_DRV_END_STACK, param1, param2);
}

ZELRESULT SaneScanner::OnStartPage(ZelDrvHandle* stack, ZelDrvHandle* page, intptr_t param1) {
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

ZELRESULT SaneScanner::OnEndPage(ZelDrvHandle* page, intptr_t param1, intptr_t param2) {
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

ZELRESULT SaneScanner::OnStartZone(ZelDrvHandle* page, ZelDrvHandle* zone, intptr_t param1) {
  if (!pageOpen_) return Fail(ZEL_ERR_NOTOPEN, kNoSuchZone, "A zone needs an open page.");
  if (zonesOnPage_ > 0) return Fail(ZEL_ERR_ENDPAGE, kNoSuchZone, "The page has only one zone.");
  ZELRESULT r = PassOn(page, ZEL_DRV_START_ZONE, param1, reinterpret_cast<intptr_t>(zone));
  if (r < 0) return r;
  ++zonesOnPage_;
  zoneTagsSent_ = zoneDataSent_ = false;
  return r;
}

ZELRESULT SaneScanner::OnForwardTags(ZelDrvHandle* zone, intptr_t param1, intptr_t param2) {
  auto sane = Runtime::Get().Lock();
  if (!zoneTagsSent_ && pageOpen_) {
    ZELRESULT r = PreparePage();
    if (r < 0) return r;
    if ((r = SendPageTags(zone)) < 0) return r;
  }
  return PassOn(zone, ZEL_DRV_FORWARD_TAGS, param1, param2);
}

ZELRESULT SaneScanner::OnStartData(ZelDrvHandle* zone, intptr_t param1, intptr_t param2) {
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

ZELRESULT SaneScanner::OnData(ZelDrvHandle*, const uint8_t*, int32_t) {
  return Fail(ZEL_ERR_NOFUNC, Zelkit::DriverKit::kDetailNotSupported,
              "A SANE scanner takes no image data.");
}

// A connected-scanner text or model names a device; a text of the form "name (...)" that
// is not itself a device name names the device before the bracket.
std::string SaneScanner::DeviceNameOf(const std::string& text, const std::vector<Device>& devices) {
  size_t bracket = text.rfind(" (");
  if (bracket == std::string::npos || text.back() != ')') return text;
  for (const Device& d : devices) {
    if (d.name == text) return text;
  }
  return text.substr(0, bracket);
}

ZELRESULT SaneScanner::OpenDevice(const std::string& name) {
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

void SaneScanner::CloseDevice() {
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

}  // namespace SaneDriver

ZELKIT_DRIVER(SaneDriver::SaneScanner, 1, 0, 0, 0, "SANE device")
