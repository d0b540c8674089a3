// ZelIFDriver: one image-file document. It makes the native document in the shared
// environment, opens a file (optionally through the application's own I/O object), opens pages
// one at a time, counts, moves and deletes pages, reads and writes document and page tags as
// framework tags, hands the document to native file drivers, reads and writes the bookmark
// tree, and turns the library's page notifications into events.
//
//   ZelIFDriver document;
//   document.CreateDriver();
//   document.OpenFile("scan.tif", ZelFileType::TIFF, ZEL_IF_OPEN_CREATE, nullptr);
//   document.SetupWriteFileDriver(writer);      // a NativeDriver("ifwrite")
//   ... scan into the writer ...
//   document.UnsubscribeFileDriver(writer);
//
// Every operation that touches the document runs under the document's recursive lock, which
// a caller may also hold across several operations (MonitorLock / MonitorUnlock).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "nativedriver/imagefile/zel_tiffn.h"
#include "platform/callback/native_closure.h"
#include "zelcore/bookmark.h"
#include "zelcore/driver.h"
#include "zelcore/enums.h"
#include "zelcore/replaceable_io.h"
#include "zelcore/tags.h"

namespace Zelkit::Drivers {

class NativeDriver;
class ZelIFDocHandle;
class ZelIFDriver;
class RIOWrapper;

class ZelIFEventArgs {
 public:
  explicit ZelIFEventArgs(ZelIFDriver& ifDriver) : m_IFDriver(&ifDriver) {}
  ZelIFDriver& IFDriver() const { return *m_IFDriver; }

 private:
  ZelIFDriver* m_IFDriver;
};

class MovePagesEventArgs : public ZelIFEventArgs {
 public:
  MovePagesEventArgs(ZelIFDriver& ifDriver, int32_t first, int32_t last, int32_t pos)
      : ZelIFEventArgs(ifDriver), m_First(first), m_Last(last), m_Pos(pos) {}
  int32_t First() const { return m_First; }
  int32_t Last() const { return m_Last; }
  int32_t Pos() const { return m_Pos; }

 private:
  int32_t m_First, m_Last, m_Pos;
};

class DeletePagesEventArgs : public ZelIFEventArgs {
 public:
  DeletePagesEventArgs(ZelIFDriver& ifDriver, int32_t first, int32_t last)
      : ZelIFEventArgs(ifDriver), m_First(first), m_Last(last) {}
  int32_t First() const { return m_First; }
  int32_t Last() const { return m_Last; }

 private:
  int32_t m_First, m_Last;
};

class InsertPageEventArgs : public ZelIFEventArgs {
 public:
  InsertPageEventArgs(ZelIFDriver& ifDriver, int32_t pos) : ZelIFEventArgs(ifDriver), m_Pos(pos) {}
  int32_t Pos() const { return m_Pos; }

 private:
  int32_t m_Pos;
};

// A list of subscribers, called in the order they subscribed, on the thread that raises the
// event. A subscriber may (un)subscribe from inside a call; the change applies from the next.
template <class Args>
class ZelIFEvent {
 public:
  using Handler = std::function<void(ZelIFDriver& sender, const Args& args)>;

  // The number returned ends the subscription.
  int Subscribe(Handler handler) {
    std::lock_guard lock(m_Mutex);
    m_Handlers.push_back({++m_LastId, std::make_shared<Handler>(std::move(handler))});
    return m_LastId;
  }
  void Unsubscribe(int subscription) {
    std::lock_guard lock(m_Mutex);
    std::erase_if(m_Handlers, [&](const Entry& e) { return e.id == subscription; });
  }
  bool HasSubscribers() const {
    std::lock_guard lock(m_Mutex);
    return !m_Handlers.empty();
  }
  void Raise(ZelIFDriver& sender, const Args& args) const {
    std::vector<Entry> handlers;
    {
      std::lock_guard lock(m_Mutex);
      handlers = m_Handlers;
    }
    for (const Entry& e : handlers) (*e.handler)(sender, args);
  }

 private:
  struct Entry {
    int id;
    std::shared_ptr<Handler> handler;
  };
  mutable std::mutex m_Mutex;
  std::vector<Entry> m_Handlers;
  int m_LastId = 0;
};

class ZelIFDriver {
 public:
  // Offered to callers; the driver itself does not interpret it.
  enum ZelInsertMode : int32_t { Create = 0, Append = 1, Insert = 2, Overwrite = 3 };

  // Page mode of OpenPage(pageNo): read.
  static constexpr int32_t kReadMode = 8;
  // The longest file name OpenFile with a file type accepts, in bytes of the 8-bit code page.
  static constexpr size_t kMaxFileNameBytes = 260;

  // Makes no document yet: call CreateDriver().
  ZelIFDriver();
  ZelIFDriver(const ZelIFDriver&) = delete;
  ZelIFDriver& operator=(const ZelIFDriver&) = delete;
  ~ZelIFDriver();

  // Makes the document in the shared environment (a document made before is given up).
  void CreateDriver();
  // Gives up the document: it is released now unless a file driver still holds it.
  void CloseDriver();

