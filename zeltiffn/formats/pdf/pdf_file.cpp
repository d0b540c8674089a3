// The PDF format driver. New files are written whole: page images go out as they come, and
// the page tree, the outline (from the bookmark tree) and the cross-reference table when the
// document is closed; only then does the file take the place of one of the same name.
#include <cmath>
#include <cstdio>
#include <cstring>

#include "zeltiffn/formats/pdf/pdf_internal.h"
#include "zeltiffn/formats/pdf/pdf_text_layer.h"

namespace Zelkit::Tiffn::Pdf {
namespace {

// Builds a new PDF by appending numbered objects to a replacement file and remembering where each
// one starts. The driver sends create requests to the writer and other requests to OpenFile. A
// page becomes an image object, a content stream and a page object, written as soon as it is
// committed, while an in-memory page list alone decides order and membership. Closing writes the
// outline, page tree, catalogue and producer entry, then the cross-reference table from the
// recorded offsets, and finally commits the replacement. Object numbers can therefore be referred
// to before their objects are written, but each reserved number must have been begun by the time
// the table is built.
const Packaging kPdfPackaging = {
    ZEL_IF_FILETYPE_PDF,
    ZEL_IF_FEATURE_MULTIPAGE | ZEL_IF_FEATURE_BOOKMARKS | ZEL_IF_FEATURE_RENDERED,
    {"Portable Document Format (PDF)", "PDF-Dokument (Portable Document Format)",
     "Document PDF (Portable Document Format)"},
    "*.pdf",
    true,
    true,
    {
        {ZEL_IF_CF_BW_MINISWHITE, {ZEL_IF_COMP_CCITTG4, ZEL_IF_COMP_DEFLATE, ZEL_IF_COMP_NONE}},
        {ZEL_IF_CF_BW_MINISBLACK, {ZEL_IF_COMP_CCITTG4, ZEL_IF_COMP_DEFLATE, ZEL_IF_COMP_NONE}},
        {ZEL_IF_CF_GRAY4, {ZEL_IF_COMP_DEFLATE, ZEL_IF_COMP_NONE}},
        {ZEL_IF_CF_GRAY8, {ZEL_IF_COMP_JPEG, ZEL_IF_COMP_DEFLATE, ZEL_IF_COMP_NONE}},
        {ZEL_IF_CF_PALETTE4, {ZEL_IF_COMP_DEFLATE, ZEL_IF_COMP_NONE}},
        {ZEL_IF_CF_PALETTE8, {ZEL_IF_COMP_DEFLATE, ZEL_IF_COMP_NONE}},
        {ZEL_IF_CF_RGB24, {ZEL_IF_COMP_JPEG, ZEL_IF_COMP_DEFLATE, ZEL_IF_COMP_NONE}},
    },
};

// A PDF text string: UTF-16BE with its byte-order mark, in hexadecimal.
std::string TextString(const std::u16string& text) {
  static const char digits[] = "0123456789ABCDEF";
  std::string out = "<FEFF";
  // Each UTF-16 unit becomes four digits, high nibble first, so "A" gives <FEFF0041>. Surrogate
  // pairs need no special handling because their two units are simply written in turn, and
  // hexadecimal form spares any escaping of brackets or backslashes.
  for (char16_t c : text)
    for (int shift : {12, 8, 4, 0}) out += digits[(c >> shift) & 15];
  return out + ">";
}

class PdfWriter final : public FormatFile {
 public:
  PdfWriter(const OpenRequest& request, const Packaging& packaging)
      : packaging_(packaging), name_(request.name) {
    replacement_ = request.storage->BeginReplace(request.name);
    // The four bytes above 127 in the second line's comment mark the file as binary for programs
    // that would otherwise treat it as text.
    Write("%PDF-1.5\n%\xE2\xE3\xCF\xD3\n");
    // These two reservations must come first: the numbers 1 and 2 are written literally in the
    // page objects, the catalogue and the trailer.
    Reserve();  // 1: the catalogue
    Reserve();  // 2: the page tree
  }

  int32_t PageCount() override { return static_cast<int32_t>(pages_.size()); }

  std::unique_ptr<PageSource> OpenPage(int32_t) override {
    Fail(ZEL_ERR_FUNSUPP, "the pages of a PDF file being written are read once it is closed");
  }

  std::unique_ptr<PageSink> BeginPage(const PageFormat& format, bool) override {
    return BeginImagePage(packaging_, format);
  }

