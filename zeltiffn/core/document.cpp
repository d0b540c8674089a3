// Documents and pages: opening files through a format driver, pages to read and to add, page
// deletes and moves, the document's bookmarks and tags, and the notifications.
#include <algorithm>
#include <cstring>
#include <functional>

#include "platform/text/text.h"
#include "zeltiffn/core/objects.h"

namespace Zelkit::Tiffn {
namespace {

// Serves the C calls for documents and pages. A call turns its handle into a shared object, and
// WithDocument or WithPage runs the body under the document's mutex, keeps a failure as the last
// error, and sends queued notifications once the lock is released. Opening takes its name and mode
// from the document's tags and hands the work to a format driver. Pages are then read through a
// source, or built row by row in a sink that is committed when the page or the file is closed. The
// tag lists carry metadata in both directions, so they must be set before the open or the first
// row that depends on them.
struct Document;

// A page either has a source (read or update) or is new and gets a sink later. The document owns
// its open pages, so the way back is a weak pointer; a shared one would form a cycle that is never
// freed.
struct Page {
  int32_t handle = 0;
  std::weak_ptr<Document> doc;
  int32_t index = 0;  // the page read, or where a new page goes
  int32_t mode = 0;
  bool isNew = false;
  // Cleared by ForgetPage. A thread that found the page before another closed it still holds the
  // object, and WithPage tests this once it has the lock.
  bool open = true;
  std::shared_ptr<TagList> tags;
  // Compared at close, so that an update page whose tags did not change leaves the file untouched.
  uint64_t revisionAtOpen = 0;
  std::unique_ptr<PageSource> source;
  std::unique_ptr<PageSink> sink;
  // Set together with the sink; from then on row sizes come from here and not from the tags, which
  // the caller may still change.
  std::optional<PageFormat> format;
  // Also the number of the only row the next write may start at.
  int32_t rowsWritten = 0;
};

using PageTable = HandleTable<Page, HandleKind::Page>;

// Allocated once and not deleted, so the table stays usable while other static objects are
// destroyed at exit.
PageTable& Pages() {
  static PageTable* table = new PageTable;
  return *table;
}

struct Document : std::enable_shared_from_this<Document> {
  // Recursive, so a thread already inside a call on this document can enter another without
  // blocking itself.
  std::recursive_mutex mutex;
  intptr_t handle = 0;
  std::shared_ptr<Environment> env;
  std::shared_ptr<TagList> tags;
  std::optional<ZelIOStruct> io;
  std::optional<ZelIFNotifyStruct> notify;
  LastError lastError;

