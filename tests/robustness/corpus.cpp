/*
 * Finds the TIFF and PDF files of a corpus directory, reads a document's pages through two
 * libraries in turn and boils the result down to text. ListCorpus joins manifests, documents and
 * pixel twins into one sorted list. For one entry, Describe calls ReadDocument, which opens the
 * file and hands its pages to ReadPage; that decodes the rows and passes them to Render, and an
 * error at one step skips the later ones for that page. Describe then compares page 0 with the
 * twin that ReadPnm loads. The environment and the tables of exceptions are built on first use and
 * live as long as the process.
 */
#include "tests/robustness/corpus.h"

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <set>
#include <sstream>

#include "tests/support/tiff_pages.h"
#include "zelmdln/zelmdln.h"
#include "tests/support/list_tags.h"
#include "zeltiffn/zeltiffn.h"

namespace Zelkit::Testing {
namespace {

// The handle is created on the first call, and later calls in the same process get the same one;
// nothing here frees it.
ZELIFENV Environment() {
  static const ZELIFENV env = [] {
    ZELIFENV e = 0;
    ZelIFEnvNew(&e);
    ZelIFEnvAdd(e, "*");
    return e;
  }();
  return env;
}

std::string ErrorText(intptr_t handle) {
  // Zero-filled, so a call that writes nothing still gives an empty string.
  char text[512] = {};
  ZelIFErrorText(handle, text, sizeof text);
  return text;
}

// Renders the decoded rows through the image-page library: the whole page, reduced to at most
// about 600 pixels across, into 24-bit colour.
int32_t Render(const ZelIFPageInfo& info, const std::vector<uint8_t>& rows,
               const std::vector<uint16_t>& colorMap) {
  int32_t page = 0, settings = 0;
  int32_t rc = ZelmPageNew(&page);
  if (rc < 0) return rc;
  // Holds references, so it sees the settings handle that is created later. When an earlier step
  // returns first, that handle is still 0 and only the page is freed.
  struct Free {
    int32_t& page;
    int32_t& settings;
    ~Free() {
      if (settings) ZelmSettingsFree(settings);
      ZelmPageFree(page);
    }
  } release{page, settings};
  const int32_t photometric = info.photometric;
  for (auto [tag, value] : {std::pair{ZELM_TAG_IMAGEWIDTH, info.width},
                            {ZELM_TAG_IMAGELENGTH, info.height},
                            {ZELM_TAG_BITSPERSAMPLE, info.bitsPerSample},
                            {ZELM_TAG_SAMPLESPERPIXEL, info.samplesPerPixel},
                            {ZELM_TAG_PHOTOMETRIC, photometric}})
    if ((rc = ZelmPageSet(page, tag, value)) < 0) return rc;
  if (photometric == ZELM_PHOTOMETRIC_PALETTE &&
      (rc = ZelmPageSetMany(page, ZELM_TAG_COLORMAP, static_cast<int32_t>(colorMap.size()),
                            colorMap.data())) < 0)
    return rc;
  if ((rc = ZelmPageStoreHuge(page, rows.data(), static_cast<int64_t>(rows.size()))) < 0) return rc;
  if ((rc = ZelmPageEnd(page)) < 0) return rc;
  if ((rc = ZelmSettingsNew(&settings, 1)) < 0) return rc;
  const int32_t longest = std::max(info.width, info.height);
  // The smallest whole divisor that brings the longer side to 600 or less. A page of 1700 by 2200
  // gives d = 2799 / 600 = 4 and a scale of 0x40001: 1 in the low word, 4 in the high word.
  const int32_t d = std::max(1, (longest + 599) / 600);
  const int32_t scale = 1 | (d << 16);
  ZelmSettingsSet(settings, TAG_SCALE_X, 0, 1, scale);
  ZelmSettingsSet(settings, TAG_SCALE_Y, 0, 1, scale);
  ZelmSettingsSet(settings, TAG_SCALING_EX, 0, 1, 0x1F5);  // every smoothing flag
  // Rounds to the nearest pixel: the same page becomes 1702 / 4 = 425 by 2202 / 4 = 550. The lower
  // bound of 1 matters for thin pages, where a side of 1 with d = 10 would round to 0 and leave an
  // empty buffer.
  const int32_t w = std::max(1, (info.width + d / 2) / d),
                h = std::max(1, (info.height + d / 2) / d);
  std::vector<uint8_t> out(static_cast<size_t>(w) * 3 * h);
  const ZELM_RECT rect{0, 0, w, h};
  return ZelmRectGetEx(page, settings, 0, &rect, out.data(), w * 3, 0, ZELM_COLOR_RGB24);
}

PageOutcome ReadPage(ZELIFDOC doc, int32_t index, bool keepRows) {
  PageOutcome outcome;
  int32_t page = 0;
  // Fetches the text from the document handle before closing the page. A page handle of 0 means
  // there is nothing to close.
  auto fail = [&](int32_t code) {
    outcome.code = code;
    outcome.failure = ErrorText(doc);
    if (page) ZelIFPageClose(page);
    return outcome;
  };
  int32_t rc = ZelIFPageOpen(doc, &page, index, ZEL_IF_PAGE_READ);
  if (rc < 0) return fail(rc);
  ZelIFPageInfo info{};
  if ((rc = ZelIFPageGetInfo(page, &info)) < 0) return fail(rc);
  outcome.width = info.width;
  outcome.height = info.height;
  outcome.colorFormat = info.colorFormat;
  // The cast comes before the product, which could pass the int32_t range: 120000 bytes by 20000
  // rows is 2.4 billion.
  std::vector<uint8_t> rows(static_cast<size_t>(info.bytesPerRow) * info.height);
  if ((rc = ZelIFPageReadRows(page, 0, info.height, rows.data(), info.bytesPerRow)) < 0)
    return fail(rc);
  std::vector<uint16_t> colorMap;
  // In TIFF, photometric 3 is palette colour and tag 320 its ColorMap. The map is copied out while
  // the page is still open, because Render runs after the close; for other pages it stays empty.
  if (info.photometric == 3) {
    const int32_t tag = ZeltListFind(ZelIFPageTags(page), 320);
    int32_t count = 0;
    ZeltTagGetCount(tag, &count);
    colorMap.resize(static_cast<size_t>(std::max(count, 0)));
    ZelIFPageGetData(page, tag, 0, ZELT_SHORT, count, colorMap.data());
  }
  ZelIFPageClose(page);
  page = 0;
  // Does not go through fail: the page is already closed, and the document's error text would not
  // describe an error of the rendering library.
  if ((rc = Render(info, rows, colorMap)) < 0) {
    outcome.code = rc;
    outcome.failure = "rendering failed";
    return outcome;
  }
  // Moved only now because Render needs the rows; a page that fails to render keeps none.
  if (keepRows) outcome.rows = std::move(rows);
  return outcome;
}

}  // namespace

// Makes two passes, since a document may be visited before the manifest that marks it. A directory
// that cannot be opened gives an empty list, not an exception.
std::vector<CorpusFile> ListCorpus(const fs::path& dir) {
  std::set<std::string> malformed;
  std::error_code ec;
  for (const auto& entry : fs::recursive_directory_iterator(dir, ec)) {
    if (entry.path().filename() != "MANIFEST.txt") continue;
    std::ifstream in(entry.path());
    const fs::path folder = fs::relative(entry.path().parent_path(), dir);
    for (std::string line; std::getline(in, line);) {
      const auto tab = line.find('\t');
      // The first field is a path relative to the manifest's own folder. Normalizing makes it
      // comparable with CorpusFile::name: a manifest at the top has the folder ".", and "./a.tif"
      // becomes "a.tif".
      if (tab != std::string::npos && line.find("\tMALFORMED") != std::string::npos)
        malformed.insert((folder / line.substr(0, tab)).lexically_normal().string());
    }
  }
  std::vector<CorpusFile> files;
  for (const auto& entry : fs::recursive_directory_iterator(dir, ec)) {
    const std::string ext = entry.path().extension().string();
    if (!entry.is_regular_file() || (ext != ".tif" && ext != ".tiff" && ext != ".pdf")) continue;
    CorpusFile file;
    file.path = entry.path();
    file.name = fs::relative(entry.path(), dir).lexically_normal().string();
    file.malformed = malformed.count(file.name) > 0;
    // A later extension overwrites an earlier one, so .pbm wins over .ppm, and .ppm over .pgm.
    for (const char* twin : {".pgm", ".ppm", ".pbm"}) {
      fs::path candidate = entry.path();
      candidate.replace_extension(twin);
      if (fs::exists(candidate)) file.twin = candidate;
    }
    files.push_back(std::move(file));
  }
  // Directory iteration has no defined order; sorting keeps reports comparable between runs.
  std::sort(files.begin(), files.end(),
            [](const CorpusFile& a, const CorpusFile& b) { return a.name < b.name; });
  return files;
}

DocumentOutcome ReadDocument(const fs::path& path, int32_t maxPages, bool keepRows) {
  DocumentOutcome outcome;
  ZELIFDOC doc = 0;
  if ((outcome.code = ZelIFNew(&doc, Environment())) < 0) return outcome;
  const int32_t tags = ZelIFDocTags(doc);
  const std::string name = path.string();
  const int32_t attributes = ZEL_IF_OPEN_READ;
  // The name and the access mode go into the document's tag list before ZelIFDocOpen, which takes
  // no path of its own.
  SetListTag(tags, ZEL_IF_TAG_FILENAME, ZELT_ASCII, name.c_str(), 0);
  SetListTag(tags, ZEL_IF_TAG_OPENATTR, ZELT_LONG, &attributes, 1);
  outcome.code = ZelIFDocOpen(doc);
  if (outcome.code >= 0) {
    // Drops any positive result, so callers see either 0 or a negative code.
    outcome.code = 0;
    // A page that fails does not stop the loop, so each page up to the limit gets its own outcome.
    const int32_t count = std::min(ZelIFDocPageCount(doc), maxPages);
    for (int32_t i = 0; i < count; ++i)
      outcome.pages.push_back(ReadPage(doc, i, keepRows && i == 0));
  }
  ZelIFFree(doc);
  return outcome;
}

// The set is expanded from the library's code list on the first call. The sign test keeps any
// non-negative entries of that list from counting as failures.
bool IsTypedFailure(int32_t code) {
  static const std::set<int32_t> codes = {
#define ZELROBUST_CODE(name, value) value,
      ZEL_RESULT_CODE_LIST(ZELROBUST_CODE)
#undef ZELROBUST_CODE
  };
  return code < 0 && codes.count(code) > 0;
}

bool ReadPnm(const fs::path& path, Pnm* p) {
  Zelkit::Testing::TestPage page;
  try {
    page = Zelkit::Testing::ReadNetpbm(path);
  } catch (const std::exception&) {
    return false;
  }
  p->width = page.width;
  p->height = page.height;
  p->channels = page.samplesPerPixel;
  p->bits = page.bitsPerSample == 1 ? 1 : 8;
  const size_t samples = static_cast<size_t>(p->width) * p->height * p->channels;
  // Packed rows are padded to whole bytes: 10 pixels take (10 + 7) / 8 = 2 bytes. For 16-bit input
  // the size is still one byte per sample, as the low bytes are dropped.
  const size_t bytes = p->bits == 1 ? static_cast<size_t>((p->width + 7) / 8) * p->height : samples;
  p->rows.clear();
  if (page.bitsPerSample == 16) {
    // Big-endian samples: the high byte comes first.
    for (size_t i = 0; i < samples && 2 * i < page.rows.size(); ++i)
      p->rows.push_back(page.rows[2 * i]);
  } else {
    p->rows.assign(page.rows.begin(), page.rows.begin() + static_cast<std::ptrdiff_t>(
                                                              std::min(bytes, page.rows.size())));
  }
  // A file with too little data leaves fewer rows than its header promises and is rejected here.
  return p->rows.size() == bytes;
}

// Files marked malformed that are read as pages, and why that is right.
const std::map<std::string, std::string>& MalformedButReadable() {
  static const std::map<std::string, std::string> files = {
      {"libtiff-images/test_ifd_loop_subifd.tif",
       "the looping chain is of sub-pages, never followed"},
      {"golang-image/invalid-palette-ref.tiff", "a grey page: libtiff ignores its colour map too"},
  };
  return files;
}

// Valid files that cannot be read here, and why.
const std::map<std::string, std::string>& NotReadable() {
  static const std::map<std::string, std::string> files = {
      {"fuzz-seeds/aflpp/small.pdf",
       "no cross-reference table and the trailer mid-line: qpdf's recovery finds no trailer "
       "(qpdf --check refuses it too; poppler reads it)"},
      {"image-tiff/libtiffpic/text.tif", "damaged strip 5: libtiff's decoder stops (tiffcp too)"},
      {"libtiff-images/testfax3_bug54_1dnoEOL.tif",
       "fax data libtiff's decoder rejects (tiffcp too)"},
      {"libtiff-images/testfax3_bug_513.tiff", "fax data libtiff's decoder rejects (tiffcp too)"},
  };
  return files;
}

// Bi-level rows match exactly; levels may differ by one where the twin's writer rounded a
// deeper sample (floating point) differently.
namespace {
bool SamePixels(const Pnm& twin, const std::vector<uint8_t>& rows) {
  // Describe compares width and height but not channels; a grey twin of a colour page is caught
  // here, having a third of the bytes.
  if (twin.rows.size() != rows.size()) return false;
  // The bytes are promoted to int before the subtraction, so 0 against 1 gives -1 and does not
  // wrap to 255.
  for (size_t i = 0; i < rows.size(); ++i)
    if (twin.bits == 1 ? twin.rows[i] != rows[i] : std::abs(twin.rows[i] - rows[i]) > 1)
      return false;
  return true;
}

}  // namespace

// What the child reports: one line for the document, one per page.
std::string Describe(const CorpusFile& file) {
  // Rows are kept only when there is a twin to compare them with.
  const DocumentOutcome outcome = ReadDocument(file.path, 64, !file.twin.empty());
  std::ostringstream out;
  out << "open " << outcome.code << "\n";
  for (size_t i = 0; i < outcome.pages.size(); ++i) {
    const PageOutcome& page = outcome.pages[i];
    std::string twin = "-";
    if (i == 0 && page.code == 0 && !file.twin.empty()) {
      Pnm pnm;
      // A twin that cannot be read counts as a mismatch too, so a broken twin does not go
      // unnoticed.
      twin = ReadPnm(file.twin, &pnm) && pnm.width == page.width && pnm.height == page.height &&
                     SamePixels(pnm, page.rows)
                 ? "match"
                 : "mismatch";
    }
    // The failure text goes last because it may contain spaces; a reader of the line takes the
    // four fields before it one by one and the rest as a whole.
    out << "page " << i << " " << page.code << " " << twin << " " << page.failure << "\n";
  }
  return out.str();
}

}  // namespace Zelkit::Testing
