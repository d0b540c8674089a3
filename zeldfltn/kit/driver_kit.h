// The driver kit: how a driver for the toolkit is written. A driver is a class derived from
// DriverKit::Driver with a declarative table of tags (number, type, defaults, allowed values
// as a list, a range, or a branch on another tag's value). The kit answers every tag, choice
// and settings message from that table, publishes the choice node table, and turns the
// level and data messages into virtual hooks whose default passes the message on down the
// pipe. One line makes the class a driver file:
//
//   ZELKIT_DRIVER(MyDriver, 1, 0, 0, 0, "My Model", "+My Other Model")
//
// (the version note, the driver note with its name, kind and models, the model table and the
// entry ZelMain). A driver class may say whether its code reports connected scanners with
//   static constexpr bool kReportsConnectedScanners = false;
// without it, a driver with a scanner model is taken to report them.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "platform/system/version_note.h"
#include "zeldfltn/zeldfltn.h"

namespace Zelkit::DriverKit {

// The largest data block a driver sends down its pipe.
inline constexpr size_t kMaxDataBlock = 32768;

// Detail numbers of the kit's own failures (driver-form results); a driver's own details
// start at kFirstDriverDetail.
enum KitDetail : uint16_t {
  kDetailNoTag = 1,
  kDetailWrongType = 2,
  kDetailNotAllowed = 3,
  kDetailBelowMinimum = 4,
  kDetailAboveMaximum = 5,
  kDetailBadIndex = 6,
  kDetailBadCount = 7,
  kDetailTooSmall = 8,
  kDetailNothingSaved = 9,
  kDetailNotSupported = 10,
  kDetailTextTooLong = 11,
  kDetailInternal = 12,
  kDetailNoMemory = 13,
  kDetailReadOnly = 14,
  kDetailBadArgument = 15,
  kFirstDriverDetail = 100,
};

// The allowed values of a tag, or, for a branch, the allowed values for each value of
// another tag.
struct Choice;
struct ChoiceCase;

struct Choice {
  enum class Kind { kNone, kList, kRange, kBranch };
  Kind kind = Kind::kNone;
  std::vector<int32_t> numbers;    // list of integers, or range min, max, step
  std::vector<std::string> texts;  // list of texts
  std::vector<RAT> rationals;      // list of rationals, or range min, max, step
  uint16_t branchTag = 0;
  std::vector<ChoiceCase> cases;

  static Choice None();
  static Choice List(std::vector<int32_t> values);
  static Choice Texts(std::vector<std::string> values);
  static Choice Rationals(std::vector<RAT> values);
  static Choice Range(int32_t min, int32_t max, int32_t step = 1);
  static Choice RationalRange(RAT min, RAT max, RAT step);
  // A branch: while `onTag` has the value of a case, that case's choice applies; for any
  // other value there is no restriction.
  static Choice Branch(uint16_t onTag, std::vector<ChoiceCase> cases);
};

struct ChoiceCase {
  int32_t value;
  Choice choice;
};

// Defined here, where ChoiceCase is complete (a Choice holds a vector of them).
inline Choice Choice::None() {
  return {};
}

// Options of a tag.
enum TagOption : uint32_t {
  kSaved = 1,      // part of the settings file (ZelTagSaveFileEx)
  kHidden = 2,     // not in the tag list (tag 0)
  kAddress = 4,    // holds an address (pointer-sized); implies kHidden
  kAnyChoice = 8,  // values outside the choices are accepted too
  kReadOnly = 16,  // only the driver changes it
};

// The values of one tag.
struct Value {
  std::vector<int64_t> numbers;  // ZELTAG_BYTE, ZELTAG_SHORT, ZELTAG_LONG
  std::vector<RAT> rationals;    // ZELTAG_RATIONAL
  std::string text;              // ZELTAG_ASCII (8-bit code page)
  bool operator==(const Value& other) const;
};

struct TagSpec {
  uint16_t number = 0;
  int32_t type = ZELTAG_LONG;
  std::string name;  // the name in settings files
  Value defaults;
  Choice choice;
  uint32_t options = 0;
  int32_t minCount = 1;  // number of values (ignored for texts)
  int32_t maxCount = 1;
  int32_t maxTextBytes = 4096;
};

// Declares a tag: Tag(282, ZELTAG_SHORT, "XResolution").Default(200).Allow(Choice::List(...)).
class Tag {
 public:
  Tag(uint16_t number, int32_t type, std::string name);
  Tag& Default(int64_t value);
  Tag& Defaults(std::vector<int64_t> values);
  Tag& Default(RAT value);
  Tag& Default(std::string text);
  Tag& Allow(Choice choice);
  Tag& Options(uint32_t options);
  Tag& Count(int32_t minCount, int32_t maxCount);
  Tag& MaxText(int32_t bytes);
  operator TagSpec() const { return spec_; }

