// Soak: scanning, writing, reading and rendering on several threads for a given time, as a
// long-running service does. Prints pages per second, resident memory after the warm-up and
// at the end, and the live bridge objects and open files at the end. Exits with status 1 when
// memory grew, objects were left alive or files left open.
//   zelkit_soak SECONDS [THREADS]
#include <dirent.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "drivers/vscan/vscan_tags.h"
#include "nativedriver/bridge/native_driver.h"
#include "nativedriver/imagefile/zel_if_driver.h"
#include "tests/robustness/corpus.h"
#include "tests/support/pipes.h"
#include "zelcore/exceptions.h"
#include "zelcore/support.h"

namespace {

using namespace Zelkit;
using namespace Zelkit::Drivers;
namespace fs = std::filesystem;
using Testing::SetNumber;

long ResidentKiB() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);)
    if (line.rfind("VmRSS:", 0) == 0) return std::atol(line.c_str() + 6);
  return 0;
}

int OpenFiles() {
  int n = 0;
  if (DIR* dir = opendir("/proc/self/fd")) {
    while (readdir(dir)) ++n;
    closedir(dir);
  }
  return n - 3;  // ., .. and the directory itself
}

int64_t LiveObjects() {
  int64_t total = 0;
  for (const auto& [type, count] : InstanceCounter::Counts()) total += count;
  return total;
}

// Scans a stack of `sheets` pages into a new file; the pages scanned.
int ScanInto(const std::string& path, int variant, int sheets) {
  auto scanner = std::make_shared<NativeDriver>("vscan");
  scanner->Initialize({});
  SetNumber(*scanner, ZEL_TAG_XRESOLUTION, 150);
  SetNumber(*scanner, ZEL_TAG_YRESOLUTION, 150);
  SetNumber(*scanner, kTagPaperSize, kPaperA5);
  SetNumber(*scanner, ZEL_TAG_BITSPERSAMPLE, variant % 3 == 0 ? 1 : 8);
  SetNumber(*scanner, ZEL_TAG_SAMPLESPERPIXEL, variant % 3 == 2 ? 3 : 1);
  SetNumber(*scanner, kTagFeederSheets, sheets);
  auto writer = std::make_shared<NativeDriver>("ifwrite");
  writer->Initialize({});
  scanner->Link(writer);
  int pages = 0;
  {
    ZelIFDriver document;
    document.CreateDriver();
    document.OpenFile(path, ZelFileType::TIFF, ZEL_IF_OPEN_CREATE);
    document.SetupWriteFileDriver(writer);
    pages = Testing::ScanStack(*scanner);
    document.UnsubscribeFileDriver(writer);
    document.CloseFile();
    document.Dispose();
  }
  scanner->Unlink(writer);
  scanner->Dispose();
  writer->Dispose();
  return pages;
}

}  // namespace

int main(int argc, char** argv) {
  const double seconds = argc > 1 ? std::atof(argv[1]) : 60;
  const int threads = argc > 2 ? std::atoi(argv[2]) : 4;
  const fs::path dir = fs::temp_directory_path() / ("zelkit-soak-" + std::to_string(getpid()));
  fs::create_directories(dir);
  const int filesAtStart = OpenFiles();
  std::atomic<int64_t> pages{0}, failures{0};
  std::atomic<bool> stop{false};
  std::vector<std::thread> workers;
  const auto start = std::chrono::steady_clock::now();
  for (int t = 0; t < threads; ++t) {
    workers.emplace_back([&, t] {
      const std::string path = (dir / ("soak" + std::to_string(t) + ".tif")).string();
      for (int round = t; !stop; ++round) {
        try {
          ScanInto(path, round, 4);
          const Zelkit::Testing::DocumentOutcome read = Zelkit::Testing::ReadDocument(path);
          if (read.code < 0) ++failures;
          for (const auto& page : read.pages) page.code < 0 ? ++failures : ++pages;
        } catch (const std::exception& e) {
          std::fprintf(stderr, "soak: thread %d: %s\n", t, e.what());
          ++failures;
        }
      }
    });
  }
  // Warm-up: the first fifth of the time (at most 10 s) fills caches and pools.
  const double warmUp = std::min(10.0, seconds / 5);
  std::this_thread::sleep_for(std::chrono::duration<double>(warmUp));
  const long warmKiB = ResidentKiB();
  const int64_t warmPages = pages;
  std::this_thread::sleep_for(std::chrono::duration<double>(seconds - warmUp));
  stop = true;
  for (auto& worker : workers) worker.join();
  const double elapsed =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  const long endKiB = ResidentKiB();
  fs::remove_all(dir);
  const int64_t live = LiveObjects();
  const int filesAtEnd = OpenFiles();

  const double growth = warmKiB > 0 ? 100.0 * (endKiB - warmKiB) / warmKiB : 0;
  std::printf("soak: %d threads, %.0f s: %lld pages written, read and rendered, %.1f pages/s\n",
              threads, elapsed, static_cast<long long>(pages.load()), pages / elapsed);
  std::printf(
      "soak: resident memory %.1f MiB after warm-up (%lld pages), %.1f MiB at the end "
      "(%+.1f%%)\n",
      warmKiB / 1024.0, static_cast<long long>(warmPages), endKiB / 1024.0, growth);
  std::printf(
      "soak: live bridge objects at the end %lld, open files %d (at the start %d), "
      "failures %lld\n",
      static_cast<long long>(live), filesAtEnd, filesAtStart,
      static_cast<long long>(failures.load()));
  // Flat means within a tenth and 16 MiB of the warm-up figure: allocator pools settle.
  const bool flat = endKiB <= warmKiB + std::max<long>(warmKiB / 10, 16 * 1024);
  const bool ok = flat && live == 0 && filesAtEnd <= filesAtStart && failures == 0 && pages > 0;
  if (!ok) std::printf("soak: FAILED\n");
  return ok ? 0 : 1;
}
