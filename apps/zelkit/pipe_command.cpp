// zelkit pipe: the toolkit's proposal of a pipe that turns what a source driver produces, as
// it is set now, into the tag values asked for.
#include <charconv>
#include <iostream>

#include "apps/zelkit/commands.h"
#include "apps/zelkit/driver_session.h"
#include "apps/zelkit/tag_text.h"
#include "nativedriver/tags/native_auto_pipe.h"
#include "zeldfltn/zelresult.h"

namespace Zelkit::Cli {

namespace {

std::shared_ptr<Drivers::ITag> RequestedTag(const std::string& word) {
  const Assignment assignment = ParseAssignment(word);
  if (!assignment.name.empty())
    throw UsageError("'" + assignment.name + "' is not a tag number or a known tag name");
  const std::string& text = assignment.value;
  int32_t value = 0;
  const char* end = text.data() + text.size();
  auto [ptr, error] = std::from_chars(text.data(), end, value);
  if (text.empty() || error != std::errc() || ptr != end) {
    throw UsageError("tag " + TagLabel(assignment.tag) +
                     ": a pipe is asked for by whole numbers (32-bit), not '" + text + "'");
  }
  return std::make_shared<Drivers::TagInt>(assignment.tag, value);
}

int RunPipe(const ParsedArgs& args) {
  const std::string name = args.Get("driver", "vscan");
  std::vector<std::shared_ptr<Drivers::ITag>> wanted;
  for (const std::string& word : args.Positional()) wanted.push_back(RequestedTag(word));

  // The source as every command sees it, with the settings `zelkit set` kept for it.
  std::shared_ptr<Drivers::NativeDriver> source = OpenDriver(name);
  std::string pipe;
  try {
    pipe = AttemptValue<std::string>(name, [&] {
      Drivers::NativeAutoPipe autoPipe;
      return autoPipe.GetPipeString(*source, wanted);
    });
  } catch (const ToolFailure& failure) {
    // "Not available" from the toolkit means no installed driver makes what was asked for.
    if (failure.Code() != ZEL_ERR_NOT_AVAILABLE) throw;
    std::string asked;
    for (const std::shared_ptr<Drivers::ITag>& tag : wanted) {
      asked += (asked.empty() ? "" : ", ") + TagLabel(tag->TagId()) + " = " + ValuesText(*tag);
    }
    throw ToolFailure(name,
                      "no pipe of the installed drivers turns its output, as it is set now, "
                      "into " +
                          asked,
                      failure.Code());
  }
  std::cout << pipe << "\n";
  return kExitSuccess;
}

}  // namespace

CommandSpec PipeCommand() {
  return {
      .name = "pipe",
      .summary = "propose a pipe of drivers that gives the tag values asked for",
      .arguments = "TAG=VALUE...",
      .description =
          "Asks the toolkit which drivers turn the output of the source driver, as it is set now\n"
          "(see zelkit set), into images with the given tag values, and prints the pipe; for\n"
          "vscan set to 8-bit colour:\n"
          "  zelkit pipe -d vscan BitsPerSample=1 XResolution=150 YResolution=150\n"
          "  vscan;scale(4200=150,4201=150);threshold\n"
          "Values are whole numbers; at most 14 tags.",
      .options = {{"driver", 'd', "SOURCE", "the source driver (default: vscan)"}},
      .minPositional = 1,
      .maxPositional = Drivers::NativeAutoPipe::kMaxOutTags,
      .run = RunPipe,
  };
}

}  // namespace Zelkit::Cli
