// The Zelkit C++ API: scanning, documents, pages and rendering in a few lines.
//
//   #include "zelkit/zelkit.h"
//   using namespace Zelkit::Api;
//
//   Scanner scanner("vscan");                       // a scanner driver, by name
//   scanner.Set(Tags::Vscan::FeederSheets, 3);      // its options, by name or number
//   Document scan = Document::Create("scan.tif");   // the format follows the extension
//   scanner.ScanInto(scan);                         // every page the feeder holds
//   scan.Save();                                    // appears under its name only now
//
//   Document file = Document::Open("scan.tif");
//   Page page = file.GetPage(1);                    // page 2 (pages count from 0)
//   page.SavePng("page2.png", {.scale = Rational(1, 2)});
//
// Everything here is built on the bridge library (NativeDriver, ZelIFDriver, ZelmPageWrapper)
// and the drivers it loads: a scanner is a NativeDriver, pages are read by the "ifread" driver
// and written by "ifwrite", pixels are held and rendered by ZelmPageWrapper. The bridge objects
// stay reachable (Scanner::Driver, Document::Bridge, Page::Image) for what this layer does not
// cover. Failures are Api::Failure, naming the file or driver, with the result code. Each
// object is used by one thread at a time (Scanner::Cancel excepted: any thread, or a signal
// handler); different objects may be used on different threads.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <variant>
#include <vector>

#include "nativedriver/bridge/native_driver.h"
#include "nativedriver/imagefile/zel_if_driver.h"
#include "nativedriver/imagepage/zelm_page_wrapper.h"
#include "platform/imaging/bitmap.h"
#include "platform/imaging/geometry.h"
#include "zelcore/bookmark.h"
#include "zelcore/color_format.h"
#include "zelcore/enums.h"
#include "zelcore/rational.h"
#include "zelcore/replaceable_io.h"
#include "zelcore/tags.h"
#include "zelkit/tags.h"

namespace Zelkit::Api {

using Drivers::Rational;
using Drivers::TagList;
using Bitmap = Platform::Bitmap;
using Rectangle = Platform::Rectangle;

// What went wrong, for callers that react to some failures (a jam: clear it and go on).
enum class FailureKind {
  Other,
  Cancelled,     // Cancel() or the progress callback asked to stop
  FeederEmpty,   // nothing to scan
  PaperJam,      // jam, multi-feed, double feed
  CoverOpen,     // the scanner's door or cover is open
  NotFound,      // a file or driver that is not there
  Unsupported,   // a format, compression or value the driver or format does not take
  NoSpace,       // the disk is full
  InvalidInput,  // a damaged or unreadable file
};

// A failure, already worded for people: what failed (a file or a driver), the message and,
// when it came from a result code, the code.
class Failure : public std::runtime_error {
 public:
  Failure(std::string subject, std::string message, std::optional<int32_t> code = {},
          FailureKind kind = FailureKind::Other);
  const std::string& Subject() const noexcept { return m_Subject; }
  const std::string& Message() const noexcept { return m_Message; }
  std::optional<int32_t> Code() const noexcept { return m_Code; }
  FailureKind Kind() const noexcept { return m_Kind; }

