/*
 * Walks a bookmark tree depth first in both directions. For reading, ReadChildren fetches each
 * child and GetZelBookmarkItem fills it, then returns to ReadChildren for that item's own
 * children; WriteChildren and SetZelBookmarkItem mirror this for writing. The recursion goes as
 * deep as the tree and ends at items without children.
 */
#include "nativedriver/imagefile/zel_bookmark.h"

#include <string>

#include "nativedriver/bridge/ret_val.h"
#include "nativedriver/platform/zeltiffn_native_methods.h"
#include "platform/text/text.h"

namespace Zelkit::Drivers {

// The struct crosses the library boundary, so its layout is fixed: 8 bytes before the zoom, 8 for
// the zoom and 32 for the rectangle make 48.
static_assert(sizeof(ZelLinkDestPage) == 48 && offsetof(ZelLinkDestPage, dZoom) == 8 &&
              offsetof(ZelLinkDestPage, Rect) == 16);

void ZelBookmark::GetBookmarks(int32_t hBookmarksRoot_p, std::vector<Bookmark>& pBookmarks_p) {
  ReadChildren(hBookmarksRoot_p, pBookmarks_p);
}

void ZelBookmark::SetBookmarks(const std::vector<Bookmark>& pBookmarks_p,
                               int32_t hBookmarksRoot_p) {
  WriteChildren(pBookmarks_p, hBookmarksRoot_p);
}

void ZelBookmark::GetZelBookmarks(int32_t hBookmarksRoot_p, Bookmark& pBookmarkRootItem_p) {
  ReadChildren(hBookmarksRoot_p, pBookmarkRootItem_p.ChildItems);
}

void ZelBookmark::ReadChildren(int32_t hBookmark, std::vector<Bookmark>& children) {
  int32_t count = 0;
  RetVal{PdfNativeMethods::ZelBookmarkGetCount(hBookmark, &count)};
  // For a root holding A with child A1, then B, the order is: A's title and link, A1, A appended,
  // B. A failure in B leaves A in the collection.
  for (int32_t i = 0; i < count; ++i) {
    int32_t item = 0;
    RetVal{PdfNativeMethods::ZelBookmarkGetItem(hBookmark, i, &item)};
    Bookmark bookmark;
    GetZelBookmarkItem(item, bookmark);
    // Appended only once its whole subtree is read.
    children.push_back(std::move(bookmark));
  }
}

void ZelBookmark::GetZelBookmarkItem(int32_t hBookmarkItem_p, Bookmark& pBookmarkItem_p) {
  const char16_t* title = nullptr;
  RetVal{PdfNativeMethods::ZelBookmarkGetTitle(hBookmarkItem_p, &title)};
  // A null title becomes no value, kept apart from an empty string; SetZelBookmarkItem turns no
  // value back into null.
  if (title != nullptr) {
    pBookmarkItem_p.Title = Platform::Text::FromUtf16(std::u16string_view(title));
  } else {
    pBookmarkItem_p.Title.reset();
  }

  ZelLinkDestPage dest{};
  RetVal{PdfNativeMethods::ZelBookmarkGetLinkDestPage(hBookmarkItem_p, &dest)};
  DestPageLink& link = pBookmarkItem_p.Link;
  link.PageNumber = dest.nPage;
  link.Mode = static_cast<DestDisplayMode>(dest.eDisplayMode);
  link.Zoom = dest.dZoom;
  link.Rect = DestPageRect{dest.Rect.dLeft, dest.Rect.dTop, dest.Rect.dRight, dest.Rect.dBottom};

  GetZelBookmarks(hBookmarkItem_p, pBookmarkItem_p);
}

void ZelBookmark::SetZelBookmarks(const Bookmark& pBookmarkRootItem_p, int32_t hBookmarksRoot_p) {
  WriteChildren(pBookmarkRootItem_p.ChildItems, hBookmarksRoot_p);
}

void ZelBookmark::WriteChildren(const std::vector<Bookmark>& children, int32_t hBookmark) {
  for (const Bookmark& bookmark : children) {
    int32_t index = 0;
    RetVal{PdfNativeMethods::ZelBookmarkAddItem(hBookmark, &index)};
    // Adding yields only an index under the parent; setting the title, link and children needs the
    // item's handle.
    int32_t item = 0;
    RetVal{PdfNativeMethods::ZelBookmarkGetItem(hBookmark, index, &item)};
    SetZelBookmarkItem(bookmark, item);
  }
}

void ZelBookmark::SetZelBookmarkItem(const Bookmark& pBookmarkItem_p, int32_t hBookmarkItem_p) {
  if (pBookmarkItem_p.Title.has_value()) {
    const std::u16string title = Platform::Text::ToUtf16(*pBookmarkItem_p.Title);
    RetVal{PdfNativeMethods::ZelBookmarkSetTitle(hBookmarkItem_p, title.c_str())};
  } else {
    RetVal{PdfNativeMethods::ZelBookmarkSetTitle(hBookmarkItem_p, nullptr)};
  }

  const DestPageLink& link = pBookmarkItem_p.Link;
  ZelLinkDestPage dest{};
  dest.nPage = link.PageNumber;
  dest.eDisplayMode = static_cast<int32_t>(link.Mode);
  dest.dZoom = link.Zoom;
  dest.Rect = ZelRect{link.Rect.Left, link.Rect.Top, link.Rect.Right, link.Rect.Bottom};
  RetVal{PdfNativeMethods::ZelBookmarkSetLinkDestPage(hBookmarkItem_p, &dest)};

  // The item must exist before this step, because its handle is the parent the children are added
  // under.
  SetZelBookmarks(pBookmarkItem_p, hBookmarkItem_p);
}

}  // namespace Zelkit::Drivers
