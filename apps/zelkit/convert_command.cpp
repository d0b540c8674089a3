// zelkit convert: a document rewritten in another format or compression, its pages read by
// "ifread" and written by "ifwrite", with their descriptive tags, the document tags and the
// bookmark tree carried over.
#include <charconv>
#include <iostream>
#include <map>
#include <set>

#include "apps/zelkit/commands.h"
#include "apps/zelkit/driver_session.h"
#include "apps/zelkit/image_files.h"
#include "apps/zelkit/page_reader.h"
#include "nativedriver/imagefile/zel_if_environment.h"
#include "zelcore/collector_driver.h"
#include "zeltiffn/zeltiffn.h"

namespace Zelkit::Cli {

using Drivers::ITag;
using Drivers::NativeDriver;

namespace {

constexpr const char* kWriterName = "ifwrite";
constexpr int32_t kWriterCompression = 4890;

// Tags that describe how a page's rows are stored, or that the library keeps for a document
// itself: the writer makes them anew for the target.
bool IsStructural(int32_t tag) {
  static const std::set<int32_t> kStructural = {
      254, 255, 256, 257, 258, 259, 262, 263, 266, 273, 277, 278, 279, 280, 281, 282, 283, 284, 292,
      293, 296, 297, 317, 320, 322, 323, 324, 325, 338, 339, 347, 530, 532,
      // Document tags of the library: open attributes, file type, file name, bookmark root.
      2311, 2314, 4104, 5845};
  return kStructural.count(tag) != 0 || tag >= 65000;
}

// "1-3,5" (pages from 1) as ranges from 0; UsageError for a malformed list or a page the
// document does not have.
std::vector<std::pair<int32_t, int32_t>> ParsePages(const std::string& text, int32_t count) {
  std::vector<std::pair<int32_t, int32_t>> ranges;
  size_t start = 0;
  while (start <= text.size()) {
    size_t end = std::min(text.find(',', start), text.size());
    const std::string part = text.substr(start, end - start);
    const size_t dash = part.find('-');
    auto number = [&](const std::string& s) {
      int32_t value = 0;
      auto [ptr, error] = std::from_chars(s.data(), s.data() + s.size(), value);
      if (s.empty() || error != std::errc() || ptr != s.data() + s.size() || value < 1) {
        throw UsageError("--pages takes page numbers from 1 and ranges (1-3,5), not '" + text +
                         "'");
      }
      if (value > count) {
        throw UsageError("--pages " + text + ": the document has " + std::to_string(count) +
                         (count == 1 ? " page" : " pages"));
      }
      return value - 1;
    };
    const int32_t first = number(part.substr(0, dash));
    const int32_t last = dash == std::string::npos ? first : number(part.substr(dash + 1));
    if (last < first) throw UsageError("--pages " + text + ": a range runs backwards");
    ranges.emplace_back(first, last);
    start = end + 1;
  }
  return ranges;
}

// The bookmarks whose pages are kept, with their page numbers in the new document; the kept
// children of a dropped bookmark take its place.
std::vector<Bookmark> KeptBookmarks(const std::vector<Bookmark>& bookmarks,
                                    const std::vector<int32_t>& newIndex) {
  std::vector<Bookmark> kept;
  for (const Bookmark& bookmark : bookmarks) {
    std::vector<Bookmark> children = KeptBookmarks(bookmark.ChildItems, newIndex);
    const int32_t page = bookmark.Link.PageNumber;
    if (page >= 0 && static_cast<size_t>(page) < newIndex.size() &&
        newIndex[static_cast<size_t>(page)] >= 0) {
      Bookmark copy = bookmark;
      copy.Link.PageNumber = newIndex[static_cast<size_t>(page)];
      copy.ChildItems = std::move(children);
      kept.push_back(std::move(copy));
    } else {
      for (Bookmark& child : children) kept.push_back(std::move(child));
    }
  }
  return kept;
}

// Sits between the reader and the writer and adds each page's descriptive tags to what the
// reader sends for it, just before the page's data: the writer keeps the stream's tags with
// the page it makes.
class PageTagInjector : public Drivers::OzixDriver {
 public:
  explicit PageTagInjector(std::vector<Drivers::TagList> pageTags)
      : m_PageTags(std::move(pageTags)) {}

 protected:
  std::any OnZelMain(Drivers::CommandId command, const std::any& object) override {
    if (command == Drivers::CommandId::StartPage) ++m_Page;
    if (command == Drivers::CommandId::StartData && m_Page >= 1 &&
        static_cast<size_t>(m_Page) <= m_PageTags.size()) {
      for (const std::shared_ptr<ITag>& tag : m_PageTags[static_cast<size_t>(m_Page - 1)]) {
        SendToLinkedDrivers(Drivers::CommandId::PutTag, tag);
      }
    }
    return OzixDriver::OnZelMain(command, object);
  }

