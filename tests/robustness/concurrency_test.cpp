// Work on several threads at once, as services do: each test passes when every call answers
// (a result or a typed failure) and the state at the end is whole. Run under ThreadSanitizer
// (scripts/test --tsan), they also show every data race on the way.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "drivers/ifwrite/ifwrite_tags.h"
#include "drivers/vscan/vscan_tags.h"
#include "nativedriver/bridge/native_driver.h"
#include "nativedriver/imagefile/zel_if_driver.h"
#include "nativedriver/imagefile/zel_if_environment.h"
#include "nativedriver/scanners/registry_monitor.h"
#include "tests/robustness/corpus.h"
#include "tests/support/files.h"
#include "tests/support/pipes.h"
#include "zelcore/collector_driver.h"
#include "zelcore/exceptions.h"
#include "zelcore/support.h"
#include "zelmdln/zelmdln.h"
#include "zeltiffn/zeltiffn.h"

namespace Zelkit::Drivers {
namespace {

namespace fs = std::filesystem;
using Testing::ScanStack;
using Testing::SetNumber;
using Testing::TempDir;

// One scanner and one document per thread, all at once: each document gets its own pages.
TEST(Concurrency, ThreadsScanWithTheirOwnDriversIntoTheirOwnDocuments) {
  TempDir dir;
  constexpr int kThreads = 6, kSheets = 3;
  std::vector<int> pages(kThreads, -1), scanned(kThreads, -1);
  std::vector<std::string> failures(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      try {
        auto scanner = std::make_shared<NativeDriver>("vscan");
        scanner->Initialize({});
        SetNumber(*scanner, ZEL_TAG_XRESOLUTION, 75);
        SetNumber(*scanner, ZEL_TAG_YRESOLUTION, 75);
        SetNumber(*scanner, kTagPaperSize, kPaperA5);
        SetNumber(*scanner, ZEL_TAG_BITSPERSAMPLE, t % 3 == 0 ? 1 : 8);
        SetNumber(*scanner, ZEL_TAG_SAMPLESPERPIXEL, t % 3 == 2 ? 3 : 1);
        SetNumber(*scanner, kTagFeederSheets, kSheets);
        auto writer = std::make_shared<NativeDriver>("ifwrite");
        writer->Initialize({});
        scanner->Link(writer);
        ZelIFDriver document;
        document.CreateDriver();
        document.OpenFile((dir / ("scan" + std::to_string(t) + ".tif")).string(), ZelFileType::TIFF,
                          ZEL_IF_OPEN_CREATE);
        document.SetupWriteFileDriver(writer);
        scanned[t] = ScanStack(*scanner);
        pages[t] = document.PagesCount();
        document.UnsubscribeFileDriver(writer);
        document.CloseFile();
        scanner->Dispose();
        writer->Dispose();
      } catch (const std::exception& e) {
        failures[t] = e.what();
      }
    });
  }
  for (auto& thread : threads) thread.join();
  for (int t = 0; t < kThreads; ++t) {
    EXPECT_EQ(failures[t], "") << "thread " << t;
    EXPECT_EQ(scanned[t], kSheets) << "thread " << t;
    EXPECT_EQ(pages[t], kSheets) << "thread " << t;
  }
}

// Threads read the format catalogue and the JPEG-in-TIFF setting of the one environment while
// another changes the language and toggles JPEG-in-TIFF.
TEST(Concurrency, OneEnvironmentSharedWhileLanguageAndJpegChange) {
  ZelIFEnvironment& env = ZelIFEnvironment::Instance();
  const int32_t language = ZelLocalizer::Language();
  const bool jpeg = env.EnableJpegInTiffCompression();
  std::atomic<bool> stop{false};
  std::atomic<int> emptyCatalogues{0};
  std::vector<std::thread> readers;
  for (int t = 0; t < 4; ++t) {
    readers.emplace_back([&] {
      while (!stop) {
        // The catalogues are the environment's own, reloaded when a setting changes: a reader
        // holds the environment's lock while it looks at them.
        env.MonitorLock();
        if (env.WriteDrivers().empty() || env.ReadDrivers().empty()) ++emptyCatalogues;
        env.MonitorUnlock();
        (void)env.EnableJpegInTiffCompression();
      }
    });
  }
  for (int i = 0; i < 40; ++i) {
    ZelLocalizer::SetLanguage(i % 2 ? 0x07 : 0x09);
    env.SetEnableJpegInTiffCompression(i % 2 == 0);
  }
  stop = true;
  for (auto& thread : readers) thread.join();
  ZelLocalizer::SetLanguage(language);
  env.SetEnableJpegInTiffCompression(jpeg);
  EXPECT_EQ(emptyCatalogues, 0);
}