  void CommitPage(std::unique_ptr<PageSink> sink, const std::vector<TagValue>& tags,
                  int32_t position, bool replace) override {
    // The cast relies on BeginPage, whose sinks come from BeginImagePage and are PageRows.
    // Encoding runs before any object number is reserved, so a failure there leaves the file's
    // numbering untouched.
    auto& page = static_cast<PageRows&>(*sink);
    const EncodedImage image = EncodeImage(page.format, page.rows);
    // Frees the raw rows once they are encoded, so the page is not held twice while it is written;
    // the format is still needed below.
    page.rows = {};
    WritePage(page.format, image, tags, position, replace);
  }

  // Takes already coded data without decoding it. Both tests come before any writing, so a false
  // result leaves the file unchanged, and checkOnly gives the same answer without adding the page.
  // An accepted page goes at the end.
  bool AddStoredPage(const StoredImage& stored, const std::vector<TagValue>& tags,
                     bool checkOnly) override {
    if (!Offered(stored.format)) return false;
    std::optional<EncodedImage> image = PassThroughImage(stored);
    if (!image) return false;
    if (!checkOnly) WritePage(stored.format, *image, tags, PageCount(), false);
    return true;
  }
  // Pages of a PDF being written carry no tags of their own.
  void UpdatePageTags(int32_t, const std::vector<TagValue>&) override {}

  // Pages dropped from the tree stay in the file as unused objects until it is rewritten.
  void DeletePages(int32_t first, int32_t last) override {
    // Both bounds are zero-based and inclusive, hence the + 1: deleting 1 to 2 of four pages keeps
    // pages 0 and 3. The range must lie within the list.
    pages_.erase(pages_.begin() + first, pages_.begin() + last + 1);
  }

  void MovePages(int32_t first, int32_t last, int32_t dest) override {
    std::vector<Page> moved(pages_.begin() + first, pages_.begin() + last + 1);
    pages_.erase(pages_.begin() + first, pages_.begin() + last + 1);
    // dest is an index into the list after the moved pages were taken out. With A B C D, moving 0
    // to 1 with dest 2 gives C D A B.
    pages_.insert(pages_.begin() + dest, moved.begin(), moved.end());
  }

  DocumentData LoadedData() override { return {}; }

  void Close(const DocumentData& data) override {
    // The outline goes first because the catalogue needs its root number, and its destinations use
    // the final page list.
    const int32_t outline = WriteOutline(data.bookmarks);
    BeginObject(2);
    std::string kids;
    // Page order is fixed only here, from the list, so earlier moves, replacements and deletions
    // need no rewriting of page objects.
    for (const Page& p : pages_) kids += std::to_string(p.object) + " 0 R ";
    Write("<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(pages_.size()) +
          " >>\nendobj\n");
    BeginObject(1);
    Write("<< /Type /Catalog /Pages 2 0 R" +
          (outline ? " /Outlines " + std::to_string(outline) + " 0 R /PageMode /UseOutlines"
                   : std::string()) +
          " >>\nendobj\n");
    // Must be reserved before the table is built, or the table and /Size would leave it out.
    const int32_t info = Reserve();
    BeginObject(info);
    Write("<< /Producer (Zelkit) >>\nendobj\n");
    // Taken before the table is written, since startxref must give the offset of the word xref
    // itself.
    const uint64_t xref = position_;
    std::string table =
        "xref\n0 " + std::to_string(offsets_.size() + 1) + "\n0000000000 65535 f \n";
    // Readers index this table by position, so an entry must be exactly 20 bytes: 10 digits, a
    // space, 5 digits, a space, n, a space and a newline. Object 0 is the free entry above, which
    // is why the counts are one more than the number of offsets.
    for (uint64_t offset : offsets_) {
      char entry[24];
      std::snprintf(entry, sizeof entry, "%010llu 00000 n \n",
                    static_cast<unsigned long long>(offset));
      table += entry;
    }
    table += "trailer\n<< /Size " + std::to_string(offsets_.size() + 1) + " /Root 1 0 R /Info " +
             std::to_string(info) + " 0 R >>\nstartxref\n" + std::to_string(xref) + "\n%%EOF\n";
    Write(table);
    // The end of the file may still be in the buffer; it has to reach the stream before the
    // commit.
    Flush();
    replacement_->Commit();
  }

  bool Writable() const override { return true; }

 private:
  struct Page {
    int32_t object;
    double height;  // in points, for destinations
  };