 private:
  TagSpec spec_;
};

class Driver {
 public:
  explicit Driver(std::vector<TagSpec> tags);
  virtual ~Driver();
  Driver(const Driver&) = delete;
  Driver& operator=(const Driver&) = delete;

  // ---- What a driver says about itself ----
  virtual std::string Name() const = 0;  // its driver name
  virtual std::string SettingsSection() const { return Name(); }
  virtual int32_t Level() const { return ZEL_LEVEL_ZONE; }
  // ZEL_STRING_* texts (8-bit code page); nullopt for an id the driver does not know.
  virtual std::optional<std::string> String(int32_t id) const;
  // The description of one of the driver's own detail numbers.
  virtual std::string DescribeDetail(int32_t detail) const;

  // ---- Hooks. The record is the one the message arrived at. Defaults pass level and data
  // messages on to the next driver. ----
  virtual ZELRESULT OnInitialize(ZelDrvHandle* driver, const char* name, intptr_t param);
  virtual ZELRESULT OnStartStack(ZelDrvHandle* driver, ZelDrvHandle* stack, intptr_t param1);
  virtual ZELRESULT OnStartPage(ZelDrvHandle* stack, ZelDrvHandle* page, intptr_t param1);
  virtual ZELRESULT OnStartZone(ZelDrvHandle* page, ZelDrvHandle* zone, intptr_t param1);
  virtual ZELRESULT OnEndZone(ZelDrvHandle* zone, intptr_t param1, intptr_t param2);
  virtual ZELRESULT OnEndPage(ZelDrvHandle* page, intptr_t param1, intptr_t param2);
  virtual ZELRESULT OnEndStack(ZelDrvHandle* stack, intptr_t param1, intptr_t param2);
  virtual ZELRESULT OnStartData(ZelDrvHandle* level, intptr_t param1, intptr_t param2);
  virtual ZELRESULT OnData(ZelDrvHandle* level, const uint8_t* data, int32_t size);
  virtual ZELRESULT OnForwardTags(ZelDrvHandle* level, intptr_t param1, intptr_t param2);
  // Dialogs (ZEL_DRV_SET_DIALOG .. ZEL_DRV_WIA_DIALOG): ZEL_SUCCESS for OK.
  virtual ZELRESULT OnDialog(ZelDrvHandle* driver, int32_t command, intptr_t parent,
                             intptr_t settings);
  virtual ZELRESULT OnPageLoaded(ZelDrvHandle* driver, int32_t flags, int32_t* state);
  virtual ZELRESULT OnCreateIF(ZelDrvHandle* driver, int32_t userOpen, intptr_t* document);
  virtual ZELRESULT OnLink(ZelDrvHandle* driver, ZelDrvHandle* next);
  // A tag message at a level record for a tag the driver does not declare (a tag of the
  // image stream from the driver in front): passed on.
  virtual ZELRESULT OnStreamTag(ZelDrvHandle* level, int32_t message, intptr_t param1,
                                intptr_t param2);
  // Every other message: passed on at a level, ZEL_ERR_NOFUNC at the driver's main record.
  virtual ZELRESULT OnMessage(ZelDrvHandle* driver, int32_t message, intptr_t param1,
                              intptr_t param2);
  // After a tag's value changed (by a set, a reset, a restore, or because a tag it depends
  // on changed).
  virtual void OnTagChanged(uint16_t tag);
  // All tags one message changed, in the order they changed; calls OnTagChanged for each.
  // Drivers that must see a restore as a whole (a device that applies values in order)
  // take the list here.
  virtual void OnTagsChanged(const std::vector<uint16_t>& tags);
  // Before a choice query is answered, so that choices that follow the world (connected
  // scanners) can be brought up to date with SetChoice.
  virtual void OnChoiceQuery(uint16_t tag);
  // Before a set message's new value of a declared tag is kept (it passed the choices and
  // differs from the current one): a failure refuses the value and is the message's answer.
  // Drivers that forward their settings to a device refuse what the device refuses here.
  virtual ZELRESULT OnTagSetting(uint16_t tag, const Value& value);

