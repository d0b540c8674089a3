/*
 * Keeps bookmark trees behind integer handles and turns them into byte records and back. The
 * exported functions run through Locked, under one mutex over one process-wide table. Read copies
 * a tree out as plain items and Write replaces what is below a node by such items, both under the
 * same mutex. Serialize and Parse work on items alone and need no lock. Code after a Fail counts
 * on it not returning.
 */
#include "zeltiffn/core/bookmarks.h"

#include <memory>
#include <mutex>

#include "zeltiffn/core/error.h"
#include "zeltiffn/core/handles.h"
#include "zeltiffn/core/serial.h"

namespace Zelkit::Tiffn::Bookmarks {
namespace {

struct Node {
  int32_t handle = 0;
  bool isRoot = false;
  // Unset is kept apart from empty: ZelBookmarkGetTitle gives null only for an unset title.
  std::optional<std::u16string> title;
  ZelLinkDestPage link{};
  std::vector<std::shared_ptr<Node>> children;
};

struct Store {
  std::mutex mutex;
  HandleTable<Node, HandleKind::Bookmark> nodes;
};

// The store is never destroyed, so that calls made while the process shuts down still find it.
Store& TheStore() {
  static Store* store = new Store;
  return *store;
}

constexpr uint32_t kMagic = 0x314B425A;  // "ZBK1"
constexpr int kMaxDepth = 64;
constexpr size_t kMaxItems = 1 << 20;

std::shared_ptr<Node> FindNode(int32_t handle) {
  auto node = TheStore().nodes.Find(handle);
  if (!node) Fail(ZEL_ERR_BAD_HANDLE, "not a bookmark handle");
  return node;
}

// Removes the handles of the whole subtree, children before their parent; the node passed in keeps
// its own. Clearing the child list alone would leave those handles in the table.
void ForgetChildren(Node& node) {
  for (auto& child : node.children) {
    ForgetChildren(*child);
    TheStore().nodes.Remove(child->handle);
  }
  node.children.clear();
}

std::shared_ptr<Node> NewNode() {
  auto node = std::make_shared<Node>();
  node->handle = TheStore().nodes.Add(node);
  if (!node->handle) Fail(ZEL_ERR_TOOMANY, "too many bookmarks");
  return node;
}

void ReadInto(const Node& node, std::vector<Item>& out) {
  for (const auto& child : node.children) {
    Item item;
    item.title = child->title;
    item.link = child->link;
    ReadInto(*child, item.children);
    out.push_back(std::move(item));
  }
}

void WriteInto(Node& node, const std::vector<Item>& items) {
  for (const Item& item : items) {
    auto child = NewNode();
    child->title = item.title;
    child->link = item.link;
    // Attached before its own children are made, so that if NewNode fails further down, what
    // exists already hangs from the tree and is removed with it.
    node.children.push_back(child);
    WriteInto(*child, item.children);
  }
}

// An item without title and children takes 1 + 4 + 4 + 4 + 8 + 32 + 4 = 57 bytes, the last 4 being
// the count of its empty child list. ParseItems reads the same fields in the same order and checks
// counts against that 57, so the two must change together.
void SerializeItems(ByteWriter& w, const std::vector<Item>& items) {
  w.Put<uint32_t>(static_cast<uint32_t>(items.size()));
  for (const Item& item : items) {
    w.Put<uint8_t>(item.title ? 1 : 0);
    // The conditional makes a temporary string, which this reference keeps alive until the end of
    // the loop body.
    const std::u16string& title = item.title ? *item.title : std::u16string();
    w.Put<uint32_t>(static_cast<uint32_t>(title.size()));
    w.PutBytes(title.data(), title.size() * 2);
    w.Put<int32_t>(item.link.nPage);
    w.Put<int32_t>(item.link.eDisplayMode);
    w.Put<double>(item.link.dZoom);
    w.Put<double>(item.link.Rect.dLeft);
    w.Put<double>(item.link.Rect.dTop);
    w.Put<double>(item.link.Rect.dRight);
    w.Put<double>(item.link.Rect.dBottom);
    SerializeItems(w, item.children);
  }
}

// The depth limit bounds the recursion: items may nest 64 levels deep, and a list at depth 64 must
// be empty. The total runs across the whole tree, not one list.
void ParseItems(ByteReader& r, std::vector<Item>& out, int depth, size_t& total) {
  if (depth > kMaxDepth) Fail(ZEL_ERR_FBADFMT, "bookmark tree too deep");
  const uint32_t count = r.Get<uint32_t>();
  // Each item takes at least 57 bytes, so a count larger than the rest cannot be right.
  if (count > r.Remaining() / 57) Fail(ZEL_ERR_FBADFMT, "bookmark count beyond the record");
  for (uint32_t i = 0; i < count; ++i) {
    if (++total > kMaxItems) Fail(ZEL_ERR_FBADFMT, "too many bookmarks");
    Item item;
    const bool hasTitle = r.Get<uint8_t>() != 0;
    const uint32_t length = r.Get<uint32_t>();
    // Read even when there is no title, so that the next field starts at the right byte. Widening
    // the length first keeps the doubling from wrapping where size_t has 64 bits.
    auto bytes = r.GetBytes(static_cast<size_t>(length) * 2);
    if (hasTitle) {
      std::u16string title(length, u'\0');
      std::memcpy(title.data(), bytes.data(), bytes.size());
      item.title = std::move(title);
    }
    item.link.nPage = r.Get<int32_t>();
    item.link.eDisplayMode = r.Get<int32_t>();
    item.link.dZoom = r.Get<double>();
    item.link.Rect.dLeft = r.Get<double>();
    item.link.Rect.dTop = r.Get<double>();
    item.link.Rect.dRight = r.Get<double>();
    item.link.Rect.dBottom = r.Get<double>();
    ParseItems(r, item.children, depth + 1, total);
    out.push_back(std::move(item));
  }
}

// The mutex is not recursive, so a body must not call Read, Write or another exported function.
template <class Body>
int32_t Locked(Body&& body) {
  return GuardedUnder(TheStore().mutex, std::forward<Body>(body));
}

}  // namespace

// An unknown handle gives an empty list, the same as a node without children.
std::vector<Item> Read(int32_t root) {
  std::lock_guard lock(TheStore().mutex);
  std::vector<Item> items;
  if (auto node = TheStore().nodes.Find(root)) ReadInto(*node, items);
  return items;
}

void Write(int32_t root, const std::vector<Item>& items) {
  std::lock_guard lock(TheStore().mutex);
  auto node = TheStore().nodes.Find(root);
  if (!node) return;
  // Handles of the old items end here; callers get those of the new ones through
  // ZelBookmarkGetItem.
  ForgetChildren(*node);
  WriteInto(*node, items);
}

std::vector<uint8_t> Serialize(const std::vector<Item>& items) {
  ByteWriter w;
  w.Put<uint32_t>(kMagic);
  SerializeItems(w, items);
  return w.Take();
}

std::vector<Item> Parse(std::span<const uint8_t> bytes) {
  ByteReader r(bytes);
  if (r.Get<uint32_t>() != kMagic) Fail(ZEL_ERR_FBADFMT, "not a bookmark record");
  std::vector<Item> items;
  size_t total = 0;
  ParseItems(r, items, 0, total);
  return items;
}

}  // namespace Zelkit::Tiffn::Bookmarks