// One settings object used by renderings on several threads while another thread changes it:
// every rendering succeeds with some consistent state of the settings.
TEST(Concurrency, OneSettingsObjectSharedByRenderingThreads) {
  int32_t page = 0, settings = 0;
  ASSERT_EQ(ZelmPageNew(&page), 0);
  constexpr int32_t kWidth = 400, kHeight = 300;
  std::vector<uint8_t> rows(static_cast<size_t>(kWidth) * kHeight);
  for (size_t i = 0; i < rows.size(); ++i) rows[i] = static_cast<uint8_t>(i * 7);
  ZelmPageSet(page, ZELM_TAG_IMAGEWIDTH, kWidth);
  ZelmPageSet(page, ZELM_TAG_BITSPERSAMPLE, 8);
  ZelmPageSet(page, ZELM_TAG_SAMPLESPERPIXEL, 1);
  ZelmPageSet(page, ZELM_TAG_PHOTOMETRIC, ZELM_PHOTOMETRIC_BLACKISZERO);
  ZelmPageStoreHuge(page, rows.data(), static_cast<int64_t>(rows.size()));
  ASSERT_EQ(ZelmPageEnd(page), 0);
  ASSERT_EQ(ZelmSettingsNew(&settings, 2), 0);
  std::atomic<bool> stop{false};
  std::atomic<int> failed{0};
  std::vector<std::thread> renderers;
  for (int t = 0; t < 4; ++t) {
    renderers.emplace_back([&, t] {
      std::vector<uint8_t> out(static_cast<size_t>(kWidth) * kHeight * 3);
      const ZELM_RECT rect{0, 0, kWidth / 2, kHeight / 2};
      while (!stop)
        if (ZelmRectGetEx(page, settings, t % 2, &rect, out.data(), kWidth * 3, 0,
                          t % 2 ? ZELM_COLOR_RGB24 : ZELM_COLOR_BW1) < 0)
          ++failed;
    });
  }
  for (int i = 0; i < 200; ++i) {
    ZelmSettingsSet(settings, TAG_SCALE_X, i % 2, 1, 1 | ((1 + i % 3) << 16));
    ZelmSettingsSet(settings, TAG_ORIENTATION, i % 2, 1, 1 + i % 8);
    ZelmSettingsSet(settings, TAG_CONTRAST, i % 2, 1, i % 256);
    ZelmSettingsSet(settings, TAG_ZELM_THRESHOLDTYPE, i % 2, 1, i % 4);
  }
  stop = true;
  for (auto& thread : renderers) thread.join();
  EXPECT_EQ(failed, 0);
  EXPECT_EQ(ZelmSettingsFree(settings), 0);
  EXPECT_EQ(ZelmPageFree(page), 0);
}

// Sets a tag of a tag list, adding it first where the list has none.
void SetTag(int32_t list, int32_t id, int32_t type, const void* data, int32_t count) {
  int32_t tag = ZeltListFind(list, id);
  if (tag <= 0) {
    tag = ZeltTagNew(id, type, ZELT_FLAG_WRITE);
    ZeltListInsert(list, tag);
  }
  ZeltTagSetData(tag, 0, type, count, data);
}

ZELIFDOC OpenDocument(ZELIFENV env, const std::string& path, int32_t attributes) {
  ZELIFDOC doc = 0;
  EXPECT_EQ(ZelIFNew(&doc, env), 0);
  SetTag(ZelIFDocTags(doc), ZEL_IF_TAG_FILENAME, ZELT_ASCII, path.c_str(), 0);
  SetTag(ZelIFDocTags(doc), ZEL_IF_TAG_OPENATTR, ZELT_LONG, &attributes, 1);
  EXPECT_EQ(ZelIFDocOpen(doc), 0);
  return doc;
}

// Appends `pages` 8-bit grey pages, page p of one level throughout (p * 15).
void WriteLevelPages(ZELIFDOC doc, int32_t pages, int32_t width, int32_t height) {
  for (int32_t p = 0; p < pages; ++p) {
    int32_t page = 0;
    ASSERT_EQ(ZelIFPageOpen(doc, &page, -1, ZEL_IF_PAGE_WRITE), 0);
    const int32_t tags = ZelIFPageTags(page);
    const int16_t eight = 8, one = 1, black = 1, none = 1;
    SetTag(tags, 256, ZELT_LONG, &width, 1);
    SetTag(tags, 257, ZELT_LONG, &height, 1);
    SetTag(tags, 258, ZELT_SHORT, &eight, 1);
    SetTag(tags, 277, ZELT_SHORT, &one, 1);
    SetTag(tags, 262, ZELT_SHORT, &black, 1);
    SetTag(tags, 259, ZELT_SHORT, &none, 1);
    std::vector<uint8_t> rows(width * height, static_cast<uint8_t>(p * 15));
    ASSERT_EQ(ZelIFPageWriteRows(page, 0, height, rows.data(), width), height);
    ASSERT_EQ(ZelIFPageClose(page), 0);
  }
}

