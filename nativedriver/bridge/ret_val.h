// RetVal: the one place where a native result code becomes a failure. Construct it around
// the result of a native call and discard it; a negative code raises the typed ZelException
// with the toolkit's text for the code, the code, and the driver's own description.
//
//   RetVal{NativeMethods::ZelTagSetLength(drv, tag, n)};
//   RetVal{m_Drv.get(), NativeMethods::ZelDrvSend(...)};
//
// (Use braces: `RetVal(r);` would declare a variable named r.)
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "zelcore/exceptions.h"

namespace Zelkit::Drivers {

class ZelDriverHandle;

class RetVal {
 public:
  explicit RetVal(int32_t val) { Check(nullptr, val); }
  // `drv` names the driver that describes a driver-form code; it may be null.
  RetVal(const ZelDriverHandle* drv, int32_t val) { Check(drv, val); }
  RetVal(const std::shared_ptr<ZelDriverHandle>& drv, int32_t val) { Check(drv.get(), val); }

  // Returns for val >= 0 without any call; raises the failure for a negative val.
  static void Check(const ZelDriverHandle* drv, int32_t val);

  // The failure kind of its own for errNumber (the code as a signed 16-bit number), built
  // with message; null for codes without one.
  static std::unique_ptr<ZelException> GetExistingException(int32_t errNumber,
                                                            const std::string& message);
};

// The result code of r in either form (plain or driver form), as a signed 16-bit number.
inline int32_t ResultCode(int32_t r) {
  const uint32_t hi = static_cast<uint32_t>(r) >> 16;
  return hi == 0xFFFFu ? static_cast<int16_t>(static_cast<uint32_t>(r) & 0xFFFFu)
                       : static_cast<int16_t>(hi);
}

// Bits 16 to 31 of r as a signed 16-bit number: where a driver-form result carries its code.
inline int32_t HighCode(int32_t r) {
  return static_cast<int16_t>(static_cast<uint32_t>(r) >> 16);
}

}  // namespace Zelkit::Drivers
