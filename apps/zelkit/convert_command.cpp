// zelkit convert: a document rewritten in another format or compression (Api::Convert), with
// progress, Ctrl-C, and standard output as a target.
#include <iostream>
#include <set>

#include "apps/zelkit/commands.h"
#include "apps/zelkit/driver_session.h"
#include "apps/zelkit/image_files.h"
#include "apps/zelkit/interrupt.h"
#include "apps/zelkit/ocr_option.h"
#include "apps/zelkit/output_target.h"
#include "apps/zelkit/pdf_options.h"
#include "apps/zelkit/progress.h"
#include "zelkit/zelkit.h"

namespace Zelkit::Cli {

namespace {

// The two positionals can be indexed directly because ConvertCommand asks for exactly two. Option
// parsing, the same-file check, the page list and the opening of filter drivers all come before
// Api::Convert, so a mistake there ends the command before any conversion starts.
int RunConvert(const ParsedArgs& args) {
  const std::string input = args.Positional()[0];
  ApplyPdfOptions(args);
  OutputTarget output(args.Positional()[1]);
  Api::ConvertOptions options;
  if (args.Has("compression")) options.compression = ParseCompression(*args.Get("compression"));
  options.format = output.DocumentFormat(args.Get("format"));

  // Rewriting a file in its own format is an edit in place (the new file replaces it only when
  // complete); anything else must not take the input's place.
  if (!output.ToStandardOutput() && SameFile(input, output.Path())) {
    // The document is opened here only to learn its format, which is compared with the format
    // chosen for the output above; options.format must therefore be settled before this check.
    const ZelFileType inputFormat =
        AttemptValue<ZelFileType>(input, [&] { return Api::Document::Open(input).Format(); });
    // For example, a TIFF given as both IN and OUT with --format pdf ends here as wrong usage,
    // exit status 2, before conversion begins.
    if (inputFormat != options.format) {
      throw UsageError("the output " + output.Path() + " is the input file, and " +
                       FileTypeName(options.format) + " is not its format");
    }
  }
  // The page list can only be resolved against the document's real page count, so the input is
  // opened once more. Without --pages, options.pages stays empty.
  if (args.Has("pages")) {
    const int32_t count =
        AttemptValue<int32_t>(input, [&] { return Api::Document::Open(input).PageCount(); });
    if (count == 0) throw ToolFailure(input, "has no pages");
    // Ranges include both ends: a pair (2, 4) adds 2, 3 and 4. Pages are added in the order the
    // list gives them.
    for (const auto& [first, last] : ParsePageList(*args.Get("pages"), count)) {
      for (int32_t page = first; page <= last; ++page) options.pages.push_back(page);
    }
  }

  options.skipBadPages = args.Has("skip-bad-pages");
  // Zero means that --jobs was not given; a user cannot enter it, since values outside 1 to 1024
  // are a usage error. The upper bound also keeps the cast to 32 bits lossless.
  options.threads = static_cast<int32_t>(args.Integer("jobs", 1, 1024).value_or(0));
  // Filters (and the text recogniser last) sit between the reader and the writer, in order.
  for (const std::string& name : args.All("filter")) options.filters.push_back(OpenDriver(name));
  if (args.Has("ocr")) {
    options.filters.push_back(OpenOcrFilter(*args.Get("ocr"), output.Path(), options.format));
  }

  // Lives until the function returns, so that both the progress callback and the catch block below
  // can ask whether Ctrl-C was pressed.
  InterruptScope interrupt;
  ProgressReport progress("convert " + input);
  // Returning false asks the conversion to stop. The callback captures local variables by
  // reference, which holds because Api::Convert runs within this function.
  options.progress = [&](const Api::Progress& step) {
    if (InterruptScope::Requested()) return false;
    // The fraction within the current step: 50 of 200 bytes gives 0.25. An unknown total of 0
    // gives 0.0 instead of a division by zero.
    progress.Update(step.page, step.pages,
                    step.total > 0 ? static_cast<double>(step.bytes) / step.total : 0.0);
    return true;
  };
  Api::ConvertResult result;
  try {
    result = AttemptValue<Api::ConvertResult>(
        input, [&] { return Api::Convert(input, output.Path(), options); });
  } catch (const ToolFailure&) {
    // The progress display is removed before the failure is reported, so that the error line does
    // not land in the middle of it. Once an interrupt was requested, whatever failure arrives is
    // replaced by one that names the output and carries no code.
    progress.Clear();
    if (InterruptScope::Requested()) {
      throw ToolFailure(output.Name(), "interrupted; the file was not written");
    }
    throw;
  }
  progress.Clear();
  // Reached only after a successful conversion, since every failure leaves through the catch block
  // above.
  output.Finish();
  Report().pages = result.pages;
  // Page numbers in the result count from 0 and are printed from 1, so page 4 is reported as page
  // 5. These lines go to standard error and also appear in quiet mode.
  for (const auto& [page, reason] : result.skippedPages) {
    std::cerr << "zelkit: " << input << " page " << page + 1 << ": skipped: " << reason << "\n";
  }
  // With OUT given as -, standard output carries the document itself, and a summary line would end
  // up inside it.
  if (!output.ToStandardOutput()) {
    std::cout << output.Path() << ": " << result.pages << (result.pages == 1 ? " page" : " pages")
              << ", " << FileTypeName(result.format);
    if (result.pagesLeftOut > 0)
      std::cout << " (" << result.pagesLeftOut << " left out by the filters)";
    std::cout << "\n";
  }
  if (result.bookmarksDropped > 0 && !Quiet()) {
    std::cerr << "note: the filters left pages out; " << result.bookmarksDropped
              << " bookmarks were not kept\n";
  }
  if (result.bookmarksLeftOut > 0 && !Quiet()) {
    std::cerr << "note: " << FileTypeName(result.format) << " files keep no bookmarks; "
              << result.bookmarksLeftOut << " were left out\n";
  }
  return kExitSuccess;
}

}  // namespace

CommandSpec ConvertCommand() {
  CommandSpec spec{
      .name = "convert",
      .summary = "rewrite a document in another format or compression",
      .arguments = "IN OUT",
      .description =
          "Reads the pages of IN and writes them into OUT, whose format comes from its extension "
          "or\n"
          "--format, keeping the pages' descriptive tags, the document tags and the bookmarks "
          "where\n"
          "the format holds them. OUT appears only when it is complete; OUT - writes the whole\n"
          "file to standard output (give --format). OUT may be IN itself only\n"
          "when the format stays the same.",
      .options =
          {
              {"skip-bad-pages", 0, "", "leave out pages that cannot be read, instead of stopping"},
              {"filter", 0, "DRIVER", "pass the pages through this processing driver", true},
              {"ocr", 0, "LANG", "recognise the text (eng, deu+eng): a PDF gets a text layer"},
              {"compression", 'c', "C", "none, g3, g4, lzw, jpeg, deflate or packbits"},
              {"pages", 'p', "LIST", "only these pages, from 1: 1-3,5"},
              {"jobs", 'j', "N", "pages decoded at once (default: one per processor)"},
              {"format", 'f', "FORMAT", "file format (tiff, pdf), instead of OUT's extension"},
          },
      .minPositional = 2,
      .maxPositional = 2,
      .run = RunConvert,
  };
  // Parse refuses options the spec does not list, so the PDF options have to be added here for
  // ApplyPdfOptions to receive them.
  for (OptionSpec& option : PdfOptions()) spec.options.push_back(std::move(option));
  return spec;
}

}  // namespace Zelkit::Cli
