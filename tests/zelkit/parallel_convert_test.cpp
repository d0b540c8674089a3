// Conversion with several pages at once: the same bytes as one page after the other, pages in
// order, a bad page named as before, and a stop that leaves nothing behind.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <iterator>

#include <tiffio.h>

#include "tests/support/tiff_pages.h"
#include "tests/zelkit/api_fixture.h"
#include "zelkit/zelkit.h"

namespace Zelkit::Api {
namespace {

namespace fs = std::filesystem;
using Zelkit::Testing::TestPage;

// Adds whole-file reading to ApiTest, whose Path and Files the tests use to place files and to
// check what is left in the folder.
class ParallelConvert : public ApiTest {
 protected:
  // Reads in binary mode so that no byte is translated; a file that cannot be opened gives an
  // empty string.
  static std::string Bytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
  }
};

// Pages of each kind (bi-level, grey, palette, colour) with their width telling them apart;
// `bad` pages have complex samples, which no reader shows as an image.
std::vector<TestPage> MixedPages(int count, const std::vector<int>& bad = {}) {
  // The index i alone fixes a page's size, kind and pixels. Page 6, for example, is 46 x 48 and a
  // palette page because 6 % 4 is 2. The tests rely on this: a width of 40 + i tells which source
  // page an output page came from, and pages 0, 4 and 8 are the bi-level ones.
  std::vector<TestPage> pages;
  for (int i = 0; i < count; ++i) {
    TestPage page;
    page.width = static_cast<int32_t>(40 + i);
    page.height = static_cast<int32_t>(30 + 3 * i);
    const int32_t pixels = page.width * page.height;
    // Checked before the kinds, so a bad index replaces whatever kind its position would have had.
    // The size still follows the index.
    if (std::find(bad.begin(), bad.end(), i) != bad.end()) {
      page.bitsPerSample = 32;
      page.sampleFormat = SAMPLEFORMAT_COMPLEXINT;
      page.rows.assign(pixels * 4, 0);
    } else if (i % 4 == 0) {
      page.bitsPerSample = 1;
      page.photometric = PHOTOMETRIC_MINISWHITE;
      // Rows are padded to whole bytes: page 4 is 44 pixels wide, so a row takes 51 / 8 = 6 bytes
      // and its 42 rows take 252.
      page.rows.resize((page.width + 7) / 8 * page.height);
    } else if (i % 4 == 1) {
      page.rows.resize(pixels);
    } else if (i % 4 == 2) {
      page.photometric = PHOTOMETRIC_PALETTE;
      page.bitsPerSample = 8;
      page.rows.resize(pixels);
      // The map holds all 256 reds, then the greens, then the blues, the order WriteLzwTiff splits
      // it in. The factor 257 spreads 8 bits over 16, so 255 becomes 65535; green at level 200 is
      // 400 % 256 = 144, stored as 37008.
      for (int channel = 0; channel < 3; ++channel)
        for (int level = 0; level < 256; ++level)
          page.colorMap.push_back(static_cast<uint16_t>((level * (channel + 1) % 256) * 257));
    } else {
      page.samplesPerPixel = 3;
      page.photometric = PHOTOMETRIC_RGB;
      page.rows.resize(pixels * 3);
    }
    // The pattern depends on the byte position and the page index, so pages differ yet come out
    // the same on each run. Byte 40 of page 1 is (280 + 13) ^ 1 = 292, cut to 36. Complex pages
    // keep their zeros.
    for (size_t b = 0; b < page.rows.size() && page.sampleFormat == SAMPLEFORMAT_UINT; ++b)
      page.rows[b] = static_cast<uint8_t>((b * 7 + static_cast<size_t>(i) * 13) ^ (b >> 5));
    pages.push_back(std::move(page));
  }
  return pages;
}

TEST_F(ParallelConvert, AnyNumberOfThreadsWritesTheSameBytesInPageOrder) {
  ASSERT_TRUE(Zelkit::Testing::WriteTiff(Path("mixed.tif"), MixedPages(11)));
  struct Case {
    std::string extension;
    std::optional<ZelCompression> compression;
    std::vector<int32_t> pages;
  };
  // Runs of pages share a stack; a selection breaks them up, repeats and reorders pages.
  const Case cases[] = {
      {"tif", ZelCompression::AdobeDeflate, {}},
      {"pdf", std::nullopt, {}},
      {"tif", ZelCompression::LZW, {6, 0, 1, 2, 9, 9, 3}},
      {"tif", ZelCompression::CCITTG4, {0, 4, 8, 4}},  // the bi-level pages
      {"pdf", std::nullopt, {8, 0, 4}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.extension + " " + std::to_string(c.pages.size()));
    std::string first;
    // One thread has to come first: its output fills `first`, which the runs with 2, 4 and 8
    // threads are compared with.
    for (int threads : {1, 2, 4, 8}) {
      const std::string out = Path("out" + std::to_string(threads) + "." + c.extension);
      ConvertOptions options{.compression = c.compression, .pages = c.pages};
      options.threads = threads;
      const ConvertResult result = Convert(Path("mixed.tif"), out, options);
      // An empty selection stands for all 11 pages. Otherwise each entry counts, repeats included,
      // so {6, 0, 1, 2, 9, 9, 3} gives 7.
      const size_t expected = c.pages.empty() ? 11 : c.pages.size();
      EXPECT_EQ(result.pages, static_cast<int32_t>(expected));
      if (threads == 1) {
        first = Bytes(out);
        Document written = Document::Open(out);
        // Only the one-thread file is opened to check page order; the byte comparison carries the
        // result over to the other runs. In the LZW case output page 3 comes from source page 2
        // and must be 42 wide.
        for (size_t i = 0; i < expected; ++i) {
          const int32_t source = c.pages.empty() ? static_cast<int32_t>(i) : c.pages[i];
          EXPECT_EQ(written.GetPage(static_cast<int32_t>(i)).Width(), 40 + source) << i;
        }
      } else {
        EXPECT_TRUE(Bytes(out) == first) << threads << " threads";
      }
      // Later cases use the same names again, so each output is removed to keep an old file from
      // standing in for a new one.
      fs::remove(out);
    }
  }
}

TEST_F(ParallelConvert, PdfPagesReadOnSeveralThreadsGiveTheSameFile) {
  ASSERT_TRUE(Zelkit::Testing::WriteTiff(Path("mixed.tif"), MixedPages(9)));
  // This conversion only prepares the input. The loop below then reads the one PDF with 1 and with
  // 4 threads.
  Convert(Path("mixed.tif"), Path("mixed.pdf"), {});
  for (int threads : {1, 4}) {
    ConvertOptions options{.compression = ZelCompression::LZW};
    options.threads = threads;
    EXPECT_EQ(Convert(Path("mixed.pdf"), Path(std::to_string(threads) + ".tif"), options).pages, 9);
  }
  EXPECT_TRUE(Bytes(Path("1.tif")) == Bytes(Path("4.tif")));
}

TEST_F(ParallelConvert, ABadPageInTheMiddleIsNamedOrSkippedAsWithOneThread) {
  // The bad index 5 is zero-based. The failure's subject counts from one and says page 6, while
  // skippedPages below reports 5.
  ASSERT_TRUE(Zelkit::Testing::WriteTiff(Path("in.tif"), MixedPages(10, {5})));
  ConvertOptions options{.compression = ZelCompression::AdobeDeflate};
  options.threads = 4;
  try {
    Convert(Path("in.tif"), Path("out.tif"), options);
    ADD_FAILURE() << "no failure";
  } catch (const Failure& failure) {
    EXPECT_EQ(failure.Subject(), Path("in.tif") + " page 6");
  }
  // The input must be the only file left, so neither a partial output nor a temporary file may
  // remain after the failure.
  EXPECT_EQ(Files(), std::set<std::string>{"in.tif"});

  options.skipBadPages = true;
  const ConvertResult skipped = Convert(Path("in.tif"), Path("four.tif"), options);
  EXPECT_EQ(skipped.pages, 9);
  ASSERT_EQ(skipped.skippedPages.size(), 1u);
  EXPECT_EQ(skipped.skippedPages[0].first, 5);
  // Only the thread count changes here; skipBadPages stays set, so both files leave out the same
  // page.
  options.threads = 1;
  Convert(Path("in.tif"), Path("one.tif"), options);
  EXPECT_TRUE(Bytes(Path("four.tif")) == Bytes(Path("one.tif")));
}

TEST_F(ParallelConvert, AStopUnderFourThreadsLeavesNoOutput) {
  ASSERT_TRUE(Zelkit::Testing::WriteTiff(Path("in.tif"), MixedPages(24)));
  for (const char* output : {"out.pdf", "out.tif"})
    for (bool fromTheStart : {false, true}) {
      SCOPED_TRACE(std::string(output) + (fromTheStart ? " at once" : " after 3 pages"));
      // Atomic, so that the count holds whichever thread makes the call.
      std::atomic<int> calls{0};
      ConvertOptions options{.compression = ZelCompression::AdobeDeflate};
      options.threads = 4;
      options.progress = [&](const Progress& step) {
        ++calls;
        // Returning false asks for the stop. The first variant does so on its first call, the
        // second once a finished page numbered 3 or higher is reported, when some output may
        // already have been made.
        return fromTheStart ? false : !(step.pageDone && step.page >= 3);
      };
      try {
        Convert(Path("in.tif"), Path(output), options);
        ADD_FAILURE() << "no failure";
      } catch (const Failure& failure) {
        EXPECT_EQ(failure.Kind(), FailureKind::Cancelled) << failure.what();
      }
      // Shows that the progress function was called at all, so the cancellation can be put down to
      // its answer.
      EXPECT_GT(calls.load(), 0);
      EXPECT_EQ(Files(), std::set<std::string>{"in.tif"});
    }
}

// The raw strips of each page of a TIFF file.
std::vector<std::vector<std::string>> Strips(const std::string& path) {
  // The bytes are taken undecoded, so equal results mean equal coded data and equal division into
  // strips, not just equal pixels. A file that cannot be opened gives an empty list.
  std::vector<std::vector<std::string>> pages;
  TIFF* tif = TIFFOpen(path.c_str(), "r");
  if (!tif) return pages;
  // TIFFOpen has already read the first directory, so a page is handled before the next one is
  // asked for.
  do {
    std::vector<std::string>& strips = pages.emplace_back();
    for (uint32_t strip = 0; strip < TIFFNumberOfStrips(tif); ++strip) {
      std::string bytes(TIFFRawStripSize(tif, strip), '\0');
      TIFFReadRawStrip(tif, strip, bytes.data(), static_cast<tmsize_t>(bytes.size()));
      strips.push_back(std::move(bytes));
    }
  } while (TIFFReadDirectory(tif));
  TIFFClose(tif);
  return pages;
}

// The pages as LZW strips of 7 rows, a layout the library's writer does not choose.
bool WriteLzwTiff(const std::string& path, const std::vector<TestPage>& pages) {
  // The sample format is not written, so the pages passed in must have unsigned samples, TIFF's
  // default.
  TIFF* tif = TIFFOpen(path.c_str(), "w");
  if (!tif) return false;
  bool ok = true;
  for (const TestPage& page : pages) {
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, page.width);
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, page.height);
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, page.bitsPerSample);
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, page.samplesPerPixel);
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, page.photometric);
    TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_LZW);
    // A page of 30 rows gets five strips, the last with 2 rows.
    TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, 7);
    if (!page.colorMap.empty()) {
      const size_t n = page.colorMap.size() / 3;
      TIFFSetField(tif, TIFFTAG_COLORMAP, page.colorMap.data(), page.colorMap.data() + n,
                   page.colorMap.data() + 2 * n);
    }
    // TIFFWriteScanline takes a non-const buffer, so it is given a copy and the caller's page
    // stays unchanged.
    std::vector<uint8_t> rows = page.rows;
    for (int32_t y = 0; y < page.height && ok; ++y)
      ok = TIFFWriteScanline(tif, rows.data() + y * page.BytesPerRow(), y, 0) >= 0;
    // Ends this page's directory and starts an empty one, which is why every tag is set again for
    // each page.
    ok = ok && TIFFWriteDirectory(tif);
  }
  TIFFClose(tif);
  return ok;
}

