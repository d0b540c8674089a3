// Documents and pages over the image-file bridge (ZelIFDriver) and the reading and writing
// drivers "ifread" and "ifwrite"; pixels in ZelmPageWrapper.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <random>
#include <set>
#include <system_error>

#include "nativedriver/bridge/ret_val.h"
#include "nativedriver/imagefile/zel_if_environment.h"
#include "nativedriver/imagepage/zelm_palette.h"
#include "nativedriver/imagepage/zelm_settings.h"
#include "nativedriver/platform/zelmdln_native_methods.h"
#include "platform/imaging/color.h"
#include "zelcore/collector_driver.h"
#include "zelcore/data.h"
#include "zeldfltn/zelresult.h"
#include "zelkit/internal.h"
#include "zelkit/page_render.h"
#include "zeltiffn/core/file_replacing.h"
#include "zeltiffn/zeltiffn.h"

namespace Zelkit::Api {

using Drivers::CommandId;
using Drivers::ITag;
using Drivers::NativeDriver;

namespace {

// Opens, creates, edits and saves multi-page image documents, and turns their pages into rows,
// images, bitmaps or PNG files. A document shares one state with the pages and writers made from
// it, so the open bridge lives until the last of them goes. Reading links a reading driver to a
// receiver and drives it with stack and page commands; a page keeps the collected rows and builds
// its image from them on demand. Created and edited documents work on a temporary file, which
// takes the target's place only on Save. After that the state is closed, and calls that need the
// bridge fail.
constexpr const char* kReaderName = "ifread";
constexpr const char* kWriterName = "ifwrite";

// Adds a plain "s" for any count but one: 0 gives "0 pages", 1 gives "1 page". Nouns with another
// plural do not fit.
std::string Plural(int64_t count, const char* one) {
  return std::to_string(count) + " " + one + (count == 1 ? "" : "s");
}

// Tags that describe how a page's rows are stored, or that the library keeps for a document
// itself: a writer makes them anew.
bool IsStructural(int32_t tag) {
  static const std::set<int32_t> kStructural = {
      254, 255, 256, 257, 258, 259, 262, 263, 266, 273, 277, 278, 279, 280, 281, 282, 283, 284, 292,
      293, 296, 297, 317, 320, 322, 323, 324, 325, 338, 339, 347, 530, 532,
      // Document tags of the library: open attributes, file type, file name, bookmark root.
      2311, 2314, 4104, 5845};
  // Numbers from 65000 up are held back whether listed or not: 64999 passes, 65000 does not. The
  // function of the same name in convert.cpp differs, as it lets 65440 to 65443 through, so a
  // change to one does not carry over to the other.
  return kStructural.count(tag) != 0 || tag >= 65000;
}

// Searches from the back, so the last of several tags with one number wins: with 256 holding 100
// and later 256 holding 200, the second is found. Null entries are skipped, and null is returned
// when nothing matches.
std::shared_ptr<ITag> FindTag(const TagList& tags, int32_t tagId) {
  for (auto it = tags.rbegin(); it != tags.rend(); ++it) {
    if (*it && (*it)->TagId() == tagId) return *it;
  }
  return nullptr;
}

// Gives the first value of the tag as a number, or nothing when the tag is missing, empty or not
// convertible, so that each caller picks its own default. The value passes through 32 bits before
// it is widened.
std::optional<int64_t> NumberOf(const TagList& tags, int32_t tagId) {
  std::shared_ptr<ITag> tag = FindTag(tags, tagId);
  if (!tag || tag->Length() == 0) return std::nullopt;
  try {
    return tag->ValueAsInt32(0);
  } catch (const Drivers::ZelkitFailure&) {
    return std::nullopt;
  }
}

// 0/1 stands for "no resolution", which is why callers test the numerator before using the result.
// A tag stored as a whole number is accepted too: 300 becomes 300/1.
Rational ResolutionOf(const TagList& tags, int32_t tagId) {
  std::shared_ptr<ITag> tag = FindTag(tags, tagId);
  if (!tag || tag->Length() == 0) return Rational(0, 1);
  if (tag->HoldsValuesOf<Rational>()) return tag->ValueAs<Rational>();
  const std::optional<int64_t> whole = NumberOf(tags, tagId);
  return whole ? Rational(static_cast<int32_t>(*whole), 1) : Rational(0, 1);
}

}  // namespace

// Picks the form by what the tag holds: text, then fractions, then whole numbers for the rest. One
// value comes back bare and several as a list, so a reader of the result must expect both forms
// for the same tag number. A tag without values gives an empty string or an empty list.
Value ValueOf(const ITag& tag) {
  if (tag.HoldsValuesOf<std::string>()) {
    return tag.Length() > 0 ? tag.ValueAs<std::string>() : std::string();
  }
  if (tag.HoldsValuesOf<Rational>()) {
    const std::vector<Rational>& values = tag.ValuesAs<Rational>();
    if (values.size() == 1) return values.front();
    return values;
  }
  std::vector<int64_t> values;
  for (int32_t i = 0; i < tag.Length(); ++i) values.push_back(tag.ValueAsInt32(i));
  if (values.size() == 1) return values.front();
  return values;
}

// Accepts a path as well as a bare format name or extension. The whole text is compared with the
// names and extensions of each write format, and the path's own extension with the extensions
// only: "pdf" matches as a whole, "out.TIF" through "tif". The first format that matches wins, and
// Unknown means none did.
ZelFileType WriteFormat(const std::string& pathOrName) {
  std::string wanted = Internal::Lower(pathOrName);
  const std::string extension = std::filesystem::path(pathOrName).extension().string();
  // The leading dot is cut off. A name without an extension, or one ending in a bare dot, gives an
  // empty string here.
  const std::string fromExtension =
      extension.size() > 1 ? Internal::Lower(extension.substr(1)) : "";
  const Drivers::IFDriversInfo* drivers = nullptr;
  Attempt("image-file library",
          [&] { drivers = &Drivers::ZelIFEnvironment::Instance().WriteDrivers(); });
  for (const auto& [fileType, info] : *drivers) {
    const std::string name = Internal::Lower(FormatName(fileType));
    if (wanted == name) return fileType;
    for (const std::string& extension : Internal::Extensions(info.FileExtension())) {
      const std::string candidate = Internal::Lower(extension);
      if (wanted == candidate || fromExtension == candidate) return fileType;
    }
  }
  return ZelFileType::Unknown;
}

std::string FormatName(ZelFileType type) {
  return ToString(type);
}

// ---- documents --------------------------------------------------------------------------

struct Document::State {
  // Read works on the named file itself and has nothing to save. Create and Edit work on
  // `temporary`, which is set in those two modes only.
  enum class Mode { Read, Create, Edit };
  std::string path;
  Mode mode = Mode::Read;
  // Declared before `document`, so it is destroyed after it: the bridge lets go of the file before
  // the temporary file's own destructor runs.
  std::unique_ptr<Internal::TemporaryFile> temporary;
  std::unique_ptr<Drivers::ZelIFDriver> document;
  // Unknown means that no compression was asked for; OpenWriter then sends no compression tag.
  ZelCompression compression = ZelCompression::Unknown;
  bool closed = false;

