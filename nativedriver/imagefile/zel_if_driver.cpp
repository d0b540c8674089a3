/*
 * Drives one image-file document: opens and closes files and pages, reads and writes document and
 * page tags, edits bookmarks, and lends the document to native file drivers. Its state is the
 * shared document handle, an opened flag and the current page handle; CreateDriver must come
 * before OpenFile, and OpenFile before the page operations, which do nothing without an open file.
 * Opening, page and tag operations run under the document's lock, which nests when methods call
 * each other. Page changes in the library come back through a notification record and are raised
 * as events.
 */
#include "nativedriver/imagefile/zel_if_driver.h"

#include "nativedriver/bridge/native_driver.h"
#include "nativedriver/bridge/native_tracer.h"
#include "nativedriver/bridge/ret_val.h"
#include "nativedriver/bridge/zel_driver_handle.h"
#include "nativedriver/bridge/zeldflt.h"
#include "nativedriver/imagefile/driver_document.h"
#include "nativedriver/imagefile/rio_wrapper.h"
#include "nativedriver/imagefile/zel_bookmark.h"
#include "nativedriver/imagefile/zel_if_environment.h"
#include "nativedriver/imagefile/zel_if_handles.h"
#include "nativedriver/platform/zeltiffn_native_methods.h"
#include "nativedriver/tags/converters.h"
#include "platform/text/text.h"
#include "zelcore/support.h"

