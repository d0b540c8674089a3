#include "zelcore/ids.h"

#include "zelcore/name_table.h"

namespace Zelkit::Drivers {

std::string ToString(TagId id) {
  return std::to_string(id.Number);
}

std::string ToString(CommandId id) {
  return internal::NameOf(id.Number, {{784, "GetTagLong"},
                                      {832, "SetTagDefault"},
                                      {1297, "StartStack"},
                                      {1298, "StartPage"},
                                      {1299, "StartZone"},
                                      {1329, "EndStack"},
                                      {1330, "EndPage"},
                                      {1331, "EndZone"},
                                      {1536, "StartData"},
                                      {1538, "Data"},
                                      {1539, "ForwardTags"},
                                      {1648, "Custom"},
                                      {1794, "PutTag"}});
}

std::ostream& operator<<(std::ostream& out, TagId id) {
  return out << id.Number;
}
std::ostream& operator<<(std::ostream& out, CommandId id) {
  return out << ToString(id);
}

ZELCORE_ENUM_NAMES(DialogType, {1, "Settings"}, {2, "More"}, {3, "About"}, {4, "Simple"},
                   {5, "Area"}, {9, "Configure"})

ZELCORE_ENUM_NAMES(DriverType, {0, "Other"}, {1, "Scanner"}, {2, "Processor"})

ZELCORE_ENUM_NAMES(FeederType, {0, "Default"}, {1, "Flatbed"}, {2, "Feeder"})

ZELCORE_ENUM_NAMES(StackPage, {1, "NoPage"}, {2, "PageLoaded"})

ZELCORE_ENUM_NAMES(ScannerInstallBreakReason, {0, "None"}, {50, "Done"}, {100, "YesNo"},
                   {101, "ShowMessage"}, {102, "AskString"}, {108, "ShowInformation"})

}  // namespace Zelkit::Drivers
