// The file drivers end to end: vscan's pages written by ifwrite into a document given with
// SetupWriteFileDriver, checked with libtiff (and its tiffinfo) against what vscan produced,
// then read back by ifread as a scan into a collector.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "drivers/ifread/ifread_tags.h"
#include "drivers/ifwrite/ifwrite_tags.h"
#include "drivers/vscan/vscan_tags.h"
#include "nativedriver/bridge/native_driver.h"
#include "nativedriver/bridge/zel_driver_handle.h"
#include "nativedriver/bridge/zeldflt.h"
#include "nativedriver/imagefile/zel_if_driver.h"
#include "nativedriver/imagefile/zel_if_environment.h"
#include "nativedriver/imagefile/zel_if_handles.h"
#include "tests/support/files.h"
#include "tests/support/pipes.h"
#include "tests/support/shell.h"
#include "tests/support/tiff_pages.h"
#include "zelcore/collector_driver.h"
#include "zelcore/memory_io.h"

namespace Zelkit::Drivers {
namespace {

using namespace Testing;

// A scanner of small pages: A5 at 75 dpi, `sheets` in the feeder.
std::shared_ptr<NativeDriver> Scanner(int32_t bits, int32_t samples, int32_t sheets) {
  auto scanner = std::make_shared<NativeDriver>("vscan");
  scanner->Initialize({});
  SetNumber(*scanner, ZEL_TAG_XRESOLUTION, 75);
  SetNumber(*scanner, ZEL_TAG_YRESOLUTION, 75);
  // A5 is 148 by 210 mm, so at 75 dpi a page is only about 437 by 620 pixels.
  SetNumber(*scanner, kTagPaperSize, kPaperA5);
  SetNumber(*scanner, ZEL_TAG_BITSPERSAMPLE, bits);
  SetNumber(*scanner, ZEL_TAG_SAMPLESPERPIXEL, samples);
  SetNumber(*scanner, kTagFeederSheets, sheets);
  return scanner;
}

std::shared_ptr<NativeDriver> Writer(int32_t compression,
                                     int32_t colorFormat = kIfwriteAsReceived) {
  // The writer has no document yet. One must be attached with SetupWriteFileDriver before page
  // data arrives, or the start of the data fails with ZEL_ERR_NODOCUMENT.
  auto writer = std::make_shared<NativeDriver>("ifwrite");
  writer->Initialize({});
  SetNumber(*writer, kIfwriteCompression, compression);
  SetNumber(*writer, kIfwriteColorFormat, colorFormat);
  return writer;
}

// What tiffinfo says of a file: the number of directories it lists, -1 when it complains.
int TiffinfoDirectories(const std::string& path) {
  int status = 0;
  const std::string out = Shell("tiffinfo '" + path + "'", &status);
  if (status != 0 || out.find("Error") != std::string::npos) return -1;
  int directories = 0;
  // The step of one at the end of each round moves past the start of the last match, which would
  // otherwise be found again forever.
  for (size_t at = 0; (at = out.find("TIFF Directory at offset", at)) != std::string::npos; ++at)
    ++directories;
  return directories;
}

// `compression` is a TIFF compression code, or 0 to leave the choice to ifwrite.
struct ScanCase {
  int32_t bits, samples, compression;
};

// A document open for reading with ifread set up to read it (tag 4884) until the object goes.
struct DocumentReader {
  // The default initializer of `reader` has run before this body, so the driver exists here. It is
  // initialized and the document opened before the two are connected.
  explicit DocumentReader(const std::string& path) {
    document.CreateDriver();
    document.OpenFile(path, ZEL_IF_OPEN_READ);
    reader->Initialize({});
    document.SetupReadFileDriver(reader);
  }
  // The body of a destructor runs before the members go, so both document and reader are still
  // alive when they are separated.
  ~DocumentReader() { document.UnsubscribeFileDriver(reader); }
  ZelIFDriver document;
  std::shared_ptr<NativeDriver> reader = std::make_shared<NativeDriver>("ifread");
};

// GoogleTest builds a new fixture for each test, so the tests do not share a TempDir.
class FileDrivers : public ::testing::Test {
 protected:
  // Scans five pages through ifwrite into a new file; the pages as vscan produced them.
  std::vector<CollectedPage> ScanInto(const std::string& path, ZelFileType type, const ScanCase& c,
                                      std::vector<int32_t>* inserted = nullptr) {
    auto scanner = Scanner(c.bits, c.samples, 5);
    auto writer = Writer(c.compression);
    // The reference stands behind the writer in the chain. One scan therefore fills both the file
    // and the collector, and the two can be compared without scanning twice.
    auto reference = std::make_shared<CollectorDriver>();
    scanner->Link(writer);
    writer->Link(reference);  // ifwrite passes everything on

    ZelIFDriver document;
    document.CreateDriver();
    document.OpenFile(path, type, ZEL_IF_OPEN_CREATE);
    // The handler keeps the caller's pointer, but the document is local, so the vector only has to
    // live as long as this call.
    if (inserted != nullptr) {
      document.PageInserted.Subscribe(
          [inserted](ZelIFDriver&, const InsertPageEventArgs& e) { inserted->push_back(e.Pos()); });
    }
    document.SetupWriteFileDriver(writer);
    // EXPECT is used because ASSERT needs a function returning void; callers check the number of
    // pages themselves before they index into the result.
    EXPECT_EQ(ScanStack(*scanner), 5);
    EXPECT_EQ(document.PagesCount(), 5);
    // The writer is detached while the document is still open, and the file is closed before the
    // function returns, so callers read a finished file.
    document.UnsubscribeFileDriver(writer);
    document.CloseFile();
    return PagesOf(*reference);
  }