  // Opens a file; the document's tag 2314 gets `attribs`, tag 4104 the name. With `rio` all
  // file access goes through it from now on; without, a bridge of an earlier open stays.
  void OpenFile(const std::string& fileName, int32_t attribs,
                std::shared_ptr<IReplaceableIO> rio = nullptr);
  // The same with a file type (tag 2311); a name of more than 260 bytes in the 8-bit code
  // page raises ZEL_ERR_OPEN (ZelCantOpenFileException).
  void OpenFile(const std::string& fileName, ZelFileType fileType, int32_t attribs,
                std::shared_ptr<IReplaceableIO> rio = nullptr);
  // Closes the page and the file; the document, the I/O bridge and the notifications stay.
  void CloseFile();
  bool IsFileOpen() const;
  // "" / Unknown when no file is open.
  std::string FileName();
  ZelFileType FileType();

  // Opens a page (closing the open one); nothing without an open file.
  void OpenPage(int32_t pageNo, ZelIFMode mode);
  void OpenPage(int32_t pageNo, int32_t mode);
  void OpenPage(int32_t pageNo);
  void ClosePage();
  // The open page's handle (0 when none).
  int32_t PageDescriptor() const { return m_pageDescriptor; }

  // Without an open file these do nothing. The library reports the change through the
  // events before they return.
  void DeletePages(int32_t firstPageNo, int32_t lastPageNo);
  void MovePages(int32_t firstPageNo, int32_t lastPageNo, int32_t movePos);
  // 0 without an open file.
  int32_t PagesCount();

  // The I/O object of the current bridge, or none.
  std::shared_ptr<IReplaceableIO> RIO() const;

  // All tags of the document or of the open page, in list order; a tag without a converter
  // is an empty entry at its position.
  TagList DocumentTags();
  TagList PageTags();
  // One tag of the document (false) or the open page (true); none when absent.
  std::shared_ptr<ITag> GetTag(TagId tagId, bool pageTags);
  // Writes one tag; a new text tag holds 8-bit text, a text tag the library holds as
  // Unicode receives UTF-16.
  void SetTag(const ITag& tag, bool pageTags);
  // Writes several in list order; a failure stops, the tags written before stay.
  void SetTagList(const TagList& tags, bool pageTags);
  void RemoveTag(TagId tagId, bool pageTags);

  // Gives the document to a NativeDriver's driver handle (any other driver raises
  // ZelInvalidTypeException and changes nothing): a file-writing driver writes its pages into
  // it, a file-reading driver reads from it. The driver holds the document until
  // UnsubscribeFileDriver (or its release).
  void SetupWriteFileDriver(const std::shared_ptr<IOzixDriver>& driver);
  void SetupReadFileDriver(const std::shared_ptr<IOzixDriver>& driver);
  void UnsubscribeFileDriver(const std::shared_ptr<IOzixDriver>& driver);

  void MonitorLock();
  void MonitorUnlock();

  // The bookmark tree.
  std::vector<Bookmark> GetBookmarks();
  // Replaces the bookmark tree; null raises an invalid-argument failure "pBookmarks".
  void SetBookmarks(const std::vector<Bookmark>* bookmarks);
  void SetBookmarks(const std::vector<Bookmark>& bookmarks) { SetBookmarks(&bookmarks); }

  // Releases everything, once. Take the document back from every file driver first.
  void Dispose();

  // Library-internal: the document handle (none before CreateDriver).
  const std::shared_ptr<ZelIFDocHandle>& DocHandle() const { return m_docDescriptor; }

  ZelIFEvent<MovePagesEventArgs> PagesMoved;
  ZelIFEvent<DeletePagesEventArgs> PagesDeleted;
  ZelIFEvent<InsertPageEventArgs> PageInserted;

 private:
  using MoveNotify = Platform::NativeClosure<void(ZELIFDOC, int32_t, int32_t, int32_t)>;
  using DeleteNotify = Platform::NativeClosure<void(ZELIFDOC, int32_t, int32_t)>;
  using InsertNotify = Platform::NativeClosure<void(ZELIFDOC, int32_t)>;

  // The document, or InvalidStateException when there is none.
  ZelIFDocHandle& RequireDocument() const;
  bool HasDocument() const;
  void OpenFileSteps(const std::string& fileName, const std::optional<ZelFileType>& fileType,
                     int32_t attribs, std::shared_ptr<IReplaceableIO> rio);
  void InstallIO(std::shared_ptr<IReplaceableIO> rio);
  void InstallNotifications();
  int32_t DocTagList() const;
  int32_t PageTagList() const;
  int32_t TagListOf(bool pageTags) const;
  TagList GetTagList(bool pageTags);
  static NativeDriver& AsNativeDriver(const std::shared_ptr<IOzixDriver>& driver);
  int32_t BookmarkRoot();

  void OnMovePages(int32_t src1, int32_t src2, int32_t pos);
  void OnDeletePages(int32_t src1, int32_t src2);
  void OnInsertPage(int32_t pos);

  std::shared_ptr<ZelIFDocHandle> m_docDescriptor;
  bool m_docOpened = false;
  int32_t m_pageDescriptor = 0;
  std::shared_ptr<RIOWrapper> m_RIOWrapper;
  std::unique_ptr<ZelIFNotifyStruct> m_notifyStruct;
  std::unique_ptr<MoveNotify> m_moveNotify;
  std::unique_ptr<DeleteNotify> m_deleteNotify;
  std::unique_ptr<InsertNotify> m_insertNotify;
  bool m_Disposed = false;
};

}  // namespace Zelkit::Drivers