namespace Zelkit::Drivers {
namespace {

using Native = ZelTiffn::NativeMethods;
using DocLock = ScopedHandleLock<ZelIFDocHandle>;

// Document tags the driver sets or reads by number.
constexpr int32_t kOpenAttributesTag = 2314;
constexpr int32_t kFileNameTag = 4104;
constexpr int32_t kFileTypeTag = 2311;
constexpr int32_t kBookmarkRootTag = 5845;

}  // namespace

ZelIFDriver::ZelIFDriver() {
  InstanceCounter::Increase<ZelIFDriver>();
}

ZelIFDriver::~ZelIFDriver() {
  Dispose();
}

bool ZelIFDriver::HasDocument() const {
  return m_docDescriptor != nullptr && !m_docDescriptor->IsInvalid();
}

ZelIFDocHandle& ZelIFDriver::RequireDocument() const {
  if (!HasDocument()) {
    throw InvalidStateException("The image-file driver has no document: call CreateDriver first.");
  }
  return *m_docDescriptor;
}

// ---- Document ---------------------------------------------------------------------------------

void ZelIFDriver::CreateDriver() {
  const std::shared_ptr<ZelIFEnvHandle> env = ZelIFEnvironment::SharedHandle();
  if (env == nullptr || env->IsInvalid()) RetVal{ZelDflt::ZEL_ERR_UNSAFE_DRIVER};
  std::shared_ptr<ZelIFDocHandle> doc = ZelIFDocHandle::Create(env);
  // Exchanged only after Create has succeeded, so a failure leaves the earlier document and its
  // state in use.
  m_docDescriptor.swap(doc);
  m_docOpened = false;
  m_pageDescriptor = 0;
  // `doc` (the document made before) goes here unless a file driver still holds it.
}

void ZelIFDriver::CloseDriver() {
  if (!HasDocument()) return;
  // CloseFile is not called, so no close result is reported here; a caller who needs one closes
  // the file first. The document lives on while a file driver shares it.
  m_docDescriptor.reset();
  m_docOpened = false;
  m_pageDescriptor = 0;
}

// ---- Files ------------------------------------------------------------------------------------

void ZelIFDriver::OpenFile(const std::string& fileName, int32_t attribs,
                           std::shared_ptr<IReplaceableIO> rio) {
  OpenFileSteps(fileName, std::nullopt, attribs, std::move(rio));
}

void ZelIFDriver::OpenFile(const std::string& fileName, ZelFileType fileType, int32_t attribs,
                           std::shared_ptr<IReplaceableIO> rio) {
  OpenFileSteps(fileName, fileType, attribs, std::move(rio));
}

void ZelIFDriver::OpenFileSteps(const std::string& fileName,
                                const std::optional<ZelFileType>& fileType, int32_t attribs,
                                std::shared_ptr<IReplaceableIO> rio) {
  // The local reference keeps the document alive for the whole method; being declared before the
  // lock, it is dropped after the lock is released.
  const std::shared_ptr<ZelIFDocHandle> doc = m_docDescriptor;
  RequireDocument();
  DocLock lock(doc.get());
  // The earlier file is closed while its own I/O bridge is still installed, so data pending there
  // goes to the storage it was opened with. With no rio, a bridge installed earlier on this
  // document stays in use.
  CloseFile();
  if (rio != nullptr) InstallIO(std::move(rio));
  // ZelIFDocOpen takes only the document, so attributes, name and type must be in its tags
  // beforehand.
  SetTag(TagInt(kOpenAttributesTag, attribs), false);
  // The limit applies only when a file type is given, and counts bytes of the ANSI form, not
  // characters; a name of exactly kMaxFileNameBytes passes.
  if (fileType.has_value() && Platform::Text::ToAnsi(fileName).size() > kMaxFileNameBytes) {
    RetVal{ZelDflt::ZEL_ERR_OPEN};
  }
  SetTag(TagString(kFileNameTag, fileName), false);
  if (fileType.has_value()) SetTag(TagInt(kFileTypeTag, static_cast<int32_t>(*fileType)), false);
  ZelIFErrCode{*doc, Native::ZelIFDocOpen(doc->Value())};
  InstallNotifications();
  m_docOpened = true;
}

void ZelIFDriver::InstallIO(std::shared_ptr<IReplaceableIO> rio) {
  ZelIFDocHandle& doc = RequireDocument();
  auto bridge = std::make_shared<RIOWrapper>(std::move(rio));
  // The new bridge is installed before the old one goes: when the install fails, the library
  // keeps the old record, which therefore stays alive.
  ZelIFErrCode{doc, Native::ZelIFSetIOFnsW(doc.Value(), bridge->GetRIOTagValue())};
  // The document keeps its bridge alive as long as the library may call it (also while a
  // file driver holds the document after this driver is gone).
  doc.KeepCallbacksAlive(bridge);
  m_RIOWrapper = std::move(bridge);
}

void ZelIFDriver::InstallNotifications() {
  // Built once and reused for later documents. The parts are made as locals and moved into the
  // members together, so an exception halfway leaves m_notifyStruct null and the next open tries
  // again. Moving the owners does not move the objects, so the addresses in the record stay valid.
  if (m_notifyStruct == nullptr) {
    auto move = std::make_unique<MoveNotify>([this](ZELIFDOC, int32_t src1, int32_t src2,
                                                    int32_t pos) { OnMovePages(src1, src2, pos); });
    auto remove = std::make_unique<DeleteNotify>(
        [this](ZELIFDOC, int32_t src1, int32_t src2) { OnDeletePages(src1, src2); });
    auto insert =
        std::make_unique<InsertNotify>([this](ZELIFDOC, int32_t pos) { OnInsertPage(pos); });
    auto record = std::make_unique<ZelIFNotifyStruct>();
    record->moveNotify = move->get();
    record->deleteNotify = remove->get();
    record->insertNotify = insert->get();
    m_moveNotify = std::move(move);
    m_deleteNotify = std::move(remove);
    m_insertNotify = std::move(insert);
    m_notifyStruct = std::move(record);
  }
  // Registered on every open, because CreateDriver may have brought a new document. The library
  // gets a bare address, so the record must outlive its registration.
  Native::ZelIFSetNotifyFns(RequireDocument().Value(),
                            reinterpret_cast<intptr_t>(m_notifyStruct.get()));
}

void ZelIFDriver::CloseFile() {
  const std::shared_ptr<ZelIFDocHandle> doc = m_docDescriptor;
  DocLock lock(doc.get());
  int32_t pageResult = 0;
  // The page goes before the file. Its handle is cleared whatever the result, so it cannot be
  // closed a second time.
  if (m_pageDescriptor != 0) {
    pageResult = Native::ZelIFPageClose(m_pageDescriptor);
    m_pageDescriptor = 0;
  }
  int32_t fileResult = 0;
  if (m_docOpened && doc != nullptr) fileResult = Native::ZelIFDocClose(doc->Value());
  m_docOpened = false;
  // Closing saves what is pending (a new PDF is written whole then): a failure is reported,
  // with the driver already closed and usable for the next open.
  if (doc != nullptr) {
    // Both closes have already run, so a page failure cannot keep the file open; when both fail,
    // the page's code is checked first.
    ZelIFErrCode{*doc, pageResult};
    ZelIFErrCode{*doc, fileResult};
  }
}

bool ZelIFDriver::IsFileOpen() const {
  return HasDocument() && m_docOpened;
}

std::string ZelIFDriver::FileName() {
  DocLock lock(m_docDescriptor.get());
  if (!IsFileOpen()) return "";
  const std::shared_ptr<ITag> tag = GetTag(kFileNameTag, false);
  if (tag == nullptr || tag->Length() == 0 || !tag->HoldsValuesOf<std::string>()) return "";
  return tag->ValueAs<std::string>(0);
}

ZelFileType ZelIFDriver::FileType() {
  DocLock lock(m_docDescriptor.get());
  if (!IsFileOpen()) return ZelFileType::Unknown;
  const std::shared_ptr<ITag> tag = GetTag(kFileTypeTag, false);
  // A document whose library did not fill the tag has no known type.
  if (tag == nullptr || tag->Length() == 0) return ZelFileType::Unknown;
  return static_cast<ZelFileType>(tag->ValueAsInt32(0));
}

// ---- Pages ------------------------------------------------------------------------------------

void ZelIFDriver::OpenPage(int32_t pageNo, ZelIFMode mode) {
  OpenPage(pageNo, static_cast<int32_t>(mode));
}

void ZelIFDriver::OpenPage(int32_t pageNo, int32_t mode) {
  const std::shared_ptr<ZelIFDocHandle> doc = m_docDescriptor;
  DocLock lock(doc.get());
  if (!IsFileOpen()) return;
  // One page is open at a time. If closing the previous one fails, that failure is reported and
  // the new page is not opened.
  ClosePage();
  int32_t page = 0;
  const int32_t result = Native::ZelIFPageOpen(doc->Value(), &page, pageNo, mode);
  ZelIFErrCode{*doc, result};
  // On a negative result the value in `page` is ignored and 0, meaning no open page, is kept.
  m_pageDescriptor = result < 0 ? 0 : page;
}

void ZelIFDriver::OpenPage(int32_t pageNo) {
  DocLock lock(m_docDescriptor.get());
  OpenPage(pageNo, kReadMode);
}

void ZelIFDriver::ClosePage() {
  const std::shared_ptr<ZelIFDocHandle> doc = m_docDescriptor;
  DocLock lock(doc.get());
  if (m_pageDescriptor == 0) return;
  const int32_t result = Native::ZelIFPageClose(m_pageDescriptor);
  // Cleared before the result is checked, so after a failure the driver has no page rather than a
  // handle already given back.
  m_pageDescriptor = 0;
  // An updated page saves its tags when it is closed: a failure is reported.
  if (doc != nullptr) ZelIFErrCode{*doc, result};
}

void ZelIFDriver::DeletePages(int32_t firstPageNo, int32_t lastPageNo) {
  const std::shared_ptr<ZelIFDocHandle> doc = m_docDescriptor;
  DocLock lock(doc.get());
  if (!IsFileOpen()) return;
  // The deletion comes back through the notification record to OnDeletePages, which raises
  // PagesDeleted.
  ZelIFErrCode{*doc, Native::ZelIFDocPageDelete(doc->Value(), firstPageNo, lastPageNo)};
}

void ZelIFDriver::MovePages(int32_t firstPageNo, int32_t lastPageNo, int32_t movePos) {
  const std::shared_ptr<ZelIFDocHandle> doc = m_docDescriptor;
  DocLock lock(doc.get());
  if (!IsFileOpen()) return;
  ZelIFErrCode{*doc, Native::ZelIFDocPageMove(doc->Value(), firstPageNo, lastPageNo, movePos)};
}

int32_t ZelIFDriver::PagesCount() {
  if (!IsFileOpen()) return 0;
  const std::shared_ptr<ZelIFDocHandle> doc = m_docDescriptor;
  DocLock lock(doc.get());
  const int32_t count = Native::ZelIFDocPageCount(doc->Value());
  // One number serves as count and error code; checking it first keeps an error from being
  // returned as a count.
  ZelIFErrCode{*doc, count};
  return count;
}

std::shared_ptr<IReplaceableIO> ZelIFDriver::RIO() const {
  return m_RIOWrapper != nullptr ? m_RIOWrapper->RIO() : nullptr;
}

// ---- Notifications ----------------------------------------------------------------------------

void ZelIFDriver::OnMovePages(int32_t src1, int32_t src2, int32_t pos) {
  ZelkitTracer& tracer = NativeTracer::ZelScanTracer();
  if (tracer.Enabled()) tracer.Info("ZelIF: Handled move pages.");
  // Gives back the level MovePages took, so other threads may use the driver meanwhile.
  if (m_docDescriptor != nullptr) m_docDescriptor->Unlock();
  if (PagesMoved.HasSubscribers())
    PagesMoved.Raise(*this, MovePagesEventArgs(*this, src1, src2, pos));
}

void ZelIFDriver::OnDeletePages(int32_t src1, int32_t src2) {
  ZelkitTracer& tracer = NativeTracer::ZelScanTracer();
  if (tracer.Enabled()) tracer.Info("ZelIF: Handled delete pages.");
  if (m_docDescriptor != nullptr) m_docDescriptor->Unlock();
  if (PagesDeleted.HasSubscribers()) {
    PagesDeleted.Raise(*this, DeletePagesEventArgs(*this, src1, src2));
  }
}

void ZelIFDriver::OnInsertPage(int32_t pos) {
  ZelkitTracer& tracer = NativeTracer::ZelScanTracer();
  if (tracer.Enabled()) tracer.Info("ZelIF: Handled insert page.");
  // Insertions come from a file driver writing into the document, not from an operation of
  // this driver: the lock is not touched.
  if (PageInserted.HasSubscribers()) PageInserted.Raise(*this, InsertPageEventArgs(*this, pos));
}

// ---- Tags -------------------------------------------------------------------------------------

int32_t ZelIFDriver::DocTagList() const {
  return HasDocument() ? Native::ZelIFDocTags(m_docDescriptor->Value()) : 0;
}

int32_t ZelIFDriver::PageTagList() const {
  return m_pageDescriptor != 0 ? Native::ZelIFPageTags(m_pageDescriptor) : 0;
}

int32_t ZelIFDriver::TagListOf(bool pageTags) const {
  return pageTags ? PageTagList() : DocTagList();
}

std::shared_ptr<ITag> ZelIFDriver::GetTag(TagId tagId, bool pageTags) {
  DocLock lock(m_docDescriptor.get());
  // Reading does not demand a document, unlike the writing methods: the list is then 0, and
  // callers treat a null tag as not present.
  const int32_t ifTag = Native::ZeltListFind(TagListOf(pageTags), tagId);
  return ReadNativeTag(ifTag, TagVariant::Document, m_pageDescriptor);
}

void ZelIFDriver::SetTag(const ITag& tag, bool pageTags) {
  RequireDocument();
  DocLock lock(m_docDescriptor.get());
  const int32_t ifTag = PrepareNativeTag(TagListOf(pageTags), tag);
  WriteNativeTag(ifTag, tag, TagVariant::Document);
}

void ZelIFDriver::SetTagList(const TagList& tags, bool pageTags) {
  RequireDocument();
  DocLock lock(m_docDescriptor.get());
  for (const std::shared_ptr<ITag>& tag : tags) {
    // Tags are written one by one with no rollback: if the third is null, the first two stay set.
    if (tag == nullptr) throw MissingArgumentException("tag");
    SetTag(*tag, pageTags);
  }
}

void ZelIFDriver::RemoveTag(TagId tagId, bool pageTags) {
  RequireDocument();
  DocLock lock(m_docDescriptor.get());
  RetVal{Native::ZeltListRemove(TagListOf(pageTags), tagId)};
}

TagList ZelIFDriver::GetTagList(bool pageTags) {
  DocLock lock(m_docDescriptor.get());
  TagList tags;
  const int32_t list = TagListOf(pageTags);
  if (list == 0) return tags;
  for (int32_t i = 0; i < Native::ZeltListSize(list); ++i) {
    tags.push_back(
        ReadNativeTag(Native::ZeltListIndex(list, i), TagVariant::Document, m_pageDescriptor));
  }
  return tags;
}

TagList ZelIFDriver::DocumentTags() {
  return GetTagList(false);
}

TagList ZelIFDriver::PageTags() {
  return GetTagList(true);
}

// ---- File drivers -----------------------------------------------------------------------------

NativeDriver& ZelIFDriver::AsNativeDriver(const std::shared_ptr<IOzixDriver>& driver) {
  // The checks reject a missing driver, then one of another type, then one already released. The
  // returned reference does not keep the driver alive; the caller's shared pointer must.
  if (driver == nullptr) throw MissingArgumentException("driver");
  auto* native = dynamic_cast<NativeDriver*>(driver.get());
  if (native == nullptr) {
    throw ZelInvalidTypeException("Only a NativeDriver can read or write an image-file document.");
  }
  if (native->Handle() == nullptr || native->Handle()->IsClosed()) {
    throw InvalidStateException("The driver has been released.");
  }
  return *native;
}

void ZelIFDriver::SetupWriteFileDriver(const std::shared_ptr<IOzixDriver>& driver) {
  NativeDriver& native = AsNativeDriver(driver);
  RequireDocument();
  DocLock lock(m_docDescriptor.get());
  // From here the driver handle shares the document, so CloseDriver or Dispose on this object does
  // not free it while the file driver holds it. If the native driver puts another document in its
  // place, m_docDescriptor still refers to the first.
  AssignWriteHandle(*native.Handle(), m_docDescriptor);
}

void ZelIFDriver::SetupReadFileDriver(const std::shared_ptr<IOzixDriver>& driver) {
  NativeDriver& native = AsNativeDriver(driver);
  RequireDocument();
  DocLock lock(m_docDescriptor.get());
  AssignReadHandle(*native.Handle(), m_docDescriptor);
}

void ZelIFDriver::UnsubscribeFileDriver(const std::shared_ptr<IOzixDriver>& driver) {
  ResetDocHandle(*AsNativeDriver(driver).Handle());
}

void ZelIFDriver::MonitorLock() {
  // Pair each call with MonitorUnlock and do not call CreateDriver or CloseDriver in between: both
  // use m_docDescriptor as it is at that moment, so the unlock would reach another document or
  // none.
  if (m_docDescriptor != nullptr) m_docDescriptor->Lock();
}

void ZelIFDriver::MonitorUnlock() {
  if (m_docDescriptor != nullptr) m_docDescriptor->Unlock();
}

// ---- Bookmarks --------------------------------------------------------------------------------

int32_t ZelIFDriver::BookmarkRoot() {
  const std::shared_ptr<ITag> tag = GetTag(kBookmarkRootTag, false);
  // 0 means there is no bookmark tree to work on: GetBookmarks then answers an empty vector and
  // SetBookmarks does nothing.
  return tag != nullptr && tag->Length() > 0 ? tag->ValueAsInt32(0) : 0;
}

std::vector<Bookmark> ZelIFDriver::GetBookmarks() {
  std::vector<Bookmark> bookmarks;
  const int32_t root = BookmarkRoot();
  if (root != 0) ZelBookmark::GetBookmarks(root, bookmarks);
  return bookmarks;
}

void ZelIFDriver::SetBookmarks(const std::vector<Bookmark>* bookmarks) {
  // Null is an error, while an empty vector is a valid request that leaves no new bookmarks under
  // the root.
  if (bookmarks == nullptr) throw MissingArgumentException("pBookmarks");
  const int32_t root = BookmarkRoot();
  if (root == 0) return;
  // The old items go first because ZelBookmark::SetBookmarks appends. If writing fails part way,
  // the new items made so far remain.
  Native::ZelBookmarkRemoveItems(root);
  ZelBookmark::SetBookmarks(*bookmarks, root);
}

// ---- Disposal ---------------------------------------------------------------------------------

void ZelIFDriver::Dispose() {
  // The destructor calls Dispose again; the flag keeps the instance count from being lowered
  // twice.
  if (m_Disposed) return;
  m_Disposed = true;
  // The weak reference shows whether somebody else still holds the document: after the reset
  // below, lock() succeeds only then. The document is let go before the bridge and the
  // notification record, whose addresses the library was given.
  const std::weak_ptr<ZelIFDocHandle> document = m_docDescriptor;
  m_docDescriptor.reset();
  m_docOpened = false;
  m_pageDescriptor = 0;
  // A file driver that was not given its document back still holds it: its page
  // notifications must not reach this driver any more.
  if (const std::shared_ptr<ZelIFDocHandle> held = document.lock()) {
    // Passing 0 withdraws the record before it and its closures are freed below.
    if (m_notifyStruct != nullptr) Native::ZelIFSetNotifyFns(held->Value(), 0);
  }
  // The document that used the bridge keeps it alive for as long as the library may call it.
  m_RIOWrapper.reset();
  m_moveNotify.reset();
  m_deleteNotify.reset();
  m_insertNotify.reset();
  m_notifyStruct.reset();
  InstanceCounter::Decrease<ZelIFDriver>();
}

}  // namespace Zelkit::Drivers
