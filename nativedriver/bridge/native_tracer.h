// The bridge's named tracers. Each is made on first use and lives for the whole process.
#pragma once

#include "zelcore/tracer.h"

namespace Zelkit::Drivers {

class NativeTracer {
 public:
  static ZelkitTracer& ChoiceTracer();        // "NativeChoice"
  static ZelkitTracer& ZelScanTracer();       // "Zelkit.ZelScan"
  static ZelkitTracer& NativeDriverTracer();  // "NativeDriver"
  static ZelkitTracer& Tracer();              // "Zelkit.NativeDriver"
};

}  // namespace Zelkit::Drivers
