// The SANE driver's scanner: one open device, its options as tags, and the pages it reads.
// The work is split by concern: the driver messages and the device (sane.cpp), the options
// and the tag table built from them (sane_settings.cpp), and reading pages (sane_reading.cpp).
#pragma once

#include <sane/sane.h>

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "drivers/sane/sane_options.h"
#include "drivers/sane/sane_runtime.h"
#include "drivers/sane/sane_tags.h"
#include "zeldfltn/kit/driver_kit.h"

namespace SaneDriver {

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

// The toolkit's result code for a SANE status.
int32_t CodeOf(SANE_Status status);

// What a scan mode or a scan source is, from its (backend-chosen) name.
enum class ModeKind { kOther, kLineart, kGray, kColor };
ModeKind KindOfMode(const std::string& mode);
enum class SourceKind { kOther, kFlatbed, kFeeder, kDuplex };
SourceKind KindOfSource(const std::string& source);

// The texts of an option's string-list constraint (none for other constraints).
std::vector<std::string> StringList(const SANE_Option_Descriptor& d);

// The fixed tags; the device's options come on top.
std::vector<Zelkit::DriverKit::TagSpec> FixedTags();

// One page as read from the device, in the form it goes down the pipe.
struct Page {
  int32_t width = 0, height = 0, bits = 8, samples = 1;
  size_t rowBytes = 0;
  std::vector<uint8_t> rows;
};

class SaneScanner : public Driver {
 public:
  SaneScanner() : Driver(FixedTags()) {}
  ~SaneScanner() override;
  std::string Name() const override { return "sane"; }
  int32_t Level() const override { return ZEL_LEVEL_STACK; }
  std::optional<std::string> String(int32_t id) const override;
  std::string DescribeDetail(int32_t detail) const override;
  ZELRESULT OnInitialize(ZelDrvHandle*, const char*, intptr_t) override;
  void OnChoiceQuery(uint16_t tag) override;
  // SANE's device types ("flatbed scanner", "virtual device", ...) as scanner type bits.
  static int32_t TypeOf(const std::string& type);
  ZELRESULT OnTagSetting(uint16_t tag, const Value& value) override;
  void OnTagsChanged(const std::vector<uint16_t>& tags) override;
  ZELRESULT OnPageLoaded(ZelDrvHandle*, int32_t, int32_t* state) override;
  ZELRESULT OnStartStack(ZelDrvHandle* driver, ZelDrvHandle* stack, intptr_t param1) override;
  ZELRESULT OnEndStack(ZelDrvHandle* stack, intptr_t param1, intptr_t param2) override;
  ZELRESULT OnStartPage(ZelDrvHandle* stack, ZelDrvHandle* page, intptr_t param1) override;
  ZELRESULT OnEndPage(ZelDrvHandle* page, intptr_t param1, intptr_t param2) override;
  ZELRESULT OnStartZone(ZelDrvHandle* page, ZelDrvHandle* zone, intptr_t param1) override;
  ZELRESULT OnForwardTags(ZelDrvHandle* zone, intptr_t param1, intptr_t param2) override;
  ZELRESULT OnStartData(ZelDrvHandle* zone, intptr_t param1, intptr_t param2) override;
  ZELRESULT OnData(ZelDrvHandle*, const uint8_t*, int32_t) override;

 private:
  // ---- The device -----------------------------------------------------------------------
  // A connected-scanner text or model names a device; a text of the form "name (...)" that
  // is not itself a device name names the device before the bracket.
  static std::string DeviceNameOf(const std::string& text, const std::vector<Device>& devices);
  ZELRESULT OpenDevice(const std::string& name);
  void CloseDevice();
  const Option* FindOption(const char* name) const;
  const Option* OptionOfTag(uint16_t tag) const;
  // Sets one option; the answers (reload the options, the parameters) are remembered.
  SANE_Status SetOption(SANE_Int index, const Value& value);
  SANE_Status SetString(const char* name, const std::string& text);
  SANE_Status SetNumberOption(const char* name, int64_t number);

  // ---- Tags to options --------------------------------------------------------------------
  ZELRESULT ApplyTag(uint16_t tag, const Value& value);
  std::string ModeWith(ModeKind kind) const;
  SANE_Status ApplyFormat(int bits, int samples);
  SANE_Status ApplyArea(const std::vector<int64_t>& area);

  // ---- Options to tags --------------------------------------------------------------------
  std::optional<Value> OptionValue(const char* name) const;
  static int64_t NumberOf(const Value& v);
  int64_t Resolution(bool x) const;
  std::pair<int, int> CurrentFormat() const;
  SourceKind CurrentSource() const;
  bool FromFlatbed() const;
  // The tags of the options (after a reload of the options) and their values.
  std::vector<TagSpec> BuildTags();
  void AddFormatTags(std::vector<TagSpec>& tags) const;
  std::optional<Choice> ResolutionChoice(const char* name) const;
  void AddResolutionTags(std::vector<TagSpec>& tags) const;
  void AddAreaTag(std::vector<TagSpec>& tags) const;
  void AddSourceTags(std::vector<TagSpec>& tags) const;
  TagSpec OptionTag(const Option& o,
                    const std::map<SANE_Int, std::pair<SANE_Int, bool>>& dependsOn) const;
  // Which options a boolean option switches on and off: each settable boolean whose change
  // makes the backend reload its options is set to the other value and back, and the options
  // whose activity followed are its dependents. SANE backends act on the device when a scan
  // starts (buttons aside, which are never touched here), so a setting and its undoing leave
  // the device as it was.
  std::map<SANE_Int, std::pair<SANE_Int, bool>> ProbeDependencies();
  // Brings the tags up to the device: a new tag table after the options were reloaded, the
  // values always.
  void Sync();
  // After settings were restored: names in the settings that this device has no option for.
  void ReportMissingOptions();

  // ---- Scanning ---------------------------------------------------------------------------
  bool StackComplete() const;
  SANE_Status Start();
  void Cancel();
  ZELRESULT FailStatus(SANE_Status status, const std::string& context = std::string());
  // The page sane_start began, ready to go down the pipe: a single frame of known length goes
  // as it is read (stream_); other pages (three-pass colour, unknown length) are read whole.
  ZELRESULT PreparePage();
  // Sends the rows of a streamed page as the device delivers them, in blocks of whole rows;
  // rows the device does not deliver are white, data beyond the page's length is read and
  // dropped.
  ZELRESULT StreamRows(ZelDrvHandle* zone);
  // The bits after the last pixel of a row are cleared: a backend may leave anything there.
  static void ClearPadding(const Page& shape, uint8_t* rows, size_t count);
  // One sane_read: *got bytes (possibly 0 after a wait), or the end of the frame, or a failure.
  SANE_Status ReadSome(uint8_t* into, size_t room, size_t* got);
  // Reads one frame to its end: the parameters, then the data.
  SANE_Status ReadFrame(SANE_Parameters* parameters, std::vector<uint8_t>* data);
  // Reads the page that sane_start began: all its frames, combined into rows.
  ZELRESULT ReadPage();
  ZELRESULT SendPageTags(ZelDrvHandle* zone);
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

}  // namespace SaneDriver
