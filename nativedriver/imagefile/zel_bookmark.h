// ZelBookmark: copies a document's bookmark tree (items with a title, a destination page and
// child items) into framework Bookmarks and back, recursively. Titles travel as UTF-16 both
// ways. Every library call is checked; the first failure stops the walk: on reading, the
// collection keeps the top-level bookmarks completed before it; on writing, the items made
// before it stay in the document.
#pragma once

#include <cstdint>
#include <vector>

#include "zelcore/bookmark.h"

namespace Zelkit::Drivers {

class ZelBookmark {
 public:
  // Appends one Bookmark per child of the root, with its whole subtree.
  static void GetBookmarks(int32_t hBookmarksRoot_p, std::vector<Bookmark>& pBookmarks_p);
  // Appends one item per Bookmark under the root (expected to be empty), with its subtree.
  static void SetBookmarks(const std::vector<Bookmark>& pBookmarks_p, int32_t hBookmarksRoot_p);

 private:
  static void GetZelBookmarks(int32_t hBookmarksRoot_p, Bookmark& pBookmarkRootItem_p);
  static void GetZelBookmarkItem(int32_t hBookmarkItem_p, Bookmark& pBookmarkItem_p);
  static void ReadChildren(int32_t hBookmark, std::vector<Bookmark>& children);
  static void SetZelBookmarks(const Bookmark& pBookmarkRootItem_p, int32_t hBookmarksRoot_p);
  static void SetZelBookmarkItem(const Bookmark& pBookmarkItem_p, int32_t hBookmarkItem_p);
  static void WriteChildren(const std::vector<Bookmark>& children, int32_t hBookmark);
};

}  // namespace Zelkit::Drivers
