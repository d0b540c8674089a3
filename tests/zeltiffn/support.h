// What the image-file library's tests share: an environment, documents and pages made of
// patterns (temporary folders, the corpus and the peer tools come from tests/support).
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/files.h"
#include "tests/support/shell.h"
#include "zeltiffn/zeltiffn.h"

namespace Zelkit::Testing {

// The environment with every format driver loaded, shared by the tests of a process.
ZELIFENV Environment();

// Tag helpers on a list handle; each asserts success.
void SetLong(int32_t list, int32_t id, int32_t value);
void SetLongs(int32_t list, int32_t id, int32_t type, const std::vector<int32_t>& values);
void SetText(int32_t list, int32_t id, const std::string& text8);
void SetRational(int32_t list, int32_t id, int32_t numerator, int32_t denominator);
int32_t GetLong(int32_t list, int32_t id, int32_t fallback = -1);

// A page of a pattern that exercises every bit of the rows.
struct PageImage {
  int32_t width = 0, height = 0, samplesPerPixel = 1, bitsPerSample = 1, photometric = 0;
  int32_t compression = ZEL_IF_COMP_NONE;
  int32_t colorFormat = 0;  // the ZEL_IF_CF_* value the fields describe, when known
  std::vector<uint16_t> colorMap;
  std::vector<uint8_t> rows;  // packed, bytesPerRow apart
  int32_t BytesPerRow() const { return (width * samplesPerPixel * bitsPerSample + 7) / 8; }
};
PageImage Pattern(int32_t colorFormat, int32_t compression, int32_t width, int32_t height,
                  int seed = 0);
// Sets the page's format tags (size, form, compression, resolution, palette) on a new page.
void SetFormatTags(int32_t page, const PageImage& image, int32_t dpi = 300);
// Sets the page's format tags on a new page and writes its rows; the page is left open.
void WritePage(int32_t page, const PageImage& image, int32_t dpi = 300);
// All rows of an open page.
std::vector<uint8_t> ReadAllRows(int32_t page, ZelIFPageInfo* info = nullptr);

// A document; freed with the object.
class Document {
 public:
  Document();
  ~Document();
  ZELIFDOC handle() const { return doc_; }
  int32_t tags() const { return ZelIFDocTags(doc_); }
  // Sets the name, attributes (and type when not 0) and opens; the result of ZelIFDocOpen.
  int32_t Open(const fs::path& path, int32_t attributes, int32_t fileType = 0);
  int32_t Close() { return ZelIFDocClose(doc_); }
  int32_t PageCount() { return ZelIFDocPageCount(doc_); }
  // Appends the pages as new pages.
  void Append(const std::vector<PageImage>& pages);

 private:
  ZELIFDOC doc_ = 0;
};

// Writes a new file of the pages in the given packaging.
void WriteFile(const fs::path& path, const std::vector<PageImage>& pages,
               int32_t fileType = ZEL_IF_FILETYPE_TIFF);

// The colour formats and compressions a packaging's write catalogue offers, as the catalogue
// queries answer them.
struct Combination {
  int32_t colorFormat, compression;
};
std::vector<Combination> WriteCombinations(int32_t driver, int32_t packaging);

// The mean difference of two sample arrays of the same size (a huge value when they differ in
// size): how near a lossy round trip came.
double MeanDifference(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b);

// The rows with the unused bits at the end of each packed row cleared: they are not part of
// the page, and readers may leave anything there.
std::vector<uint8_t> Masked(std::vector<uint8_t> rows, const ZelIFPageInfo& info);

// The widths of the document's pages, in order: they tell the pages of a test apart.
std::vector<int32_t> Widths(Document& doc);

// An environment tag changed for one test, and set back at the end of the scope.
class EnvTag {
 public:
  EnvTag(int32_t id, int32_t value);
  ~EnvTag();
  EnvTag(const EnvTag&) = delete;
  EnvTag& operator=(const EnvTag&) = delete;

 private:
  int32_t id_, saved_;
};

}  // namespace Zelkit::Testing