  // ---- Tools for drivers ----
  // A driver-form result, remembering `text` as the description of `detail`.
  ZELRESULT Fail(int32_t code, uint16_t detail, std::string text);
  static ZELRESULT PassOn(ZelDrvHandle* level, int32_t message, intptr_t param1, intptr_t param2) {
    return ZelDrvSendNext(level, message, param1, param2);
  }
  // Tags down the pipe: the set-length message, then the values.
  static ZELRESULT SendNumbers(ZelDrvHandle* level, uint16_t tag, std::span<const int32_t> values);
  static ZELRESULT SendShortsMany(ZelDrvHandle* level, uint16_t tag,
                                  std::span<const int16_t> values);
  static ZELRESULT SendRationals(ZelDrvHandle* level, uint16_t tag, std::span<const RAT> values);
  static ZELRESULT SendText(ZelDrvHandle* level, uint16_t tag, const std::string& text);
  // Data down the pipe in blocks of at most kMaxDataBlock bytes, whole rows per block when a
  // row fits (`rowBytes`, 0: no rows). *ended is set when the receiver ended the zone.
  static ZELRESULT SendData(ZelDrvHandle* level, const uint8_t* data, size_t size, size_t rowBytes,
                            bool* ended);

  // Current values.
  int64_t Number(uint16_t tag, int32_t index = 0) const;
  std::vector<int64_t> Numbers(uint16_t tag) const;
  RAT Rational(uint16_t tag, int32_t index = 0) const;
  std::string Text(uint16_t tag) const;
  // Sets a value as the driver (read-only tags included), validated against the choices.
  ZELRESULT SetNumber(uint16_t tag, int64_t value);
  ZELRESULT SetText(uint16_t tag, const std::string& text);
  // Replaces a tag's choices (the choice node table is rebuilt); values no longer allowed
  // are reset.
  void SetChoice(uint16_t tag, Choice choice);
  // Replaces the whole tag table (drivers whose tags follow a device); every tag starts at
  // its default and the choice node table is published again. Not to be called from
  // OnTagSetting, while the message's tag is still in use.
  void ReplaceTags(std::vector<TagSpec> tags);
  // The current value of a tag, and a value stored as the driver sees it (a device's own
  // value), without validation and without OnTagChanged.
  std::optional<Value> CurrentValue(uint16_t tag) const;
  void StoreValue(uint16_t tag, Value value);
  // The declared tags, in table order.
  std::vector<TagSpec> Tags() const;
  // The effective choice of a tag under the current values of the tags it depends on.
  const Choice* EffectiveChoice(uint16_t tag) const;
  bool HasTag(uint16_t tag) const;
  // The paint callback of ZEL_DRV_SET_PAINT_CALLBACK, else the one of
  // ZelAreaDialogSetCallback (0: none), with its parameter.
  std::pair<intptr_t, intptr_t> AreaCallback() const;

  // Entry of the macro below.
  static ZELRESULT Main(ZelDrvHandle* driver, int32_t message, intptr_t param1, intptr_t param2,
                        Driver* (*make)());

 private:
  struct State;
  struct Messages;  // the tag, choice and settings-file message handlers
  ZELRESULT Dispatch(ZelDrvHandle* driver, int32_t message, intptr_t param1, intptr_t param2);
  ZELRESULT DriverQuery(int32_t message, intptr_t param1, intptr_t param2);
  void Attach(ZelDrvHandle* main);
  std::unique_ptr<State> state_;
  ZelDrvHandle* main_ = nullptr;
};

}  // namespace Zelkit::DriverKit

