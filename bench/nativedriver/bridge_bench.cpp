// The cost of the bridge on the image-data path: one 32 KiB block put into a NativeDriver,
// through the pass-through native driver and the stub driver, into a framework driver;
// beside it the same block through the toolkit alone, and a memcpy of the block.
//
//   nativedriver_bench --benchmark_counters_tabular=true
#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>
#include <vector>

#include "nativedriver/bridge/native_driver.h"
#include "zeldfltn/zeldfltn.h"

namespace {

using namespace Zelkit::Drivers;

constexpr int32_t kBlock = 32 * 1024;

// The end of the pipe: takes every block and counts its bytes.
class Sink : public OzixDriver {
 public:
  int64_t bytes = 0;

 protected:
  bool OnPutData(const std::shared_ptr<IData>& data) override {
    bytes += data->PassedDataSize();
    return true;
  }
};

void BM_Memcpy(benchmark::State& state) {
  std::vector<uint8_t> from(kBlock, 0x5A), to(kBlock);
  for (auto _ : state) {
    std::memcpy(to.data(), from.data(), kBlock);
    benchmark::DoNotOptimize(to.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(state.iterations() * kBlock);
}
BENCHMARK(BM_Memcpy);

// The toolkit alone: passthru's zone sends each block on to a native sink.
int64_t rawBytes = 0;
ZELRESULT RawSink(ZelDrvHandle*, int32_t message, intptr_t param1, intptr_t) {
  if (message == ZEL_DRV_DATA) rawBytes += param1;
  return ZEL_SUCCESS;
}

void BM_ToolkitPutData(benchmark::State& state) {
  ZeldfltInit();
  ZelDrvHandle passthru{}, sink{}, stack{}, page{}, zone{};
  if (ZelDrvLoad(nullptr, "passthru", &passthru, 0) < 0 ||
      ZelDrvLoad(nullptr, reinterpret_cast<const void*>(&RawSink), &sink, 1) < 0) {
    state.SkipWithError("cannot load the drivers");
    return;
  }
  ZelDrvLink(&passthru, &sink);
  ZelDrvSend(&passthru, ZEL_DRV_START_STACK, 0, reinterpret_cast<intptr_t>(&stack));
  ZelDrvSend(&stack, ZEL_DRV_START_PAGE, 0, reinterpret_cast<intptr_t>(&page));
  ZelDrvSend(&page, ZEL_DRV_START_ZONE, 0, reinterpret_cast<intptr_t>(&zone));
  ZelDrvSend(&zone, ZEL_DRV_START_DATA, 0, 0);
  std::vector<uint8_t> block(kBlock, 0x5A);
  rawBytes = 0;
  for (auto _ : state) {
    ZelDrvSend(&zone, ZEL_DRV_DATA, kBlock, reinterpret_cast<intptr_t>(block.data()));
  }
  if (rawBytes != state.iterations() * kBlock) state.SkipWithError("blocks lost");
  state.SetBytesProcessed(state.iterations() * kBlock);
  ZelDrvSend(&stack, ZEL_DRV_END_STACK, 0, 0);
  ZelDrvUnload(&passthru);
  ZelDrvUnload(&sink);
}
BENCHMARK(BM_ToolkitPutData);

// Through the bridge. At PassedIndex 0 the block comes back to the stub in the caller's own
// buffer and is passed on as the caller's data object; at another index the stub copies it.
void BM_BridgePutData(benchmark::State& state) {
  const int32_t passedIndex = static_cast<int32_t>(state.range(0));
  auto driver = std::make_shared<NativeDriver>("passthru");
  auto sink = std::make_shared<Sink>();
  driver->Initialize({});
  driver->Link(sink);
  for (int32_t command : {ZelDflt::ZEL_DRV_START_STACK, ZelDflt::ZEL_DRV_START_PAGE,
                          ZelDflt::ZEL_DRV_START_ZONE, ZelDflt::ZEL_DRV_START_DATA}) {
    driver->ZelMain(command, {});
  }
  auto data = std::make_shared<BaseData>(std::vector<uint8_t>(kBlock + passedIndex, 0x5A));
  data->SetPassedIndex(passedIndex);
  data->SetPassedDataSize(kBlock);
  for (auto _ : state) {
    benchmark::DoNotOptimize(driver->PutData(data));
  }
  if (sink->bytes != state.iterations() * kBlock) state.SkipWithError("blocks lost");
  state.SetBytesProcessed(state.iterations() * kBlock);
  driver->ZelMain(ZelDflt::ZEL_DRV_END_STACK, {});
}
BENCHMARK(BM_BridgePutData)->ArgName("passed_index")->Arg(0)->Arg(16);

}  // namespace
