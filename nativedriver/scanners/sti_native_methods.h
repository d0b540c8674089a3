// The look-up of this product family's driver for each still-image device. The system has no
// still-image service, so the look-up finds none.
#pragma once

#include <string>
#include <vector>

namespace Zelkit::Drivers {

class STINativeMethods {
 public:
  STINativeMethods() = default;
  // A new, empty list on every call.
  static std::vector<std::string> GetOzixDriverNames();
};

}  // namespace Zelkit::Drivers
