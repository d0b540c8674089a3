// Bookmark trees: a root (one per document, made by the caller) with items, each item with a
// title, a destination and items of its own. Roots and items are reached through handles.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "zeltiffn/zeltiffn.h"

namespace Zelkit::Tiffn::Bookmarks {

// A tree detached from handles, for the formats that keep it in files.
struct Item {
  std::optional<std::u16string> title;
  ZelLinkDestPage link{};
  std::vector<Item> children;
};

// The items under a root; empty when the root handle is not valid.
std::vector<Item> Read(int32_t root);
// Replaces the items under a root; nothing happens when the handle is not valid.
void Write(int32_t root, const std::vector<Item>& items);

std::vector<uint8_t> Serialize(const std::vector<Item>& items);
// Throws Error (ZEL_ERR_FBADFMT) for malformed bytes.
std::vector<Item> Parse(std::span<const uint8_t> bytes);

}  // namespace Zelkit::Tiffn::Bookmarks