  // Opens nothing: it is the gate to the bridge, and throws once Save has closed the document.
  // Reach the bridge through it rather than through the member, or a saved document would be used
  // as if it were still open.
  Drivers::ZelIFDriver& Open() {
    if (closed || !document) throw Failure(path, "the document was saved and closed");
    return *document;
  }

  // Runs when the last document, page or writer sharing the state is gone. After Save the bridge
  // is still held, so CloseFile is called a second time here; whatever it throws must stay inside,
  // since an exception leaving a destructor ends the program.
  ~State() {
    if (!document) return;
    try {
      document->CloseFile();
      document->Dispose();
    } catch (...) {
      // Released on a failure path: the failure being reported matters more.
    }
  }
};

Document::Document(std::shared_ptr<State> state) : m_State(std::move(state)) {}
// A moved-from document has no state left, and the other methods use the state without a check: it
// may only be assigned to or destroyed.
Document::Document(Document&&) noexcept = default;
Document& Document::operator=(Document&&) noexcept = default;
Document::~Document() = default;

Document Document::Open(const std::string& path) {
  auto state = std::make_shared<State>();
  state->path = path;
  Attempt(path, [&] {
    // The library answers a missing file with its own code; say it in the system's words.
    std::error_code error;
    // The status follows links, so a link to a regular file passes. A directory exists without
    // being a regular file and gets the second message instead of "no such file".
    if (!std::filesystem::is_regular_file(path, error)) {
      if (error || !std::filesystem::exists(path, error)) {
        throw Failure(path, std::make_error_code(std::errc::no_such_file_or_directory).message(),
                      std::nullopt, FailureKind::NotFound);
      }
      throw Failure(path, "not a regular file");
    }
    // The bridge is put into the state before it opens the file, so that when OpenFile throws, the
    // state's destructor still closes and disposes of it. The other ways to open a document keep
    // the same order.
    state->document = std::make_unique<Drivers::ZelIFDriver>();
    state->document->CreateDriver();
    state->document->OpenFile(path, ZEL_IF_OPEN_READ);
  });
  return Document(std::move(state));
}

// Reads from `io` instead of a path, so the file checks of the other overload do not apply. `name`
// is what failures and Path() report; it need not exist on disk.
Document Document::Open(std::shared_ptr<Drivers::IReplaceableIO> io, const std::string& name) {
  auto state = std::make_shared<State>();
  state->path = name;
  Attempt(name, [&] {
    state->document = std::make_unique<Drivers::ZelIFDriver>();
    state->document->CreateDriver();
    state->document->OpenFile(name, ZEL_IF_OPEN_READ, std::move(io));
  });
  return Document(std::move(state));
}

Document Document::Create(const std::string& path, ZelFileType format) {
  // A format given by the caller wins over the name's extension; the name is consulted only when
  // the format is Unknown.
  if (format == ZelFileType::Unknown) format = WriteFormat(path);
  if (format == ZelFileType::Unknown) {
    throw Failure(path, "no write format for this name", std::nullopt, FailureKind::Unsupported);
  }
  auto state = std::make_shared<State>();
  state->path = path;
  state->mode = State::Mode::Create;
  // Made before the bridge opens anything, because the bridge is given this file's path. Failures
  // still name the path the caller asked for.
  state->temporary = std::make_unique<Internal::TemporaryFile>(path);
  Attempt(path, [&] {
    state->document = std::make_unique<Drivers::ZelIFDriver>();
    state->document->CreateDriver();
    state->document->OpenFile(state->temporary->Path(), format, ZEL_IF_OPEN_CREATE);
  });
  return Document(std::move(state));
}

Document Document::Edit(const std::string& path) {
  // Checks the file as Open does, then works on a copy beside it.
  { Document probe = Open(path); }
  auto state = std::make_shared<State>();
  state->path = path;
  state->mode = State::Mode::Edit;
  state->temporary = std::make_unique<Internal::TemporaryFile>(path);
  Attempt(path, [&] {
    // The temporary file may already exist, and copy_file without this option fails on an existing
    // target.
    std::filesystem::copy_file(path, state->temporary->Path(),
                               std::filesystem::copy_options::overwrite_existing);
    state->document = std::make_unique<Drivers::ZelIFDriver>();
    state->document->CreateDriver();
    // Both flags are needed: the pages already in the copy stay readable while others are added,
    // moved or deleted.
    state->document->OpenFile(state->temporary->Path(), ZEL_IF_OPEN_READ | ZEL_IF_OPEN_WRITE);
  });
  return Document(std::move(state));
}

const std::string& Document::Path() const {
  return m_State->path;
}

ZelFileType Document::Format() const {
  ZelFileType type = ZelFileType::Unknown;
  Attempt(m_State->path, [&] { type = m_State->Open().FileType(); });
  return type;
}

int32_t Document::PageCount() const {
  int32_t count = 0;
  Attempt(m_State->path, [&] { count = m_State->Open().PagesCount(); });
  return count;
}

// Hands out the bridge without the Attempt wrapper that the other methods use, so a caller wraps
// its own calls. The reference is good only while something still holds the state.
Drivers::ZelIFDriver& Document::Bridge() const {
  return m_State->Open();
}

// Only remembered here and handed to the next writer that OpenWriter makes; a writer that is
// already open keeps what it was given.
void Document::SetCompression(ZelCompression compression) {
  m_State->compression = compression;
}

TagList Document::DocumentTags() const {
  TagList tags;
  Attempt(m_State->path, [&] { tags = m_State->Open().DocumentTags(); });
  return tags;
}

void Document::SetDocumentTags(const TagList& tags) {
  Attempt(m_State->path, [&] { m_State->Open().SetTagList(tags, false); });
}

std::vector<Bookmark> Document::Bookmarks() const {
  std::vector<Bookmark> bookmarks;
  Attempt(m_State->path, [&] { bookmarks = m_State->Open().GetBookmarks(); });
  return bookmarks;
}

void Document::SetBookmarks(const std::vector<Bookmark>& bookmarks) {
  Attempt(m_State->path, [&] { m_State->Open().SetBookmarks(bookmarks); });
}

// The range is passed on unchecked; what is wrong with it is for the library to report. The same
// goes for Move.
void Document::Delete(int32_t first, int32_t last) {
  Attempt(m_State->path, [&] { m_State->Open().DeletePages(first, last); });
}

// Pages count from 0 and `last` is included. Insert relies on `to` being the index at which the
// moved page ends up.
void Document::Move(int32_t first, int32_t last, int32_t to) {
  Attempt(m_State->path, [&] { m_State->Open().MovePages(first, last, to); });
}

// Does nothing for a document opened for reading or saved before. Let writers go first: once the
// document is closed, a writer's destructor can no longer reach the bridge to unsubscribe its
// driver.
void Document::Save() {
  State& state = *m_State;
  if (state.mode == State::Mode::Read || state.closed) return;
  // The file must be closed before it is committed, so that what takes the target's place is
  // complete. If closing throws, the commit is never reached.
  Attempt(state.path, [&] { state.Open().CloseFile(); });
  state.closed = true;
  state.temporary->Commit();
}

// ---- writing pages ----------------------------------------------------------------------

struct Document::Writer::State {
  // Holding the document's state keeps the bridge alive until the writer has been unsubscribed,
  // even if the Document object goes first.
  std::shared_ptr<Document::State> document;
  std::shared_ptr<NativeDriver> writer;
  // The same object as `writer`, kept as the pipe interface so that Input can return a reference
  // to it.
  std::shared_ptr<Drivers::IOzixDriver> input;
};

Document::Writer::Writer(std::unique_ptr<State> state) : m_State(std::move(state)) {}

// Unsubscribes the driver from the document. The document may have been saved by then, in which
// case Open throws; the failure is swallowed because a destructor must not let it out.
Document::Writer::~Writer() {
  try {
    m_State->document->Open().UnsubscribeFileDriver(m_State->writer);
  } catch (...) {
  }
}

const std::shared_ptr<Drivers::IOzixDriver>& Document::Writer::Input() const {
  return m_State->input;
}

// Loads a new writing driver for each call, tells it the compression and then attaches it to the
// document. If attaching throws, no Writer exists yet and so none tries to unsubscribe.
std::unique_ptr<Document::Writer> Document::OpenWriter() {
  auto state = std::make_unique<Writer::State>();
  state->document = m_State;
  state->writer = Internal::LoadDriver(kWriterName);
  if (m_State->compression != ZelCompression::Unknown) {
    Attempt(kWriterName, [&] {
      state->writer->SetTag(std::make_shared<Drivers::TagInt>(
          Tags::Ifwrite::Compression, static_cast<int32_t>(m_State->compression)));
    });
  }
  Attempt(m_State->path, [&] { m_State->Open().SetupWriteFileDriver(state->writer); });
  state->input = state->writer;
  return std::unique_ptr<Writer>(new Writer(std::move(state)));
}

void Document::Append(Page& page) {
  // Lives for this one page only: the driver is unsubscribed on leaving the function, also when
  // sending throws, which leaves the document free for the next writer or for a move.
  std::unique_ptr<Writer> writer = OpenWriter();
  Internal::SendPage(page, writer->Input());
}

// There is no direct insertion: the page is appended and then moved into place. With 3 pages and
// index 1, the new page lands at 3 and Move(3, 3, 1) brings it forward. An index equal to the
// count is a plain append, and a failed append moves nothing.
void Document::Insert(int32_t index, Page& page) {
  const int32_t count = PageCount();
  if (index < 0 || index > count) {
    throw Failure(m_State->path, "has " + Plural(count, "page") + "; cannot insert before page " +
                                     std::to_string(index + 1));
  }
  Append(page);
  if (index < count) Move(count, count, index);
}

// ---- reading pages ----------------------------------------------------------------------

namespace {

// Between the reader and the receiver when progress is asked for: counts the rows' bytes
// and stops the stack when the callback says so.
class ProgressTap : public Drivers::OzixDriver {
 public:
  // The callback is kept by reference and must outlive the tap. ReadInto meets this by making the
  // tap for the length of one call.
  ProgressTap(const ProgressCallback& callback, int32_t pages) : m_Callback(callback) {
    m_Progress.pages = pages;
  }