TEST_F(ParallelConvert, TiffPagesCodedAsAskedKeepTheirStripsAndOthersAreCodedAnew) {
  ASSERT_TRUE(WriteLzwTiff(Path("lzw.tif"), MixedPages(6)));
  ConvertOptions options{.compression = ZelCompression::LZW};
  options.threads = 4;
  EXPECT_EQ(Convert(Path("lzw.tif"), Path("copied.tif"), options).pages, 6);
  // Strips of 7 rows could hardly come out of the library's own coding, so equality shows that the
  // coded data was carried over.
  EXPECT_TRUE(Strips(Path("copied.tif")) == Strips(Path("lzw.tif")));
  Document copied = Document::Open(Path("copied.tif"));
  for (int32_t i = 0; i < 6; ++i) EXPECT_EQ(copied.GetPage(i).Width(), 40 + i);

  // A 16-bit page is not in a form the library writes: the pages are decoded and coded again.
  std::vector<TestPage> pages = MixedPages(2);
  TestPage deep = Zelkit::Testing::GrayPage(20, 10);
  deep.bitsPerSample = 16;
  deep.rows.assign(static_cast<size_t>(deep.BytesPerRow()) * 10, 0x41);
  pages.push_back(deep);
  ASSERT_TRUE(WriteLzwTiff(Path("deep.tif"), pages));
  EXPECT_EQ(Convert(Path("deep.tif"), Path("coded.tif"), options).pages, 3);
  // Page 1 could have kept its five strips by itself. Finding a single one shows that the 16-bit
  // page makes the whole file be coded again.
  EXPECT_EQ(Strips(Path("coded.tif"))[1].size(), 1u);
  EXPECT_EQ(Document::Open(Path("coded.tif")).GetPage(2).Number(ZEL_TAG_BITSPERSAMPLE), 8);
}

