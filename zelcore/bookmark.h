// Bookmark trees of documents (outlines): a title, a destination page and child bookmarks.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "zelcore/enums.h"

namespace Zelkit {

// The part of a destination page to show, in the document's page units.
struct DestPageRect {
  double Left = 0;
  double Top = 0;
  double Right = 0;
  double Bottom = 0;

  friend bool operator==(const DestPageRect&, const DestPageRect&) = default;
};

struct DestPageLink {
  int32_t PageNumber = 0;
  DestDisplayMode Mode = DestDisplayMode::XYZ;
  double Zoom = 0;
  DestPageRect Rect;

  friend bool operator==(const DestPageLink&, const DestPageLink&) = default;
};

struct Bookmark {
  // None for a bookmark without a title (which is not the same as an empty title).
  std::optional<std::string> Title;
  DestPageLink Link;
  std::vector<Bookmark> ChildItems;

  friend bool operator==(const Bookmark&, const Bookmark&) = default;
};

}  // namespace Zelkit