 protected:
  // The start of a page is reported before it is passed on, so a stop takes effect before the
  // receiver sees the page. The end is reported after, so `pageDone` is set only once the receiver
  // has handled it.
  std::any OnZelMain(CommandId command, const std::any& object) override {
    if (command == CommandId::StartPage) {
      ++m_Progress.page;
      m_Progress.bytes = m_Progress.total = 0;
      m_Progress.pageDone = false;
      Report();
    }
    std::any answer = OzixDriver::OnZelMain(command, object);
    if (command == CommandId::EndPage) {
      m_Progress.pageDone = true;
      Report();
    }
    return answer;
  }
  void OnSetTag(const std::shared_ptr<ITag>& tag) override {
    if (tag && tag->Length() > 0) {
      if (tag->TagId() == 256) m_Width = tag->ValueAsInt32(0);
      if (tag->TagId() == 257) m_Height = tag->ValueAsInt32(0);
      if (tag->TagId() == 258) m_Bits = tag->ValueAsInt32(0);
      if (tag->TagId() == 277) m_Samples = tag->ValueAsInt32(0);
      // Rows are rounded up to whole bytes: 1001 pixels of 1 bit and 10 rows make (1001 + 7) / 8 *
      // 10 = 1260 bytes. Recomputing at each tag that has a value makes their order irrelevant,
      // and the 64-bit start keeps large pages from overflowing.
      m_Progress.total = (static_cast<int64_t>(m_Width) * m_Bits * m_Samples + 7) / 8 * m_Height;
    }
    OzixDriver::OnSetTag(tag);
  }
  // Counted and reported before the block is passed on, so a stop keeps this block from the
  // receiver.
  bool OnPutData(const std::shared_ptr<Drivers::IData>& data) override {
    m_Progress.bytes += data->PassedDataSize();
    Report();
    return OzixDriver::OnPutData(data);
  }

