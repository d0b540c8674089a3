// zelkit formats and info on real image files.
#include <gtest/gtest.h>

#include <fstream>

#include "tests/apps/tool_runner.h"

namespace Zelkit::Testing {
namespace {

// A std::string, so that the cases can append file names to it with +.
const std::string kCorpus = ZELKIT_CORPUS_DIR;

// The common check, and: a failure prints nothing on standard output.
void CheckFiles(const ToolSandbox& sandbox, const RunCase& c) {
  const ToolResult r = Check(sandbox, c);
  // Usage errors with status 2 are not held to this rule.
  if (c.status == 1) {
    EXPECT_EQ(r.out, "") << Joined(c.args);
  }
}

// Writes the string by its length, so zero bytes inside it are kept. The stream is a temporary
// that closes at the end of the statement, so the file is complete before the tool reads it.
void WriteBytes(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

TEST(ZelkitFormats, ListsTheWriteAndReadCataloguesWithColorFormatsAndCompressions) {
  ToolSandbox sandbox;
  CheckFiles(sandbox, {{"formats"},
                       0,
                       {"write formats:\n  TIFF  ", "(.tif, .tiff)", "CCITT G4", "read formats:\n"},
                       ""});
  ToolResult writeOnly = sandbox.Run({"formats", "--write"});
  EXPECT_EQ(writeOnly.status, 0);
  // With --write the heading of the other catalogue must be gone, which a search for expected text
  // alone would not show.
  EXPECT_EQ(writeOnly.out.find("read formats"), std::string::npos);
}

TEST(ZelkitInfo, DescribesPagesOfRealFiles) {
  ToolSandbox sandbox;
  // The cases only read, so they can share one sandbox. The corpus files are given by their full
  // paths.
  const RunCase cases[] = {
      {{"info", kCorpus + "/libtiff-images/testfax4.tiff"},
       0,
       {"testfax4.tiff: TIFF, 1 page\n",
        "page 1: 2453 x 3369, 300 x 300 dpi, 1-bit black and white, CCITT G4\n"},
       ""},
      {{"info", kCorpus + "/image-tiff/subsubifds.tif"}, 0, {": TIFF, 3 pages\n", "page 3: "}, ""},
      {{"info", "--tags", kCorpus + "/golang-image/bw-packbits.tiff"},
       0,
       {"  256 ImageWidth = 153\n", "  259 Compression = 32773\n"},
       ""},
      {{"info", "--json", kCorpus + "/libtiff-images/palette-1c-4b.tiff"},
       0,
       {"\"type\": \"TIFF\"", "\"pages\": [{\"page\": 1, \"width\": 157, \"height\": 151",
        "\"colorFormat\": \"4-bit palette\"", "\"tags\": {\"256\": 157", "\"bookmarks\": []}"},
       ""},
  };
  for (const RunCase& c : cases) CheckFiles(sandbox, c);
}

TEST(ZelkitInfo, BrokenOrMissingInputGivesOneLineAndExitStatusOne) {
  ToolSandbox sandbox;
  // A TIFF header followed by a first directory far beyond the end of the file.
  WriteBytes(sandbox.Path("truncated.tif"), std::string("II*\0\xff\xff\x00\x00", 8) + "garbage");
  WriteBytes(sandbox.Path("empty.tif"), "");
  WriteBytes(sandbox.Path("text.tif"), "this is not an image\n");
  // truncated.tif is 15 bytes long, while its little-endian offset ff ff 00 00 points to byte
  // 65535. With --json the error is still a plain line on standard error, and CheckFiles sees that
  // no half-finished JSON was printed. The file whose directory points to itself must end in an
  // error instead of being followed round forever.
  const RunCase cases[] = {
      {{"info", "truncated.tif"}, 1, {}, "zelkit: truncated.tif: "},
      {{"info", "empty.tif"}, 1, {}, "zelkit: empty.tif: "},
      {{"info", "text.tif"}, 1, {}, "zelkit: text.tif: The file format is not valid. (code -4453)"},
      {{"info", "--json", "text.tif"}, 1, {}, "zelkit: text.tif: "},
      {{"info", kCorpus + "/libtiff-images/test_ifd_loop_to_self.tif"},
       1,
       {},
       "test_ifd_loop_to_self.tif: "},
      {{"info", "missing.tif"}, 1, {}, "zelkit: missing.tif: No such file or directory"},
      {{"info", "."}, 1, {}, "zelkit: .: not a regular file"},
  };
  for (const RunCase& c : cases) CheckFiles(sandbox, c);
}

}  // namespace
}  // namespace Zelkit::Testing