 private:
  std::string m_Subject;
  std::string m_Message;
  std::optional<int32_t> m_Code;
  FailureKind m_Kind;
};

// Runs `work`, turning every failure of the layers below into a Failure naming `subject`
// (a Failure passes unchanged).
void Attempt(const std::string& subject, const std::function<void()>& work);

// How far long work has come; return false from the callback to stop it (it then fails with
// FailureKind::Cancelled and leaves no file behind).
struct Progress {
  int32_t page = 0;   // the page being worked on, from 1
  int32_t pages = 0;  // how many there will be; 0 when not known (a scanner's feeder)
  int64_t bytes = 0;  // bytes of the page's rows done so far
  int64_t total = 0;  // bytes of the page's rows; 0 when not known yet
  bool pageDone = false;
};
using ProgressCallback = std::function<bool(const Progress&)>;

// A value of a driver option: a number, several numbers, a rational or a text.
using Value =
    std::variant<int64_t, std::vector<int64_t>, Rational, std::vector<Rational>, std::string>;
// The value of a framework tag as a Value; a tag without values gives an empty list.
Value ValueOf(const Drivers::ITag& tag);

// ---- image files -----------------------------------------------------------------------

// The write format for a path's extension (.tif/.tiff, .pdf, ...) or a format name ("tiff",
// "pdf"); Unknown when no write format matches.
ZelFileType WriteFormat(const std::string& pathOrName);
// "TIFF", "PDF".
std::string FormatName(ZelFileType type);

class Document;
struct PageAccess;

// How a page is rendered into a bitmap.
struct RenderOptions {
  Rational scale{1, 1};                         // reduce (area averaging) or enlarge
  int32_t rotate = 0;                           // clockwise: 0, 90, 180, 270
  std::optional<Platform::Rectangle> region{};  // only this part of the page, in page pixels
  bool smooth = false;                          // bi-level pages become grey when reduced
  bool invert = false;
  // Black and white through a threshold: ZELM_THRESHOLD_FIXED, _OTSU or _SAUVOLA with its
  // parameter (the level, or the shift).
  std::optional<int32_t> thresholdType{};
  std::optional<int32_t> thresholdParameter{};
  // Threads of this one rendering (bands of the page); 0: the image-page library's choice.
  // Callers rendering several pages at once give 1.
  int32_t threads = 0;
};

// One page: its description (size, resolution, colour format, compression, tags) and its
// pixels, read when first needed. A page of a document keeps the document's file open.
class Page {
 public:
  // A page holding a bitmap's pixels (8-bit grey when every pixel is grey, else 24-bit RGB)
  // and its resolution, to be added to a document.
  static Page FromBitmap(Platform::Bitmap& bitmap);

  Page(Page&&) noexcept;
  Page& operator=(Page&&) noexcept;
  ~Page();

  int32_t Width() const;
  int32_t Height() const;
  // Dots per inch; 0/1 when the page does not say.
  Rational XResolution() const;
  Rational YResolution() const;
  ColorFormat Format() const;
  // How the page is stored in its file (None for a scanned page).
  ZelCompression Compression() const;

  // The page's tags: those of its file (TIFF tags and the library's) or those its scanner sent.
  const TagList& Tags() const;
  std::shared_ptr<Drivers::ITag> Tag(int32_t tagId) const;
  std::optional<int64_t> Number(int32_t tagId) const;
  std::optional<std::string> Text(int32_t tagId) const;

  // Reads the page's rows now (Image() and Render() do it when needed), telling `progress`.
  void Load(const ProgressCallback& progress = {});
  // The pixels as an image page of the image-page library.
  ZelmPageWrapper& Image();
  // The rendered page; its resolution is that of the rendered pixels (a half-size render of a
  // 300 dpi page says 150 dpi).
  Platform::Bitmap Render(const RenderOptions& options = {});
  // The same, telling `progress` how the page's rows are read. A page of a file is rendered
  // as its rows arrive, holding a few bands of them, unless its rows are already in (or an
  // Otsu or Sauvola threshold needs the whole page).
  Platform::Bitmap Render(const RenderOptions& options, const ProgressCallback& progress);
  // Render() saved as PNG (written under a temporary name, then renamed).
  void SavePng(const std::string& path, const RenderOptions& options = {});

 private:
  friend class Document;
  friend struct PageAccess;
  struct State;
  explicit Page(std::unique_ptr<State> state);
  std::unique_ptr<State> m_State;
};

// A multi-page image file. Documents made with Create or opened with Edit are written under
// a temporary name beside the file and replace it only on Save(): a failed or abandoned edit
// leaves the file as it was.
class Document {
 public:
  // An existing file, read only; its format is found from its content.
  static Document Open(const std::string& path);
  // Through caller I/O (`name` names it in messages and to the I/O).
  static Document Open(std::shared_ptr<Drivers::IReplaceableIO> io, const std::string& name);
  // A new file; the format follows the extension unless given.
  static Document Create(const std::string& path, ZelFileType format = ZelFileType::Unknown);
  // An existing file to change: its pages, tags and bookmarks, saved over it by Save().
  static Document Edit(const std::string& path);

