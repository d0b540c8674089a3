/*
 * Reads pages of an open image file by driving the "ifread" driver through its stack, page and
 * zone commands, with its output going to a linked receiver. ReadImagePage passes a
 * CollectorDriver as that receiver, then builds a page from the tags and bytes it collected. The
 * commands must stay nested as written, and the reader is attached to the document before them and
 * released after them.
 */
#include "apps/zelkit/page_reader.h"

#include "apps/zelkit/cli.h"
#include "apps/zelkit/driver_session.h"
#include "nativedriver/imagepage/zelm_palette.h"
#include "platform/imaging/color.h"
#include "zelcore/collector_driver.h"

namespace Zelkit::Cli {

using Drivers::CommandId;
using Drivers::NativeDriver;

namespace {

constexpr const char* kReaderName = "ifread";
constexpr int32_t kReaderFirstPage = 4894;
constexpr int32_t kReaderLastPage = 4895;

// `fallback` covers both a missing tag and one without values, so index 0 is read only when it
// exists.
int32_t IntTag(const Drivers::CollectorDriver& pages, int32_t tagId, int32_t fallback) {
  std::shared_ptr<Drivers::ITag> tag = pages.LastTag(tagId);
  if (!tag || tag->Length() == 0) return fallback;
  return tag->ValueAsInt32(0);
}

}  // namespace

// Both ends are included: 2 to 4 sends three pages, and equal ends send one.
void ReadPages(OpenDocument& document, int32_t first, int32_t last,
               const std::shared_ptr<Drivers::IOzixDriver>& receiver) {
  std::shared_ptr<NativeDriver> reader = OpenDriver(kReaderName);
  SetNumber(*reader, kReaderName, kReaderFirstPage, first, "the first page");
  SetNumber(*reader, kReaderName, kReaderLastPage, last, "the last page");
  Attempt(document.Path(), [&] { document.Document().SetupReadFileDriver(reader); });
  // The reader gives the document back on every path, before the document can go.
  struct ReaderRelease {
    Drivers::ZelIFDriver& document;
    std::shared_ptr<NativeDriver> reader;
    ~ReaderRelease() {
      // An exception leaving a destructor would end the process, and this one may run while
      // another failure is already on its way to the caller.
      try {
        document.UnsubscribeFileDriver(reader);
      } catch (...) {
      }
    }
  } release{document.Document(), reader};

  Attempt(document.Path(), [&] {
    reader->Link(receiver);
    reader->ZelMain(CommandId::StartStack, {});
    for (int32_t page = first; page <= last; ++page) {
      reader->ZelMain(CommandId::StartPage, {});
      reader->ZelMain(CommandId::StartZone, {});
      reader->ZelMain(CommandId::StartData, {});
      reader->ZelMain(CommandId::EndZone, {});
      reader->ZelMain(CommandId::EndPage, {});
    }
    reader->ZelMain(CommandId::EndStack, {});
    reader->Unlink(receiver);
  });
}

std::unique_ptr<ZelmPageWrapper> ReadImagePage(OpenDocument& document, int32_t index) {
  auto pages = std::make_shared<Drivers::CollectorDriver>();
  // The same index at both ends, so the collector holds the tags and data of a single page.
  ReadPages(document, index, index, pages);

  auto page = std::make_unique<ZelmPageWrapper>();
  Attempt(document.Path(), [&] {
    // The numbers are TIFF tags. Bits and samples fall back to 1, the TIFF defaults, so a page
    // without them counts as bilevel.
    page->SetWidth(IntTag(*pages, 256, 0));
    page->SetBitsPerSample(IntTag(*pages, 258, 1));
    page->SetSamplesPerPixel(IntTag(*pages, 277, 1));
    page->SetPhotometric(static_cast<ZelPhotometric>(IntTag(*pages, 262, 0)));
    for (int32_t tagId : {282, 283}) {
      std::shared_ptr<Drivers::ITag> tag = pages->LastTag(tagId);
      // A resolution that is missing, empty or not rational is skipped, leaving the page's own
      // value in place.
      if (!tag || !tag->HoldsValuesOf<Drivers::Rational>() || tag->Length() == 0) continue;
      const Drivers::Rational& value = tag->ValueAs<Drivers::Rational>();
      // The page holds its resolution packed in 16-bit terms; a file's 72.009 dpi fits as
      // its nearest such fraction.
      if (value.Numerator <= 0 || value.Denominator <= 0) continue;
      tagId == 282 ? page->SetXResolution(value) : page->SetYResolution(value);
    }
    // A palette page brings its colour map: three runs of 16-bit levels (red, green, blue).
    if (std::shared_ptr<Drivers::ITag> map = pages->LastTag(320); map && map->Length() >= 3) {
      // With 768 values count is 256, and colour 5 takes its levels from entries 5, 261 and 517.
      const int32_t count = map->Length() / 3;
      std::vector<Platform::Color> colors;
      colors.reserve(static_cast<size_t>(count));
      auto level = [&](int32_t i) {
        // The cast to 16 bits drops any sign extension, and the shift keeps the high byte: 0xFFFF
        // gives 255, 0x8000 gives 128.
        return static_cast<int>(static_cast<uint16_t>(map->ValueAsInt32(i)) >> 8);
      };
      for (int32_t i = 0; i < count; ++i) {
        colors.push_back(
            Platform::Color::FromArgb(level(i), level(count + i), level(2 * count + i)));
      }
      ZelmPalette palette(std::move(colors));
      page->SetPalette(&palette);
    }
    const std::vector<uint8_t> rows = pages->AllData();
    page->Store(rows);
  });
  return page;
}

}  // namespace Zelkit::Cli
