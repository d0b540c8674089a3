// Scans one page from the virtual scanner and saves it, rendered at half size, as a PNG.
//
//   scan_to_png OUT.png [DRIVER]
//
// It shows the three parts of the library an application meets first: a native driver used
// as a framework driver (NativeDriver), a framework driver behind it that receives the pages
// (CollectorDriver), and an image page that renders them (ZelmPageWrapper, ZelmSettings).
#include <cstdio>
#include <exception>
#include <memory>
#include <string>
#include <vector>

#include "nativedriver/bridge/native_driver.h"
#include "nativedriver/imagepage/zelm_page_wrapper.h"
#include "nativedriver/imagepage/zelm_settings.h"
#include "zelcore/collector_driver.h"
#include "zelcore/exceptions.h"

using namespace Zelkit;
using namespace Zelkit::Drivers;

namespace {

int32_t TagValue(const CollectorDriver& pages, int32_t tagId) {
  std::shared_ptr<ITag> tag = pages.LastTag(tagId);
  return tag ? tag->ValueAsInt32(0) : 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s OUT.png [DRIVER]\n", argv[0]);
    return 2;
  }
  const std::string output = argv[1];
  const std::string driverName = argc > 2 ? argv[2] : "vscan";
  try {
    // The scanner: loaded by name from the driver directory, then initialised.
    auto scanner = std::make_shared<NativeDriver>(driverName);
    scanner->Initialize({});
    // Tags are framework tags; the proxy turns them into the driver's own tag calls.
    scanner->SetTag(std::make_shared<TagInt>(282, 150));  // XResolution
    scanner->SetTag(std::make_shared<TagInt>(283, 150));  // YResolution

    // Whatever the scanner passes down its pipe reaches the drivers linked behind it.
    auto pages = std::make_shared<CollectorDriver>();
    scanner->Link(pages);

    // One stack with one page of one zone.
    scanner->ZelMain(CommandId::StartStack, {});
    scanner->ZelMain(CommandId::StartPage, {});
    scanner->ZelMain(CommandId::StartZone, {});
    scanner->ZelMain(CommandId::StartData, {});
    scanner->ZelMain(CommandId::EndZone, {});
    scanner->ZelMain(CommandId::EndPage, {});
    scanner->ZelMain(CommandId::EndStack, {});

    // The page's tags came down the pipe before its rows: describe an image page with them
    // and store the rows (the height follows from them).
    ZelmPageWrapper page;
    page.SetWidth(TagValue(*pages, 256));
    page.SetBitsPerSample(TagValue(*pages, 258));
    page.SetSamplesPerPixel(TagValue(*pages, 277));
    page.SetPhotometric(static_cast<ZelPhotometric>(TagValue(*pages, 262)));
    if (std::shared_ptr<ITag> x = pages->LastTag(282); x && x->HoldsValuesOf<Rational>()) {
      page.SetXResolution(x->ValueAs<Rational>());
      page.SetYResolution(x->ValueAs<Rational>());
    }
    const std::vector<uint8_t> rows = pages->AllData();
    page.Store(rows);

    // Render at half size, smoothing the bi-level page into grey, and save it.
    ZelmSettings settings;
    settings.SetXScale(Rational(1, 2));
    settings.SetYScale(Rational(1, 2));
    settings.SetSmoothing(true);
    Platform::Bitmap bitmap = page.GetBitmap({0, 0}, &settings);
    bitmap.SavePng(output);
    std::printf("%s: %d x %d pixels from %s\n", output.c_str(), bitmap.Width(), bitmap.Height(),
                driverName.c_str());
    return 0;
  } catch (const ZelkitFailure& failure) {
    // Framework failures carry the toolkit's text, the code and the driver's own words.
    std::fprintf(stderr, "%s: %s (code %d)\n", driverName.c_str(), failure.Message().c_str(),
                 failure.ResultCode());
  } catch (const std::exception& failure) {
    std::fprintf(stderr, "%s: %s\n", output.c_str(), failure.what());
  }
  return 1;
}
