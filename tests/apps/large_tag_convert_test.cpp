// zelkit convert keeps a descriptive tag with more values than a 16-bit index can count (as
// image editors write a layer tag of a few hundred kilobytes).
#include <gtest/gtest.h>
#include <tiffio.h>

#include <cstdint>
#include <vector>

#include "tests/apps/tool_runner.h"

namespace Zelkit::Testing {
namespace {

constexpr uint32_t kLayerTag = 37724;
// The two -3 values are libtiff's TIFF_VARIABLE2: the count is passed as 32 bits, where
// TIFF_VARIABLE would limit it to 16. The final 1 before the name says that callers pass that
// count ahead of the data.
const TIFFFieldInfo kLayerField[] = {
    {kLayerTag, -3, -3, TIFF_UNDEFINED, FIELD_CUSTOM, 1, 1, const_cast<char*>("ImageSourceData")}};

// Returns void because ASSERT macros leave the function they stand in. They don't end the calling
// test, which therefore reads the tag back itself.
void WritePageWithTag(const std::string& path, const std::vector<uint8_t>& tag) {
  TIFF* tif = TIFFOpen(path.c_str(), "w");
  ASSERT_NE(tif, nullptr);
  // Registers the tag only if this libtiff doesn't know it already.
  if (TIFFFindField(tif, kLayerTag, TIFF_ANY) == nullptr) TIFFMergeFieldInfo(tif, kLayerField, 1);
  TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, 64);
  TIFFSetField(tif, TIFFTAG_IMAGELENGTH, 16);
  TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 8);
  TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 1);
  TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISBLACK);
  TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, 16);
  // The cast matters: TIFFSetField takes variable arguments and reads exactly 32 bits for the
  // count.
  TIFFSetField(tif, kLayerTag, static_cast<uint32_t>(tag.size()), tag.data());
  std::vector<uint8_t> row(64);
  for (uint32_t y = 0; y < 16; ++y) {
    for (size_t x = 0; x < row.size(); ++x) row[x] = static_cast<uint8_t>(x * 4 + y);
    ASSERT_EQ(TIFFWriteScanline(tif, row.data(), y, 0), 1);
  }
  TIFFClose(tif);
}

// Gives an empty vector when the file can't be opened or lacks the tag.
std::vector<uint8_t> ReadTag(const std::string& path) {
  TIFF* tif = TIFFOpen(path.c_str(), "r");
  if (tif == nullptr) return {};
  uint32_t count = 0;
  void* data = nullptr;
  std::vector<uint8_t> values;
  // The data belongs to libtiff, so it is copied before TIFFClose releases it.
  if (TIFFGetField(tif, kLayerTag, &count, &data) == 1 && data != nullptr)
    values.assign(static_cast<uint8_t*>(data), static_cast<uint8_t*>(data) + count);
  TIFFClose(tif);
  return values;
}

TEST(ZelkitConvertLargeTag, ATagWithMoreThan65536ValuesIsCarriedWhole) {
  ToolSandbox sandbox;
  // Cut to 16 bits, this count would be 58928.
  std::vector<uint8_t> layer(190000);
  // i * 7 alone repeats every 256 bytes; the added i >> 16 makes the 64K blocks differ, so byte 0
  // is 0 and byte 65536 is 1.
  for (size_t i = 0; i < layer.size(); ++i) layer[i] = static_cast<uint8_t>(i * 7 + (i >> 16));
  WritePageWithTag(sandbox.Path("layered.tif"), layer);
  // Checks the input first, so a difference further down comes from convert.
  ASSERT_EQ(ReadTag(sandbox.Path("layered.tif")), layer);

  const ToolResult result = sandbox.Run({"convert", "layered.tif", "copy.tif"});
  ASSERT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(ReadTag(sandbox.Path("copy.tif")), layer);
}

}  // namespace
}  // namespace Zelkit::Testing