  // The first entry with the same colour format decides. Four-bit grey with JPEG is refused, for
  // example, as is a colour format not listed at all.
  bool Offered(const PageFormat& format) const {
    for (const Packaging::Format& f : packaging_.formats)
      if (f.colorFormat == format.colorFormat)
        return std::find(f.compressions.begin(), f.compressions.end(), format.compression) !=
               f.compressions.end();
    return false;
  }

  // Writes the parts in the order their numbers are needed: image, font if due, content, then the
  // page that refers to them. In a new file, a first page without words takes objects 3, 4 and 5.
  void WritePage(const PageFormat& f, const EncodedImage& image, const std::vector<TagValue>& tags,
                 int32_t position, bool replace) {
    const int32_t imageObject = Reserve();
    BeginObject(imageObject);
    WriteStream(image.dictionary, image.data);
    // The text layer's font is written once a file, with the first page that has words.
    if (textFont_ == 0 && HasTextLayer(tags)) textFont_ = WriteTextFont();
    const PageLayout layout =
        LayOutImagePage(f, tags, std::to_string(imageObject) + " 0 R",
                        textFont_ != 0 ? std::to_string(textFont_) + " 0 R" : std::string());
    const int32_t contentObject = Reserve();
    BeginObject(contentObject);
    WriteStream("", std::vector<uint8_t>(layout.content.begin(), layout.content.end()));
    const int32_t pageObject = Reserve();
    BeginObject(pageObject);
    Write("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 " + Number(layout.width) + " " +
          Number(layout.height) + "] /Resources " + layout.resources + " /Contents " +
          std::to_string(contentObject) + " 0 R >>\nendobj\n");
    // Replacing swaps only the list entry; the former page's objects stay in the file. When
    // inserting, a position equal to the page count appends.
    if (replace)
      pages_[position] = {pageObject, layout.height};
    else
      pages_.insert(pages_.begin() + position, {pageObject, layout.height});
  }

  // Numbers start at 1, so the new size of the list is the number. The offset stays 0 until
  // BeginObject fills it in.
  int32_t Reserve() {
    offsets_.push_back(0);
    return static_cast<int32_t>(offsets_.size());
  }

  // Call it directly before the object's body and once for a reserved number; the offset recorded
  // is where "N 0 obj" begins.
  void BeginObject(int32_t number) {
    offsets_[number - 1] = position_;
    Write(std::to_string(number) + " 0 obj\n");
  }

  void Write(const std::string& text) { WriteBytes(text.data(), text.size()); }

  // Small pieces (dictionaries, the cross-reference table) are gathered into larger writes.
  void WriteBytes(const void* data, size_t size) {
    const auto* bytes = static_cast<const uint8_t*>(data);
    if (pending_.size() + size <= kWriteBuffer) {
      pending_.insert(pending_.end(), bytes, bytes + size);
    } else {
      // Buffered bytes must go out first to keep the order. With 65000 bytes waiting, a piece of
      // 1000 exceeds 65536, so the buffer is flushed and the piece is written directly.
      Flush();
      WriteOut(bytes, size);
    }
    // Counts buffered bytes as well, so position_ equals written_ plus the size of pending_.
    // Object offsets must use it, not written_, which lags behind.
    position_ += size;
  }

  void Flush() {
    WriteOut(pending_.data(), pending_.size());
    pending_.clear();
  }

  void WriteOut(const uint8_t* data, size_t size) {
    if (size == 0) return;
    Stream& out = replacement_->stream();
    if (!out.WriteAt(written_, data, size))
      Fail(out.failureCode ? out.failureCode : ZEL_ERR_WRITE, out.failureText);
    written_ += size;
  }

  int32_t WriteTextFont() {
    // The font objects are built from the number the first will get, so nothing else may be
    // reserved before the loop below has claimed the whole run.
    const int32_t first = static_cast<int32_t>(offsets_.size()) + 1;
    const std::vector<FontObject> objects = TextLayerFontObjects(first);
    for (size_t i = 0; i < objects.size(); ++i) Reserve();
    for (size_t i = 0; i < objects.size(); ++i) {
      BeginObject(first + static_cast<int32_t>(i));
      if (objects[i].isStream) {
        WriteStream(objects[i].dictionary, objects[i].stream);
      } else {
        Write("<< " + objects[i].dictionary + " >>\nendobj\n");
      }
    }
    return first;
  }

  void WriteStream(const std::string& dictionary, const std::vector<uint8_t>& data) {
    // /Length counts the data alone; the newline before endstream is not part of it.
    Write("<< " + dictionary + " /Length " + std::to_string(data.size()) + " >>\nstream\n");
    WriteBytes(data.data(), data.size());
    Write("\nendstream\nendobj\n");
  }