  // Declared before the file, so it is destroyed after it: the driver was given a bare pointer to
  // this storage.
  std::unique_ptr<Storage> storage;
  std::unique_ptr<FormatFile> file;
  // What the driver read at open, without the control tags. Its bookmarks are the fallback in
  // CurrentData.
  DocumentData loaded;
  std::vector<std::shared_ptr<Page>> pages;
};

using DocumentTable = HandleTable<Document, HandleKind::Document>;

DocumentTable& Documents() {
  static DocumentTable* table = new DocumentTable;
  return *table;
}

// Notifications wait until the document is let go, so that a callback may use it again.
using Notes = std::vector<std::function<void()>>;

// Tags that steer the library; they are never saved into a file nor taken from one.
bool IsControlTag(int32_t id) {
  return id == ZEL_IF_TAG_FILETYPE || id == ZEL_IF_TAG_OPENATTR || id == ZEL_IF_TAG_FILENAME ||
         id == ZEL_IF_TAG_BOOKMARKS || id == ZEL_IF_TAG_PDF_RESOLUTION;
}

// Gives 0 when the tag is missing, is not an integer, or still holds the 0 that ZelIFNew puts
// there.
int32_t BookmarkRoot(Document& doc) {
  auto tag = Tags::Get(*doc.tags, ZEL_IF_TAG_BOOKMARKS);
  return tag && tag->Integer(0) ? static_cast<int32_t>(*tag->Integer(0)) : 0;
}

DocumentData CurrentData(Document& doc) {
  DocumentData data;
  // Without a bookmark tree attached the file's own bookmarks stay as they were.
  const int32_t root = BookmarkRoot(doc);
  // Only a root of 0 falls back to the loaded bookmarks. Any other root is read as it is, so an
  // emptied tree saves an empty list.
  data.bookmarks = root ? Bookmarks::Read(root) : doc.loaded.bookmarks;
  for (TagValue& t : Tags::Snapshot(*doc.tags))
    if (!IsControlTag(t.id)) data.tags.push_back(std::move(t));
  return data;
}

// The three Note functions copy the callback and the handle into the queued call, so it does not
// depend on the document's state by the time WithDocument runs it.
void NoteInsert(Document& doc, Notes& notes, int32_t pos) {
  if (doc.notify && doc.notify->insertNotify)
    notes.push_back([fn = doc.notify->insertNotify, h = doc.handle, pos] { fn(h, pos); });
}

void NoteDelete(Document& doc, Notes& notes, int32_t first, int32_t last) {
  if (doc.notify && doc.notify->deleteNotify)
    notes.push_back(
        [fn = doc.notify->deleteNotify, h = doc.handle, first, last] { fn(h, first, last); });
}

void NoteMove(Document& doc, Notes& notes, int32_t first, int32_t last, int32_t dest) {
  if (doc.notify && doc.notify->moveNotify)
    notes.push_back([fn = doc.notify->moveNotify, h = doc.handle, first, last, dest] {
      fn(h, first, last, dest);
    });
}

FormatFile& OpenFile(Document& doc) {
  if (!doc.file) Fail(ZEL_ERR_NOTOPEN, "no file is open in the document");
  return *doc.file;
}

// Also called just for its check, with the result dropped, where a mode needs a writable file
// before anything is set up.
FormatFile& WritableFile(Document& doc) {
  FormatFile& file = OpenFile(doc);
  if (!file.Writable()) Fail(ZEL_ERR_BADACCESS, "the file is open for reading only");
  return file;
}

// Leaves doc.pages alone: each caller takes the page out of that list itself, since some of them
// are iterating over it.
void ForgetPage(Page& page) {
  page.open = false;
  Pages().Remove(page.handle);
  Tags::DestroyList(page.tags);
  page.source.reset();
  page.sink.reset();
}

// Pages opened for reading see the file as it was; a rewrite closes them.
void ClosePagesForRewrite(Document& doc, const Page* keep = nullptr) {
  std::erase_if(doc.pages, [&](const std::shared_ptr<Page>& p) {
    // The kept page is the one being committed, whose tags are still needed. New pages have no
    // source into the old file, so they survive the rewrite.
    if (p.get() == keep || p->isNew) return false;
    ForgetPage(*p);
    return true;
  });
}

std::vector<uint8_t> WhiteRow(const PageFormat& f) {
  // In TIFF, photometric 0 means that zero is white, so such rows are filled with 0x00; palette
  // rows (3) get index 0. For grey with zero as black (1) and RGB (2), white is all bits set.
  const uint8_t fill = f.photometric == 0 || f.photometric == 3 ? 0x00 : 0xFF;
  return std::vector<uint8_t>(f.BytesPerRow(), fill);
}

void StartSink(Document& doc, Page& page) {
  // Runs on the first row written, or at close if none was, which gives the caller time to set the
  // page's tags after opening it.
  if (page.sink) return;
  // The format is fixed once the format driver accepts it.
  PageFormat format = PageFormat::FromTags(Tags::Snapshot(*page.tags));
  FormatFile& file = WritableFile(doc);
  // An insert at index 5 of a 5-page file counts as the end, an insert at 4 does not. An overwrite
  // does not either, even of the last page.
  const bool atEnd = page.mode == ZEL_IF_PAGE_WRITE ||
                     (page.mode == ZEL_IF_PAGE_INSERT && page.index >= file.PageCount());
  page.sink = file.BeginPage(format, atEnd);
  // Stored only after the driver took the format, so a refused one leaves the page without sink or
  // format and the caller can correct the tags and try again.
  page.format = format;
}

// Finishes the page's rows, works out its final position and hands the sink to the file. Notes are
// queued last, so a commit that throws reports nothing.
void CommitNewPage(Document& doc, Page& page, Notes& notes) {
  if (!page.sink) {
    // A new page closed without rows is written only when its tags describe one.
    auto tags = Tags::Snapshot(*page.tags);
    if (std::none_of(tags.begin(), tags.end(), [](auto& t) { return t.id == kTagImageWidth; }))
      return;
    StartSink(doc, page);
  }
  const std::vector<uint8_t> white = WhiteRow(*page.format);
  // A page of height 100 with 60 rows written gets 40 white ones here. They go one at a time, so
  // the stride of 0 is never used to step to another row.
  for (; page.rowsWritten < page.format->height; ++page.rowsWritten)
    page.sink->WriteRows(white.data(), 1, 0);
  FormatFile& file = WritableFile(doc);
  const int32_t count = file.PageCount();
  const bool replace = page.mode == ZEL_IF_PAGE_OVERWRITE;
  // The count is taken again because pages may have been deleted or added since the open. With
  // index 7 and 5 pages left, an insert goes to 5 and an overwrite replaces page 4; with no pages
  // left an overwrite gives -1 and fails below.
  const int32_t pos =
      page.mode == ZEL_IF_PAGE_WRITE ? count : std::min(page.index, replace ? count - 1 : count);
  if (pos < 0) Fail(ZEL_ERR_PARAM, "the page to replace is gone");
  // Appending leaves the existing pages where they are, so only a position inside the file closes
  // the pages being read.
  if (pos < count) ClosePagesForRewrite(doc, &page);
  file.CommitPage(std::move(page.sink), Tags::Snapshot(*page.tags), pos, replace);
  // A replacement is reported as a delete followed by an insert at the same position.
  if (replace) NoteDelete(doc, notes, pos, pos);
  NoteInsert(doc, notes, pos);
}

// Takes the page off the list, then writes what it holds. The page must be kept alive by the
// caller's own pointer, as the list's is dropped first.
void ClosePageLocked(Document& doc, const std::shared_ptr<Page>& page, Notes& notes) {
  std::erase(doc.pages, page);
  // Runs on return and on a throw alike, so a page whose commit fails is closed all the same and
  // its handle stops working.
  struct Forget {
    Page& p;
    ~Forget() { ForgetPage(p); }
  } forget{*page};
  if (page->isNew) {
    CommitNewPage(doc, *page, notes);
  } else if (page->mode == ZEL_IF_PAGE_UPDATE &&
             Tags::Revision(*page->tags) != page->revisionAtOpen) {
    auto tags = Tags::Snapshot(*page->tags);
    // The source reads from the file about to be rewritten, so it goes before the rewrite; the
    // tags were copied out just above.
    page->source.reset();
    ClosePagesForRewrite(doc, page.get());
    WritableFile(doc).UpdatePageTags(page->index, tags);
  }
}

// Tears down in a fixed order: pages, then file, then storage. Without an open file it does
// nothing, which lets OpenLocked and ZelIFFree call it unconditionally.
void CloseFileLocked(Document& doc, Notes& notes) {
  if (!doc.file) return;
  int32_t firstFailure = 0;
  std::string failureText;
  // New pages are written, whatever else fails.
  while (!doc.pages.empty()) {
    // A copy, not a reference: ClosePageLocked erases this element from the vector and goes on
    // using the page. As it erases before anything can fail, the loop ends even when a commit
    // throws.
    auto page = doc.pages.back();
    try {
      ClosePageLocked(doc, page, notes);
    } catch (const Error& e) {
      // The comma keeps both assignments under the if, so code and text belong to the same, first
      // failure.
      if (!firstFailure) firstFailure = e.code(), failureText = e.what();
    }
  }
  try {
    doc.file->Close(CurrentData(doc));
  } catch (const Error& e) {
    if (!firstFailure) firstFailure = e.code(), failureText = e.what();
  }
  // The file goes before the storage it works through.
  doc.file.reset();
  doc.storage.reset();
  doc.loaded = {};
  // Thrown only now, so the document ends up closed even when the call reports a failure.
  if (firstFailure) Fail(firstFailure, failureText);
}

std::string FileNameOf(Document& doc) {
  auto tag = Tags::Get(*doc.tags, ZEL_IF_TAG_FILENAME);
  if (!tag || !tag->IsText() || tag->count == 0)
    Fail(ZEL_ERR_PARAM, "the document has no file name (tag 4104)");
  std::string name = tag->TextUtf8();
  // A tag's text can hold a NUL in the middle, and functions taking C strings would stop there and
  // use a different, shorter name.
  if (name.find('\0') != std::string::npos) Fail(ZEL_ERR_BADPATH, "file name with a NUL character");
  return name;
}

// The fallback covers a missing tag and one whose first value is not an integer; a stored 0 is
// returned as 0.
int32_t LongTag(Document& doc, int32_t id, int32_t fallback) {
  auto tag = Tags::Get(*doc.tags, id);
  return tag && tag->Integer(0) ? static_cast<int32_t>(*tag->Integer(0)) : fallback;
}

// Offers the start of the file to the environment's readable drivers in the order they were added;
// the first to recognise it wins.
const FormatDriver* DriverForContent(Document& doc, Storage& storage, const std::string& name) {
  auto stream = storage.Open(name, false);
  // 1024 bytes and a PDF header: readers accept that much junk before one.
  uint8_t head[1024 + 8];
  // A short file yields fewer bytes than the buffer holds, so the drivers are shown only the n
  // bytes read, not the uninitialised rest.
  const int64_t n = stream->ReadAt(0, head, sizeof head);
  if (n < 0) Fail(stream->failureCode ? stream->failureCode : ZEL_ERR_READ, stream->failureText);
  for (const FormatDriver* d : doc.env->drivers)
    if (d->Describe().readable && d->Recognises({head, static_cast<size_t>(n)})) return d;
  Fail(ZEL_ERR_FBADFMT, name + " is not a file of a format the environment reads");
}

// Type 0 accepts the first driver that can write, so the order of the environment's drivers
// decides the default format.
const FormatDriver* DriverForType(Document& doc, int32_t fileType) {
  for (const FormatDriver* d : doc.env->drivers)
    if (d->Describe().writable && (fileType == 0 || d->Describe().fileType == fileType)) return d;
  Fail(ZEL_ERR_FILETYPE_UNAVAILABLE,
       "no format driver writes file type " + std::to_string(fileType));
}

void OpenLocked(Document& doc, Notes& notes) {
  // Comes first, so opening again saves the previous file. If that save fails, its error ends this
  // call and the document is left closed.
  CloseFileLocked(doc, notes);
  const std::string name = FileNameOf(doc);
  int32_t attributes = LongTag(doc, ZEL_IF_TAG_OPENATTR, ZEL_IF_OPEN_READ);
  // Attributes without access bits, such as a plain 0, mean reading, unless create or append
  // already says what is wanted.
  if ((attributes & 0x0F) == 0 && !(attributes & (ZEL_IF_OPEN_CREATE | ZEL_IF_OPEN_APPEND)))
    attributes |= ZEL_IF_OPEN_READ;
  const int32_t fileType = LongTag(doc, ZEL_IF_TAG_FILETYPE, 0);

  auto storage = doc.io ? MakeCallerStorage(*doc.io, static_cast<uint32_t>(fileType), attributes)
                        : MakeFileSystemStorage();
  OpenRequest request;
  request.storage = storage.get();
  request.name = name;
  request.attributes = attributes;
  // Append creates a missing file but opens an existing one for writing, so the two cases choose
  // their driver differently below.
  request.create = (attributes & ZEL_IF_OPEN_CREATE) ||
                   ((attributes & ZEL_IF_OPEN_APPEND) && !storage->Exists(name));
  request.writable = request.create || (attributes & (ZEL_IF_OPEN_WRITE | ZEL_IF_OPEN_APPEND));
  // Read at every page open: the environment's settings, then the document's own resolution.
  request.settings = [env = doc.env, tags = std::weak_ptr<TagList>(doc.tags)] {
    RenderSettings settings;
    {
      // Held only while the settings are copied; the document's own tag is applied after the
      // release.
      std::lock_guard lock(env->mutex);
      settings = env->Settings();
    }
    if (auto list = tags.lock()) ApplyDocumentSettings(*list, settings);
    return settings;
  };
  // An existing file is read as what its content says, whatever type the tag asks for.
  const FormatDriver* driver =
      request.create ? DriverForType(doc, fileType) : DriverForContent(doc, *storage, name);
  auto file = driver->Open(request);

  DocumentData loaded = file->LoadedData();
  std::erase_if(loaded.tags, [](const TagValue& t) { return IsControlTag(t.id); });
  // Copied one by one, because the loaded list itself is kept in doc.loaded.
  for (TagValue t : loaded.tags) {
    t.flags |= ZELT_FLAG_ORIGINAL;
    Tags::Put(*doc.tags, std::move(t));
  }
  // A created file has no bookmarks to load, so a tree the caller attached beforehand is left as
  // it is and saved at close.
  if (!request.create) Bookmarks::Write(BookmarkRoot(doc), loaded.bookmarks);
  // Lets the caller see which format was really opened, even if the tag asked for another.
  Tags::Put(*doc.tags, TagValue::Long(ZEL_IF_TAG_FILETYPE, driver->Describe().fileType));
  // The document takes over last. When a step above throws, it stays without a file, and the
  // locals are destroyed file first, then storage.
  doc.loaded = std::move(loaded);
  doc.storage = std::move(storage);
  doc.file = std::move(file);
}

// Common entry of the document calls. The pointer is taken by value, so the document lives until
// the notes have run, even if its handle was removed meanwhile.
template <class Body>
int32_t WithDocument(std::shared_ptr<Document> doc, Body&& body) {
  if (!doc) return ZEL_ERR_BAD_HANDLE;
  Notes notes;
  int32_t rc;
  {
    std::lock_guard lock(doc->mutex);
    rc = Guard([&] { return body(*doc, notes); },
               [&](int32_t code, const char* text) {
                 doc->lastError = {code, text};
               });
  }
  // Runs after a failure too, because notes are queued only for changes already made: a close may
  // commit one page and then fail on another step.
  for (auto& note : notes) note();
  return rc;
}

template <class Body>
int32_t WithDocument(intptr_t handle, Body&& body) {
  return WithDocument(Documents().Find(handle), std::forward<Body>(body));
}

// Finds an open page and its document; the body runs under the document's lock.
template <class Body>
int32_t WithPage(int32_t handle, Body&& body) {
  auto page = Pages().Find(handle);
  if (!page) return ZEL_ERR_BAD_HANDLE;
  auto doc = page->doc.lock();
  if (!doc) {
    // The page's handle outlived its document, so it is dropped here.
    Pages().Remove(handle);
    return ZEL_ERR_BAD_HANDLE;
  }
  return WithDocument(doc, [&](Document& d, Notes& notes) {
    // Another thread may have closed the page between the lookup and the lock.
    if (!page->open) Fail(ZEL_ERR_BAD_HANDLE, "the page is closed");
    return body(d, page, notes);
  });
}

// Page numbers start at 0 and both ends are included: a document of 5 accepts 0-4, an empty one
// accepts nothing.
void CheckPageRange(int32_t firstPage, int32_t lastPage, int32_t count) {
  if (firstPage < 0 || firstPage > lastPage || lastPage >= count)
    Fail(ZEL_ERR_PARAM, "pages " + std::to_string(firstPage) + "-" + std::to_string(lastPage) +
                            " not in a document of " + std::to_string(count));
}

}  // namespace

bool DocumentLastError(intptr_t handle, LastError* out) {
  auto doc = Documents().Find(handle);
  if (!doc) return false;
  // The error holds a string, so it is copied under the lock that WithDocument writes it under.
  std::lock_guard lock(doc->mutex);
  *out = doc->lastError;
  return true;
}

}  // namespace Zelkit::Tiffn