using namespace Zelkit::Tiffn;
using namespace Zelkit::Tiffn::Bookmarks;

extern "C" {

int32_t ZelBookmarkNew(int32_t* root) {
  return Locked([&] {
    if (!root) Fail(ZEL_ERR_PARAM, "no output");
    *root = 0;
    auto node = NewNode();
    node->isRoot = true;
    *root = node->handle;
    return 0;
  });
}

int32_t ZelBookmarkFree(int32_t root) {
  return Locked([&] {
    auto node = FindNode(root);
    // An item is still listed by its parent, so removing it here would leave a child there whose
    // handle is dead.
    if (!node->isRoot) Fail(ZEL_ERR_PARAM, "not a bookmark root");
    ForgetChildren(*node);
    TheStore().nodes.Remove(root);
    return 0;
  });
}

int32_t ZelBookmarkRemoveItems(int32_t hBookmark) {
  return Locked([&] {
    ForgetChildren(*FindNode(hBookmark));
    return 0;
  });
}

int32_t ZelBookmarkGetCount(int32_t hBookmark, int32_t* nCount) {
  return Locked([&] {
    if (!nCount) Fail(ZEL_ERR_PARAM, "no output");
    *nCount = static_cast<int32_t>(FindNode(hBookmark)->children.size());
    return 0;
  });
}

int32_t ZelBookmarkGetItem(int32_t hBookmark, int32_t nIndex, int32_t* pBookmarkItem) {
  return Locked([&] {
    if (!pBookmarkItem) Fail(ZEL_ERR_PARAM, "no output");
    auto node = FindNode(hBookmark);
    if (nIndex < 0 || static_cast<size_t>(nIndex) >= node->children.size())
      Fail(ZEL_ERR_PARAM, "no such bookmark");
    *pBookmarkItem = node->children[nIndex]->handle;
    return 0;
  });
}

// Gives the position in the child list, not a handle; ZelBookmarkGetItem turns it into one.
int32_t ZelBookmarkAddItem(int32_t hBookmark, int32_t* pnAddedIndex) {
  return Locked([&] {
    if (!pnAddedIndex) Fail(ZEL_ERR_PARAM, "no output");
    auto node = FindNode(hBookmark);
    node->children.push_back(NewNode());
    *pnAddedIndex = static_cast<int32_t>(node->children.size() - 1);
    return 0;
  });
}

// The pointer leads into the node's own string, so it holds only until the title is set again or
// the node is removed.
int32_t ZelBookmarkGetTitle(int32_t hBookmark, const char16_t** pTitle) {
  return Locked([&] {
    if (!pTitle) Fail(ZEL_ERR_PARAM, "no output");
    auto node = FindNode(hBookmark);
    *pTitle = node->title ? node->title->c_str() : nullptr;
    return 0;
  });
}

int32_t ZelBookmarkSetTitle(int32_t hBookmark, const char16_t* sTitle) {
  return Locked([&] {
    auto node = FindNode(hBookmark);
    if (sTitle)
      node->title = std::u16string(sTitle);
    else
      node->title.reset();
    return 0;
  });
}

int32_t ZelBookmarkGetLinkDestPage(int32_t hBookmark, ZelLinkDestPage* pDest) {
  return Locked([&] {
    if (!pDest) Fail(ZEL_ERR_PARAM, "no output");
    *pDest = FindNode(hBookmark)->link;
    return 0;
  });
}

int32_t ZelBookmarkSetLinkDestPage(int32_t hBookmark, const ZelLinkDestPage* pDest) {
  return Locked([&] {
    if (!pDest) Fail(ZEL_ERR_PARAM, "no destination");
    FindNode(hBookmark)->link = *pDest;
    return 0;
  });
}

}  // extern "C"