TEST_F(ParallelConvert, WithoutACompressionAskedForPagesGetTheWritersUnlessCodedCompactly) {
  std::vector<TestPage> mixed = MixedPages(4);
  ASSERT_TRUE(Zelkit::Testing::WriteTiff(Path("plain.tif"), mixed));
  ASSERT_TRUE(WriteLzwTiff(Path("lzw.tif"), mixed));
  // Leaves out page 0, the only bi-level one, so grey, palette and colour pages remain.
  ASSERT_TRUE(WriteLzwTiff(Path("lzwgray.tif"), {mixed.begin() + 1, mixed.end()}));
  ConvertOptions options;
  options.threads = 4;
  // Bi-level pages become G4, the others LZW. LZW pages keep their strips when every page
  // can (a bi-level LZW page is coded anew as G4, and then so is the rest).
  using C = ZelCompression;
  const struct {
    const char* input;
    std::vector<ZelCompression> compressions;
    bool keepsStrips;
  } cases[] = {
      {"plain.tif", {C::CCITTG4, C::LZW, C::LZW, C::LZW}, false},
      {"lzw.tif", {C::CCITTG4, C::LZW, C::LZW, C::LZW}, false},
      {"lzwgray.tif", {C::LZW, C::LZW, C::LZW}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    Convert(Path(c.input), Path("out.tif"), options);
    Document written = Document::Open(Path("out.tif"));
    // Has to stop the test on a mismatch, since the loop below asks for a page for each expected
    // compression.
    ASSERT_EQ(written.PageCount(), static_cast<int32_t>(c.compressions.size()));
    for (size_t i = 0; i < c.compressions.size(); ++i)
      EXPECT_EQ(written.GetPage(static_cast<int32_t>(i)).Compression(), c.compressions[i]) << i;
    // Compares two truth values, so the strips must differ where keepsStrips is false. One page
    // coded anew is enough to make the files differ.
    EXPECT_EQ(Strips(Path("out.tif")) == Strips(Path(c.input)), c.keepsStrips);
  }
}

}  // namespace
}  // namespace Zelkit::Api
