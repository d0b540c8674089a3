/*
 * Answers the still-image driver look-up with a new, empty list.
 */
#include "nativedriver/scanners/sti_native_methods.h"

namespace Zelkit::Drivers {

std::vector<std::string> STINativeMethods::GetOzixDriverNames() {
  return {};
}

}  // namespace Zelkit::Drivers