 private:
  void Report() {
    // The exception is the way out of the running pipe: it unwinds through the drivers to
    // ReadInto, which words it as a cancelled failure.
    if (!m_Callback(m_Progress)) throw Internal::StopRequested();
  }
  const ProgressCallback& m_Callback;
  Progress m_Progress;
  // One bit and one sample are what TIFF assumes when these tags are missing. Width and height
  // start at 0, so the total stays 0 until both are known.
  int32_t m_Width = 0, m_Height = 0, m_Bits = 1, m_Samples = 1;
};

}  // namespace

// Sends the pages `first` to `last`, counted from 0 and both included, to the receiver as one
// stack. Each call loads its own reader, but all of them go through the state's one bridge, so
// threads need a document each.
void Document::ReadInto(int32_t first, int32_t last,
                        const std::shared_ptr<Drivers::IOzixDriver>& receiver,
                        const ProgressCallback& progress) const {
  State& state = *m_State;
  std::shared_ptr<NativeDriver> reader = Internal::LoadDriver(kReaderName);
  Attempt(kReaderName, [&] {
    // The range is set before the reader is attached to the document. The page loop below passes
    // no page number, so its count has to agree with these two tags.
    reader->SetTag(std::make_shared<Drivers::TagInt>(Tags::Ifread::FirstPage, first));
    reader->SetTag(std::make_shared<Drivers::TagInt>(Tags::Ifread::LastPage, last));
  });
  Attempt(state.path, [&] { state.Open().SetupReadFileDriver(reader); });
  // The reader gives the document back on every path, before the document can go.
  struct ReaderRelease {
    State& state;
    std::shared_ptr<NativeDriver> reader;
    ~ReaderRelease() {
      try {
        state.Open().UnsubscribeFileDriver(reader);
      } catch (...) {
      }
    }
  } release{state, reader};

  // What the reader is linked to: the receiver itself, or the tap in front of it. It is kept in a
  // variable because unlinking must name the same object as linking did.
  std::shared_ptr<Drivers::IOzixDriver> next = receiver;
  std::shared_ptr<ProgressTap> tap;
  if (progress) {
    // Both ends count: pages 2 to 4 are 4 - 2 + 1 = 3.
    tap = std::make_shared<ProgressTap>(progress, last - first + 1);
    tap->Link(receiver);
    next = tap;
  }
  try {
    Attempt(state.path, [&] {
      reader->Link(next);
      reader->ZelMain(CommandId::StartStack, {});
      for (int32_t page = first; page <= last; ++page) Internal::RunPage(*reader);
      reader->ZelMain(CommandId::EndStack, {});
      reader->Unlink(next);
    });
  } catch (const Failure& failure) {
    // The failure may have come before the unlink above. A second failure here is dropped so that
    // the first one is the one reported.
    try {
      reader->Unlink(next);
    } catch (...) {
    }
    // A stop asked for by the callback is said as such, not as the reader's failure.
    if (failure.Kind() == FailureKind::Cancelled || failure.Code() == ZEL_ERR_CANCEL) {
      throw Failure(state.path, "stopped before the work was done", ZEL_ERR_CANCEL,
                    FailureKind::Cancelled);
    }
    throw;
  }
}

// ---- pages ------------------------------------------------------------------------------

struct Page::State {
  TagList tags;        // the file's page tags, or what the scanner sent
  TagList streamTags;  // what the reading pipe sent with the rows (decoded rows)
  std::vector<uint8_t> rows;
  // Says that `rows` and `streamTags` are valid. Pages made from a bitmap or a scan start with it
  // set.
  bool rowsRead = false;
  std::shared_ptr<Document::State> document;
  std::string subject;
  // Counts from 0; -1 marks a page that belongs to no document.
  int32_t index = -1;
  std::unique_ptr<ZelmPageWrapper> image;