 private:
  std::vector<Drivers::TagList> m_PageTags;
  int32_t m_Page = 0;
};

// "scan.tif page 3" (pages from 1).
std::string PageSubject(const std::string& file, int32_t page) {
  return file + " page " + std::to_string(page + 1);
}

int RunConvert(const ParsedArgs& args) {
  const std::string input = args.Positional()[0];
  const std::string output = args.Positional()[1];
  const bool hasCompression = args.Has("compression");
  const ZelCompression compression =
      hasCompression ? ParseCompression(*args.Get("compression")) : ZelCompression::Unknown;
  const ZelFileType fileType = WriteFileType(output, args.Get("format"));

  OpenDocument source(input, OpenDocument::Mode::Read);
  const int32_t count =
      AttemptValue<int32_t>(input, [&] { return source.Document().PagesCount(); });
  if (count == 0) throw ToolFailure(input, "has no pages");
  const std::vector<std::pair<int32_t, int32_t>> ranges =
      args.Has("pages") ? ParsePages(*args.Get("pages"), count)
                        : std::vector<std::pair<int32_t, int32_t>>{{0, count - 1}};
  std::vector<int32_t> order;  // source page of each new page
  for (const auto& [first, last] : ranges) {
    for (int32_t page = first; page <= last; ++page) order.push_back(page);
  }
  if (args.Has("skip-bad-pages")) {
    // Each page is read once on its own first; the ones that cannot be read are left out.
    std::vector<int32_t> readable;
    std::map<int32_t, bool> good;
    for (int32_t page : order) {
      if (!good.count(page)) {
        try {
          ReadPages(source, page, page, std::make_shared<Drivers::CollectorDriver>());
          good[page] = true;
        } catch (const ToolFailure& failure) {
          good[page] = false;
          std::cerr << "zelkit: " << PageSubject(input, page) << ": skipped: " << failure.Message()
                    << "\n";
        }
      }
      if (good[page]) readable.push_back(page);
    }
    if (readable.empty()) throw ToolFailure(input, "has no readable pages");
    order = std::move(readable);
  }
  std::vector<int32_t> newIndex(static_cast<size_t>(count), -1);
  for (size_t i = 0; i < order.size(); ++i) {
    if (newIndex[static_cast<size_t>(order[i])] < 0)
      newIndex[static_cast<size_t>(order[i])] = static_cast<int32_t>(i);
  }

  // What the source says beyond its pixels.
  std::vector<Drivers::TagList> pageTags;
  Drivers::TagList documentTags;
  std::vector<Bookmark> bookmarks;
  for (int32_t page : order) {
    Attempt(PageSubject(input, page), [&] {
      source.Document().OpenPage(page);
      Drivers::TagList kept;
      for (const std::shared_ptr<ITag>& tag : source.Document().PageTags()) {
        if (tag && !IsStructural(tag->TagId())) kept.push_back(tag);
      }
      pageTags.push_back(std::move(kept));
      source.Document().ClosePage();
    });
  }
  Attempt(input, [&] {
    for (const std::shared_ptr<ITag>& tag : source.Document().DocumentTags()) {
      if (tag && !IsStructural(tag->TagId())) documentTags.push_back(tag);
    }
    bookmarks = KeptBookmarks(source.Document().GetBookmarks(), newIndex);
  });
  const Drivers::ZelIFDriverInfo* target = AttemptValue<const Drivers::ZelIFDriverInfo*>(
      "image-file library",
      [&] { return Drivers::ZelIFEnvironment::Instance().WriteDrivers().Find(fileType); });
  const int32_t features = target != nullptr ? target->Features() : 0;

  std::shared_ptr<NativeDriver> writer = OpenDriver(kWriterName);
  if (hasCompression) {
    SetNumber(*writer, kWriterName, kWriterCompression, static_cast<int32_t>(compression),
              "--compression");
  }

  PendingFile pending(output);
  OpenDocument destination(pending.TemporaryPath(), OpenDocument::Mode::Create, fileType);
  Attempt(output, [&] { destination.Document().SetupWriteFileDriver(writer); });
  struct WriterRelease {
    Drivers::ZelIFDriver& document;
    std::shared_ptr<NativeDriver> writer;
    ~WriterRelease() {
      try {
        document.UnsubscribeFileDriver(writer);
      } catch (...) {
      }
    }
  } release{destination.Document(), writer};
  auto injector = std::make_shared<PageTagInjector>(std::move(pageTags));
  Attempt(kWriterName, [&] { injector->Link(writer); });
  // Page by page, so that a failure names the page it happened on.
  for (int32_t page : order) {
    try {
      ReadPages(source, page, page, injector);
    } catch (const ToolFailure& failure) {
      throw ToolFailure(PageSubject(input, page), failure.Message(), failure.Code());
    }
  }
  Attempt(output, [&] { destination.Document().UnsubscribeFileDriver(writer); });

  Attempt(output, [&] {
    Drivers::ZelIFDriver& document = destination.Document();
    if ((features & ZEL_IF_FEATURE_DOCTAGS) != 0) document.SetTagList(documentTags, false);
    if ((features & ZEL_IF_FEATURE_BOOKMARKS) != 0) document.SetBookmarks(bookmarks);
  });
  destination.Close();
  pending.Commit();
  std::cout << output << ": " << order.size() << (order.size() == 1 ? " page" : " pages") << ", "
            << FileTypeName(fileType) << "\n";
  if (!bookmarks.empty() && (features & ZEL_IF_FEATURE_BOOKMARKS) == 0) {
    std::cout << "note: " << FileTypeName(fileType) << " files keep no bookmarks; "
              << bookmarks.size() << " were left out\n";
  }
  return kExitSuccess;
}

}  // namespace

CommandSpec ConvertCommand() {
  return {
      .name = "convert",
      .summary = "rewrite a document in another format or compression",
      .arguments = "IN OUT",
      .description =
          "Reads the pages of IN and writes them into OUT, whose format comes from its extension "
          "or\n"
          "--format, keeping the pages' descriptive tags, the document tags and the bookmarks "
          "where\n"
          "the format holds them. OUT appears only when it is complete.",
      .options =
          {
              {"compression", 'c', "C", "none, g3, g4, lzw, jpeg, deflate or packbits"},
              {"pages", 'p', "LIST", "only these pages, from 1: 1-3,5"},
              {"format", 'f', "FORMAT", "file format (tiff, pdf), instead of OUT's extension"},
              {"skip-bad-pages", 0, "", "leave out pages that cannot be read, instead of stopping"},
          },
      .minPositional = 2,
      .maxPositional = 2,
      .run = RunConvert,
  };
}

}  // namespace Zelkit::Cli
