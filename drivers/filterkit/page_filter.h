// The base of the filters that need a whole page before they can say anything about it
// (blank, deskew, orient, despeckle, ocr). Each zone's tags and rows are held back until the
// zone ends; then the filter looks at the page and decides: keep it as it came, replace its
// image, add result tags (the angle found, the words read), or drop it. A page whose zones
// were all dropped is not passed on at all. What a filter does not handle, or was told to
// leave alone, goes on exactly as it arrived.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "zeldfltn/kit/driver_kit.h"
#include "zeldfltn/kit/stream_tags.h"

namespace Zelkit::Filters {

enum Photometric : int32_t { kWhiteIsZero = 0, kBlackIsZero = 1, kRgb = 2 };

// A page's rows as received: uncompressed, whole rows, no padding between them.
struct PageImage {
  int32_t width = 0, height = 0, bits = 0, samples = 0;
  int32_t photometric = kBlackIsZero;
  double xDpi = 0, yDpi = 0;  // 0: unknown
  std::vector<uint8_t> rows;

  size_t RowBytes() const {
    return (static_cast<size_t>(width) * static_cast<size_t>(bits * samples) + 7) / 8;
  }
  bool IsBilevel() const { return bits == 1 && samples == 1; }
  bool IsGray8() const { return bits == 8 && samples == 1 && photometric != kRgb; }
  bool IsRgb24() const { return bits == 8 && samples == 3 && photometric == kRgb; }
};

// A tag a filter sends with the page, in place of one that came with it.
struct ResultTag {
  uint16_t number;
  std::vector<int32_t> numbers;  // LONG values, when no text
  std::string text;              // ASCII, when set
};

struct Verdict {
  bool drop = false;                // leave the zone (and a page of dropped zones) out
  bool imageChanged = false;        // the image was replaced: its size and form tags are sent anew
  bool resolutionsSwapped = false;  // turned by a quarter: the resolution tags trade places
  std::vector<ResultTag> tags;
};

class PageFilter : public DriverKit::Driver {
 public:
  explicit PageFilter(std::vector<DriverKit::TagSpec> tags) : Driver(std::move(tags)) {}

  ZELRESULT OnStartStack(ZelDrvHandle* driver, ZelDrvHandle* stack, intptr_t param1) override;
  ZELRESULT OnStartPage(ZelDrvHandle* stack, ZelDrvHandle* page, intptr_t param1) final;
  ZELRESULT OnStartZone(ZelDrvHandle* page, ZelDrvHandle* zone, intptr_t param1) final;
  ZELRESULT OnStreamTag(ZelDrvHandle* level, int32_t message, intptr_t param1,
                        intptr_t param2) final;
  ZELRESULT OnStartData(ZelDrvHandle* level, intptr_t param1, intptr_t param2) final;
  ZELRESULT OnData(ZelDrvHandle* level, const uint8_t* data, int32_t size) final;
  ZELRESULT OnForwardTags(ZelDrvHandle* level, intptr_t param1, intptr_t param2) final;
  ZELRESULT OnEndZone(ZelDrvHandle* zone, intptr_t param1, intptr_t param2) final;
  ZELRESULT OnEndPage(ZelDrvHandle* page, intptr_t param1, intptr_t param2) final;

 protected:
  // Looks at a complete page (its stream tags in `tags`) and decides. Throwing fails the
  // zone with the exception's text.
  virtual void Process(PageImage& image, const DriverKit::StreamTags& tags, Verdict& verdict) = 0;
  // Pages dropped since the stack started.
  int32_t DroppedPages() const { return dropped_; }
  virtual void OnPageDropped() {}

 private:
  struct Message {
    int32_t message;
    intptr_t param1, param2;
    std::vector<uint8_t> payload;  // what param2 pointed at, when it was an address
    bool address = false;
  };
  static Message Copy(int32_t message, intptr_t param1, intptr_t param2);
  static ZELRESULT Replay(ZelDrvHandle* level, const Message& m);
  ZELRESULT OpenPage(bool swapResolutions);
  ZELRESULT PassZone(ZelDrvHandle* zone, const PageImage* image, const Verdict& verdict,
                     intptr_t endParam1, intptr_t endParam2);

  ZelDrvHandle *stack_ = nullptr, *page_ = nullptr, *zone_ = nullptr;
  intptr_t pageParam_ = 0, zoneParam_ = 0, dataParam1_ = 0, dataParam2_ = 0;
  bool pageOpen_ = false, dataStarted_ = false;
  int32_t zones_ = 0, keptZones_ = 0, failedZones_ = 0, dropped_ = 0;
  std::vector<Message> pageMessages_, zoneMessages_;
  DriverKit::StreamTags pageTags_, zoneTags_;
  std::vector<uint8_t> data_;
  size_t expected_ = 0;
};

// Per-page results the filters attach to the pages they pass on.
enum ResultTagNumber : uint16_t {
  kTagSkewFound = 65440,      // LONG: the skew measured (and removed), 1/100 degree clockwise
  kTagRotationFound = 65441,  // LONG: the page was turned by this many degrees clockwise to be
                              // upright (0, 90, 180, 270)
  kTagOcrWords = 65442,       // ASCII: the words read (the text form of pdf_text_layer.h)
  kTagBlankPage = 65443,      // LONG: ink coverage in parts per million, on pages marked blank
};

}  // namespace Zelkit::Filters
