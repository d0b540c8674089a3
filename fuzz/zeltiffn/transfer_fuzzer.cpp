// Reads a document from arbitrary bytes and writes its pages out again as TIFF and as PDF,
// each page's tags carried over to the new page as the tool's convert does.
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz/common/input_file.h"
#include "tests/support/list_tags.h"
#include "zeltiffn/zeltiffn.h"

namespace {

using Zelkit::Testing::SetListTag;

// Built on the first call and shared by every later input, so the formats are registered once. The
// low resolution keeps rendered PDF pages small.
ZELIFENV Environment() {
  static const ZELIFENV env = [] {
    ZELIFENV e = 0;
    ZelIFEnvNew(&e);
    ZelIFEnvAdd(e, "*");
    const int32_t resolution = 20;
    ZeltTagSetData(ZeltListFind(ZelIFEnvGetTags(e, 0), ZEL_IF_TAG_PDF_RESOLUTION), 0, ZELT_LONG, 1,
                   &resolution);
    return e;
  }();
  return env;
}

// The name and open mode must be in the tag list before ZelIFDocOpen reads them. A fileType of 0
// leaves that tag unset, as for the source. The caller frees the document returned; 0 means that
// nothing is left to free.
ZELIFDOC OpenDocument(const std::string& path, int32_t attributes, int32_t fileType) {
  ZELIFDOC doc = 0;
  if (ZelIFNew(&doc, Environment()) != 0) return 0;
  const int32_t tags = ZelIFDocTags(doc);
  SetListTag(tags, ZEL_IF_TAG_FILENAME, ZELT_ASCII, path.c_str(), 0);
  SetListTag(tags, ZEL_IF_TAG_OPENATTR, ZELT_LONG, &attributes, 1);
  if (fileType) SetListTag(tags, ZEL_IF_TAG_FILETYPE, ZELT_LONG, &fileType, 1);
  if (ZelIFDocOpen(doc) < 0) {
    ZelIFFree(doc);
    return 0;
  }
  return doc;
}

// Every tag of the read page that is not where its data lies in the source file.
void CopyTags(int32_t from, int32_t to) {
  for (int32_t k = 0, n = ZeltListSize(from); k < n; ++k) {
    const int32_t tag = ZeltListIndex(from, k);
    int32_t id = 0, type = 0, count = 0, flags = 0;
    ZeltTagGetTag(tag, &id);
    ZeltTagGetType(tag, &type);
    ZeltTagGetCount(tag, &count);
    ZeltTagGetFlags(tag, &flags);
    // The limit of 65536 values bounds the buffer below, which takes 8 bytes a value and one more:
    // 3 values get 25 bytes.
    if ((flags & ZELT_FLAG_DISK) || count <= 0 || count > (1 << 16)) continue;
    std::vector<uint8_t> values(static_cast<size_t>(count) * 8 + 1);
    if (ZeltTagGetData(tag, 0, type, count, values.data()) < 0) continue;
    const int32_t copy = ZeltTagNew(id, type, ZELT_FLAG_WRITE);
    if (copy <= 0) continue;
    // A failed set skips the insert, and either failure frees the copy here. After a successful
    // insert the list holds it, so it must not be freed.
    if (ZeltTagSetData(copy, 0, type, type == ZELT_ASCII ? 0 : count, values.data()) < 0 ||
        ZeltListInsert(to, copy) < 0)
      ZeltTagFree(copy);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string input = zelfuzz::InputFile(data, size);
  const ZELIFDOC source = OpenDocument(input, ZEL_IF_OPEN_READ, 0);
  if (!source) return 0;
  // A negative page count passes through min unchanged and the page loops then do nothing.
  const int32_t pages = std::min(ZelIFDocPageCount(source), 4);
  for (const int32_t fileType : {ZEL_IF_FILETYPE_TIFF, ZEL_IF_FILETYPE_PDF}) {
    const std::string output = input + (fileType == ZEL_IF_FILETYPE_PDF ? ".pdf" : ".tif");
    const ZELIFDOC target = OpenDocument(output, ZEL_IF_OPEN_CREATE, fileType);
    if (!target) continue;
    for (int32_t i = 0; i < pages; ++i) {
      int32_t in = 0, out = 0;
      if (ZelIFPageOpen(source, &in, i, ZEL_IF_PAGE_READ) != 0) continue;
      ZelIFPageInfo info{};
      // The product is formed in 64 bits and capped at 32 MiB: 10000 bytes by 4000 rows is
      // 40000000, so that page is skipped. The target page is opened last, so a source page that
      // fails these tests adds none to the output.
      if (ZelIFPageGetInfo(in, &info) == 0 && info.bytesPerRow > 0 &&
          static_cast<int64_t>(info.bytesPerRow) * info.height <= (int64_t{32} << 20) &&
          ZelIFPageOpen(target, &out, -1, ZEL_IF_PAGE_WRITE) == 0) {
        // Tags go before the rows because they describe how the rows are laid out.
        CopyTags(ZelIFPageTags(in), ZelIFPageTags(out));
        std::vector<uint8_t> rows(static_cast<size_t>(info.bytesPerRow) * info.height);
        if (ZelIFPageReadRows(in, 0, info.height, rows.data(), info.bytesPerRow) >= 0)
          ZelIFPageWriteRows(out, 0, info.height, rows.data(), info.bytesPerRow);
        ZelIFPageClose(out);
      }
      ZelIFPageClose(in);
    }
    ZelIFDocClose(target);
    ZelIFFree(target);
    // The output is deleted after each format, so files do not pile up over many inputs.
    std::remove(output.c_str());
  }
  ZelIFFree(source);
  return 0;
}
