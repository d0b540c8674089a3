// Drivers and helpers the bridge tests share.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "nativedriver/bridge/native_driver.h"
#include "zelcore/collector_driver.h"
#include "zelcore/exceptions.h"
#include "zeldfltn/zeldfltn.h"

namespace Zelkit::Testing {

using Drivers::CollectorDriver;
using Drivers::CommandId;
using Drivers::NativeDriver;
using Drivers::OzixDriver;

// A native driver given by its entry function: it passes every message on down its pipe and
// keeps no tags. It remembers the name it was initialised with.
inline std::string& EchoInitializedName() {
  static std::string name;
  return name;
}

inline ZELRESULT EchoDriverMain(ZelDrvHandle* driver, int32_t message, intptr_t param1,
                                intptr_t param2) {
  switch (message) {
    case ZEL_DRV_LOAD:
    case ZEL_DRV_UNLOAD:
    case ZEL_DRV_SETNEXT:
      return ZEL_SUCCESS;
    case ZEL_DRV_INITIALIZE:
      EchoInitializedName() = reinterpret_cast<const char*>(param1);
      return ZEL_SUCCESS;
    case ZEL_DRV_GET_LEVEL:
      *reinterpret_cast<int32_t*>(param2) = ZEL_LEVEL_ZONE;
      return ZEL_SUCCESS;
    case ZEL_TAG_GET_LENGTH:
      if ((param1 & 0xFFFF) == ZEL_TAG_LIST) {  // the list of its tags is empty
        *reinterpret_cast<int32_t*>(param2) = 0;
        return ZEL_SUCCESS;
      }
      return ZEL_DRIVER_RESULT(ZEL_ERR_BADTAG, 1);
    case ZEL_TAG_GET_TYPE:
      return ZEL_DRIVER_RESULT(ZEL_ERR_BADTAG, 1);
    default:
      return ZelDrvSendNext(driver, message, param1, param2);
  }
}

// A framework driver that raises a failure when a given command reaches it for the n-th time.
class FailingDriver : public OzixDriver {
 public:
  FailingDriver(int32_t command, int times, std::function<void()> raise)
      : m_Command(command), m_Times(times), m_Raise(std::move(raise)) {}

 protected:
  std::any OnZelMain(CommandId command, const std::any& object) override {
    if (command.Number == m_Command && ++m_Seen == m_Times) m_Raise();
    return OzixDriver::OnZelMain(command, object);
  }

 private:
  int32_t m_Command;
  int m_Times;
  int m_Seen = 0;
  std::function<void()> m_Raise;
};

// An adapter over the echo driver with a collector linked behind it.
struct EchoPipe {
  std::shared_ptr<NativeDriver> adapter = std::make_shared<NativeDriver>(&EchoDriverMain);
  std::shared_ptr<CollectorDriver> collector = std::make_shared<CollectorDriver>();
  EchoPipe() { adapter->Link(collector); }
};

}  // namespace Zelkit::Testing