namespace Zelkit::DriverKit::Note {

// The driver note (version_note.h), built at compile time from the model descriptions.
constexpr size_t TextLength(const char* text) {
  size_t n = 0;
  while (text[n] != '\0') ++n;
  return n;
}
constexpr bool IsAsciiAlnum(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}
// The kind of one description, read as ZEL_DRIVER_MODELS_SYMBOL's comment says.
constexpr uint32_t ModelKind(const char* d) {
  if (d[0] == '\0') return 0;
  if (IsAsciiAlnum(d[0])) return 1;
  if (d[0] == '+' || d[0] == '|') return 2;
  if (d[0] == '~') return IsAsciiAlnum(d[1]) ? 1 : 0;
  return 0;
}
template <size_t N>
constexpr uint32_t DriverKind(const char* const (&models)[N]) {
  bool scanner = false, allProcessors = true;
  for (const char* m : models) {
    scanner = scanner || ModelKind(m) == 1;
    allProcessors = allProcessors && ModelKind(m) == 2;
  }
  return scanner ? 1 : allProcessors ? 2 : 0;
}
template <size_t N>
constexpr size_t TextBytes(const char* name, const char* const (&models)[N]) {
  size_t bytes = TextLength(name) + 1;
  for (const char* m : models) bytes += TextLength(m) + 1;
  return bytes;
}
template <class DriverClass, size_t N>
constexpr uint32_t Flags(const char* const (&models)[N]) {
  if constexpr (requires { DriverClass::kReportsConnectedScanners; }) {
    return DriverClass::kReportsConnectedScanners ? ZELKIT_DRIVER_REPORTS_CONNECTED : 0u;
  } else {
    return DriverKind(models) == 1 ? ZELKIT_DRIVER_REPORTS_CONNECTED : 0u;
  }
}

template <size_t Bytes>
struct DriverNote {
  uint32_t namesz, descsz, type;
  char name[8];
  uint32_t format, flags, kind, modelCount, textBytes;
  char texts[(Bytes + 3) / 4 * 4];
};

template <size_t Bytes, size_t N>
constexpr DriverNote<Bytes> Make(const char* driverName, uint32_t flags,
                                 const char* const (&models)[N]) {
  DriverNote<Bytes> note{};
  note.namesz = sizeof ZELKIT_NOTE_NAME;
  note.descsz = static_cast<uint32_t>(5 * sizeof(uint32_t) + sizeof note.texts);
  note.type = ZELKIT_NOTE_TYPE_DRIVER;
  for (size_t i = 0; i < sizeof ZELKIT_NOTE_NAME; ++i) note.name[i] = ZELKIT_NOTE_NAME[i];
  note.format = ZELKIT_DRIVER_NOTE_FORMAT;
  note.flags = flags;
  note.kind = DriverKind(models);
  note.modelCount = static_cast<uint32_t>(N);
  note.textBytes = static_cast<uint32_t>(Bytes);
  size_t at = 0;
  auto put = [&](const char* text) {
    for (size_t i = 0; text[i] != '\0'; ++i) note.texts[at++] = text[i];
    note.texts[at++] = '\0';
  };
  put(driverName);
  for (const char* m : models) put(m);
  return note;
}

}  // namespace Zelkit::DriverKit::Note

// The driver's name in its note: the build gives the file's name (zelkit_add_driver).
#ifndef ZELKIT_DRIVER_FILE_NAME
#define ZELKIT_DRIVER_FILE_NAME ""
#endif

// Makes `DriverClass` the driver of this file: version note, driver note, model table, entry.
#define ZELKIT_DRIVER(DriverClass, major, minor, build, revision, ...)                            \
  ZELKIT_VERSION_NOTE(ZELDFLTN_DRIVER_ABI, major, minor, build, revision);                        \
  extern "C" __attribute__((visibility("default")))                                               \
  const char* const ZelDriverModels[] = {__VA_ARGS__, nullptr};                                   \
  namespace {                                                                                     \
  constexpr const char* const zelkit_note_models[] = {__VA_ARGS__};                               \
  __attribute__((section(ZELKIT_DRIVER_NOTE_SECTION), aligned(4),                                 \
                 used)) constexpr auto zelkit_driver_note =                                       \
      ::Zelkit::DriverKit::Note::Make<::Zelkit::DriverKit::Note::TextBytes(                       \
          ZELKIT_DRIVER_FILE_NAME, zelkit_note_models)>(                                          \
          ZELKIT_DRIVER_FILE_NAME,                                                                \
          ::Zelkit::DriverKit::Note::Flags<DriverClass>(zelkit_note_models), zelkit_note_models); \
  }                                                                                               \
  extern "C" __attribute__((visibility("default"))) ZELRESULT ZelMain(                            \
      ZelDrvHandle* driver, int32_t message, intptr_t param1, intptr_t param2) {                  \
    return ::Zelkit::DriverKit::Driver::Main(                                                     \
        driver, message, param1, param2,                                                          \
        []() -> ::Zelkit::DriverKit::Driver* { return new DriverClass; });                        \
  }