  TempDir m_Dir;
};

TEST_F(FileDrivers, FivePagesOfAScanBecomeAValidTiffWithTheSamePixels) {
  const ScanCase cases[] = {
      {1, 1, ZEL_IF_COMP_CCITTG4},
      {8, 1, ZEL_IF_COMP_LZW},
      {8, 3, ZEL_IF_COMP_DEFLATE},
      {8, 3, 0},  // chosen by the writer
  };
  for (const ScanCase& c : cases) {
    SCOPED_TRACE(testing::Message()
                 << c.bits << "x" << c.samples << " compression " << c.compression);
    // Bits and samples form one number, 8 and 3 giving 83. The compression is part of the name as
    // well, since two of the cases are 8x3 and would otherwise share a file.
    const std::string path = (m_Dir / ("scan" + std::to_string(c.bits * 10 + c.samples) + "_" +
                                       std::to_string(c.compression) + ".tif"))
                                 .string();
    std::vector<int32_t> inserted;
    const std::vector<CollectedPage> scanned = ScanInto(path, ZelFileType::TIFF, c, &inserted);
    ASSERT_EQ(scanned.size(), 5u);
    // The positions count from 0 and show that each page was added after the one before.
    EXPECT_EQ(inserted, (std::vector<int32_t>{0, 1, 2, 3, 4}));
    // Only this check needs the external program; the comparison of pages below runs without it.
    if (HaveTool("tiffinfo")) {
      EXPECT_EQ(TiffinfoDirectories(path), 5);
    }

    const std::vector<TestPage> pages = ReadTiff(path);
    ASSERT_EQ(pages.size(), 5u);
    for (size_t i = 0; i < pages.size(); ++i) {
      // 256, 257 and 262 are the TIFF tags for width, length and photometric interpretation.
      EXPECT_EQ(pages[i].width, scanned[i].Number(256));
      EXPECT_EQ(pages[i].height, scanned[i].Number(257));
      EXPECT_EQ(pages[i].bitsPerSample, c.bits);
      EXPECT_EQ(pages[i].samplesPerPixel, c.samples);
      EXPECT_EQ(pages[i].photometric, scanned[i].Number(262));
      // Chosen by the writer: LZW for grey and colour in TIFF.
      EXPECT_EQ(pages[i].compression, c.compression != 0 ? c.compression : ZEL_IF_COMP_LZW);
      // Comparing inside EXPECT_TRUE keeps a failure from printing both pixel buffers.
      EXPECT_TRUE(pages[i].rows == scanned[i].data) << "page " << i;
    }
    // Without this the loop above could not notice pages stored in the wrong order.
    EXPECT_FALSE(scanned[0].data == scanned[1].data) << "the pages differ";
  }
}

TEST_F(FileDrivers, FivePagesOfAScanBecomeAValidPdf) {
  if (!ZelIFEnvironment::Instance().WriteDrivers().Contains(ZelFileType::PDF)) {
    GTEST_SKIP() << "the image-file library has no PDF writer";
  }
  if (!HaveTool("pdfinfo") || !HaveTool("pdfimages")) GTEST_SKIP() << "poppler-utils are missing";
  const std::string path = (m_Dir / "scan.pdf").string();
  // Colour pages are used because pdfimages writes them as PPM, three bytes per pixel, which can
  // be compared directly with vscan's rows.
  const std::vector<CollectedPage> scanned = ScanInto(path, ZelFileType::PDF, {8, 3, 0});
  ASSERT_EQ(scanned.size(), 5u);
  int status = 0;
  const std::string info = Shell("pdfinfo '" + path + "'", &status);
  EXPECT_EQ(status, 0) << info;
  // The run of spaces is pdfinfo's column padding and part of the text searched for.
  EXPECT_NE(info.find("Pages:           5"), std::string::npos) << info;

  // The images the file holds are vscan's pages, pixel for pixel.
  Shell("pdfimages '" + path + "' '" + (m_Dir / "image").string() + "'", &status);
  ASSERT_EQ(status, 0);
  for (size_t i = 0; i < scanned.size(); ++i) {
    SCOPED_TRACE(i);
    char name[32];
    // pdfimages numbers its files from 0 with at least three digits, so the first page is
    // image-000.ppm.
    std::snprintf(name, sizeof name, "image-%03zu.ppm", i);
    const TestPage image = ReadNetpbm(m_Dir / name);
    EXPECT_EQ(image.width, scanned[i].Number(256));
    EXPECT_EQ(image.height, scanned[i].Number(257));
    EXPECT_TRUE(image.rows == scanned[i].data);
  }

  // Read back through ifread, the library renders the pages: at the resolution of their
  // images they have the size and, but for the renderer's resampling, the pixels of the scan.
  ZelIFEnvironment& env = ZelIFEnvironment::Instance();
  // The settings belong to the shared environment rather than to this document, so the old ones
  // are kept and put back as the last step.
  const PDFRenderingSettings saved = env.PDFRendering();
  env.SetPDFRendering({true, 300, true, ZelPDFSmoothing::None});
  // Opened only now, so that the rendering settings above are already in force.
  DocumentReader document(path);
  auto& reader = document.reader;
  auto collector = std::make_shared<CollectorDriver>();
  reader->Link(collector);
  EXPECT_EQ(ScanStack(*reader), 5);
  const std::vector<CollectedPage> read = PagesOf(*collector);
  ASSERT_EQ(read.size(), 5u);
  for (size_t i = 0; i < read.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(read[i].Number(256), scanned[i].Number(256));
    EXPECT_EQ(read[i].Number(257), scanned[i].Number(257));
    // The loop below indexes both buffers with one counter, so differing sizes must end the test
    // here.
    ASSERT_EQ(read[i].data.size(), scanned[i].data.size());
    uint64_t difference = 0;
    for (size_t k = 0; k < read[i].data.size(); ++k) {
      // The subtraction is done in int, so 10 against 250 gives -240 and counts as 240 instead of
      // wrapping around.
      difference += static_cast<uint64_t>(std::abs(int(read[i].data[k]) - int(scanned[i].data[k])));
    }
    // This is the mean difference per byte, rounded down, so it must stay below 16. For 800,000
    // bytes the sum has to be under 12,800,000.
    EXPECT_LT(difference / read[i].data.size(), 16u);
  }
  env.SetPDFRendering(saved);
}

TEST_F(FileDrivers, IfreadDeliversTheDocumentsPagesAsAScan) {
  const std::string path = (m_Dir / "scan.tif").string();
  const std::vector<CollectedPage> scanned =
      ScanInto(path, ZelFileType::TIFF, {8, 1, ZEL_IF_COMP_LZW});

  DocumentReader document(path);
  auto& reader = document.reader;
  auto collector = std::make_shared<CollectorDriver>();
  reader->Link(collector);
  EXPECT_EQ(ScanStack(*reader), 5);
  const std::vector<CollectedPage> read = PagesOf(*collector);
  ASSERT_EQ(read.size(), 5u);
  for (size_t i = 0; i < read.size(); ++i) {
    SCOPED_TRACE(i);
    for (int32_t id : {256, 257, 262, 277})
      EXPECT_EQ(read[i].Number(id), scanned[i].Number(id)) << id;
    // 258 is the bits per sample, expected to be the 8 that the scan was made with.
    EXPECT_EQ(read[i].tags.at(258)->ValueAsInt32(0), 8);
    // 282 is the horizontal resolution, a fraction in TIFF, so the whole tag is compared and not a
    // value rounded to an integer.
    EXPECT_TRUE(read[i].tags.at(282)->Equals(*scanned[i].tags.at(282)));
    // The first value of 297 is the page number, which counts from 0.
    EXPECT_EQ(read[i].tags.at(297)->ValueAsInt32(0), static_cast<int32_t>(i));
    EXPECT_TRUE(read[i].data == scanned[i].data);
  }

  // A range of pages, read again from the same document.
  collector->Clear();
  // Both ends count from 0 and are included: 1 to 2 delivers two pages, the second and third of
  // the file.
  SetNumber(*reader, kIfreadFirstPage, 1);
  SetNumber(*reader, kIfreadLastPage, 2);
  EXPECT_EQ(ScanStack(*reader), 2);
  const std::vector<CollectedPage> range = PagesOf(*collector);
  ASSERT_EQ(range.size(), 2u);
  EXPECT_TRUE(range[0].data == scanned[1].data);
  EXPECT_TRUE(range[1].data == scanned[2].data);
}

TEST_F(FileDrivers, APalettePageCopiedThroughIfreadAndIfwriteKeepsItsColorMap) {
  TestPage palette = PatternPage(33, 7, 1, 8, 4);
  // 3 is TIFF's palette photometric, where a pixel is an index into the colour map.
  palette.photometric = 3;
  // The map holds 256 reds, then the greens, then the blues. Multiplying by 257 stretches 0..255
  // to 0..65535, and the shift halves each further channel, so the last entries are 65535, 32767
  // and 16383. A copy that mixed up the channels would therefore show.
  for (int channel = 0; channel < 3; ++channel) {
    for (int i = 0; i < 256; ++i)
      palette.colorMap.push_back(static_cast<uint16_t>(i * 257 >> channel));
  }
  const std::string path = (m_Dir / "palette.tif").string();
  WriteTiff(path, {palette});
  DocumentReader document(path);
  auto& reader = document.reader;
  auto writer = Writer(ZEL_IF_COMP_LZW);
  auto collector = std::make_shared<CollectorDriver>();
  // The collector is last, so a single pass gives both the copied file and the tags and data that
  // travelled through the pipe.
  reader->Link(writer);
  writer->Link(collector);
  const std::string copyPath = (m_Dir / "copy.tif").string();
  ZelIFDriver copy;
  copy.CreateDriver();
  copy.OpenFile(copyPath, ZelFileType::TIFF, ZEL_IF_OPEN_CREATE);
  copy.SetupWriteFileDriver(writer);
  EXPECT_EQ(ScanStack(*reader), 1);
  // The copy is detached and closed before ReadTiff opens it by its path.
  copy.UnsubscribeFileDriver(writer);
  copy.CloseFile();
  const std::vector<TestPage> copied = ReadTiff(copyPath);
  ASSERT_EQ(copied.size(), 1u);
  EXPECT_EQ(copied[0].photometric, 3);
  EXPECT_EQ(copied[0].colorMap, palette.colorMap);
  EXPECT_TRUE(copied[0].rows == palette.rows);

  const std::vector<CollectedPage> read = PagesOf(*collector);
  ASSERT_EQ(read.size(), 1u);
  EXPECT_EQ(read[0].Number(262), 3);
  // Looking up a missing tag with at() would throw, so its absence ends the test here with a plain
  // failure.
  ASSERT_TRUE(read[0].tags.count(320));
  const std::shared_ptr<ITag>& map = read[0].tags.at(320);
  // 768 is three channels of 256 entries.
  ASSERT_EQ(map->Length(), 768);
  // The cast makes the check independent of sign: a 16-bit entry delivered as -1 or as 65535
  // compares as 65535.
  EXPECT_EQ(static_cast<uint16_t>(map->ValueAsInt32(255)), 65535);
  // Index 511 is the last green entry, 32767.
  EXPECT_EQ(static_cast<uint16_t>(map->ValueAsInt32(256 + 255)), 65535 >> 1);
  EXPECT_TRUE(read[0].data == palette.rows);
}

TEST_F(FileDrivers, IfwriteConvertsToTheColorFormatOfItsTag) {
  struct Case {
    int32_t bits, samples, format, outBits, outSamples;
  };
  // The cases go from colour to grey, from grey to bi-level and from bi-level up to colour, so
  // samples are both removed and added.
  const Case cases[] = {
      {8, 3, kIfwriteGray8, 8, 1},
      {8, 1, kIfwriteBlackWhite, 1, 1},
      {1, 1, kIfwriteRgb24, 8, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.format);
    const std::string path = (m_Dir / ("converted" + std::to_string(c.format) + ".tif")).string();
    auto scanner = Scanner(c.bits, c.samples, 1);
    auto writer = Writer(0, c.format);
    ZelIFDriver document;
    document.CreateDriver();
    document.OpenFile(path, ZelFileType::TIFF, ZEL_IF_OPEN_CREATE);
    scanner->Link(writer);
    document.SetupWriteFileDriver(writer);
    EXPECT_EQ(ScanStack(*scanner), 1);
    document.UnsubscribeFileDriver(writer);
    document.CloseFile();
    const std::vector<TestPage> pages = ReadTiff(path);
    ASSERT_EQ(pages.size(), 1u);
    EXPECT_EQ(pages[0].bitsPerSample, c.outBits);
    EXPECT_EQ(pages[0].samplesPerPixel, c.outSamples);
    // A sheet of paper stays mostly white whatever the format.
    size_t bright = 0;
    // This counts bytes, not pixels. In bi-level rows 0 is white, so a byte counts only if its
    // eight pixels are all white; in the other formats each sample above 200 counts.
    for (uint8_t b : pages[0].rows) bright += c.outBits == 1 ? (b == 0) : (b > 200);
    EXPECT_GT(bright, pages[0].rows.size() / 2);
  }
}

TEST_F(FileDrivers, BadInputEndsInTypedFailuresAndLosesNothing) {
  // A writer without a document refuses the data of a page.
  {
    auto scanner = Scanner(1, 1, 2);
    auto writer = Writer(0);
    scanner->Link(writer);
    // The messages are sent one at a time to show where the refusal comes: stack, page and zone
    // still start without a document, and only the start of the data fails.
    scanner->ZelMain(ZelDflt::ZEL_DRV_START_STACK, {});
    scanner->ZelMain(ZelDflt::ZEL_DRV_START_PAGE, {});
    scanner->ZelMain(ZelDflt::ZEL_DRV_START_ZONE, {});
    // EXPECT_THROW could check the type of the exception but not its error code.
    try {
      scanner->ZelMain(ZelDflt::ZEL_DRV_START_DATA, {});
      ADD_FAILURE() << "no failure";
    } catch (const ZelException& e) {
      EXPECT_EQ(e.ErrCode(), ZelDflt::ZEL_ERR_NODOCUMENT);
    }
  }
  // A reader without a document, or with a forged one, cannot start a stack.
  {
    auto reader = std::make_shared<NativeDriver>("ifread");
    reader->Initialize({});
    EXPECT_THROW(reader->ZelMain(ZelDflt::ZEL_DRV_START_STACK, {}), ZelException);
    // The tag is set directly on the driver's record, bypassing SetupReadFileDriver, so it holds a
    // number that no opened document stands behind.
    ASSERT_GE(::ZelTagSetLong(reader->Handle()->Record(), ZEL_TAG_DOCUMENT_READ, 0, 0x5EED), 0);
    EXPECT_THROW(reader->ZelMain(ZelDflt::ZEL_DRV_START_STACK, {}), ZelException);
  }
  // A file that the writer fails on midway keeps the pages written before.
  {
    const std::string path = (m_Dir / "partial.tif").string();
    auto scanner = Scanner(8, 1, 3);
    // The failure is raised by the scanner in front of the writer. Pages count from 1 here, so the
    // second of the three ScanPage calls is the one that throws.
    SetNumber(*scanner, kTagFailAtPage, 2);
    SetNumber(*scanner, kTagFailCode, ZEL_ERR_JAM);
    auto writer = Writer(ZEL_IF_COMP_LZW);
    scanner->Link(writer);
    ZelIFDriver document;
    document.CreateDriver();
    document.OpenFile(path, ZelFileType::TIFF, ZEL_IF_OPEN_CREATE);
    document.SetupWriteFileDriver(writer);
    scanner->ZelMain(ZelDflt::ZEL_DRV_START_STACK, {});
    ScanPage(*scanner);
    EXPECT_THROW(ScanPage(*scanner), ZelPaperJamException);
    // The stack stays open after the jam, and the next page goes through as usual.
    ScanPage(*scanner);
    scanner->ZelMain(ZelDflt::ZEL_DRV_END_STACK, {});
    document.UnsubscribeFileDriver(writer);
    document.CloseFile();
    // Two of the three calls delivered a page, the first and the last, and both are in the file.
    EXPECT_EQ(ReadTiff(path).size(), 2u);
  }
}

}  // namespace
}  // namespace Zelkit::Drivers
