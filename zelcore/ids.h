// Numbers the framework passes around by value: tag numbers, command numbers and the small
// enumerations of dialogs, driver kinds, feeders, page checks and installer breaks.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <iosfwd>
#include <string>

#include "zelcore/named_enum.h"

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
// numbers; the named ones, listed once as X(name, value), are those the framework itself
// dispatches or forwards.
#define ZELCORE_COMMAND_ID_VALUES(X)                               \
  X(GetTagLong, 784)    /* the driver behind asks a tag's value */ \
  X(SetTagDefault, 832) /* reset a tag to its default */           \
  X(StartStack, 1297)                                              \
  X(StartPage, 1298)                                               \
  X(StartZone, 1299)                                               \
  X(EndStack, 1329)                                                \
  X(EndPage, 1330)                                                 \
  X(EndZone, 1331)                                                 \
  X(StartData, 1536)                                               \
  X(Data, 1538) /* object is a std::shared_ptr<IData> */           \
  X(ForwardTags, 1539)                                             \
  X(Custom, 1648) /* object is a CustomCommand */                  \
  X(PutTag, 1794) /* object is a std::shared_ptr<ITag> */

struct CommandId {
  int32_t Number = 0;

  constexpr CommandId() = default;
  constexpr CommandId(int32_t number) : Number(number) {}
  constexpr operator int32_t() const { return Number; }

#define ZELCORE_COMMAND_DECLARATION(name, value) static const CommandId name;
  ZELCORE_COMMAND_ID_VALUES(ZELCORE_COMMAND_DECLARATION)
#undef ZELCORE_COMMAND_DECLARATION
};

#define ZELCORE_COMMAND_DEFINITION(name, value) inline constexpr CommandId CommandId::name{value};
ZELCORE_COMMAND_ID_VALUES(ZELCORE_COMMAND_DEFINITION)
#undef ZELCORE_COMMAND_DEFINITION

// Which dialog of a driver to show. Other numbers may be passed; a driver treats numbers it
// does not know as Settings.
#define ZELCORE_DIALOG_TYPE_VALUES(X) \
  X(Settings, 1)                      \
  X(More, 2)                          \
  X(About, 3)                         \
  X(Simple, 4)                        \
  X(Area, 5)                          \
  X(Configure, 9)
ZELCORE_ENUM(DialogType, ZELCORE_DIALOG_TYPE_VALUES)

// What kind of device a driver model is: Other for models without a kind, Scanner for
// scanner models, Processor for models that process what a scanner produces.
#define ZELCORE_DRIVER_TYPE_VALUES(X) \
  X(Other, 0)                         \
  X(Scanner, 1)                       \
  X(Processor, 2)
ZELCORE_ENUM(DriverType, ZELCORE_DRIVER_TYPE_VALUES)

// Which paper source a page check asks about.
#define ZELCORE_FEEDER_TYPE_VALUES(X) \
  X(Default, 0)                       \
  X(Flatbed, 1)                       \
  X(Feeder, 2)
ZELCORE_ENUM(FeederType, ZELCORE_FEEDER_TYPE_VALUES)

// The answer of a page check: whether a page waits in the source.
#define ZELCORE_STACK_PAGE_VALUES(X) \
  X(NoPage, 1)                       \
  X(PageLoaded, 2)
ZELCORE_ENUM(StackPage, ZELCORE_STACK_PAGE_VALUES)

// Why a step of a scanner driver installation stopped. Values outside the named ones are the
// step's own result and pass through unchanged.
#define ZELCORE_SCANNER_INSTALL_BREAK_REASON_VALUES(X) \
  X(None, 0)                                           \
  X(Done, 50)                                          \
  X(YesNo, 100)                                        \
  X(ShowMessage, 101)                                  \
  X(AskString, 102)                                    \
  X(ShowInformation, 108)
ZELCORE_ENUM(ScannerInstallBreakReason, ZELCORE_SCANNER_INSTALL_BREAK_REASON_VALUES)

// Names of the values ("Scanner"); a value without a name prints as its number.
std::string ToString(TagId id);
std::string ToString(CommandId id);

std::ostream& operator<<(std::ostream& out, TagId id);
std::ostream& operator<<(std::ostream& out, CommandId id);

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
