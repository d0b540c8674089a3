// zelkit formats and info: what the image-file library reads and writes, and what a file holds.
#include <iostream>
#include <sstream>

#include "apps/zelkit/commands.h"
#include "apps/zelkit/image_files.h"
#include "apps/zelkit/tag_text.h"
#include "nativedriver/imagefile/zel_if_driver.h"
#include "nativedriver/imagefile/zel_if_environment.h"
#include "zeltiffn/zeltiffn.h"

namespace Zelkit::Cli {

using Drivers::ITag;
using Drivers::ZelIFDriver;
using Drivers::ZelIFEnvironment;

namespace {

std::string FeatureText(int32_t features) {
  static constexpr std::pair<int32_t, const char*> kNames[] = {
      {ZEL_IF_FEATURE_MULTIPAGE, "multi-page"}, {ZEL_IF_FEATURE_BOOKMARKS, "bookmarks"},
      {ZEL_IF_FEATURE_EDIT, "page editing"},    {ZEL_IF_FEATURE_APPEND, "appending"},
      {ZEL_IF_FEATURE_RENDERED, "rendered"},    {ZEL_IF_FEATURE_DOCTAGS, "document tags"},
  };
  std::string text;
  for (const auto& [bit, name] : kNames) {
    if ((features & bit) != 0) text += (text.empty() ? "" : ", ") + std::string(name);
  }
  return text.empty() ? "none" : text;
}

void PrintCatalogue(const std::string& title, const Drivers::IFDriversInfo& drivers) {
  std::cout << title << ":\n";
  if (drivers.empty()) std::cout << "  (none)\n";
  for (const auto& [fileType, info] : drivers) {
    std::cout << "  " << FileTypeName(fileType) << "  " << info.FormatName();
    std::string extensions;
    for (const std::string& extension : Extensions(info.FileExtension())) {
      extensions += (extensions.empty() ? "." : ", .") + extension;
    }
    if (!extensions.empty()) std::cout << "  (" << extensions << ")";
    std::cout << "\n    features: " << FeatureText(info.Features()) << "\n";
    for (const auto& [format, colorFormat] : info.ColorFormats()) {
      std::cout << "    " << colorFormat.DisplayName() << " [" << format.ToString() << "]:";
      std::string compressions;
      for (const auto& [compression, entry] : colorFormat.CompressionList()) {
        compressions += (compressions.empty() ? " " : ", ") + CompressionName(compression);
      }
      std::cout << (compressions.empty() ? " (no compression listed)" : compressions) << "\n";
    }
  }
}

int RunFormats(const ParsedArgs& args) {
  const bool readOnly = args.Has("read"), writeOnly = args.Has("write");
  Attempt("image-file library", [&] {
    ZelIFEnvironment& environment = ZelIFEnvironment::Instance();
    environment.MonitorLock();
    try {
      if (!readOnly) PrintCatalogue("write formats", environment.WriteDrivers());
      if (!readOnly && !writeOnly) std::cout << "\n";
      if (!writeOnly) PrintCatalogue("read formats", environment.ReadDrivers());
    } catch (...) {
      environment.MonitorUnlock();
      throw;
    }
    environment.MonitorUnlock();
  });
  return kExitSuccess;
}

// ---- info -----------------------------------------------------------------------------

struct PageInfo {
  int32_t width = 0, height = 0;
  std::string resolution;  // "200 x 200 dpi"
  std::string colorFormat;
  std::string compression;
  Drivers::TagList tags;
  std::string failure;  // why the page cannot be read; empty when it can
};

std::string ResolutionText(const std::shared_ptr<ITag>& x, const std::shared_ptr<ITag>& y,
                           const std::shared_ptr<ITag>& unit) {
  auto number = [](const std::shared_ptr<ITag>& tag) -> std::string {
    if (!tag || tag->Length() == 0) return "?";
    if (tag->HoldsValuesOf<Drivers::Rational>()) {
      const Drivers::Rational& r = tag->ValueAs<Drivers::Rational>();
      if (r.Denominator == 1 || r.Denominator == 0) return std::to_string(r.Numerator);
      std::ostringstream text;
      text << r.ToDouble();
      return text.str();
    }
    return ValuesText(*tag);
  };
  if (!x && !y) return "unknown";
  int32_t unitValue = 2;
  if (unit && unit->Length() > 0) {
    try {
      unitValue = unit->ValueAsInt32(0);
    } catch (const Drivers::ZelkitFailure&) {
    }
  }
  const char* unitText = unitValue == 3 ? "dots per cm" : unitValue == 1 ? "(no unit)" : "dpi";
  return number(x) + " x " + number(y) + " " + unitText;
}

int32_t IntOf(const std::shared_ptr<ITag>& tag, int32_t fallback) {
  if (!tag || tag->Length() == 0) return fallback;
  try {
    return tag->ValueAsInt32(0);
  } catch (const Drivers::ZelkitFailure&) {
    return fallback;
  }
}

PageInfo ReadPage(ZelIFDriver& document, int32_t index) {
  document.OpenPage(index);
  PageInfo page;
  page.tags = document.PageTags();
  auto find = [&](int32_t number) -> std::shared_ptr<ITag> {
    for (const std::shared_ptr<ITag>& tag : page.tags) {
      if (tag && tag->TagId() == number) return tag;
    }
    return nullptr;
  };
  page.width = IntOf(find(256), 0);
  page.height = IntOf(find(257), 0);
  page.resolution = ResolutionText(find(282), find(283), find(296));
  const int32_t samples = IntOf(find(277), 1);
  const int32_t bits = IntOf(find(258), 1);
  const int32_t photometric = IntOf(find(262), 0);
  page.colorFormat =
      ColorFormatText(ColorFormat(samples, bits, static_cast<ZelPhotometric>(photometric)));
  page.compression = CompressionName(static_cast<ZelCompression>(IntOf(find(259), 1)));
  document.ClosePage();
  return page;
}

void PrintBookmarks(const std::vector<Bookmark>& bookmarks, int depth) {
  for (const Bookmark& bookmark : bookmarks) {
    std::cout << std::string(static_cast<size_t>(2 + depth * 2), ' ')
              << (bookmark.Title ? "\"" + *bookmark.Title + "\"" : "(untitled)") << " -> page "
              << bookmark.Link.PageNumber + 1 << "\n";
    PrintBookmarks(bookmark.ChildItems, depth + 1);
  }
}

std::string BookmarksJson(const std::vector<Bookmark>& bookmarks) {
  std::string text = "[";
  for (size_t i = 0; i < bookmarks.size(); ++i) {
    const Bookmark& b = bookmarks[i];
    text += (i == 0 ? "" : ", ");
    text += "{\"title\": " + (b.Title ? JsonString(*b.Title) : "null") +
            ", \"page\": " + std::to_string(b.Link.PageNumber + 1) +
            ", \"children\": " + BookmarksJson(b.ChildItems) + "}";
  }
  return text + "]";
}

int RunInfo(const ParsedArgs& args) {
  const std::string file = args.Positional().front();
  const bool json = args.Has("json");
  OpenDocument opened(file, OpenDocument::Mode::Read);
  ZelIFDriver& document = opened.Document();

  std::vector<PageInfo> pages;
  std::vector<Bookmark> bookmarks;
  ZelFileType fileType{};
  Attempt(file, [&] {
    fileType = document.FileType();
    const int32_t count = document.PagesCount();
    for (int32_t i = 0; i < count; ++i) {
      // A page that cannot be read is described by its failure; the others still are.
      try {
        Attempt(file, [&] { pages.push_back(ReadPage(document, i)); });
      } catch (const ToolFailure& failure) {
        PageInfo bad;
        bad.failure = failure.Message();
        pages.push_back(std::move(bad));
        try {
          document.ClosePage();
        } catch (...) {
        }
      }
    }
    bookmarks = document.GetBookmarks();
  });

  if (json) {
    std::cout << "{\"file\": " << JsonString(file)
              << ", \"type\": " << JsonString(FileTypeName(fileType)) << ", \"pages\": [";
    for (size_t i = 0; i < pages.size(); ++i) {
      const PageInfo& p = pages[i];
      if (!p.failure.empty()) {
        std::cout << (i == 0 ? "" : ", ") << "{\"page\": " << i + 1
                  << ", \"error\": " << JsonString(p.failure) << "}";
        continue;
      }
      std::cout << (i == 0 ? "" : ", ") << "{\"page\": " << i + 1 << ", \"width\": " << p.width
                << ", \"height\": " << p.height << ", \"resolution\": " << JsonString(p.resolution)
                << ", \"colorFormat\": " << JsonString(p.colorFormat)
                << ", \"compression\": " << JsonString(p.compression) << ", \"tags\": {";
      bool first = true;
      for (const std::shared_ptr<ITag>& tag : p.tags) {
        if (!tag) continue;
        std::cout << (first ? "" : ", ") << JsonString(std::to_string(tag->TagId())) << ": "
                  << ValuesJson(*tag);
        first = false;
      }
      std::cout << "}}";
    }
    std::cout << "], \"bookmarks\": " << BookmarksJson(bookmarks) << "}\n";
    return kExitSuccess;
  }

  std::cout << file << ": " << FileTypeName(fileType) << ", " << pages.size()
            << (pages.size() == 1 ? " page" : " pages") << "\n";
  for (size_t i = 0; i < pages.size(); ++i) {
    const PageInfo& p = pages[i];
    if (!p.failure.empty()) {
      std::cout << "page " << i + 1 << ": unreadable: " << p.failure << "\n";
      continue;
    }
    std::cout << "page " << i + 1 << ": " << p.width << " x " << p.height << ", " << p.resolution
              << ", " << p.colorFormat << ", " << p.compression << "\n";
    if (args.Has("tags")) {
      for (const std::shared_ptr<ITag>& tag : p.tags) {
        if (tag)
          std::cout << "  " << TagLabel(tag->TagId()) << " = " << ValuesText(*tag, 8) << "\n";
      }
    }
  }
  if (!bookmarks.empty()) {
    std::cout << "bookmarks:\n";
    PrintBookmarks(bookmarks, 0);
  }
  return kExitSuccess;
}

}  // namespace

CommandSpec FormatsCommand() {
  return {
      .name = "formats",
      .summary = "the formats the image-file library writes and reads",
      .arguments = "",
      .description =
          "Lists each format with its default extension and features, its colour formats and,\n"
          "for each colour format, the compressions it can be stored with.",
      .options = {{"write", 0, "", "only the formats that can be written"},
                  {"read", 0, "", "only the formats that can be read"}},
      .minPositional = 0,
      .maxPositional = 0,
      .run = RunFormats,
  };
}

CommandSpec InfoCommand() {
  return {
      .name = "info",
      .summary = "file type, pages (size, resolution, colour format, compression), bookmarks",
      .arguments = "FILE",
      .description = "Describes an image file page by page, with its bookmark tree.",
      .options = {{"tags", 0, "", "list every tag of each page"},
                  {"json", 0, "", "print one JSON object (every page with its tags)"}},
      .minPositional = 1,
      .maxPositional = 1,
      .run = RunInfo,
  };
}

}  // namespace Zelkit::Cli