// One document: threads read its pages one by one while another deletes and moves pages
// through the same handle. Reads see a whole page or a typed failure (a page that is gone).
TEST(Concurrency, ReadersOfADocumentWhilePagesAreDeletedAndMoved) {
  TempDir dir;
  const std::string path = (dir / "pages.tif").string();
  ZELIFENV env = 0;
  ASSERT_EQ(ZelIFEnvNew(&env), 0);
  ZelIFEnvAdd(env, "*");
  constexpr int32_t kPages = 16, kWidth = 64, kHeight = 48;
  {
    const ZELIFDOC doc = OpenDocument(env, path, ZEL_IF_OPEN_CREATE);
    ASSERT_NO_FATAL_FAILURE(WriteLevelPages(doc, kPages, kWidth, kHeight));
    ZelIFDocClose(doc);
    ZelIFFree(doc);
  }
  const ZELIFDOC doc = OpenDocument(env, path, ZEL_IF_OPEN_WRITE);
  std::atomic<bool> stop{false};
  std::atomic<int> reads{0}, untyped{0}, torn{0};
  std::vector<std::thread> readers;
  for (int t = 0; t < 3; ++t) {
    readers.emplace_back([&, t] {
      std::vector<uint8_t> rows(kWidth * kHeight);
      for (int32_t i = t; !stop; i = (i + 1) % kPages) {
        int32_t page = 0;
        int32_t rc = ZelIFPageOpen(doc, &page, i, ZEL_IF_PAGE_READ);
        if (rc >= 0) {
          rc = ZelIFPageReadRows(page, 0, kHeight, rows.data(), kWidth);
          ZelIFPageClose(page);
        }
        if (rc < 0 && !Zelkit::Testing::IsTypedFailure(rc)) ++untyped;
        if (rc >= 0) {
          ++reads;
          // Every page is one level throughout: rows of two pages mixed would show.
          if (std::count(rows.begin(), rows.end(), rows[0]) != static_cast<long>(rows.size()))
            ++torn;
        }
      }
    });
  }
  int32_t changesFailed = 0;
  for (int i = 0; i < 6; ++i) {
    // The first two pages to the end, then the second page goes.
    if (ZelIFDocPageMove(doc, 0, 1, ZelIFDocPageCount(doc) - 2) < 0) ++changesFailed;
    if (ZelIFDocPageDelete(doc, 1, 1) < 0) ++changesFailed;
  }
  stop = true;
  for (auto& thread : readers) thread.join();
  EXPECT_EQ(changesFailed, 0);
  EXPECT_EQ(ZelIFDocPageCount(doc), kPages - 6);
  EXPECT_GT(reads, 0);
  EXPECT_EQ(untyped, 0);
  EXPECT_EQ(torn, 0);
  ZelIFDocClose(doc);
  ZelIFFree(doc);
  ZelIFEnvFree(env);
}

// The connection monitor's callback racing with Dispose: while another thread keeps plugging
// a scanner in and out, monitors start and are disposed at once; no callback runs after its
// Dispose has returned.
TEST(Concurrency, ConnectionMonitorCallbackRacesWithDispose) {
  TempDir dir;
  const std::string config = (dir / "zelkit.ini").string();
  setenv("ZELKIT_CONFIG", config.c_str(), 1);
  std::atomic<bool> stop{false};
  std::thread plugging([&] {
    for (int i = 0; !stop; ++i) {
      ZelEnvPut(nullptr, "vscan", "Connected", i % 2 ? "Desk scanner" : "");
      std::this_thread::sleep_for(std::chrono::milliseconds(3));
    }
  });
  std::atomic<int> calls{0}, late{0};
  {
    // A first monitor waits for its first change: the drivers' first look-ups (slow under the
    // sanitizers) are then behind us, and the rounds below meet running monitors.
    RegistryMonitor monitor([&](intptr_t) { ++calls; });
    for (int waited = 0; calls == 0 && waited < 2000; ++waited) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    monitor.Dispose();
  }
  for (int round = 0; round < 20; ++round) {
    auto disposed = std::make_shared<std::atomic<bool>>(false);
    RegistryMonitor monitor([&, disposed](intptr_t) {
      ++calls;
      if (*disposed) ++late;
    });
    // Around the monitor's poll interval, so that Dispose meets it at every stage.
    std::this_thread::sleep_for(std::chrono::milliseconds(round * 37 % 250));
    monitor.Dispose();
    *disposed = true;
  }
  stop = true;
  plugging.join();
  ZelEnvPut(nullptr, "vscan", "Connected", nullptr);
  unsetenv("ZELKIT_CONFIG");
  EXPECT_GT(calls, 0) << "the monitor saw no change";
  EXPECT_EQ(late, 0) << "callbacks after Dispose returned (of " << calls << ")";
}

}  // namespace
}  // namespace Zelkit::Drivers
