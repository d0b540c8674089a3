// The simplest filter: every level, tag and data message goes on to the next driver
// unchanged. It has no tags of its own.
#include "zeldfltn/kit/driver_kit.h"

namespace {

class PassThru : public Zelkit::DriverKit::Driver {
 public:
  PassThru() : Driver({}) {}
  std::string Name() const override { return "passthru"; }
};

}  // namespace

ZELKIT_DRIVER(PassThru, 1, 0, 0, 0, "|Pass-through filter")
