/*
 * Builds the text of tag numbers, command numbers and the small enumerations, with names taken
 * from the same lists that declare the values.
 */
#include "zelcore/ids.h"

#include "zelcore/name_table.h"

namespace Zelkit::Drivers {

std::string ToString(TagId id) {
  return std::to_string(id.Number);
}

std::string ToString(CommandId id) {
  // 1298 gives "StartPage"; an unlisted number such as 5 gives "5".
  return internal::NameOf(id.Number, {ZELCORE_COMMAND_ID_VALUES(ZELCORE_NAME_ENTRY)});
}

std::ostream& operator<<(std::ostream& out, TagId id) {
  return out << id.Number;
}
std::ostream& operator<<(std::ostream& out, CommandId id) {
  return out << ToString(id);
}

ZELCORE_ENUM_NAMES(DialogType, ZELCORE_DIALOG_TYPE_VALUES)

ZELCORE_ENUM_NAMES(DriverType, ZELCORE_DRIVER_TYPE_VALUES)

ZELCORE_ENUM_NAMES(FeederType, ZELCORE_FEEDER_TYPE_VALUES)

ZELCORE_ENUM_NAMES(StackPage, ZELCORE_STACK_PAGE_VALUES)

ZELCORE_ENUM_NAMES(ScannerInstallBreakReason, ZELCORE_SCANNER_INSTALL_BREAK_REASON_VALUES)

}  // namespace Zelkit::Drivers
