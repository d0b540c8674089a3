#include "nativedriver/bridge/native_tracer.h"

namespace Zelkit::Drivers {

// Function-local statics: made once, also when threads ask for the first time together.
ZelkitTracer& NativeTracer::ChoiceTracer() {
  static ZelkitTracer tracer("NativeChoice");
  return tracer;
}

ZelkitTracer& NativeTracer::ZelScanTracer() {
  static ZelkitTracer tracer("Zelkit.ZelScan");
  return tracer;
}

ZelkitTracer& NativeTracer::NativeDriverTracer() {
  static ZelkitTracer tracer("NativeDriver");
  return tracer;
}

ZelkitTracer& NativeTracer::Tracer() {
  static ZelkitTracer tracer("Zelkit.NativeDriver");
  return tracer;
}

}  // namespace Zelkit::Drivers
