// Numbers the framework passes around by value: tag numbers, command numbers and the small
// enumerations of dialogs, driver kinds, feeders, page checks and installer breaks.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <iosfwd>
#include <string>

namespace Zelkit::Drivers {

// A tag number. Tag numbers are an open set, so this is a number with a name of its own: it
// converts to and from int32_t implicitly and compares as a number.
struct TagId {
  int32_t Number = 0;

  constexpr TagId() = default;
  constexpr TagId(int32_t number) : Number(number) {}
  constexpr operator int32_t() const { return Number; }
};

// A command number. Framework command numbers and the toolkit's message numbers are the same
// numbers; the named ones are those the framework itself dispatches or forwards.
struct CommandId {
  int32_t Number = 0;

  constexpr CommandId() = default;
  constexpr CommandId(int32_t number) : Number(number) {}
  constexpr operator int32_t() const { return Number; }

  static const CommandId GetTagLong;     // 784: the driver behind asks a tag's value
  static const CommandId SetTagDefault;  // 832: reset a tag to its default
  static const CommandId StartStack;     // 1297
  static const CommandId StartPage;      // 1298
  static const CommandId StartZone;      // 1299
  static const CommandId EndStack;       // 1329
  static const CommandId EndPage;        // 1330
  static const CommandId EndZone;        // 1331
  static const CommandId StartData;      // 1536
  static const CommandId Data;           // 1538: object is a std::shared_ptr<IData>
  static const CommandId ForwardTags;    // 1539
  static const CommandId Custom;         // 1648: object is a CustomCommand
  static const CommandId PutTag;         // 1794: object is a std::shared_ptr<ITag>
};

inline constexpr CommandId CommandId::GetTagLong{784};
inline constexpr CommandId CommandId::SetTagDefault{832};
inline constexpr CommandId CommandId::StartStack{1297};
inline constexpr CommandId CommandId::StartPage{1298};
inline constexpr CommandId CommandId::StartZone{1299};
inline constexpr CommandId CommandId::EndStack{1329};
inline constexpr CommandId CommandId::EndPage{1330};
inline constexpr CommandId CommandId::EndZone{1331};
inline constexpr CommandId CommandId::StartData{1536};
inline constexpr CommandId CommandId::Data{1538};
inline constexpr CommandId CommandId::ForwardTags{1539};
inline constexpr CommandId CommandId::Custom{1648};
inline constexpr CommandId CommandId::PutTag{1794};

// Which dialog of a driver to show. Other numbers may be passed; a driver treats numbers it
// does not know as Settings.
enum class DialogType : int32_t {
  Settings = 1,
  More = 2,
  About = 3,
  Simple = 4,
  Area = 5,
  Configure = 9,
};

// What kind of device a driver model is: Other for models without a kind, Scanner for
// scanner models, Processor for models that process what a scanner produces.
enum class DriverType : int32_t {
  Other = 0,
  Scanner = 1,
  Processor = 2,
};

// Which paper source a page check asks about.
enum class FeederType : int32_t {
  Default = 0,
  Flatbed = 1,
  Feeder = 2,
};

// The answer of a page check: whether a page waits in the source.
enum class StackPage : int32_t {
  NoPage = 1,
  PageLoaded = 2,
};

// Why a step of a scanner driver installation stopped. Values outside the named ones are the
// step's own result and pass through unchanged.
enum class ScannerInstallBreakReason : int32_t {
  None = 0,
  Done = 50,
  YesNo = 100,
  ShowMessage = 101,
  AskString = 102,
  ShowInformation = 108,
};

// Names of the values ("Scanner"); a value without a name prints as its number.
std::string ToString(TagId id);
std::string ToString(CommandId id);
std::string ToString(DialogType value);
std::string ToString(DriverType value);
std::string ToString(FeederType value);
std::string ToString(StackPage value);
std::string ToString(ScannerInstallBreakReason value);

std::ostream& operator<<(std::ostream& out, TagId id);
std::ostream& operator<<(std::ostream& out, CommandId id);
std::ostream& operator<<(std::ostream& out, DialogType value);
std::ostream& operator<<(std::ostream& out, DriverType value);
std::ostream& operator<<(std::ostream& out, FeederType value);
std::ostream& operator<<(std::ostream& out, StackPage value);
std::ostream& operator<<(std::ostream& out, ScannerInstallBreakReason value);

}  // namespace Zelkit::Drivers

template <>
struct std::hash<Zelkit::Drivers::TagId> {
  size_t operator()(Zelkit::Drivers::TagId id) const noexcept {
    return std::hash<int32_t>()(id.Number);
  }
};

template <>
struct std::hash<Zelkit::Drivers::CommandId> {
  size_t operator()(Zelkit::Drivers::CommandId id) const noexcept {
    return std::hash<int32_t>()(id.Number);
  }
};
