// Feeds the stub driver (what a native driver sends down its pipe into the bridge) arbitrary
// sequences of messages: tags in pieces and in one go, levels opened and closed in any order,
// data blocks, queries. Parameters that carry addresses point into buffers the target owns,
// as a driver's would; everything else is arbitrary.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstring>
#include <memory>
#include <vector>

#include "nativedriver/bridge/native_driver.h"
#include "nativedriver/bridge/stub.h"
#include "nativedriver/bridge/zel_driver_handle.h"
#include "zelcore/collector_driver.h"
#include "tests/nativedriver/bridge_test_support.h"
#include "zeldfltn/zeldfltn.h"

namespace {

using namespace Zelkit::Drivers;

constexpr int32_t kMessages[] = {
    ZEL_TAG_SET_LENGTH,     ZEL_TAG_SET_LONG,       ZEL_TAG_SET_RATIONAL,  ZEL_TAG_SET_ASCII,
    ZEL_TAG_SET_LONG_MANY,  ZEL_TAG_SET_SHORT_MANY, ZEL_TAG_SET_BYTE_MANY, ZEL_TAG_GET_LONG,
    ZEL_TAG_GET_RATIONAL,   ZEL_TAG_GET_ASCIILEN,   ZEL_TAG_GET_LENGTH,    ZEL_DRV_START_STACK,
    ZEL_DRV_START_PAGE,     ZEL_DRV_START_ZONE,     ZEL_DRV_START_DATA,    ZEL_DRV_DATA,
    ZEL_DRV_END_STACK,      ZEL_DRV_END_PAGE,       ZEL_DRV_END_ZONE,      ZEL_DRV_FORWARD_TAGS,
    ZEL_DRV_CUSTOM_COMMAND, ZEL_DRV_SETNEXT,        ZEL_DRV_GETNEXT,       ZEL_DRV_PAGE_LOADED};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider in(data, size);
  auto adapter = std::make_shared<NativeDriver>(&Zelkit::Testing::EchoDriverMain);
  auto collector = std::make_shared<CollectorDriver>();
  adapter->Link(collector);
  {
    Stub stub(*adapter);
    ZelDrvHandle* top = stub.GetHandle()->Record();
    std::vector<std::unique_ptr<ZelDrvHandle>> levels;
    std::vector<uint8_t> buffer(4096);
    for (int n = 0; n < 64 && in.remaining_bytes() > 0; ++n) {
      const int32_t message = in.PickValueInArray(kMessages);
      int32_t tag = in.ConsumeIntegralInRange<int32_t>(0, 0xFFFF);
      // The stub driver's own tag holds the address of the function it calls for every
      // message; a driver that writes a number there has asked for that call.
      if (tag == TAG_EDRIVER_CALLBACK) tag = 0;
      const int32_t index = in.ConsumeIntegralInRange<int32_t>(0, 300);
      const intptr_t tagParam = (tag & 0xFFFF) | (index << 16);
      std::vector<uint8_t> bytes = in.ConsumeBytes<uint8_t>(in.ConsumeIntegralInRange(0, 64));
      std::memset(buffer.data(), 0, buffer.size());
      if (!bytes.empty()) std::memcpy(buffer.data(), bytes.data(), bytes.size());
      const intptr_t address = reinterpret_cast<intptr_t>(buffer.data());
      ZelDrvHandle* target = levels.empty() ? top : levels.back().get();
      switch (message) {
        case ZEL_TAG_SET_LONG:
          ZelDrvSend(target, message, tagParam, in.ConsumeIntegral<int32_t>());
          break;
        case ZEL_TAG_SET_LENGTH:
          // A driver announces the values it holds: a text that follows is read for the
          // announced length, so the length stays within the buffer the text is sent from.
          ZelDrvSend(target, message, tagParam,
                     in.ConsumeIntegralInRange<int32_t>(-2, static_cast<int32_t>(buffer.size())));
          break;
        case ZEL_TAG_SET_LONG_MANY:
        case ZEL_TAG_SET_SHORT_MANY:
        case ZEL_TAG_SET_BYTE_MANY:
          // At most 255 values: within the buffer whatever their size.
          ZelDrvSend(target, message, (tag & 0xFFFF) | ((index & 0xFF) << 16), address);
          break;
        case ZEL_DRV_START_STACK:
        case ZEL_DRV_START_PAGE:
        case ZEL_DRV_START_ZONE: {
          auto level = std::make_unique<ZelDrvHandle>();
          std::memset(level.get(), 0, sizeof(ZelDrvHandle));
          if (ZelDrvSend(target, message, tag, reinterpret_cast<intptr_t>(level.get())) >= 0 &&
              level->lpCode)
            levels.push_back(std::move(level));
          break;
        }
        case ZEL_DRV_END_STACK:
        case ZEL_DRV_END_PAGE:
        case ZEL_DRV_END_ZONE:
          ZelDrvSend(target, message, 0, 0);
          if (!levels.empty()) levels.pop_back();
          break;
        case ZEL_DRV_DATA:
          ZelDrvSend(target, message, static_cast<intptr_t>(bytes.size()), address);
          break;
        case ZEL_DRV_SETNEXT:
        case ZEL_DRV_GETNEXT:
          ZelDrvSend(target, message, 0, 0);
          break;
        default:
          // Text messages get a NUL-terminated text; queries a value to write into.
          ZelDrvSend(target, message, tagParam, address);
          break;
      }
    }
    while (!levels.empty()) {
      ZelDrvSend(levels.back().get(), ZEL_DRV_END_ZONE, 0, 0);
      levels.pop_back();
    }
    stub.Dispose();
  }
  adapter->Dispose();
  return 0;
}