  Document(Document&&) noexcept;
  Document& operator=(Document&&) noexcept;
  ~Document();

  const std::string& Path() const;
  ZelFileType Format() const;
  int32_t PageCount() const;
  // Page `index`, from 0.
  Page GetPage(int32_t index) const;

  // Compression of the pages written from now on (Unknown: chosen per page by the writer).
  void SetCompression(ZelCompression compression);
  // Adds a page at the end, or before page `index`.
  void Append(Page& page);
  void Insert(int32_t index, Page& page);
  // Pages first..last (from 0, inclusive): deleted, or moved so that the first of them becomes
  // page `to` of the document without them (0 puts them first, PageCount() - n last).
  void Delete(int32_t first, int32_t last);
  void Move(int32_t first, int32_t last, int32_t to);

  TagList DocumentTags() const;
  void SetDocumentTags(const TagList& tags);
  std::vector<Bookmark> Bookmarks() const;
  void SetBookmarks(const std::vector<Bookmark>& bookmarks);

  // Completes the file and puts it under its name (Create, Edit); nothing for Open.
  void Save();

  // The pages sent down a pipe into `input` are written into the document (at its end) until
  // the returned object goes: link a scanner or any framework driver to it.
  class Writer {
   public:
    ~Writer();
    Writer(const Writer&) = delete;
    Writer& operator=(const Writer&) = delete;
    const std::shared_ptr<Drivers::IOzixDriver>& Input() const;

   private:
    friend class Document;
    struct State;
    explicit Writer(std::unique_ptr<State> state);
    std::unique_ptr<State> m_State;
  };
  std::unique_ptr<Writer> OpenWriter();

  // Sends pages first..last (from 0) down the reading driver's pipe into `receiver`, like a
  // scanner would.
  void ReadInto(int32_t first, int32_t last, const std::shared_ptr<Drivers::IOzixDriver>& receiver,
                const ProgressCallback& progress = {}) const;

  // The bridge's document.
  Drivers::ZelIFDriver& Bridge() const;

  struct State;

 private:
  friend struct PageAccess;
  explicit Document(std::shared_ptr<State> state);
  std::shared_ptr<State> m_State;
};

struct ConvertOptions {
  ZelFileType format = ZelFileType::Unknown;  // Unknown: from the output's extension
  std::optional<ZelCompression> compression{};
  std::vector<int32_t> pages{};  // pages of the input, from 0; empty: all
  ProgressCallback progress{};
  // Processing drivers the pages pass through, in order, before they are written (a filter
  // may leave pages out).
  std::vector<std::shared_ptr<Drivers::NativeDriver>> filters{};
  // Leave out pages that cannot be read (each is read once first), instead of failing.
  bool skipBadPages = false;
  // Pages decoded at once, each on a thread of its own with a reader of its own; the output is
  // the same whatever the number. 0: one per processor; 1: one page after the other. Pages
  // passing filters go one after the other.
  int32_t threads = 0;
};
struct ConvertResult {
  int32_t pages = 0;  // pages written
  ZelFileType format = ZelFileType::Unknown;
  int32_t bookmarksLeftOut = 0;  // bookmarks the output format does not hold
  int32_t pagesLeftOut = 0;      // pages the filters left out
  // Bookmarks dropped because the filters left pages out and they no longer match their pages.
  int32_t bookmarksDropped = 0;
  // With skipBadPages: the pages left out (from 0) and why.
  std::vector<std::pair<int32_t, std::string>> skippedPages;
};
// Rewrites `input` into `output` in another format or compression, keeping the pages'
// descriptive tags, the document tags and the bookmarks where the format holds them. A page
// that cannot be read fails the conversion, naming the page ("in.tif page 3"). The
// output appears only when complete. The output may be the input only in the input's format
// (the file is then replaced whole); otherwise that is refused.
ConvertResult Convert(const std::string& input, const std::string& output,
                      const ConvertOptions& options = {});

// ---- scanners --------------------------------------------------------------------------

// What is known of a page while it is being scanned.
struct ScannedPageInfo {
  int32_t number = 0;  // from 1
  int32_t width = 0, height = 0;
  int32_t bitsPerSample = 0, samplesPerPixel = 0;
  Rational xResolution{0, 1};
};

// A scanner: a native scanner driver loaded by name, with a model, options and a stack to
// scan. Filters (processing drivers) may sit behind it.
class Scanner {
 public:
  // Loads and initialises the driver; with `model`, makes that model the current scanner of
  // the driver first (a model the driver does not have fails, naming the models it has).
  explicit Scanner(const std::string& driver = "vscan", const std::string& model = {});
  // Over a driver loaded by the caller.
  Scanner(std::shared_ptr<Drivers::NativeDriver> driver, std::string name);
  ~Scanner();
  Scanner(const Scanner&) = delete;
  Scanner& operator=(const Scanner&) = delete;