  // Page numbers are zero-based and clamped: with three pages, 9 leads to the last and -1 to the
  // first. Without pages the result is empty and the item gets no /Dest.
  std::string Destination(const ZelLinkDestPage& link) const {
    if (pages_.empty()) return {};
    const Page& p =
        pages_[std::clamp<int32_t>(link.nPage, 0, static_cast<int32_t>(pages_.size()) - 1)];
    return "[" + std::to_string(p.object) + " 0 R " + DestinationView(link) + "]";
  }

  // Numbers the items of a level (and, recursively, their children), writes them; the number
  // of items below `items` counting all levels.
  int32_t WriteItems(const std::vector<Bookmarks::Item>& items, int32_t parent,
                     std::vector<int32_t>& numbers) {
    numbers.clear();
    // A whole level is numbered before any of it is written, because an item's /Next names a
    // sibling that comes later.
    for (size_t i = 0; i < items.size(); ++i) numbers.push_back(Reserve());
    int32_t total = 0;
    for (size_t i = 0; i < items.size(); ++i) {
      std::vector<int32_t> children;
      const int32_t below = WriteItems(items[i].children, numbers[i], children);
      // An item counts itself and everything below it. Two items, the first with three leaf
      // children, give 1 + 3 + 1 = 5, while the first item's own /Count is 3. Positive counts show
      // the levels opened.
      total += 1 + below;
      BeginObject(numbers[i]);
      std::string d = "<< /Title " + TextString(items[i].title.value_or(u"")) + " /Parent " +
                      std::to_string(parent) + " 0 R";
      if (i > 0) d += " /Prev " + std::to_string(numbers[i - 1]) + " 0 R";
      if (i + 1 < items.size()) d += " /Next " + std::to_string(numbers[i + 1]) + " 0 R";
      if (!children.empty())
        d += " /First " + std::to_string(children.front()) + " 0 R /Last " +
             std::to_string(children.back()) + " 0 R /Count " + std::to_string(below);
      const std::string dest = Destination(items[i].link);
      if (!dest.empty()) d += " /Dest " + dest;
      Write(d + " >>\nendobj\n");
    }
    return total;
  }

  int32_t WriteOutline(const std::vector<Bookmarks::Item>& items) {
    if (items.empty()) return 0;
    // Reserved before the items, which name it as /Parent, but written after them, when their
    // numbers and total are known.
    const int32_t root = Reserve();
    std::vector<int32_t> top;
    const int32_t total = WriteItems(items, root, top);
    BeginObject(root);
    Write("<< /Type /Outlines /First " + std::to_string(top.front()) + " 0 R /Last " +
          std::to_string(top.back()) + " 0 R /Count " + std::to_string(total) + " >>\nendobj\n");
    return root;
  }

  // Held by reference: the packaging passed to CreateFile must outlive the writer.
  const Packaging& packaging_;
  std::string name_;
  std::unique_ptr<Replacement> replacement_;
  static constexpr size_t kWriteBuffer = size_t{1} << 16;
  uint64_t position_ = 0;  // where the next byte goes
  uint64_t written_ = 0;   // what the stream has
  std::vector<uint8_t> pending_;
  std::vector<uint64_t> offsets_;  // by object number - 1
  int32_t textFont_ = 0;           // the text layer's font object, once written
  std::vector<Page> pages_;
};

class PdfDriver final : public FormatDriver {
 public:
  std::string_view Name() const override { return "PDF"; }
  const Packaging& Describe() const override { return kPdfPackaging; }
  bool Recognises(std::span<const uint8_t> head) const override {
    // The header may follow some bytes of junk, as readers allow.
    const std::string_view text(reinterpret_cast<const char*>(head.data()), head.size());
    // Searches all the bytes given, but a header starting beyond them is not found.
    return text.find("%PDF-") != std::string_view::npos;
  }
  std::unique_ptr<FormatFile> Open(const OpenRequest& request) const override {
    if (request.create) return CreateFile(request, kPdfPackaging);
    return OpenFile(request, kPdfPackaging);
  }
};

}  // namespace

std::unique_ptr<FormatFile> CreateFile(const OpenRequest& request, const Packaging& packaging) {
  return std::make_unique<PdfWriter>(request, packaging);
}

const FormatDriver& Driver() {
  static const PdfDriver driver;
  return driver;
}

}  // namespace Zelkit::Tiffn::Pdf
