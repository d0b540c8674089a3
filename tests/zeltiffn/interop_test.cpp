// Files of other tools read with the same pixels, our files read by other tools, and hostile
// files that must end in a clear error.
#include <fstream>
#include <set>

#include "support.h"

namespace Zelkit::Testing {
namespace {

// A picture in the layout that ReadPage delivers, so that the two row vectors can be compared
// whole. bits is 8 for a 16-bit file too, as only the high bytes are kept.
struct Pnm {
  int width = 0, height = 0, channels = 1, bits = 8;
  std::vector<uint8_t> rows;  // 1-bit rows packed (1 = black), else 8 bits per sample
};

// Reads P4, P5 and P6 (16-bit samples reduced to their high byte).
Pnm ReadPnm(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  // Header fields are separated by white space and may have comments between them.
  auto field = [&] {
    // A token that begins with # takes the rest of its line with it. A file that cannot be opened
    // gives empty tokens, and the first std::stoi then throws instead of passing an empty picture
    // on.
    std::string token;
    while (in >> token && token[0] == '#') std::getline(in, token);
    return token;
  };
  Pnm p;
  const std::string magic = field();
  p.width = std::stoi(field());
  p.height = std::stoi(field());
  // P4 has no maxval field; asking for one would eat into the pixel data.
  const int maxval = magic == "P4" ? 1 : std::stoi(field());
  // One white space byte ends the header and >> leaves it in the stream. It is taken with get, as
  // skipping white space in general would also swallow pixel bytes that happen to look like it.
  in.get();
  p.channels = magic == "P6" ? 3 : 1;
  p.bits = magic == "P4" ? 1 : 8;
  const size_t samples = static_cast<size_t>(p.width) * p.height * p.channels;
  if (p.bits == 1) {
    // Each P4 row starts on a new byte: a width of 9 takes (9 + 7) / 8 = 2 bytes.
    p.rows.resize(static_cast<size_t>((p.width + 7) / 8) * p.height);
    in.read(reinterpret_cast<char*>(p.rows.data()), p.rows.size());
  } else if (maxval > 255) {
    std::vector<uint8_t> wide(samples * 2);
    in.read(reinterpret_cast<char*>(wide.data()), wide.size());
    // PNM stores 16-bit samples with the high byte first, so sample i has it at 2 * i: the bytes
    // 12 34 give 12.
    for (size_t i = 0; i < samples; ++i) p.rows.push_back(wide[2 * i]);
  } else {
    p.rows.resize(samples);
    in.read(reinterpret_cast<char*>(p.rows.data()), p.rows.size());
  }
  return p;
}

// The rows go out untouched behind the header, so a 1-bit image must be min-is-white: P4 means
// black by a set bit, and nothing here inverts it.
void WritePnm(const fs::path& path, const PageImage& image) {
  std::ofstream out(path, std::ios::binary);
  out << (image.bitsPerSample == 1     ? "P4"
          : image.samplesPerPixel == 3 ? "P6"
                                       : "P5")
      << "\n"
      << image.width << " " << image.height << "\n";
  if (image.bitsPerSample != 1) out << "255\n";
  out.write(reinterpret_cast<const char*>(image.rows.data()), image.rows.size());
}

// Opens page `index` of a file and reads all its rows; the result of the first failing call.
int32_t ReadPage(const fs::path& path, int32_t index, ZelIFPageInfo* info,
                 std::vector<uint8_t>* rows) {
  Document doc;
  int32_t rc = doc.Open(path, ZEL_IF_OPEN_READ);
  if (rc < 0) return rc;
  int32_t page = 0;
  if ((rc = ZelIFPageOpen(doc.handle(), &page, index, ZEL_IF_PAGE_READ)) < 0) return rc;
  if ((rc = ZelIFPageGetInfo(page, info)) < 0) return rc;
  rows->assign(static_cast<size_t>(info->bytesPerRow) * info->height, 0);
  rc = ZelIFPageReadRows(page, 0, info->height, rows->data(), info->bytesPerRow);
  ZelIFPageClose(page);
  // Positive results are folded into 0, so callers can compare with 0. The page is closed before
  // this, whether the read worked or not.
  return rc < 0 ? rc : 0;
}

TEST(Interop, CorpusFilesMatchTheirPnmTwins) {
  const fs::path corpus = Corpus();
  if (corpus.empty()) GTEST_SKIP() << "no corpus";
  // The last case has 16-bit samples but expects RGB24: the library's reduction to 8 bits must
  // yield the high byte, as ReadPnm does. The 1-bit case needs no inversion, since P4 and
  // min-is-white both mean black by 1.
  const struct {
    const char* tiff;
    const char* twin;
    int32_t colorFormat;
  } cases[] = {
      {"libtiff-images/minisblack-1c-8b.tiff", "libtiff-images/minisblack-1c-8b.pgm",
       ZEL_IF_CF_GRAY8},
      {"libtiff-images/miniswhite-1c-1b.tiff", "libtiff-images/miniswhite-1c-1b.pbm",
       ZEL_IF_CF_BW_MINISWHITE},
      {"libtiff-images/rgb-3c-8b.tiff", "libtiff-images/rgb-3c-8b.ppm", ZEL_IF_CF_RGB24},
      {"libtiff-images/rgb-3c-16b.tiff", "libtiff-images/rgb-3c-16b.ppm", ZEL_IF_CF_RGB24},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.tiff);
    ZelIFPageInfo info{};
    std::vector<uint8_t> rows;
    ASSERT_EQ(ReadPage(corpus / c.tiff, 0, &info, &rows), 0);
    const Pnm twin = ReadPnm(corpus / c.twin);
    EXPECT_EQ(info.colorFormat, c.colorFormat);
    EXPECT_EQ(info.width, twin.width);
    EXPECT_EQ(info.height, twin.height);
    EXPECT_EQ(rows, twin.rows);
  }
  // A fax page decodes to what libtiff's own reference decode holds.
  ZelIFPageInfo fax{}, reference{};
  std::vector<uint8_t> faxRows, referenceRows;
  ASSERT_EQ(ReadPage(corpus / "libtiff-images/testfax4.tiff", 0, &fax, &faxRows), 0);
  ASSERT_EQ(ReadPage(corpus / "libtiff-images/refs/o-testfax4.tiff", 0, &reference, &referenceRows),
            0);
  EXPECT_EQ(fax.compression, ZEL_IF_COMP_CCITTG4);
  EXPECT_EQ(faxRows, referenceRows);
}

TEST(Interop, FilesOfOtherToolsReadWithTheSamePixels) {
  if (!HaveTool("convert") || !HaveTool("tiffcp")) GTEST_SKIP() << "needs ImageMagick and tiffcp";
  TempDir dir;
  // The sizes fit neither bytes nor tiles: 301 leaves 5 bits in a row's last byte, and 151 x 97 in
  // tiles of 32 ends in a column 23 pixels wide and a row 1 pixel high.
  const PageImage color = Pattern(ZEL_IF_CF_RGB24, ZEL_IF_COMP_NONE, 151, 97, 3);
  const PageImage bilevel = Pattern(ZEL_IF_CF_BW_MINISWHITE, ZEL_IF_COMP_NONE, 301, 123, 1);
  PageImage gray = Pattern(ZEL_IF_CF_GRAY8, ZEL_IF_COMP_NONE, 151, 97, 2);
  WritePnm(dir / "colour.ppm", color);
  WritePnm(dir / "bilevel.pbm", bilevel);
  WritePnm(dir / "grey.pgm", gray);
  // Opens a shell quote that each file name in the commands closes, so a path with spaces stays
  // one argument.
  const std::string d = "'" + dir.Path().string() + "/";
  // The order matters: tiled and planar are made from lzw.tif and greytiled from grey.tif, so
  // those cases must have run first. Each command writes a file named after its case, which is
  // where the loop looks for it.
  const struct {
    const char* name;
    std::string command;
    const PageImage* expected;
  } cases[] = {
      {"lzw", "convert " + d + "colour.ppm' -compress LZW " + d + "lzw.tif'", &color},
      {"zip", "convert " + d + "colour.ppm' -compress Zip " + d + "zip.tif'", &color},
      {"packbits", "convert " + d + "colour.ppm' -compress RLE " + d + "packbits.tif'", &color},
      {"16bit", "convert " + d + "colour.ppm' -depth 16 " + d + "16bit.tif'", &color},
      {"tiled", "tiffcp -t -w 32 -l 32 " + d + "lzw.tif' " + d + "tiled.tif'", &color},
      {"planar", "tiffcp -p separate " + d + "lzw.tif' " + d + "planar.tif'", &color},
      {"g4", "convert " + d + "bilevel.pbm' -compress Group4 " + d + "g4.tif'", &bilevel},
      {"g3", "convert " + d + "bilevel.pbm' -compress Fax " + d + "g3.tif'", &bilevel},
      {"grey", "convert " + d + "grey.pgm' -compress LZW " + d + "grey.tif'", &gray},
      {"greytiled", "tiffcp -t -w 16 -l 16 -c zip " + d + "grey.tif' " + d + "greytiled.tif'",
       &gray},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    int status = 0;
    const std::string out = Shell(c.command, &status);
    ASSERT_EQ(status, 0) << out;
    ZelIFPageInfo info{};
    std::vector<uint8_t> rows;
    ASSERT_EQ(ReadPage(dir / (std::string(c.name) + ".tif"), 0, &info, &rows), 0);
    EXPECT_EQ(info.width, c.expected->width);
    EXPECT_EQ(info.samplesPerPixel, c.expected->samplesPerPixel);
    EXPECT_EQ(info.bitsPerSample, c.expected->bitsPerSample);
    if (info.bitsPerSample == 1 && info.photometric == 1) {
      // Min-is-black bi-level: the same picture with its bits the other way round.
      for (auto& b : rows) b = static_cast<uint8_t>(~b);
    }
    const int32_t bpr = c.expected->BytesPerRow();
    // 301 % 8 = 5 gives 3 pad bits and the mask 0xF8; the outer % 8 turns a full last byte into 0
    // pad bits, not 8. Pad bits carry no picture, and other tools or the inversion above may leave
    // them different.
    const int pad = (8 - c.expected->width % 8) % 8;
    for (int32_t y = 0; y < info.height && y < c.expected->height; ++y) {
      std::vector<uint8_t> a(rows.begin() + y * bpr, rows.begin() + (y + 1) * bpr);
      std::vector<uint8_t> b(c.expected->rows.begin() + y * bpr,
                             c.expected->rows.begin() + (y + 1) * bpr);
      if (info.bitsPerSample == 1)
        a.back() &= static_cast<uint8_t>(0xFF << pad),
            b.back() &= static_cast<uint8_t>(0xFF << pad);
      ASSERT_EQ(a, b) << "row " << y;
    }
  }
}

TEST(Interop, PeersReadOurFilesAsWeWroteThem) {
  if (!HaveTool("tiffcp") || !HaveTool("tiffcmp")) GTEST_SKIP() << "needs tiffcp and tiffcmp";
  TempDir dir;
  WriteFile(dir / "ours.tif", {Pattern(ZEL_IF_CF_BW_MINISWHITE, ZEL_IF_COMP_CCITTG4, 1700, 220, 0),
                               Pattern(ZEL_IF_CF_GRAY8, ZEL_IF_COMP_LZW, 640, 90, 1),
                               Pattern(ZEL_IF_CF_PALETTE4, ZEL_IF_COMP_PACKBITS, 99, 70, 2)});
  int status = 0;
  std::string out = Shell(
      "tiffcp -c none '" + (dir / "ours.tif").string() + "' '" + (dir / "plain.tif").string() + "'",
      &status);
  ASSERT_EQ(status, 0) << out;
  // The exit status goes unchecked here, because the differing compression tag is expected; the
  // words in the output decide.
  out =
      Shell("tiffcmp '" + (dir / "ours.tif").string() + "' '" + (dir / "plain.tif").string() + "'",
            &status);
  // tiffcmp reports the compression tag as different and nothing else.
  EXPECT_EQ(out.find("Scanline"), std::string::npos) << out;
  EXPECT_EQ(out.find("differ"), std::string::npos) << out;
}

// Every TIFF file of the corpus opens and reads to the end or ends in a clear error; files
// marked malformed end in an error.
TEST(Interop, CorpusFilesReadOrFailCleanly) {
  const fs::path corpus = Corpus();
  if (corpus.empty()) GTEST_SKIP() << "no corpus";
  // Names are collected from every MANIFEST.txt in the tree first and looked up by bare file name
  // below, so files of the same name in two directories share the mark.
  std::set<std::string> malformed;
  for (const auto& entry : fs::recursive_directory_iterator(corpus)) {
    if (entry.path().filename() != "MANIFEST.txt") continue;
    std::ifstream in(entry.path());
    // The name is the text up to the first tab; without a tab find returns npos and substr takes
    // the whole line.
    for (std::string line; std::getline(in, line);)
      if (line.find("MALFORMED") != std::string::npos)
        malformed.insert(line.substr(0, line.find('\t')));
  }
  // Readable for us: a loop in a chain of sub-pages we never follow; a colour map that
  // libtiff ignores for a grey page.
  const std::set<std::string> readable = {"test_ifd_loop_subifd.tif", "invalid-palette-ref.tiff"};
  int files = 0;
  for (const auto& entry : fs::recursive_directory_iterator(corpus)) {
    const std::string ext = entry.path().extension().string();
    if (ext != ".tif" && ext != ".tiff") continue;
    const std::string name = entry.path().filename().string();
    SCOPED_TRACE(entry.path().string());
    ++files;
    Document doc;
    int32_t failure = doc.Open(entry.path(), ZEL_IF_OPEN_READ);
    const int32_t count = failure < 0 ? 0 : doc.PageCount();
    for (int32_t i = 0; i < count && i < 20; ++i) {
      int32_t page = 0;
      int32_t rc = ZelIFPageOpen(doc.handle(), &page, i, ZEL_IF_PAGE_READ);
      ZelIFPageInfo info{};
      // Each step runs only while rc is good, and the page is closed whenever a handle was given,
      // even after a failed read.
      if (rc >= 0) rc = ZelIFPageGetInfo(page, &info);
      if (rc >= 0) {
        // One row at a time: a huge height in a broken header then costs no memory for the whole
        // page.
        std::vector<uint8_t> row(info.bytesPerRow);
        for (int32_t y = 0; y < info.height && rc >= 0; ++y)
          rc = ZelIFPageReadRows(page, y, 1, row.data(), info.bytesPerRow);
      }
      if (page) ZelIFPageClose(page);
      if (rc < 0 && failure >= 0) failure = rc;
    }
    if (failure < 0) {
      // A stray -1 would fail here, while -4400 and lower pass.
      EXPECT_LE(failure, -4400) << "a result code of the table";
    }
    if (malformed.count(name) && !readable.count(name)) {
      EXPECT_LT(failure, 0) << "malformed file read without error";
    }
  }
  EXPECT_GT(files, 100);
}

}  // namespace
}  // namespace Zelkit::Testing