using namespace Zelkit::Tiffn;

extern "C" {

int32_t ZelIFNew(ZELIFDOC* doc, ZELIFENV pEnv) {
  return Guard([&] {
    if (!doc) Fail(ZEL_ERR_PARAM, "no output");
    *doc = 0;
    auto env = Environments().Find(pEnv);
    if (!env) Fail(ZEL_ERR_BAD_HANDLE, "not an environment handle");
    auto d = std::make_shared<Document>();
    // Shared ownership: freeing the environment's handle does not take the drivers and settings
    // away from this document.
    d->env = env;
    d->tags = Tags::CreateList();
    Tags::Put(*d->tags, TagValue::Long(ZEL_IF_TAG_BOOKMARKS, 0));
    d->handle = Documents().Add(d);
    if (!d->handle) {
      // The list has a handle of its own, which has to be given back when the document gets none.
      Tags::DestroyList(d->tags);
      Fail(ZEL_ERR_TOOMANY, "too many documents");
    }
    *doc = d->handle;
    return 0;
  });
}

int32_t ZelIFFree(ZELIFDOC doc) {
  // The handle goes first, so no new call can find the document while its file is being closed.
  auto d = Documents().Remove(doc);
  return WithDocument(d, [&](Document& document, Notes& notes) {
    // Destroys the tag list after CloseFileLocked, which still reads the file's tags from it, and
    // does so even when the close throws.
    struct Release {
      Document& d;
      ~Release() { Tags::DestroyList(d.tags); }
    } release{document};
    CloseFileLocked(document, notes);
    return 0;
  });
}

int32_t ZelIFDocOpen(ZELIFDOC doc) {
  return WithDocument(doc, [&](Document& d, Notes& notes) {
    OpenLocked(d, notes);
    return 0;
  });
}

int32_t ZelIFDocClose(ZELIFDOC doc) {
  return WithDocument(doc, [&](Document& d, Notes& notes) {
    // Closing a document that has no open file succeeds.
    CloseFileLocked(d, notes);
    return 0;
  });
}

int32_t ZelIFDocPageDelete(ZELIFDOC doc, int32_t firstPage, int32_t lastPage) {
  return WithDocument(doc, [&](Document& d, Notes& notes) {
    FormatFile& file = WritableFile(d);
    const int32_t count = file.PageCount();
    // Checked before any page is closed, so a bad range leaves the caller's open pages as they
    // were.
    CheckPageRange(firstPage, lastPage, count);
    ClosePagesForRewrite(d);
    file.DeletePages(firstPage, lastPage);
    NoteDelete(d, notes, firstPage, lastPage);
    return 0;
  });
}

int32_t ZelIFDocPageMove(ZELIFDOC doc, int32_t firstPage, int32_t lastPage, int32_t dest) {
  return WithDocument(doc, [&](Document& d, Notes& notes) {
    FormatFile& file = WritableFile(d);
    const int32_t count = file.PageCount();
    CheckPageRange(firstPage, lastPage, count);
    // The destination is where the first moved page ends up. Moving 2-4 in a document of 10 takes
    // three pages, so 0 to 7 are allowed, and 7 puts them last, at 7-9.
    if (dest < 0 || dest > count - (lastPage - firstPage + 1))
      Fail(ZEL_ERR_PARAM, "move destination out of range");
    // Moving pages to where they already are needs no rewrite, so pages open for reading stay
    // open; the notification is still sent.
    if (dest != firstPage) {
      ClosePagesForRewrite(d);
      file.MovePages(firstPage, lastPage, dest);
    }
    NoteMove(d, notes, firstPage, lastPage, dest);
    return 0;
  });
}

int32_t ZelIFDocPageCount(ZELIFDOC doc) {
  return WithDocument(doc, [&](Document& d, Notes&) { return OpenFile(d).PageCount(); });
}

int32_t ZelIFDocTags(ZELIFDOC doc) {
  auto d = Documents().Find(doc);
  // Failure is 0 here and not an error code, since the result is itself a handle.
  return d ? d->tags->handle : 0;
}

int32_t ZelIFSetIOFnsW(ZELIFDOC doc, intptr_t ioStruct) {
  return WithDocument(doc, [&](Document& d, Notes&) {
    // Zero goes back to the file system. Either choice takes effect at the next open, where the
    // storage is made.
    if (ioStruct == 0) {
      d.io.reset();
      return 0;
    }
    const auto* io = reinterpret_cast<const ZelIOStruct*>(ioStruct);
    // Tested before the callbacks, because the version says whether the rest of the record has the
    // expected layout.
    if (io->version != ZEL_IO_VERSION)
      Fail(ZEL_ERR_ZELVERSION, "I/O record of version " + std::to_string(io->version));
    if (!io->create || !io->unlink || !io->open || !io->close || !io->write || !io->read ||
        !io->seek)
      Fail(ZEL_ERR_PARAM, "the I/O record lacks a callback");
    d.io = *io;
    return 0;
  });
}

int32_t ZelIFSetNotifyFns(ZELIFDOC doc, intptr_t notifyStruct) {
  return WithDocument(doc, [&](Document& d, Notes&) {
    if (notifyStruct == 0)
      d.notify.reset();
    else
      d.notify = *reinterpret_cast<const ZelIFNotifyStruct*>(notifyStruct);
    return 0;
  });
}

int32_t ZelIFPageOpen(ZELIFDOC doc, int32_t* page, int32_t pageNo, int32_t mode) {
  // Cleared before the handle is looked up, so the caller sees 0 after every failure.
  if (page) *page = 0;
  return WithDocument(doc, [&](Document& d, Notes&) {
    if (!page) Fail(ZEL_ERR_PARAM, "no output");
    FormatFile& file = OpenFile(d);
    const int32_t count = file.PageCount();
    auto p = std::make_shared<Page>();
    p->mode = mode;
    p->index = pageNo;
    switch (mode) {
      case ZEL_IF_PAGE_READ:
      case ZEL_IF_PAGE_UPDATE:
        if (pageNo < 0 || pageNo >= count)
          Fail(ZEL_ERR_PARAM,
               "no page " + std::to_string(pageNo) + " in a document of " + std::to_string(count));
        if (mode == ZEL_IF_PAGE_UPDATE) WritableFile(d);
        p->source = file.OpenPage(pageNo);
        break;
      case ZEL_IF_PAGE_INSERT:
        // -1 stands for the end. With 5 pages, 0 to 5 are accepted and 5 appends.
        p->index = pageNo == -1 ? count : pageNo;
        if (p->index < 0 || p->index > count) Fail(ZEL_ERR_PARAM, "insert position out of range");
        break;
      case ZEL_IF_PAGE_WRITE:
        p->index = count;
        break;
      case ZEL_IF_PAGE_OVERWRITE:
        if (pageNo < 0 || pageNo >= count)
          Fail(ZEL_ERR_PARAM, "no page " + std::to_string(pageNo) + " to replace");
        break;
      default:
        Fail(ZEL_ERR_PARAM, "unknown page mode " + std::to_string(mode));
    }
    // Only the read and update modes opened a source above, so its absence marks a page to be
    // written.
    p->isNew = !p->source;
    if (p->isNew) {
      WritableFile(d);
      if (std::any_of(d.pages.begin(), d.pages.end(), [](auto& q) { return q->isNew; }))
        Fail(ZEL_ERR_STILLOPEN, "another new page of the document is still open");
    }
    p->doc = d.weak_from_this();
    p->tags = Tags::CreateList();
    if (p->source) Tags::Reset(*p->tags, p->source->Tags());
    // Taken after the list is filled from the file, so that filling does not count as a change by
    // the caller.
    p->revisionAtOpen = Tags::Revision(*p->tags);
    p->handle = Pages().Add(p);
    if (!p->handle) {
      Tags::DestroyList(p->tags);
      Fail(ZEL_ERR_TOOMANY, "too many open pages");
    }
    d.pages.push_back(p);
    *page = p->handle;
    return 0;
  });
}

// Works in three steps, each under one document's lock: probe the target, take the page from the
// source, add it to the target. As the two locks are not held together, copies in opposite
// directions cannot deadlock.
int32_t ZelIFPageCopyStored(ZELIFDOC dst, ZELIFDOC src, int32_t srcPage, int32_t flags) {
  auto from = Documents().Find(src);
  if (!from || !Documents().Find(dst)) return ZEL_ERR_BAD_HANDLE;
  if (src == dst) return ZEL_ERR_PARAM;
  // With the check flag the same path runs but only asks whether the copy would work.
  const bool withData = (flags & ZEL_IF_COPY_CHECK) == 0;
  // A TIFF target takes a TIFF page whole (its directory and strips in any compression the
  // library writes); other pages go as one coded stream to any target that keeps such streams.
  bool targetTakesTiff = false;
  int32_t rc = WithDocument(dst, [&](Document& d, Notes&) {
    // An empty page in check mode serves as a question: does this file take TIFF pages whole?
    targetTakesTiff = WritableFile(d).AddStoredTiffPage(StoredTiffPage{}, {}, true);
    return 0;
  });
  if (rc < 0) return rc;
  // The source page is taken under its document's lock, then added under the target's.
  std::optional<StoredTiffPage> tiffPage;
  std::optional<StoredImage> image;
  std::vector<TagValue> tags;
  rc = WithDocument(from, [&](Document& d, Notes&) {
    FormatFile& file = OpenFile(d);
    if (srcPage < 0 || srcPage >= file.PageCount())
      Fail(ZEL_ERR_PARAM, "no page " + std::to_string(srcPage));
    std::unique_ptr<PageSource> source = file.OpenPage(srcPage);
    if (targetTakesTiff) tiffPage = source->StoredTiff(withData);
    // The single coded stream is the second choice, tried when the target or the page does not
    // allow the whole TIFF form.
    if (!tiffPage) image = source->Stored(withData);
    if (!tiffPage && !image)
      Fail(ZEL_ERR_FUNSUPP, "the page's data is not stored in a form files share");
    tags = source->Tags();
    return 0;
  });
  if (rc < 0) return rc;
  return WithDocument(dst, [&](Document& d, Notes& notes) {
    FormatFile& file = WritableFile(d);
    // The target was unlocked in between, so its state is tested again before the page is added.
    if (std::any_of(d.pages.begin(), d.pages.end(), [](auto& q) { return q->isNew; }))
      Fail(ZEL_ERR_STILLOPEN, "a new page of the document is still open");
    const bool added = tiffPage ? file.AddStoredTiffPage(*tiffPage, tags, !withData)
                                : file.AddStoredPage(*image, tags, !withData);
    if (!added) Fail(ZEL_ERR_FUNSUPP, "the file cannot keep the page's data as it is");
    // Stored pages are added at the end, so the new one has the last index. A mere check changed
    // nothing and reports nothing.
    if (withData) NoteInsert(d, notes, file.PageCount() - 1);
    return 0;
  });
}

int32_t ZelIFPageClose(int32_t page) {
  return WithPage(page, [&](Document& d, const std::shared_ptr<Page>& p, Notes& notes) {
    ClosePageLocked(d, p, notes);
    return 0;
  });
}

int32_t ZelIFPageTags(int32_t page) {
  auto p = Pages().Find(page);
  if (!p) return 0;
  auto doc = p->doc.lock();
  if (!doc) return 0;
  // A rewrite on another thread closes the document's pages under this lock.
  std::lock_guard lock(doc->mutex);
  // Tested under the lock, because ForgetPage destroys the list whose handle is returned.
  return p->open ? p->tags->handle : 0;
}

int32_t ZelIFPageGetData(int32_t page, int32_t tag, int32_t index, int32_t type, int32_t maxCount,
                         void* data) {
  return WithPage(page, [&](Document&, const std::shared_ptr<Page>& p, Notes&) {
    auto value = Tags::GetByHandle(*p->tags, tag);
    if (!value) Fail(ZEL_ERR_BAD_HANDLE, "the tag is not one of the page's");
    // Values held in memory are answered by the general tag call; those left in the file need the
    // page's source.
    if (!value->IsDisk()) return ZeltTagGetData(tag, index, type, maxCount, data);
    if (!p->source) Fail(ZEL_ERR_NOTLOADED, "the page has no file data");
    if (index < 0 || maxCount < 0 || (maxCount > 0 && !data))
      Fail(ZEL_ERR_PARAM, "bad index, count or buffer");
    return p->source->ReadDiskTag(*value, index, type, maxCount, data);
  });
}

int32_t ZelIFPageGetInfo(int32_t page, ZelIFPageInfo* info) {
  return WithPage(page, [&](Document&, const std::shared_ptr<Page>& p, Notes&) {
    if (!info) Fail(ZEL_ERR_PARAM, "no output");
    // From firmest to loosest: the file's page, the format fixed by the first write, or what the
    // current tags would give.
    if (p->source)
      *info = p->source->Info();
    else if (p->format)
      *info = p->format->Info();
    else
      *info = PageFormat::FromTags(Tags::Snapshot(*p->tags)).Info();
    return 0;
  });
}

int32_t ZelIFPageReadRows(int32_t page, int32_t firstRow, int32_t rowCount, void* buffer,
                          int32_t stride) {
  return WithPage(page, [&](Document&, const std::shared_ptr<Page>& p, Notes&) {
    if (!p->source) Fail(ZEL_ERR_BADACCESS, "a new page has no rows to read");
    const ZelIFPageInfo& info = p->source->Info();
    if (firstRow < 0 || firstRow >= info.height || rowCount < 0)
      Fail(ZEL_ERR_PARAM, "rows out of range");
    // A request past the end is cut: rows 90 to 109 of a page of 100 return 10. Starting at row
    // 100 is an error, not an empty read.
    const int32_t n = std::min(rowCount, info.height - firstRow);
    if (n == 0) return 0;
    if (!buffer || stride < info.bytesPerRow)
      Fail(ZEL_ERR_PARAM, "no buffer, or rows narrower than the page");
    p->source->ReadRows(firstRow, n, static_cast<uint8_t*>(buffer), stride);
    return n;
  });
}

int32_t ZelIFPageWriteRows(int32_t page, int32_t firstRow, int32_t rowCount, const void* buffer,
                           int32_t stride) {
  return WithPage(page, [&](Document& d, const std::shared_ptr<Page>& p, Notes&) {
    if (!p->isNew) Fail(ZEL_ERR_BADACCESS, "rows are written to new pages only");
    // Even a call with no rows starts the sink and so fixes the format.
    StartSink(d, *p);
    if (firstRow != p->rowsWritten)
      Fail(ZEL_ERR_PARAM, "rows go in order: the next row is " + std::to_string(p->rowsWritten));
    // Written as a subtraction, so a huge row count cannot overflow the sum.
    if (rowCount < 0 || rowCount > p->format->height - p->rowsWritten)
      Fail(ZEL_ERR_PARAM, "more rows than the page has");
    if (rowCount == 0) return 0;
    if (!buffer || stride < static_cast<int64_t>(p->format->BytesPerRow()))
      Fail(ZEL_ERR_PARAM, "no buffer, or rows narrower than the page");
    p->sink->WriteRows(static_cast<const uint8_t*>(buffer), rowCount, stride);
    // Advanced only after the sink took the rows, so a failed write leaves the expected row
    // unchanged.
    p->rowsWritten += rowCount;
    return rowCount;
  });
}

}  // extern "C"
