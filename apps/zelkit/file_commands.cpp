// zelkit formats and info: what the image-file library reads and writes, and what a file holds.
#include <iostream>
#include <sstream>

#include "apps/zelkit/commands.h"
#include "apps/zelkit/image_files.h"
#include "apps/zelkit/tag_text.h"
#include "nativedriver/imagefile/zel_if_driver.h"
#include "nativedriver/imagefile/zel_if_environment.h"
#include "zelkit/internal.h"
#include "zeltiffn/zeltiffn.h"

namespace Zelkit::Cli {

using Drivers::ITag;
using Drivers::ZelIFDriver;
using Drivers::ZelIFEnvironment;

namespace {

// Treats the number as a bit mask and joins the names in table order: the multi-page and appending
// bits together give "multi-page, appending", and a mask with none of the listed bits gives
// "none". CatalogueJson has its own copy of this table, so a new feature has to be added to both.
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
    // The dot is put on here, so the extensions "tif" and "tiff" come out as ".tif, .tiff".
    for (const std::string& extension : Api::Internal::Extensions(info.FileExtension())) {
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

// Returns the array as text instead of printing it, which lets RunFormats print once everything
// has been built. An empty catalogue gives "[]".
std::string CatalogueJson(const Drivers::IFDriversInfo& drivers) {
  static constexpr std::pair<int32_t, const char*> kFeatures[] = {
      {ZEL_IF_FEATURE_MULTIPAGE, "multi-page"}, {ZEL_IF_FEATURE_BOOKMARKS, "bookmarks"},
      {ZEL_IF_FEATURE_EDIT, "page editing"},    {ZEL_IF_FEATURE_APPEND, "appending"},
      {ZEL_IF_FEATURE_RENDERED, "rendered"},    {ZEL_IF_FEATURE_DOCTAGS, "document tags"},
  };
  std::string text = "[";
  bool firstFormat = true;
  for (const auto& [fileType, info] : drivers) {
    // The separator is wrapped in std::string because two C strings cannot be joined with +.
    text += std::string(firstFormat ? "" : ", ") +
            "{\"type\": " + JsonString(FileTypeName(fileType)) +
            ", \"name\": " + JsonString(info.FormatName()) + ", \"extensions\": [";
    const std::vector<std::string> extensions = Api::Internal::Extensions(info.FileExtension());
    for (size_t i = 0; i < extensions.size(); ++i)
      text += (i == 0 ? "" : ", ") + JsonString(extensions[i]);
    text += "], \"features\": [";
    bool first = true;
    for (const auto& [bit, name] : kFeatures) {
      if ((info.Features() & bit) == 0) continue;
      text += (first ? "" : ", ") + JsonString(name);
      first = false;
    }
    text += "], \"colorFormats\": [";
    // The features loop has used the same flag; without this reset the first colour format could
    // follow a stray comma.
    first = true;
    for (const auto& [format, colorFormat] : info.ColorFormats()) {
      text += std::string(first ? "" : ", ") +
              "{\"name\": " + JsonString(colorFormat.DisplayName()) +
              ", \"samplesPerPixel\": " + std::to_string(format.SamplesPerPixel) +
              ", \"bitsPerSample\": " + std::to_string(format.BitsPerSample) +
              ", \"photometric\": " + std::to_string(static_cast<int32_t>(format.Photometric)) +
              ", \"compressions\": [";
      bool firstCompression = true;
      // ParseCompression also accepts this number, typed as text, when it is above 0.
      for (const auto& [compression, entry] : colorFormat.CompressionList()) {
        text += std::string(firstCompression ? "" : ", ") +
                "{\"name\": " + JsonString(CompressionName(compression)) +
                ", \"number\": " + std::to_string(static_cast<int32_t>(compression)) + "}";
        firstCompression = false;
      }
      text += "]}";
      first = false;
    }
    text += "]}";
    firstFormat = false;
  }
  return text + "]";
}

int RunFormats(const ParsedArgs& args) {
  const bool readOnly = args.Has("read"), writeOnly = args.Has("write");
  if (args.Has("json")) {
    Attempt("image-file library", [&] {
      ZelIFEnvironment& environment = ZelIFEnvironment::Instance();
      // The catalogues are read between MonitorLock and MonitorUnlock. No guard object does the
      // unlocking, so the catch block unlocks before passing the failure on to Attempt, and a new
      // way out of this block would need its own unlock.
      environment.MonitorLock();
      std::string text;
      try {
        text = "{";
        if (!readOnly) text += "\"write\": " + CatalogueJson(environment.WriteDrivers());
        if (!readOnly && !writeOnly) text += ", ";
        if (!writeOnly) text += "\"read\": " + CatalogueJson(environment.ReadDrivers());
        text += "}";
      } catch (...) {
        environment.MonitorUnlock();
        throw;
      }
      environment.MonitorUnlock();
      // Printed from finished text after the unlock, so a failure while building leaves no broken
      // JSON on std::cout.
      std::cout << text << "\n";
    });
    return kExitSuccess;
  }
  Attempt("image-file library", [&] {
    ZelIFEnvironment& environment = ZelIFEnvironment::Instance();
    environment.MonitorLock();
    try {
      // Unlike the JSON branch, this prints while it walks the catalogues, so a failure can follow
      // output that is already out.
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
  // ReadPage fills this in and InfoOfFile prints it later, in either form. For a page that failed
  // just `failure` is set and the other fields keep their defaults, so test it before using them.
  int32_t width = 0, height = 0;
  std::string resolution;      // "200 x 200 dpi"
  std::string resolutionJson;  // {"x":200,"y":200,"unit":"inch"}, or null
  std::string colorFormat;
  std::string compression;
  Drivers::TagList tags;
  std::string failure;  // why the page cannot be read; empty when it can
};

std::string ResolutionText(const std::shared_ptr<ITag>& x, const std::shared_ptr<ITag>& y,
                           const std::shared_ptr<ITag>& unit) {
  // A missing or empty tag shows as "?". A denominator of 0 or 1 leaves the bare numerator. Other
  // fractions go through a stream, so 20000/100 reads "200" where std::to_string would write
  // "200.000000".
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
  // Inches are assumed when the unit tag is missing, empty or not convertible to an integer.
  // Values other than 1 and 3 read as dpi as well.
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

// Declared ahead of its definition because ResolutionJson needs it first.
int32_t IntOf(const std::shared_ptr<ITag>& tag, int32_t fallback);

// The resolution for scripts: numbers, and the unit by name.
std::string ResolutionJson(const std::shared_ptr<ITag>& x, const std::shared_ptr<ITag>& y,
                           const std::shared_ptr<ITag>& unit) {
  // Stricter than the lambda in ResolutionText: a missing tag and a denominator of 0 both become
  // null, so a script does not take a placeholder for a number. Values that are not rationals are
  // read as an integer, 0 if that fails.
  auto number = [](const std::shared_ptr<ITag>& tag) -> std::string {
    if (!tag || tag->Length() == 0) return "null";
    if (tag->HoldsValuesOf<Drivers::Rational>()) {
      const Drivers::Rational& r = tag->ValueAs<Drivers::Rational>();
      if (r.Denominator == 0) return "null";
      if (r.Denominator == 1) return std::to_string(r.Numerator);
      std::ostringstream text;
      text << r.ToDouble();
      return text.str();
    }
    return std::to_string(IntOf(tag, 0));
  };
  // With one axis missing the object stays and holds null for it, as in
  // {"x":null,"y":200,"unit":"inch"}; with both missing the whole value is null.
  if (!x && !y) return "null";
  const int32_t unitValue = IntOf(unit, 2);
  const char* unitText = unitValue == 3 ? "cm" : unitValue == 1 ? "none" : "inch";
  return "{\"x\":" + number(x) + ",\"y\":" + number(y) + ",\"unit\":\"" + unitText + "\"}";
}

// Reads the first value of the tag. Missing, empty and unconvertible tags all give the fallback,
// so one odd tag does not make the whole page unreadable.
int32_t IntOf(const std::shared_ptr<ITag>& tag, int32_t fallback) {
  if (!tag || tag->Length() == 0) return fallback;
  try {
    return tag->ValueAsInt32(0);
  } catch (const Drivers::ZelkitFailure&) {
    return fallback;
  }
}

// Opens the page, copies out what will be printed and closes it again. If something throws in
// between, ClosePage here is skipped and InfoOfFile makes up for it in its catch block.
PageInfo ReadPage(ZelIFDriver& document, int32_t index) {
  document.OpenPage(index);
  PageInfo page;
  page.tags = document.PageTags();
  // Returns the first tag with the number, or nullptr, which IntOf and the resolution functions
  // treat as a missing tag. Entries of the list may be null, hence the test before TagId.
  auto find = [&](int32_t number) -> std::shared_ptr<ITag> {
    for (const std::shared_ptr<ITag>& tag : page.tags) {
      if (tag && tag->TagId() == number) return tag;
    }
    return nullptr;
  };
  page.width = IntOf(find(256), 0);
  page.height = IntOf(find(257), 0);
  page.resolution = ResolutionText(find(282), find(283), find(296));
  page.resolutionJson = ResolutionJson(find(282), find(283), find(296));
  // Without their tags a page counts as 1 sample of 1 bit, with compression 1, which are the
  // defaults of TIFF. Where the bits tag holds one number per sample, such as 8, 8, 8, the first
  // stands for them all.
  const int32_t samples = IntOf(find(277), 1);
  const int32_t bits = IntOf(find(258), 1);
  const int32_t photometric = IntOf(find(262), 0);
  page.colorFormat =
      ColorFormatText(ColorFormat(samples, bits, static_cast<ZelPhotometric>(photometric)));
  page.compression = CompressionName(static_cast<ZelCompression>(IntOf(find(259), 1)));
  document.ClosePage();
  return page;
}

// Walks the tree depth first. The indent is 2 + depth * 2 spaces, so top-level entries get 2 and
// their grandchildren 6. Links count pages from 0, and the output counts from 1.
void PrintBookmarks(const std::vector<Bookmark>& bookmarks, int depth) {
  for (const Bookmark& bookmark : bookmarks) {
    std::cout << std::string(static_cast<size_t>(2 + depth * 2), ' ')
              << (bookmark.Title ? "\"" + *bookmark.Title + "\"" : "(untitled)") << " -> page "
              << bookmark.Link.PageNumber + 1 << "\n";
    PrintBookmarks(bookmark.ChildItems, depth + 1);
  }
}

// Recurses through the children; a bookmark without any ends the recursion with "children": []. A
// missing title becomes null, which keeps it apart from an empty one.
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

// Reads the whole file first and prints afterwards, as JSON or as text. It throws when the file
// itself cannot be opened or its type, page count or bookmarks cannot be read. A single bad page
// does not throw, so RunInfo still counts that file as described.
void InfoOfFile(const std::string& file, const ParsedArgs& args) {
  const bool json = args.Has("json");
  OpenDocument opened(file, OpenDocument::Mode::Read);
  ZelIFDriver& document = opened.Document();

  std::vector<PageInfo> pages;
  std::vector<Bookmark> bookmarks;
  ZelFileType fileType{};
  Attempt(file, [&] {
    fileType = document.FileType();
    const int32_t count = document.PagesCount();
    Report().documentPages = count;
    for (int32_t i = 0; i < count; ++i) {
      // A page that cannot be read is described by its failure; the others still are.
      try {
        // The inner Attempt delivers the page's failure as a ToolFailure, which is caught here
        // before it can reach the outer Attempt and end the whole file.
        Attempt(file, [&] { pages.push_back(ReadPage(document, i)); });
      } catch (const ToolFailure& failure) {
        PageInfo bad;
        bad.failure = failure.Message();
        pages.push_back(std::move(bad));
        // ReadPage may have failed before or after the page was open, so this close may fail too.
        // That is ignored, because the page's own failure is already recorded.
        try {
          document.ClosePage();
        } catch (...) {
        }
      }
    }
    bookmarks = document.GetBookmarks();
  });
  // Unreadable pages are counted as well: each turn of the loop adds one entry, good or bad, which
  // is why i + 1 below is the page's number in the file.
  Report().pages = static_cast<int64_t>(pages.size());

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
                << ", \"height\": " << p.height << ", \"resolution\": " << p.resolutionJson
                << ", \"colorFormat\": " << JsonString(p.colorFormat)
                << ", \"compression\": " << JsonString(p.compression) << ", \"tags\": {";
      // A flag rather than an index, since null tags are skipped and the first one printed need
      // not be the first in the list.
      bool first = true;
      for (const std::shared_ptr<ITag>& tag : p.tags) {
        if (!tag) continue;
        std::cout << (first ? "" : ", ") << JsonString(std::to_string(tag->TagId())) << ": "
                  << ValuesJson(*tag);
        first = false;
      }
      std::cout << "}}";
    }
    // No newline is written here; RunInfo adds it, or the punctuation of the array, depending on
    // the number of files.
    std::cout << "], \"bookmarks\": " << BookmarksJson(bookmarks) << "}";
    return;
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
    // --tags matters to the text form alone; the JSON form above lists the tags without being
    // asked.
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
}

// Each file in turn, like ls: a file that fails is reported on its own line and the others are
// still described; the exit status says whether any failed. With --json and several files, one
// array of the files' objects.
int RunInfo(const ParsedArgs& args) {
  const std::vector<std::string>& files = args.Positional();
  const bool json = args.Has("json");
  const bool several = files.size() > 1;
  bool failed = false;
  if (json && several) std::cout << "[";
  bool firstShown = true;
  for (const std::string& file : files) {
    try {
      std::ostringstream described;
      // std::cout writes into a string while the file is described, so a file that fails halfway
      // leaves no partial text or JSON object. Both ways out must put the old buffer back before
      // `described` is destroyed, or std::cout would write into a dead buffer.
      std::streambuf* previous = std::cout.rdbuf(described.rdbuf());
      try {
        InfoOfFile(file, args);
      } catch (...) {
        std::cout.rdbuf(previous);
        throw;
      }
      std::cout.rdbuf(previous);
      // Separators depend on what has been shown, not on the position in the list: if the first of
      // two files fails, the second is printed without a leading comma.
      if (json && several && !firstShown) std::cout << ", ";
      if (!json && several && !firstShown) std::cout << "\n";
      std::cout << described.str();
      if (json && !several) std::cout << "\n";
      firstShown = false;
    } catch (const ToolFailure& failure) {
      // A lone file's failure is left to the caller; the loop reports failures itself when there
      // are several files.
      if (!several) throw;
      // Flushed first so that the error line comes after the output of the earlier files when both
      // streams go to one terminal.
      std::cout.flush();
      std::cerr << "zelkit: " << failure.Line() << "\n";
      failed = true;
    }
  }
  // The array is closed even when files failed; if none could be described, the output is still
  // valid JSON, "[]".
  if (json && several) std::cout << "]\n";
  return failed ? kExitFailure : kExitSuccess;
}

}  // namespace

// The option names must match the strings RunFormats passes to args.Has.
CommandSpec FormatsCommand() {
  return {
      .name = "formats",
      .summary = "the formats the image-file library writes and reads",
      .arguments = "",
      .description =
          "Lists each format with its default extension and features, its colour formats and,\n"
          "for each colour format, the compressions it can be stored with.",
      .options = {{"write", 0, "", "only the formats that can be written"},
                  {"read", 0, "", "only the formats that can be read"},
                  {"json", 0, "", "print one JSON object (write and read formats)"}},
      .minPositional = 0,
      .maxPositional = 0,
      .run = RunFormats,
  };
}

// At least one file is required here because RunInfo does not check for an empty list itself. Its
// "tags" and "json" options are looked up by name in InfoOfFile.
CommandSpec InfoCommand() {
  return {
      .name = "info",
      .summary = "file type, pages (size, resolution, colour format, compression), bookmarks",
      .arguments = "FILE...",
      .description =
          "Describes each image file page by page, with its bookmark tree. A file that cannot be\n"
          "read is reported and the others are still described (exit status 1). --json prints\n"
          "one object per file (an array for several), numbers as numbers: resolutions as\n"
          "{\"x\":300,\"y\":300,\"unit\":\"inch\"}, rationals as [20000,100].",
      .options = {{"tags", 0, "", "list every tag of each page"},
                  {"json", 0, "", "print one JSON object (every page with its tags)"}},
      .minPositional = 1,
      .maxPositional = 4096,
      .run = RunInfo,
  };
}

}  // namespace Zelkit::Cli