  void ReadRows(const ProgressCallback& progress = {});
  // Once rows are read, the stream's tags describe them; before that, only the file's tags are
  // known. Size and format go through here so that they agree with the rows in hand.
  const TagList& Described() const { return rowsRead ? streamTags : tags; }
};

// The one door to the private parts of pages and documents for the implementation.
struct PageAccess {
  // Makes another Document over the same state, not a second opening of the file: it shares the
  // bridge and the closed flag.
  static Document ViewOf(const std::shared_ptr<Document::State>& state) { return Document(state); }
  static Page Make(std::unique_ptr<Page::State> state) { return Page(std::move(state)); }
  static Page::State& StateOf(Page& page) { return *page.m_State; }
  static std::unique_ptr<Page::State> NewState() { return std::make_unique<Page::State>(); }
};

// Reads at most once. The flag is set last, so a failed or stopped read leaves the page unread and
// a later call starts again.
void Page::State::ReadRows(const ProgressCallback& progress) {
  if (rowsRead) return;
  if (!document) throw Failure(subject, "the page has no pixels");
  auto collector = std::make_shared<Drivers::CollectorDriver>();
  PageAccess::ViewOf(document).ReadInto(index, index, collector, progress);
  streamTags = collector->Tags();
  rows = collector->AllData();
  rowsRead = true;
}

Page::Page(std::unique_ptr<State> state) : m_State(std::move(state)) {}
Page::Page(Page&&) noexcept = default;
Page& Page::operator=(Page&&) noexcept = default;
Page::~Page() = default;

// Fetches only the page's tags; the rows are read when first needed. The page holds the document's
// state and so may outlive the Document object, but rows not read before Save can no longer be
// read.
Page Document::GetPage(int32_t index) const {
  const int32_t count = PageCount();
  if (index < 0 || index >= count) {
    throw Failure(m_State->path, "has " + Plural(count, "page") + "; there is no page " +
                                     std::to_string(index + 1));
  }
  auto state = std::make_unique<Page::State>();
  state->document = m_State;
  state->index = index;
  state->subject = m_State->path;
  Attempt(m_State->path, [&] {
    Drivers::ZelIFDriver& document = m_State->Open();
    document.OpenPage(index);
    state->tags = document.PageTags();
    document.ClosePage();
  });
  return Page(std::move(state));
}

// Copies the pixels as 24-bit RGB and, when every pixel has three equal channels, reduces them to
// one gray channel. The page belongs to no document, so its rows must be complete here.
Page Page::FromBitmap(Platform::Bitmap& bitmap) {
  const int32_t width = bitmap.Width(), height = bitmap.Height();
  std::vector<uint8_t> rgb(static_cast<size_t>(width) * static_cast<size_t>(height) * 3);
  bool gray = true;
  Attempt("bitmap", [&] {
    Platform::BitmapData data =
        bitmap.LockBits(Platform::Rectangle(0, 0, width, height), Platform::ImageLockMode::ReadOnly,
                        Platform::PixelFormat::Format24bppRgb);
    for (int32_t y = 0; y < height; ++y) {
      // Rows are found by the stride, not by width times 3, because locked rows may be padded: 5
      // pixels take 15 bytes but can occupy 16. The output has no padding.
      const uint8_t* in =
          static_cast<const uint8_t*>(data.Scan0) + static_cast<ptrdiff_t>(y) * data.Stride;
      uint8_t* out = rgb.data() + static_cast<size_t>(y) * static_cast<size_t>(width) * 3;
      for (int32_t x = 0; x < width; ++x) {
        // Locked 24-bit rows are blue, green, red.
        out[3 * x] = in[3 * x + 2];
        out[3 * x + 1] = in[3 * x + 1];
        out[3 * x + 2] = in[3 * x];
        // One coloured pixel turns this false for good, and the page then keeps three samples.
        gray = gray && out[3 * x] == out[3 * x + 1] && out[3 * x] == out[3 * x + 2];
      }
    }
    bitmap.UnlockBits(data);
  });
  auto state = PageAccess::NewState();
  const int32_t samples = gray ? 1 : 3;
  if (gray) {
    // Packs in place: writing at i never runs ahead of reading at 3 * i, so no value is
    // overwritten before it is read. Bytes 7 7 7 9 9 9 become 7 9 and the rest is cut off.
    for (size_t i = 0; i < rgb.size() / 3; ++i) rgb[i] = rgb[3 * i];
    rgb.resize(rgb.size() / 3);
  }
  auto number = [](int32_t tag, int32_t value) {
    return std::make_shared<Drivers::TagInt>(tag, value);
  };
  auto dpi = [](int32_t tag, float value) {
    // Whole dots per inch as n/1; otherwise hundredths keep the fraction.
    const int32_t hundredths = static_cast<int32_t>(value * 100.0f + 0.5f);
    // 96 gives 9600 hundredths and so 96/1, while 72.009 gives 7201 and so 7201/100. Adding 0.5
    // before the cut rounds to the nearest hundredth.
    return std::make_shared<Drivers::Tag<Rational>>(
        tag, hundredths % 100 == 0 ? Rational(hundredths / 100, 1) : Rational(hundredths, 100));
  };
  // In TIFF terms: compression 1 is none, photometric 1 is gray with 0 as black, 2 is RGB, and
  // resolution unit 2 is the inch. These must match the rows built above.
  state->tags = {number(Tags::Tiff::ImageWidth, width),
                 number(Tags::Tiff::ImageLength, height),
                 number(Tags::Tiff::BitsPerSample, 8),
                 number(Tags::Tiff::Compression, 1),
                 number(Tags::Tiff::PhotometricInterpretation, gray ? 1 : 2),
                 number(Tags::Tiff::SamplesPerPixel, samples),
                 dpi(Tags::Tiff::XResolution, bitmap.HorizontalResolution()),
                 dpi(Tags::Tiff::YResolution, bitmap.VerticalResolution()),
                 number(Tags::Tiff::ResolutionUnit, 2)};
  // File tags and stream tags are the same here, since nothing was decoded; with the flag below
  // set, no later call looks for a document.
  state->streamTags = state->tags;
  state->rows = std::move(rgb);
  state->rowsRead = true;
  state->subject = "bitmap";
  return PageAccess::Make(std::move(state));
}

namespace Internal {

// Takes tags and rows already collected from a pipe, so, as with a bitmap, there is no document
// behind the page.
Page PageFromStream(const Drivers::CollectorDriver& pages) {
  auto state = PageAccess::NewState();
  state->tags = pages.Tags();
  state->streamTags = state->tags;
  state->rows = pages.AllData();
  state->rowsRead = true;
  state->subject = "scanned page";
  return PageAccess::Make(std::move(state));
}

}  // namespace Internal

int32_t Page::Width() const {
  // A page without the tag reports 0 rather than failing; Height does the same.
  return static_cast<int32_t>(NumberOf(m_State->Described(), Tags::Tiff::ImageWidth).value_or(0));
}

int32_t Page::Height() const {
  return static_cast<int32_t>(NumberOf(m_State->Described(), Tags::Tiff::ImageLength).value_or(0));
}

Rational Page::XResolution() const {
  // Taken from the page's own tags even after the rows are read, unlike width and height; 0/1 when
  // the tag is missing.
  return ResolutionOf(m_State->tags, Tags::Tiff::XResolution);
}

Rational Page::YResolution() const {
  return ResolutionOf(m_State->tags, Tags::Tiff::YResolution);
}

ColorFormat Page::Format() const {
  const TagList& tags = m_State->Described();
  // Missing tags fall back to one sample of one bit with photometric 0.
  return ColorFormat(static_cast<int32_t>(NumberOf(tags, Tags::Tiff::SamplesPerPixel).value_or(1)),
                     static_cast<int32_t>(NumberOf(tags, Tags::Tiff::BitsPerSample).value_or(1)),
                     static_cast<ZelPhotometric>(
                         NumberOf(tags, Tags::Tiff::PhotometricInterpretation).value_or(0)));
}

ZelCompression Page::Compression() const {
  // How the file stores the page, not the state of the decoded rows, hence the page's own tags. A
  // missing tag reads as 1, which in TIFF means uncompressed.
  return static_cast<ZelCompression>(NumberOf(m_State->tags, Tags::Tiff::Compression).value_or(1));
}

const TagList& Page::Tags() const {
  return m_State->tags;
}

std::shared_ptr<ITag> Page::Tag(int32_t tagId) const {
  return FindTag(m_State->tags, tagId);
}

std::optional<int64_t> Page::Number(int32_t tagId) const {
  return NumberOf(m_State->tags, tagId);
}

std::optional<std::string> Page::Text(int32_t tagId) const {
  std::shared_ptr<ITag> tag = Tag(tagId);
  // A tag of another type gives nothing instead of being converted to text.
  if (!tag || !tag->HoldsValuesOf<std::string>() || tag->Length() == 0) return std::nullopt;
  return tag->ValueAs<std::string>();
}

void Page::Load(const ProgressCallback& progress) {
  // When the rows are already there this returns at once and the callback is not called.
  m_State->ReadRows(progress);
}

namespace Internal {

// Sets up an image from the tags alone, without pixels and without a height; Image then stores the
// rows in it.
std::unique_ptr<ZelmPageWrapper> NewImagePage(const TagList& tags) {
  auto image = std::make_unique<ZelmPageWrapper>();
  image->SetWidth(static_cast<int32_t>(NumberOf(tags, Tags::Tiff::ImageWidth).value_or(0)));
  image->SetBitsPerSample(
      static_cast<int32_t>(NumberOf(tags, Tags::Tiff::BitsPerSample).value_or(1)));
  image->SetSamplesPerPixel(
      static_cast<int32_t>(NumberOf(tags, Tags::Tiff::SamplesPerPixel).value_or(1)));
  image->SetPhotometric(static_cast<ZelPhotometric>(
      NumberOf(tags, Tags::Tiff::PhotometricInterpretation).value_or(0)));
  for (int32_t tagId : {Tags::Tiff::XResolution, Tags::Tiff::YResolution}) {
    const Rational value = ResolutionOf(tags, tagId);
    // The page holds its resolution packed in 16-bit terms; a file's 72.009 dpi fits as its
    // nearest such fraction.
    if (value.Numerator <= 0 || value.Denominator <= 0) continue;
    tagId == Tags::Tiff::XResolution ? image->SetXResolution(value) : image->SetYResolution(value);
  }
  // A palette page brings its colour map: three runs of 16-bit levels (red, green, blue).
  if (std::shared_ptr<ITag> map = FindTag(tags, Tags::Tiff::ColorMap); map && map->Length() >= 3) {
    // The map holds all reds, then all greens, then all blues: 768 values make 256 colours, and
    // colour 1 is read from places 1, 257 and 513.
    const int32_t count = map->Length() / 3;
    std::vector<Platform::Color> colors;
    colors.reserve(static_cast<size_t>(count));
    auto level = [&](int32_t i) {
      // The cast to 16 unsigned bits comes first because a level may arrive as a negative number:
      // -1 becomes 65535, and the shift then gives 255.
      return static_cast<int>(static_cast<uint16_t>(map->ValueAsInt32(i)) >> 8);
    };
    for (int32_t i = 0; i < count; ++i) {
      colors.push_back(Platform::Color::FromArgb(level(i), level(count + i), level(2 * count + i)));
    }
    ZelmPalette palette(std::move(colors));
    image->SetPalette(&palette);
  }
  return image;
}

}  // namespace Internal

// Builds the image on the first call and returns the same one afterwards; the reference is good as
// long as the page's state. The rows are kept beside it, because SendPage sends those.
ZelmPageWrapper& Page::Image() {
  State& state = *m_State;
  if (state.image) return *state.image;
  state.ReadRows();
  std::unique_ptr<ZelmPageWrapper> image;
  Attempt(state.subject, [&] {
    image = Internal::NewImagePage(state.streamTags);
    image->Store(state.rows);
  });
  // Kept only after the rows were stored, so a failure above leaves no half-made image behind.
  state.image = std::move(image);
  return *state.image;
}

Platform::Bitmap Page::Render(const RenderOptions& options) {
  return Render(options, {});
}

// Takes one of two ways. A document's page whose rows are not in memory yet is rendered while it
// is read, if the options allow; otherwise the whole image is built and, if asked, cropped. Both
// end in the same step that sets the resolution.
Platform::Bitmap Page::Render(const RenderOptions& options, const ProgressCallback& progress) {
  State& state = *m_State;
  const std::string& subject = state.subject;
  if (options.region) {
    const Platform::Rectangle& region = *options.region;
    // The region is in page pixels, before scaling and turning. Touching the edge is allowed: on a
    // page 100 wide, X 50 with width 50 ends at 100 and passes, while width 51 does not. The
    // 64-bit ends keep X plus width from overflowing.
    if (region.X < 0 || region.Y < 0 || region.Width <= 0 || region.Height <= 0 ||
        region.Right64() > Width() || region.Bottom64() > Height()) {
      throw Failure(subject,
                    "the region " + std::to_string(region.X) + "," + std::to_string(region.Y) +
                        "," + std::to_string(region.Width) + "," + std::to_string(region.Height) +
                        " reaches outside " +
                        (state.index >= 0 ? "page " + std::to_string(state.index + 1)
                                          : std::string("the page")) +
                        " (" + std::to_string(Width()) + " x " + std::to_string(Height()) + ")",
                    std::nullopt, FailureKind::Unsupported);
    }
  }
  std::optional<Platform::Bitmap> rendered;
  ZelmSettings settings;
  // Applied before a way is chosen, although only the whole-image way uses `settings`; the
  // streamed one is given the options themselves.
  Internal::ApplyRenderOptions(settings, options, subject);
  if (!state.image && !state.rowsRead && state.document && Internal::RendersStreamed(options)) {
    const Document document = PageAccess::ViewOf(state.document);
    // A drawn PDF page is drawn no larger than the output needs.
    rendered = Internal::RenderDrawnReduced(document, state.index, Width(), Height(),
                                            XResolution().ToDouble(), options, subject, progress);
    // A page of a file renders as its rows are read, without holding them all.
    if (!rendered)
      rendered.emplace(
          Internal::RenderStreamed(document, state.index, Height(), options, subject, progress));
  } else {
    // Image reads the rows without reporting, so they are loaded with the callback first; Image
    // then finds them there.
    if (progress) Load(progress);
    ZelmPageWrapper& page = Image();
    Attempt(subject, [&] {
      // Points at the whole page or at the crop; `cropped` owns the latter and must live until the
      // bitmap is made.
      ZelmPageWrapper* source = &page;
      std::unique_ptr<ZelmPageWrapper> cropped;
      if (options.region) {
        cropped = page.Crop(*options.region, Platform::Color::White());
        source = cropped.get();
      }
      rendered.emplace(source->GetBitmap({0, 0}, &settings));
    });
  }
  Platform::Bitmap bitmap = std::move(*rendered);
  // The bitmap's resolution is that of its pixels: the page's, scaled, turned with it.
  const double scale = options.scale.ToDouble();
  const Rational xr = XResolution(), yr = YResolution();
  // Both resolutions must be known, otherwise the bitmap keeps the one it has.
  if (xr.Numerator > 0 && xr.Denominator > 0 && yr.Numerator > 0 && yr.Denominator > 0) {
    // A page of 300 by 150 dpi at scale 0.5 gives 150 by 75; turned by 90 or 270 degrees, the two
    // change places and give 75 by 150.
    double x = xr.ToDouble() * scale, y = yr.ToDouble() * scale;
    if (options.rotate == 90 || options.rotate == 270) std::swap(x, y);
    bitmap.SetResolution(static_cast<float>(x), static_cast<float>(y));
  }
  return bitmap;
}

void Page::SavePng(const std::string& path, const RenderOptions& options) {
  // Rendered before the temporary file is made, so a failed rendering touches nothing on disk. The
  // target is replaced only after the PNG was written whole.
  Platform::Bitmap bitmap = Render(options);
  Internal::TemporaryFile file(path);
  Attempt(path, [&] { bitmap.SavePng(file.Path()); });
  file.Commit();
}

namespace Internal {

// Plays the part of a reader for one page: it sends the opening commands, the tags, the rows in
// blocks and the closing commands. The rows go out as they were read, not as pixels taken back
// from the image.
void SendPage(Page& page, const std::shared_ptr<Drivers::IOzixDriver>& input) {
  page.Image();  // reads the rows of a document's page
  auto& state = PageAccess::StateOf(page);
  Attempt(state.subject, [&] {
    input->ZelMain(CommandId::StartStack, {});
    input->ZelMain(CommandId::StartPage, {});
    input->ZelMain(CommandId::StartZone, {});
    // Remembers the tags sent from the stream. They describe the rows as they are now, so the
    // file's tag of the same number is left out.
    std::set<int32_t> sent;
    for (const std::shared_ptr<ITag>& tag : state.streamTags) {
      if (!tag) continue;
      input->ZelMain(CommandId::PutTag, tag);
      sent.insert(tag->TagId());
    }
    // The page's descriptive tags of its file go with it.
    for (const std::shared_ptr<ITag>& tag : state.tags) {
      if (tag && !IsStructural(tag->TagId()) && sent.count(tag->TagId()) == 0) {
        input->ZelMain(CommandId::PutTag, tag);
      }
    }
    input->ZelMain(CommandId::StartData, {});
    const int64_t width = NumberOf(state.streamTags, Tags::Tiff::ImageWidth).value_or(0);
    const int64_t bits = NumberOf(state.streamTags, Tags::Tiff::BitsPerSample).value_or(1) *
                         NumberOf(state.streamTags, Tags::Tiff::SamplesPerPixel).value_or(1);
    // At least 1, because the block size divides by it and a missing width would make it 0. A row
    // of 2480 one-bit pixels has 310 bytes, so 3382 rows, or 1048420 bytes, go at a time; a row
    // longer than 1 MB goes alone.
    const size_t rowBytes = static_cast<size_t>(std::max<int64_t>(1, (width * bits + 7) / 8));
    // Whole rows, about 1 MB at a time.
    const size_t block = std::max<size_t>(1, (size_t{1} << 20) / rowBytes) * rowBytes;
    for (size_t at = 0; at < state.rows.size(); at += block) {
      // The last block is whatever is left.
      const size_t size = std::min(block, state.rows.size() - at);
      auto data =
          std::make_shared<Drivers::BaseData>(state.rows.data() + at, static_cast<int32_t>(size));
      // A false answer means the receiver wants no more data. The closing commands below are still
      // sent, so each level that was opened is closed.
      if (!input->PutData(data)) break;
    }
    // Levels close in the reverse order of their opening: zone, page, stack.
    input->ZelMain(CommandId::EndZone, {});
    input->ZelMain(CommandId::EndPage, {});
    input->ZelMain(CommandId::EndStack, {});
  });
}

}  // namespace Internal

}  // namespace Zelkit::Api
