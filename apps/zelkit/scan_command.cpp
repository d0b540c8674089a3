// zelkit scan: a stack from a native scanner driver into a multi-page file (Api::Scanner into
// an Api::Document): a line per page, Ctrl-C ending the stack cleanly at the next data block,
// and the file under its name only when the stack is complete.
#include <iostream>

#include "apps/zelkit/commands.h"
#include "apps/zelkit/driver_session.h"
#include "apps/zelkit/image_files.h"
#include "apps/zelkit/interrupt.h"
#include "apps/zelkit/ocr_option.h"
#include "apps/zelkit/output_target.h"
#include "apps/zelkit/progress.h"
#include "nativedriver/bridge/native_driver.h"
#include "zelkit/zelkit.h"

namespace Zelkit::Cli {

using Drivers::ITag;
using Drivers::NativeDriver;

namespace {

using Api::Tags::Tiff::BitsPerSample;
using Api::Tags::Tiff::SamplesPerPixel;
using Api::Tags::Tiff::XResolution;
using Api::Tags::Tiff::YResolution;
using Api::Tags::Vscan::Duplex;
using Api::Tags::Vscan::PageCount;

struct Mode {
  int32_t bits;
  int32_t samples;
};

Mode ParseMode(const std::string& text) {
  if (text == "bw" || text == "lineart") return {1, 1};
  if (text == "gray" || text == "grey") return {8, 1};
  if (text == "color" || text == "colour") return {8, 3};
  throw UsageError("--mode takes bw, gray or color, not '" + text + "'");
}

std::string PageLine(const Api::ScannedPageInfo& page) {
  std::string line = "page " + std::to_string(page.number) + ": " + std::to_string(page.width) +
                     " x " + std::to_string(page.height);
  const Drivers::Rational& r = page.xResolution;
  if (r.Numerator > 0 && r.Denominator > 0) {
    line += ", " + (r.Denominator == 1 ? std::to_string(r.Numerator) : r.ToString()) + " dpi";
  }
  if (page.bitsPerSample > 0) {
    const int32_t samples = std::max(page.samplesPerPixel, 1);
    line += ", " + ColorFormatText(ColorFormat(
                       samples, page.bitsPerSample,
                       samples == 3 ? ZelPhotometric::RGB : ZelPhotometric::BlackIsZero));
  }
  return line;
}

// What the command line asks of the scanner.
struct ScanSettings {
  std::string driverName;
  std::vector<Assignment> assignments;
  std::optional<int64_t> pageLimit, dpi;
  // Plain values with a "given" mark: g++ 12 misreads optionals of small structs here.
  bool hasMode = false;
  Mode mode{0, 0};
  bool hasCompression = false;
  ZelCompression compression = ZelCompression::Unknown;
};

ScanSettings ParseScanSettings(const ParsedArgs& args) {
  ScanSettings settings;
  settings.driverName = args.Get("driver", "vscan");
  for (const std::string& text : args.All("tag"))
    settings.assignments.push_back(ParseAssignment(text));
  settings.pageLimit = args.Integer("pages", 1, 100000);
  settings.dpi = args.Integer("dpi", 1, 10000);
  settings.hasMode = args.Has("mode");
  if (settings.hasMode) settings.mode = ParseMode(*args.Get("mode"));
  settings.hasCompression = args.Has("compression");
  if (settings.hasCompression) settings.compression = ParseCompression(*args.Get("compression"));
  return settings;
}

// Sets the scanner's tags from the command line over its kept settings, checks the compression
// against the colour format the pages will come in, and adds the filters.
void ConfigureScanner(Api::Scanner& scanner, const ParsedArgs& args, ScanSettings& settings,
                      ZelFileType fileType, const OutputTarget& output) {
  const std::string& driverName = settings.driverName;
  NativeDriver& driver = scanner.Driver();
  if (settings.hasMode) {
    SetNumber(driver, driverName, BitsPerSample, settings.mode.bits, "--mode");
    SetNumber(driver, driverName, SamplesPerPixel, settings.mode.samples, "--mode");
  }
  if (settings.dpi) {
    SetNumber(driver, driverName, XResolution, static_cast<int32_t>(*settings.dpi), "--dpi");
    SetNumber(driver, driverName, YResolution, static_cast<int32_t>(*settings.dpi), "--dpi");
  }
  if (args.Has("duplex")) SetNumber(driver, driverName, Duplex, 1, "--duplex");
  if (settings.pageLimit &&
      AttemptValue<bool>(driverName, [&] { return driver.TagExists(PageCount); })) {
    SetNumber(driver, driverName, PageCount, static_cast<int32_t>(*settings.pageLimit), "--pages");
  }
  ApplyAssignments(driver, driverName, settings.assignments);
  if (settings.hasCompression) {
    // The pages come in the scanner's colour format: ask the format before scanning.
    auto number = [&](int32_t tagId) {
      std::shared_ptr<ITag> tag =
          AttemptValue<std::shared_ptr<ITag>>(driverName, [&] { return driver.GetTag(tagId); });
      return tag && tag->Length() > 0 ? tag->ValueAsInt32(0) : 1;
    };
    const int32_t bits = number(BitsPerSample);
    CheckCompression(fileType, bits == 1 ? 1 : number(SamplesPerPixel), bits, settings.compression);
  }
  // Filters (image-processing drivers) sit between the scanner and the writer, in order.
  for (const std::string& name : args.All("filter")) {
    Attempt(name, [&] { scanner.AddFilter(name); });
  }
  if (args.Has("ocr")) {
    Attempt("ocr",
            [&] { scanner.AddFilter(OpenOcrFilter(*args.Get("ocr"), output.Path(), fileType)); });
  }
}

int RunScan(const ParsedArgs& args) {
  ScanSettings settings = ParseScanSettings(args);
  const std::string& driverName = settings.driverName;
  const std::optional<int64_t>& pageLimit = settings.pageLimit;
  const bool hasCompression = settings.hasCompression;
  const ZelCompression compression = settings.compression;
  // The output must be writable before a sheet goes through the scanner.
  OutputTarget output(args.Get("output").value());
  const ZelFileType fileType = output.DocumentFormat(args.Get("format"));

  // A model the driver does not have is refused before anything is stored or scanned.
  if (args.Has("model")) {
    Attempt(driverName, [&] { Api::Scanner::CheckModel(driverName, *args.Get("model")); });
    Attempt(driverName, [&] { NativeDriver::SetScannerModel(driverName, *args.Get("model")); });
  }
  // The scanner with its kept settings, then what this command line asks for.
  Api::Scanner scanner(OpenDriver(driverName), driverName);
  ConfigureScanner(scanner, args, settings, fileType, output);

  InterruptScope interrupt;
  scanner.SetStopCheck([] { return InterruptScope::Requested(); });
  Api::Document document = AttemptValue<Api::Document>(
      output.Name(), [&] { return Api::Document::Create(output.Path(), fileType); });
  if (hasCompression) document.SetCompression(compression);
  int32_t scanned = 0;
  try {
    Attempt(driverName, [&] {
      scanned = scanner.ScanInto(document, static_cast<int32_t>(pageLimit.value_or(0)),
                                 [&](const Api::ScannedPageInfo& page) {
                                   scanned = page.number;
                                   if (!Quiet()) std::cerr << PageLine(page) << std::endl;
                                 });
    });
  } catch (const ToolFailure& failure) {
    if (InterruptScope::Requested()) {
      throw ToolFailure(output.Name(), "interrupted after " + std::to_string(scanned) +
                                           (scanned == 1 ? " page" : " pages") +
                                           "; the file was not written");
    }
    throw;
  }
  // Filters may leave pages out (blank backs): the file holds what reached the writer.
  const int32_t written =
      AttemptValue<int32_t>(output.Name(), [&] { return document.PageCount(); });
  if (scanned > 0 && written == 0) {
    throw ToolFailure(output.Name(), "the filters left every page out; the file was not written");
  }
  Attempt(output.Name(), [&] { document.Save(); });
  output.Finish();
  if (!output.ToStandardOutput()) {
    std::cout << output.Path() << ": " << written << (written == 1 ? " page" : " pages") << ", "
              << FileTypeName(fileType);
    if (written < scanned) std::cout << " (" << scanned - written << " left out by the filters)";
    std::cout << "\n";
  }
  // Like a batch scan: the pages scanned are kept, and the shortfall is said.
  if (pageLimit && scanned < *pageLimit && scanner.FeederEmptied()) {
    std::cout.flush();
    std::cerr << "zelkit: " << driverName << ": the feeder was empty after " << scanned << " of "
              << *pageLimit << " pages\n";
  }
  return kExitSuccess;
}

}  // namespace

CommandSpec ScanCommand() {
  return {
      .name = "scan",
      .summary = "scan a stack from a scanner driver into a multi-page file",
      .arguments = "-o FILE",
      .description =
          "Scans pages from DRIVER (vscan, the virtual scanner, by default) until the feeder is\n"
          "empty or --pages are scanned, and writes them into FILE, whose format comes from its\n"
          "extension or --format. A line per page goes to standard error. The file appears\n"
          "under its name only when the stack is complete: a failed or interrupted (Ctrl-C) scan\n"
          "leaves no file there.\n"
          "Settings kept by 'zelkit set' apply; --tag sets further tags for this scan only.\n"
          "When the feeder empties before --pages are scanned, the pages scanned are kept and\n"
          "standard error says so. -o - writes the whole file to standard output (give --format).",
      .options =
          {
              {"output", 'o', "FILE", "the file to write (- for standard output)"},
              {"driver", 'd', "DRIVER", "the scanner driver (default: vscan)"},
              {"model", 0, "MODEL", "scan as this model of the driver (made the current scanner)"},
              {"pages", 'n', "N", "scan at most N pages"},
              {"dpi", 0, "D", "resolution in dots per inch"},
              {"mode", 0, "MODE", "bw, gray or color"},
              {"duplex", 0, "", "scan both sides of each sheet"},
              {"compression", 'c', "C", "none, g3, g4, lzw, jpeg, deflate or packbits"},
              {"format", 'f', "FORMAT", "file format (tiff, pdf), instead of the file's extension"},
              {"tag", 't', "TAG=VALUE", "set a scanner tag for this scan", true},
              {"filter", 0, "DRIVER", "pass the pages through this processing driver", true},
              {"ocr", 0, "LANG", "recognise the text (eng, deu+eng): a PDF gets a text layer"},
          },
      .minPositional = 0,
      .maxPositional = 0,
      .run = RunScan,
      .requiredOptions = {"output"},
  };
}

}  // namespace Zelkit::Cli