  const std::string& Name() const { return m_Name; }
  std::vector<std::string> Models() const;
  // Fails naming the driver's models unless `model` is one of them or one of its connected
  // devices (a driver of real scanners names them as models too).
  static void CheckModel(const std::string& driver, const std::string& model);

  // Options by tag number or name ("FeederSheets", "XResolution"); values in the driver's own
  // type (an integer for a SHORT option, a rational for a RATIONAL one, ...).
  bool Has(int32_t tagId) const;
  void Set(int32_t tagId, const Value& value);
  void Set(const std::string& option, const Value& value);
  Value Get(int32_t tagId) const;
  Value Get(const std::string& option) const;
  // What an option accepts now (lists, ranges, and choices that depend on other options).
  std::shared_ptr<Drivers::IChoiceItem> Choices(int32_t tagId) const;
  // The tag number of an option name of this driver (or a TIFF tag name).
  std::optional<int32_t> TagNumber(const std::string& option) const;

  // Adds a processing driver behind the scanner (and behind the filters added before).
  void AddFilter(const std::string& driver);
  // The same for a driver already loaded and set up (its tags chosen).
  void AddFilter(std::shared_ptr<Drivers::NativeDriver> driver);

  // Scans a stack: at most `maxPages` (0: until the feeder is empty), each page given to
  // `onPage` as it comes. Fails with FeederEmpty when not even one page was there.
  int32_t Scan(const std::function<void(Page&)>& onPage, int32_t maxPages = 0);
  // Scans a stack straight into a document, page by page, telling `onPage` about each.
  int32_t ScanInto(Document& document, int32_t maxPages = 0,
                   const std::function<void(const ScannedPageInfo&)>& onPage = {});
  // Whether the last scan stopped because the feeder was empty (rather than at maxPages).
  bool FeederEmptied() const { return m_FeederEmptied; }

  // Asks the running scan to stop at its next data block or page (callable from any thread
  // and from a signal handler); the scan then fails with FailureKind::Cancelled.
  void Cancel() noexcept { m_Cancel.store(true); }
  // Polled during a scan as well: a true answer cancels it.
  void SetStopCheck(std::function<bool()> check) { m_StopCheck = std::move(check); }

  Drivers::NativeDriver& Driver() const { return *m_Driver; }

 private:
  int32_t RunStack(const std::shared_ptr<Drivers::IOzixDriver>& sink, int32_t maxPages,
                   const std::function<void(const ScannedPageInfo&)>& onPageEnd,
                   const std::function<void()>& onPageStart);
  std::string m_Name;
  std::shared_ptr<Drivers::NativeDriver> m_Driver;
  std::vector<std::shared_ptr<Drivers::NativeDriver>> m_Filters;
  std::atomic<bool> m_Cancel{false};
  std::function<bool()> m_StopCheck;
  bool m_FeederEmptied = false;
};

}  // namespace Zelkit::Api
