// What the toolkit costs per message: one 32 KiB data block passed from a driver to the next
// through the toolkit, against the same block handed to the receiver by a direct call.
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "zeldfltn/zeldfltn.h"

namespace {

constexpr int32_t kBlock = 32768;

// The receiver: looks at the block the way a cheap consumer would (first and last byte).
uint64_t gSeen = 0;
ZELRESULT ZELAPI Sink(ZelDrvHandle*, int32_t message, intptr_t param1, intptr_t param2) {
  if (message == ZEL_DRV_DATA) {
    auto* data = reinterpret_cast<const uint8_t*>(param2);
    gSeen += data[0] + data[param1 - 1];
  }
  return ZEL_SUCCESS;
}

// A source driver of its own, loaded from its entry, that makes nothing by itself.
ZELRESULT ZELAPI Source(ZelDrvHandle*, int32_t, intptr_t, intptr_t) {
  return ZEL_SUCCESS;
}

struct Pipe {
  ZelDrvHandle source{}, filter{}, stub{};
  bool ok = true;
  explicit Pipe(bool withFilter) {
    ok = ZelDrvLoad(nullptr, reinterpret_cast<const void*>(&Source), &source, 1) == ZEL_SUCCESS &&
         ZelDrvLoad(nullptr, "stubdrv", &stub, 0) == ZEL_SUCCESS &&
         ZelTagSetLong(&stub, TAG_EDRIVER_CALLBACK, 0, reinterpret_cast<intptr_t>(&Sink)) ==
             ZEL_SUCCESS;
    if (ok && withFilter) {
      ok = ZelDrvLoad(nullptr, "passthru", &filter, 0) == ZEL_SUCCESS &&
           ZelDrvLink(&source, &filter) == ZEL_SUCCESS && ZelDrvLink(&filter, &stub) == ZEL_SUCCESS;
    } else if (ok) {
      ok = ZelDrvLink(&source, &stub) == ZEL_SUCCESS;
    }
  }
  ~Pipe() {
    ZelDrvUnload(&source);
    if (filter.lpCode != nullptr) ZelDrvUnload(&filter);
    ZelDrvUnload(&stub);
  }
};

std::vector<uint8_t>& Block() {
  static std::vector<uint8_t> block(kBlock, 0x5A);
  return block;
}

void BM_DirectCall(benchmark::State& state) {
  ZelDrvEntry volatile receiver = &Sink;
  ZelDrvHandle record{};
  for (auto _ : state) {
    benchmark::DoNotOptimize(
        receiver(&record, ZEL_DRV_DATA, kBlock, reinterpret_cast<intptr_t>(Block().data())));
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kBlock);
}
BENCHMARK(BM_DirectCall);

// The driver passes the block on: record check, pipe link, "stubdrv", receiver.
void BM_DriverToNextThroughToolkit(benchmark::State& state) {
  Pipe pipe(false);
  if (!pipe.ok) {
    state.SkipWithError("pipe not built");
    return;
  }
  for (auto _ : state) {
    benchmark::DoNotOptimize(ZelDrvSendNext(&pipe.source, ZEL_DRV_DATA, kBlock,
                                            reinterpret_cast<intptr_t>(Block().data())));
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kBlock);
}
BENCHMARK(BM_DriverToNextThroughToolkit);

// One filter written with the driver kit in between (passthru).
void BM_DriverThroughPassthruToNext(benchmark::State& state) {
  Pipe pipe(true);
  if (!pipe.ok) {
    state.SkipWithError("pipe not built (is the driver directory there?)");
    return;
  }
  for (auto _ : state) {
    benchmark::DoNotOptimize(ZelDrvSendNext(&pipe.source, ZEL_DRV_DATA, kBlock,
                                            reinterpret_cast<intptr_t>(Block().data())));
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kBlock);
}
BENCHMARK(BM_DriverThroughPassthruToNext);

}  // namespace

BENCHMARK_MAIN();
