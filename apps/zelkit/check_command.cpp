// zelkit check: every page of each file opened and decoded, as a reader of the archive would,
// so a damaged file is found before someone needs it.
#include <iostream>

#include "apps/zelkit/commands.h"
#include "zelkit/zelkit.h"

namespace Zelkit::Cli {

namespace {

// Decodes every page of `file`; the failure names the page.
int64_t CheckFile(const std::string& file) {
  Api::Document document =
      AttemptValue<Api::Document>(file, [&] { return Api::Document::Open(file); });
  const int32_t pages = AttemptValue<int32_t>(file, [&] { return document.PageCount(); });
  Report().documentPages = pages;
  for (int32_t index = 0; index < pages; ++index) {
    try {
      Attempt(file, [&] { document.GetPage(index).Load(); });
    } catch (const ToolFailure& failure) {
      throw ToolFailure(file, "page " + std::to_string(index + 1) + ": " + failure.Message(),
                        failure.Code());
    }
    ++Report().pages;
  }
  return pages;
}

int RunCheck(const ParsedArgs& args) {
  int status = kExitSuccess;
  const std::vector<std::string>& files = args.Positional();
  for (const std::string& file : files) {
    try {
      const int64_t pages = CheckFile(file);
      if (!args.Has("quiet")) {
        std::cout << file << ": " << pages << (pages == 1 ? " page" : " pages") << ", all read\n";
      }
    } catch (const ToolFailure& failure) {
      // One file's failure does not stop the check of the others; a single file fails as
      // every command does.
      if (files.size() == 1) throw;
      std::cout.flush();
      std::cerr << "zelkit: " << failure.Line() << "\n";
      status = kExitFailure;
    }
  }
  return status;
}

}  // namespace

CommandSpec CheckCommand() {
  return {
      .name = "check",
      .summary = "open and decode every page of image files",
      .arguments = "FILE...",
      .description =
          "Reads every page of each FILE as a renderer would, and says which file and page\n"
          "cannot be read. Exit status 1 when any file fails.",
      .options = {{"quiet", 'q', "", "print only failures"}},
      .minPositional = 1,
      .maxPositional = SIZE_MAX,
      .run = RunCheck,
  };
}

}  // namespace Zelkit::Cli
