// Pipes of drivers in tests: setting a driver's numbers, scanning through the pipe, and the
// pages that reached the collector at its end (each page's image tags and its rows).
// Header-only: the tests that use it link the bridge.
#pragma once

#include <climits>
#include <cstdint>
#include <map>
#include <memory>
#include <vector>

#include "nativedriver/bridge/native_driver.h"
#include "nativedriver/bridge/zeldflt.h"
#include "zelcore/collector_driver.h"
#include "zelcore/exceptions.h"

namespace Zelkit::Testing {

struct CollectedPage {
  std::map<int32_t, std::shared_ptr<Drivers::ITag>> tags;
  std::vector<uint8_t> data;
  // The tag's first value; INT32_MIN when the page has no such tag.
  int32_t Number(int32_t id) const {
    const auto found = tags.find(id);
    return found == tags.end() ? INT32_MIN : found->second->ValueAsInt32(0);
  }
  // The same image: the same rows of the same size and form.
  bool operator==(const CollectedPage& other) const {
    if (data != other.data) return false;
    for (int32_t id : {256, 257, 258, 262, 277})
      if (Number(id) != other.Number(id)) return false;
    return true;
  }
};

// Every page the collector saw, in order; tags and data before the first page are left out.
inline std::vector<CollectedPage> PagesOf(const Drivers::CollectorDriver& collector) {
  std::vector<CollectedPage> pages;
  for (const Drivers::CollectedItem& item : collector.Items()) {
    if (item.Command.Number == Drivers::ZelDflt::ZEL_DRV_START_PAGE) pages.emplace_back();
    if (pages.empty()) continue;
    if (item.Command.Number == Drivers::ZelDflt::ZEL_DRV_PUT_TAG)
      pages.back().tags[item.Tag->TagId()] = item.Tag;
    if (item.Command.Number == Drivers::ZelDflt::ZEL_DRV_DATA)
      pages.back().data.insert(pages.back().data.end(), item.Data.begin(), item.Data.end());
  }
  return pages;
}

// Sets one LONG tag of the driver.
inline void SetNumber(Drivers::NativeDriver& driver, int32_t id, int32_t value) {
  driver.SetTag(std::make_shared<Drivers::TagInt>(id, value));
}

// One page of one zone from the source, down its pipe.
inline void ScanPage(Drivers::NativeDriver& source) {
  using Drivers::ZelDflt;
  source.ZelMain(ZelDflt::ZEL_DRV_START_PAGE, {});
  source.ZelMain(ZelDflt::ZEL_DRV_START_ZONE, {});
  source.ZelMain(ZelDflt::ZEL_DRV_START_DATA, {});
  source.ZelMain(ZelDflt::ZEL_DRV_END_ZONE, {});
  source.ZelMain(ZelDflt::ZEL_DRV_END_PAGE, {});
}

// Scans pages until the source's feeder is empty; the number scanned.
inline int ScanStack(Drivers::NativeDriver& source) {
  source.ZelMain(Drivers::ZelDflt::ZEL_DRV_START_STACK, {});
  int pages = 0;
  for (;; ++pages) {
    try {
      ScanPage(source);
    } catch (const Drivers::ZelFeederEmptyException&) {
      break;
    }
  }
  source.ZelMain(Drivers::ZelDflt::ZEL_DRV_END_STACK, {});
  return pages;
}

}  // namespace Zelkit::Testing
