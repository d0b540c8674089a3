// Converting documents: pages whose stored data the target can hold as it is are copied so;
// otherwise pages read by "ifread" go straight down a pipe into "ifwrite" (on several threads:
// each page into a TIFF of its own in memory, whose strips the output then takes as they are).
// Their descriptive tags, the document tags and the bookmark tree are carried over either way.
#include <algorithm>
#include <atomic>
#include <set>

#include "nativedriver/imagefile/zel_if_environment.h"
#include "nativedriver/imagefile/zel_if_handles.h"
#include "zelcore/data.h"
#include "zelcore/memory_io.h"
#include "zelkit/internal.h"
#include "zelkit/ordered_pool.h"
#include "zelkit/tags.h"
#include "zeltiffn/zeltiffn.h"

namespace Zelkit::Api {

using Drivers::ITag;

namespace {

bool IsStructural(int32_t tag) {
  static const std::set<int32_t> kStructural = {
      255, 256, 257, 258, 259, 262, 263, 266, 273, 277, 278, 279, 280, 281, 282, 283, 284, 292, 293,
      296, 297, 317, 320, 322, 323, 324, 325, 338, 339, 347, 530, 532,
      // Document tags of the library: open attributes, file type, file name, bookmark root.
      2311, 2314, 4104, 5845};
  // What the page filters found (skew, turn, words, blank) stays with the page: the words
  // become a PDF's text layer.
  const bool pageResult = tag >= 65440 && tag <= 65443;
  return kStructural.count(tag) != 0 || (tag >= 65000 && !pageResult);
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

int32_t CountBookmarks(const std::vector<Bookmark>& bookmarks) {
  int32_t count = 0;
  for (const Bookmark& bookmark : bookmarks) count += 1 + CountBookmarks(bookmark.ChildItems);
  return count;
}

// Sits between the reader and the writer and adds each page's descriptive tags to what the
// reader sends for it, just before the page's data: the writer keeps the stream's tags with
// the page it makes.
class PageTagInjector : public Drivers::OzixDriver {
 public:
  explicit PageTagInjector(std::vector<TagList> pageTags) : m_PageTags(std::move(pageTags)) {}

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
  std::vector<TagList> m_PageTags;
  int32_t m_Page = 0;
};

// Whether `test` holds for every page of `order`, given its number and its description; false
// too when a page cannot be opened or described.
template <typename Test>
bool EveryPage(ZELIFDOC document, const std::vector<int32_t>& order, const Test& test) {
  for (int32_t page : order) {
    int32_t handle = 0;
    ZelIFPageInfo info{};
    if (ZelIFPageOpen(document, &handle, page, ZEL_IF_PAGE_READ) < 0) return false;
    const int32_t rc = ZelIFPageGetInfo(handle, &info);
    ZelIFPageClose(handle);
    if (rc < 0 || !test(page, info)) return false;
  }
  return true;
}

// Whether a page coded as `info` says keeps its coded data: in the compression asked for, or,
// when none is, in a compact one the writer would choose itself (bi-level pages in G4 rather
// than LZW); pages stored uncompressed, in PackBits or in G3 are coded by the writer.
bool KeepsItsCoding(const ZelIFPageInfo& info, std::optional<ZelCompression> compression) {
  constexpr int32_t kOldDeflate = 32946;
  const int32_t coded = info.compression == kOldDeflate ? ZEL_IF_COMP_DEFLATE : info.compression;
  if (compression) return coded == static_cast<int32_t>(*compression);
  const bool bilevel = info.samplesPerPixel * info.bitsPerSample == 1;
  return coded == ZEL_IF_COMP_CCITTG4 || coded == ZEL_IF_COMP_DEFLATE ||
         coded == ZEL_IF_COMP_JPEG || (coded == ZEL_IF_COMP_LZW && !bilevel);
}

// Copies the pages in `order` with their data as stored (G4 strips, zlib streams, JPEG data,
// TIFF strips of any compression into TIFF) when the target keeps every one of them so: no page
// is decoded and coded again. False, with nothing written, when a page needs its rows.
bool CopyStoredPages(Drivers::ZelIFDriver& source, Drivers::ZelIFDriver& destination,
                     const std::string& output, const std::vector<int32_t>& order,
                     std::optional<ZelCompression> compression, const ProgressCallback& progress) {
  const ZELIFDOC from = source.DocHandle()->Value();
  const ZELIFDOC to = destination.DocHandle()->Value();
  const bool copyable = EveryPage(from, order, [&](int32_t page, const ZelIFPageInfo& info) {
    return KeepsItsCoding(info, compression) &&
           ZelIFPageCopyStored(to, from, page, ZEL_IF_COPY_CHECK) >= 0;
  });
  if (!copyable) return false;
  for (size_t i = 0; i < order.size(); ++i) {
    const int32_t page = order[i];
    if (ZelIFPageCopyStored(to, from, page, 0) < 0) {
      char text[512] = {};
      ZelIFErrorText(to, text, sizeof text);
      throw Failure(output, "cannot copy page " + std::to_string(page + 1) + ": " + text);
    }
    // A copied page is done in one step.
    const Progress step{static_cast<int32_t>(i + 1), static_cast<int32_t>(order.size()), 1, 1,
                        true};
    if (progress && !progress(step)) {
      throw Failure(output, "The work was stopped.", ZEL_ERR_CANCEL, FailureKind::Cancelled);
    }
  }
  return true;
}

// A failure while page `page` was read or written, worded as the conversion says it: named after
// the page of the input, a full disk after the output.
Failure PageFailure(const Failure& failure, const std::string& input, const std::string& output,
                    int32_t page) {
  if (failure.Kind() == FailureKind::NoSpace) {
    return Failure(output, "no space left on the device", failure.Code(), FailureKind::NoSpace);
  }
  if (failure.Kind() == FailureKind::Cancelled || failure.Subject() != input) return failure;
  return Failure(input + " page " + std::to_string(page + 1), failure.Message(), failure.Code(),
                 failure.Kind());
}

Failure Stopped(const std::string& input) {
  return Failure(input, "stopped before the work was done", ZEL_ERR_CANCEL, FailureKind::Cancelled);
}

// One reading document per worker thread: the first worker reads through the caller's
// document, the others open the input again, so no document is used by two threads at once.
class PageReaders {
 public:
  PageReaders(const Document& source, int threads)
      : m_Source(source), m_Own(static_cast<size_t>(std::max(threads, 1))) {}
  const Document& For(int worker) {
    if (worker == 0) return m_Source;
    std::optional<Document>& own = m_Own[static_cast<size_t>(worker)];
    if (!own) own.emplace(Document::Open(m_Source.Path()));
    return *own;
  }

 private:
  const Document& m_Source;
  std::vector<std::optional<Document>> m_Own;
};

// What the reader sends for one page (level commands, tags, data with its bytes copied), kept
// to be sent on to the writer later, in page order.
class PageRecorder : public Drivers::OzixDriver {
 public:
  struct Event {
    Drivers::CommandId command;
    std::any object;
  };
  std::vector<Event> Take() { return std::move(m_Events); }

 protected:
  std::any OnZelMain(Drivers::CommandId command, const std::any& object) override {
    using Drivers::CommandId;
    if (command == CommandId::Data) {
      const auto& data = std::any_cast<const std::shared_ptr<Drivers::IData>&>(object);
      const auto bytes = data->PassedData();
      std::shared_ptr<Drivers::IData> copy =
          std::make_shared<Drivers::BaseData>(std::vector<uint8_t>(bytes.begin(), bytes.end()));
      m_Events.push_back({command, copy});
      return true;
    }
    const bool sent = command == CommandId::PutTag || command == CommandId::Custom ||
                      command == CommandId::ForwardTags || (command >= 1297 && command <= 1299) ||
                      (command >= 1329 && command <= 1331) || command == CommandId::StartData;
    if (!sent) return OzixDriver::OnZelMain(command, object);
    m_Events.push_back({command, object});
    return {};
  }

 private:
  std::vector<Event> m_Events;
};

// Sends a recorded page on; runs of consecutive pages share one stack, as when one reader
// sends them all.
void Replay(const std::vector<PageRecorder::Event>& events,
            const std::shared_ptr<Drivers::IOzixDriver>& sink, bool opensStack, bool closesStack) {
  for (const PageRecorder::Event& event : events) {
    if (event.command == Drivers::CommandId::StartStack && !opensStack) continue;
    if (event.command == Drivers::CommandId::EndStack && !closesStack) continue;
    sink->ZelMain(event.command, event.object);
  }
}

// Decoded pages held at once: one per thread and two more, so that a slow page holds up few
// others; a page of colour at 600 dpi is 100 MB.
size_t PagesInFlight(int threads) {
  return static_cast<size_t>(threads) + 2;
}

// Reads page runs straight from the reader into the sink, one page after the other.
void PipePagesInOrder(const Document& source, const std::vector<int32_t>& order,
                      const std::shared_ptr<Drivers::IOzixDriver>& sink,
                      const ConvertOptions& options, const std::string& output) {
  const std::string& input = source.Path();
  int32_t done = 0;
  for (size_t i = 0; i < order.size();) {
    size_t j = i + 1;
    while (j < order.size() && order[j] == order[j - 1] + 1) ++j;
    // The page being read, so that a failure names it.
    int32_t current = order[i];
    ProgressCallback progress = [&](const Progress& step) {
      current = order[i + static_cast<size_t>(std::max(step.page, 1)) - 1];
      if (!options.progress) return true;
      Progress overall = step;
      overall.page = done + step.page;
      overall.pages = static_cast<int32_t>(order.size());
      return options.progress(overall);
    };
    try {
      source.ReadInto(order[i], order[j - 1], sink, progress);
    } catch (const Failure& failure) {
      throw PageFailure(failure, input, output, current);
    }
    done += static_cast<int32_t>(j - i);
    i = j;
  }
}

// Decodes pages on `threads` threads, each through a reader of its own, and sends them to the
// sink in page order from this thread; a few pages ahead at most wait in memory.
void PipePagesInParallel(const Document& source, const std::vector<int32_t>& order,
                         const std::shared_ptr<Drivers::IOzixDriver>& sink,
                         const ConvertOptions& options, const std::string& output, int threads) {
  const std::string& input = source.Path();
  const int32_t pages = static_cast<int32_t>(order.size());
  PageReaders readers(source, threads);
  std::atomic<bool> stopping{false};
  auto ask = [&](const Progress& step) {
    if (options.progress && !options.progress(step)) {
      stopping = true;
      throw Stopped(input);
    }
  };
  using Recording = std::vector<PageRecorder::Event>;
  Internal::RunInOrder<Recording>(
      order.size(), threads, PagesInFlight(threads),
      [&](int worker, size_t item) {
        auto recorder = std::make_shared<PageRecorder>();
        try {
          readers.For(worker).ReadInto(order[item], order[item], recorder,
                                       [&](const Progress&) { return !stopping.load(); });
        } catch (const Failure& failure) {
          throw PageFailure(failure, input, output, order[item]);
        }
        return recorder->Take();
      },
      [&](size_t item, Recording& events) {
        const bool opens = item == 0 || order[item] != order[item - 1] + 1;
        const bool closes = item + 1 == order.size() || order[item + 1] != order[item] + 1;
        try {
          Attempt(input, [&] { Replay(events, sink, opens, closes); });
        } catch (const Failure& failure) {
          throw PageFailure(failure, input, output, order[item]);
        }
        events.clear();
        ask({static_cast<int32_t>(item + 1), pages, 1, 1, true});
      },
      [&] {
        ask({0, pages, 0, 0, false});
      });
}

// The copy of a page encoded apart into the output failed: the library's words, a full disk
// as such.
Failure CopyFailure(ZELIFDOC to, int32_t rc, const std::string& output, int32_t page) {
  if (rc == ZEL_ERR_DISKFULL) {
    return Failure(output, "no space left on the device", rc, FailureKind::NoSpace);
  }
  char text[512] = {};
  ZelIFErrorText(to, text, sizeof text);
  return Failure(output, "cannot write page " + std::to_string(page + 1) + ": " + text, rc);
}

// One page read and written by a writer of its own into a one-page TIFF in memory, coded as
// the output wants it: the costly part of a conversion, done on a worker thread.
class EncodedPage {
 public:
  EncodedPage(const Document& source, int32_t page, TagList pageTags,
              std::optional<ZelCompression> compression, const std::function<bool()>& stopping) {
    m_Files = std::make_shared<Drivers::MemoryIO>();
    m_Document = std::make_unique<Drivers::ZelIFDriver>();
    const std::string name = "page " + std::to_string(page + 1);
    Attempt(name, [&] {
      m_Document->CreateDriver();
      m_Document->OpenFile("page.tif", ZelFileType::TIFF, ZEL_IF_OPEN_CREATE, m_Files);
    });
    std::shared_ptr<Drivers::NativeDriver> writer = Internal::LoadDriver("ifwrite");
    Attempt("ifwrite", [&] {
      if (compression) {
        writer->SetTag(std::make_shared<Drivers::TagInt>(Tags::Ifwrite::Compression,
                                                         static_cast<int32_t>(*compression)));
      }
      m_Document->SetupWriteFileDriver(writer);
    });
    // The writer gives the document back on every path.
    struct WriterRelease {
      Drivers::ZelIFDriver& document;
      std::shared_ptr<Drivers::NativeDriver> writer;
      ~WriterRelease() {
        try {
          document.UnsubscribeFileDriver(writer);
        } catch (...) {
        }
      }
    } release{*m_Document, writer};
    auto injector = std::make_shared<PageTagInjector>(std::vector<TagList>{std::move(pageTags)});
    Attempt("ifwrite", [&] { injector->Link(writer); });
    source.ReadInto(page, page, injector, [&](const Progress&) { return !stopping(); });
  }

  // Appends the page to `to` with its strips as they were coded here.
  int32_t CopyInto(ZELIFDOC to) const {
    return ZelIFPageCopyStored(to, m_Document->DocHandle()->Value(), 0, 0);
  }

 private:
  std::shared_ptr<Drivers::MemoryIO> m_Files;
  std::unique_ptr<Drivers::ZelIFDriver> m_Document;
};

// Whether every page of `order` is bi-level.
bool AllBilevel(const Document& source, const std::vector<int32_t>& order) {
  return EveryPage(source.Bridge().DocHandle()->Value(), order,
                   [](int32_t, const ZelIFPageInfo& info) {
                     return info.samplesPerPixel * info.bitsPerSample == 1;
                   });
}

// Reads and codes pages on `threads` threads, each page into a TIFF of its own in memory, and
// copies their coded strips into the output in page order from this thread: the output file
// gets what one writer coding the pages one after the other would give it. The output's
// writer only copies, so it keeps up with many threads; a few coded pages at most wait.
void EncodePagesInParallel(const Document& source, const std::vector<int32_t>& order,
                           const std::vector<TagList>& pageTags, Document& destination,
                           const ConvertOptions& options, const std::string& output, int threads,
                           std::optional<ZelCompression> compression) {
  const std::string& input = source.Path();
  const int32_t pages = static_cast<int32_t>(order.size());
  const ZELIFDOC to = destination.Bridge().DocHandle()->Value();
  PageReaders readers(source, threads);
  std::atomic<bool> stopping{false};
  auto ask = [&](const Progress& step) {
    if (options.progress && !options.progress(step)) {
      stopping = true;
      throw Stopped(input);
    }
  };
  using Coded = std::unique_ptr<EncodedPage>;
  Internal::RunInOrder<Coded>(
      order.size(), threads, PagesInFlight(threads),
      [&](int worker, size_t item) {
        try {
          return std::make_unique<EncodedPage>(readers.For(worker), order[item], pageTags[item],
                                               compression, [&] { return stopping.load(); });
        } catch (const Failure& failure) {
          throw PageFailure(failure, input, output, order[item]);
        }
      },
      [&](size_t item, Coded& page) {
        const int32_t rc = page->CopyInto(to);
        if (rc < 0) throw CopyFailure(to, rc, output, static_cast<int32_t>(item));
        page.reset();
        ask({static_cast<int32_t>(item + 1), pages, 1, 1, true});
      },
      [&] {
        ask({0, pages, 0, 0, false});
      });
}

// The pages to convert: `options.pages` or all, without those that cannot be read when bad
// pages are skipped (each is read once on its own first, on `threads` threads).
std::vector<int32_t> PagesToConvert(const Document& source, const ConvertOptions& options,
                                    int threads, ConvertResult& result) {
  const std::string& input = source.Path();
  const int32_t count = source.PageCount();
  if (count == 0) throw Failure(input, "has no pages", std::nullopt, FailureKind::InvalidInput);
  std::vector<int32_t> order = options.pages;  // source page of each new page
  if (order.empty()) {
    for (int32_t page = 0; page < count; ++page) order.push_back(page);
  }
  for (int32_t page : order) {
    if (page < 0 || page >= count) {
      throw Failure(input, "has " + std::to_string(count) + (count == 1 ? " page" : " pages") +
                               "; there is no page " + std::to_string(page + 1));
    }
  }
  if (!options.skipBadPages) return order;
  std::vector<int32_t> distinct;
  for (int32_t page : order) {
    if (std::find(distinct.begin(), distinct.end(), page) == distinct.end())
      distinct.push_back(page);
  }
  PageReaders readers(source, threads);
  std::set<int32_t> bad;
  Internal::RunInOrder<std::optional<std::string>>(
      distinct.size(), threads, PagesInFlight(threads),
      [&](int worker, size_t item) -> std::optional<std::string> {
        try {
          readers.For(worker).GetPage(distinct[item]).Load();
          return std::nullopt;
        } catch (const Failure& failure) {
          if (failure.Kind() == FailureKind::Cancelled) throw;
          return failure.Message();
        }
      },
      [&](size_t item, std::optional<std::string>& problem) {
        if (!problem) return;
        bad.insert(distinct[item]);
        result.skippedPages.push_back({distinct[item], *problem});
      });
  std::vector<int32_t> readable;
  for (int32_t page : order) {
    if (bad.count(page) == 0) readable.push_back(page);
  }
  if (readable.empty()) {
    throw Failure(input, "has no readable pages", std::nullopt, FailureKind::InvalidInput);
  }
  return readable;
}

// What the source says beyond its pixels, and what the target format keeps of it.
struct SourceDescription {
  std::vector<TagList> pageTags;  // descriptive tags of each page of the order
  TagList documentTags;
  std::vector<Bookmark> bookmarks;  // renumbered for the new document
  int32_t targetFeatures = 0;
};

SourceDescription Describe(const Document& source, const std::vector<int32_t>& order,
                           ZelFileType target) {
  const std::string& input = source.Path();
  SourceDescription description;
  std::vector<int32_t> newIndex(static_cast<size_t>(source.PageCount()), -1);
  for (size_t i = 0; i < order.size(); ++i) {
    if (newIndex[static_cast<size_t>(order[i])] < 0)
      newIndex[static_cast<size_t>(order[i])] = static_cast<int32_t>(i);
  }
  Drivers::ZelIFDriver& document = source.Bridge();
  for (int32_t page : order) {
    // A page that cannot even be opened is named.
    Attempt(input + " page " + std::to_string(page + 1), [&] {
      document.OpenPage(page);
      TagList kept;
      for (const std::shared_ptr<ITag>& tag : document.PageTags()) {
        if (tag && !IsStructural(tag->TagId())) kept.push_back(tag);
      }
      description.pageTags.push_back(std::move(kept));
      document.ClosePage();
    });
  }
  Attempt(input, [&] {
    for (const std::shared_ptr<ITag>& tag : document.DocumentTags()) {
      if (tag && !IsStructural(tag->TagId())) description.documentTags.push_back(tag);
    }
    description.bookmarks = KeptBookmarks(document.GetBookmarks(), newIndex);
  });
  Attempt("image-file library", [&] {
    const Drivers::ZelIFDriverInfo* info =
        Drivers::ZelIFEnvironment::Instance().WriteDrivers().Find(target);
    description.targetFeatures = info != nullptr ? info->Features() : 0;
  });
  return description;
}

}  // namespace

ConvertResult Convert(const std::string& input, const std::string& output,
                      const ConvertOptions& options) {
  ConvertResult result;
  result.format = options.format != ZelFileType::Unknown ? options.format : WriteFormat(output);
  if (result.format == ZelFileType::Unknown) {
    throw Failure(output, "no write format for this name", std::nullopt, FailureKind::Unsupported);
  }
  Document source = Document::Open(input);
  // Rewriting a file in its own format replaces it whole when complete (an edit in place);
  // another format must not take the input's place.
  if (Internal::SameFile(input, output) && source.Format() != result.format) {
    throw Failure(output, "is the input file, in another format; write the result elsewhere",
                  std::nullopt, FailureKind::Unsupported);
  }
  // The filters are one pipe, so pages pass them one after the other.
  const int threads =
      options.filters.empty()
          ? (options.threads > 0 ? options.threads : Internal::AvailableProcessors())
          : 1;
  const std::vector<int32_t> order = PagesToConvert(source, options, threads, result);
  SourceDescription description = Describe(source, order, result.format);

  Document destination = Document::Create(output, result.format);
  if (options.compression) destination.SetCompression(*options.compression);
  bool copied = false;
  // Filters need the pages' rows.
  if (options.filters.empty())
    Attempt(output, [&] {
      copied = CopyStoredPages(source.Bridge(), destination.Bridge(), output, order,
                               options.compression, options.progress);
    });
  // TIFF pages are coded apart from the output's writer, on the worker threads, and only
  // copied into the output.
  // A PDF file takes G4 strips as they are, and its writer codes bi-level pages with the same
  // coder: documents of bi-level pages go the same way into PDF. Other pages are coded by the
  // PDF writer itself (its Deflate and JPEG streams are one per page).
  const bool parallel = !copied && options.filters.empty() && threads > 1 && order.size() > 1;
  const bool bilevelIntoPdf =
      parallel && result.format == ZelFileType::PDF &&
      (!options.compression || *options.compression == ZelCompression::CCITTG4) &&
      AllBilevel(source, order);
  const bool codedApart = parallel && (result.format == ZelFileType::TIFF || bilevelIntoPdf);
  if (codedApart) {
    EncodePagesInParallel(
        source, order, description.pageTags, destination, options, output, threads,
        bilevelIntoPdf ? std::optional(ZelCompression::CCITTG4) : options.compression);
  } else if (!copied) {
    std::unique_ptr<Document::Writer> writer = destination.OpenWriter();
    auto injector = std::make_shared<PageTagInjector>(std::move(description.pageTags));
    Attempt("ifwrite", [&] {
      std::shared_ptr<Drivers::IOzixDriver> next = writer->Input();
      for (auto filter = options.filters.rbegin(); filter != options.filters.rend(); ++filter) {
        (*filter)->Link(next);
        next = *filter;
      }
      injector->Link(next);
    });
    if (threads > 1 && order.size() > 1) {
      PipePagesInParallel(source, order, injector, options, output, threads);
    } else {
      PipePagesInOrder(source, order, injector, options, output);
    }
  }
  // Filters may leave pages out; the bookmarks can then no longer be matched to pages.
  std::vector<Bookmark>& bookmarks = description.bookmarks;
  result.pages = destination.PageCount();
  result.pagesLeftOut = static_cast<int32_t>(order.size()) - result.pages;
  if (result.pages == 0) {
    throw Failure(output, "the filters left every page out; the file was not written");
  }
  if (result.pagesLeftOut > 0) {
    result.bookmarksDropped = CountBookmarks(bookmarks);
    bookmarks.clear();
  }
  if ((description.targetFeatures & ZEL_IF_FEATURE_DOCTAGS) != 0)
    destination.SetDocumentTags(description.documentTags);
  if ((description.targetFeatures & ZEL_IF_FEATURE_BOOKMARKS) != 0) {
    destination.SetBookmarks(bookmarks);
  } else {
    result.bookmarksLeftOut = CountBookmarks(bookmarks);
  }
  destination.Save();
  return result;
}

}  // namespace Zelkit::Api
