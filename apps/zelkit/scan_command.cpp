// zelkit scan: a stack from a native scanner driver through NativeDriver into an image file
// written by the file-writing driver "ifwrite".
//
// The pipe is  scanner (NativeDriver) -> page monitor (framework driver) -> ifwrite
// (NativeDriver holding the document). The monitor prints a line per page and turns Ctrl-C into
// a failure the scanner sees on its next data block, so the stack ends cleanly. The document is
// written under a temporary name and renamed when the stack is complete.
#include <iostream>

#include "apps/zelkit/commands.h"
#include "apps/zelkit/driver_session.h"
#include "apps/zelkit/image_files.h"
#include "apps/zelkit/interrupt.h"
#include "apps/zelkit/ocr_option.h"
#include "nativedriver/bridge/native_driver.h"
#include "nativedriver/imagefile/zel_if_driver.h"
#include "nativedriver/imagefile/zel_if_environment.h"
#include "zelcore/driver.h"
#include "zelcore/exceptions.h"
#include "zeldfltn/zelresult.h"

namespace Zelkit::Cli {

using Drivers::CommandId;
using Drivers::ITag;
using Drivers::NativeDriver;

namespace {

constexpr int32_t kWriterCompression = 4890;  // ifwrite: the compression of new pages
constexpr int32_t kTagBitsPerSample = 258;
constexpr int32_t kTagSamplesPerPixel = 277;
constexpr int32_t kTagXResolution = 282;
constexpr int32_t kTagYResolution = 283;
constexpr int32_t kTagPageCount = 4112;
constexpr int32_t kTagDuplex = 4114;

// Raised inside the pipe when the user asked to stop.
class ScanInterrupted : public Drivers::ZelException {
 public:
  ScanInterrupted() : ZelException("interrupted") { SetErrCode(ZEL_ERR_CANCEL); }
  const char* TypeName() const noexcept override { return "Zelkit::Cli::ScanInterrupted"; }
  [[noreturn]] void Rethrow() const override { throw *this; }
};

// Sits between the scanner and the writer: passes everything on, watches the pages go by.
class PageMonitor : public Drivers::OzixDriver {
 public:
  int32_t Pages() const { return m_Pages; }

 protected:
  std::any OnZelMain(CommandId command, const std::any& object) override {
    if (command == CommandId::StartPage) {
      if (InterruptScope::Requested()) throw ScanInterrupted();
      m_Width = m_Height = m_Bits = m_Samples = 0;
      m_Resolution.clear();
    }
    std::any answer = OzixDriver::OnZelMain(command, object);
    if (command == CommandId::EndPage) {
      ++m_Pages;
      std::cout << "page " << m_Pages << ": " << m_Width << " x " << m_Height;
      if (!m_Resolution.empty()) std::cout << ", " << m_Resolution << " dpi";
      if (m_Bits > 0) {
        std::cout << ", "
                  << ColorFormatText(ColorFormat(
                         std::max(m_Samples, 1), m_Bits,
                         m_Samples == 3 ? ZelPhotometric::RGB : ZelPhotometric::BlackIsZero));
      }
      std::cout << std::endl;
    }
    return answer;
  }

  void OnSetTag(const std::shared_ptr<ITag>& tag) override {
    if (tag && tag->Length() > 0) {
      switch (tag->TagId()) {
        case 256:
          m_Width = Int(*tag);
          break;
        case 257:
          m_Height = Int(*tag);
          break;
        case kTagBitsPerSample:
          m_Bits = Int(*tag);
          break;
        case kTagSamplesPerPixel:
          m_Samples = Int(*tag);
          break;
        case kTagXResolution:
          if (tag->HoldsValuesOf<Drivers::Rational>()) {
            const Drivers::Rational& r = tag->ValueAs<Drivers::Rational>();
            m_Resolution = r.Denominator == 1 ? std::to_string(r.Numerator) : r.ToString();
          }
          break;
        default:
          break;
      }
    }
    OzixDriver::OnSetTag(tag);
  }

  bool OnPutData(const std::shared_ptr<Drivers::IData>& data) override {
    if (InterruptScope::Requested()) throw ScanInterrupted();
    return OzixDriver::OnPutData(data);
  }

 private:
  static int32_t Int(const ITag& tag) {
    try {
      return tag.ValueAsInt32(0);
    } catch (const Drivers::ZelkitFailure&) {
      return 0;
    }
  }

  int32_t m_Pages = 0;
  int32_t m_Width = 0, m_Height = 0, m_Bits = 0, m_Samples = 0;
  std::string m_Resolution;
};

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

// Ends the levels that are still open after a failure, inner ones first; what fails here is
// not what the user needs to hear about.
void EndQuietly(NativeDriver& scanner) {
  for (CommandId end : {CommandId::EndZone, CommandId::EndPage, CommandId::EndStack}) {
    try {
      scanner.ZelMain(end, {});
    } catch (...) {
    }
  }
}

int RunScan(const ParsedArgs& args) {
  const std::string output = args.Get("output").value();
  const std::string driverName = args.Get("driver", "vscan");
  std::vector<Assignment> assignments;
  for (const std::string& text : args.All("tag")) assignments.push_back(ParseAssignment(text));
  const std::optional<int64_t> pageLimit = args.Integer("pages", 1, 100000);
  const std::optional<int64_t> dpi = args.Integer("dpi", 1, 10000);
  // Plain values with a "given" mark: g++ 12 misreads optionals of small structs here.
  const bool hasMode = args.Has("mode");
  const Mode mode = hasMode ? ParseMode(*args.Get("mode")) : Mode{0, 0};
  const bool hasCompression = args.Has("compression");
  const ZelCompression compression =
      hasCompression ? ParseCompression(*args.Get("compression")) : ZelCompression::Unknown;
  const ZelFileType fileType = WriteFileType(output, args.Get("format"));

  // The scanner with its kept settings, then what this command line asks for.
  std::shared_ptr<NativeDriver> scanner = OpenDriver(driverName);
  if (args.Has("model")) {
    Attempt(driverName, [&] { NativeDriver::SetScannerModel(driverName, *args.Get("model")); });
    scanner = OpenDriver(driverName);
  }
  if (hasMode) {
    SetNumber(*scanner, driverName, kTagBitsPerSample, mode.bits, "--mode");
    SetNumber(*scanner, driverName, kTagSamplesPerPixel, mode.samples, "--mode");
  }
  if (dpi) {
    SetNumber(*scanner, driverName, kTagXResolution, static_cast<int32_t>(*dpi), "--dpi");
    SetNumber(*scanner, driverName, kTagYResolution, static_cast<int32_t>(*dpi), "--dpi");
  }
  if (args.Has("duplex")) SetNumber(*scanner, driverName, kTagDuplex, 1, "--duplex");
  if (pageLimit &&
      AttemptValue<bool>(driverName, [&] { return scanner->TagExists(kTagPageCount); })) {
    SetNumber(*scanner, driverName, kTagPageCount, static_cast<int32_t>(*pageLimit), "--pages");
  }
  ApplyAssignments(*scanner, driverName, assignments);
  if (hasCompression) {
    // The pages come in the scanner's colour format: ask the format before scanning.
    auto number = [&](int32_t tagId) {
      std::shared_ptr<ITag> tag =
          AttemptValue<std::shared_ptr<ITag>>(driverName, [&] { return scanner->GetTag(tagId); });
      return tag && tag->Length() > 0 ? tag->ValueAsInt32(0) : 1;
    };
    const int32_t bits = number(kTagBitsPerSample);
    CheckCompression(fileType, bits == 1 ? 1 : number(kTagSamplesPerPixel), bits, compression);
  }

  const std::string writerName = "ifwrite";
  std::shared_ptr<NativeDriver> writer = OpenDriver(writerName);
  if (hasCompression) {
    SetNumber(*writer, writerName, kWriterCompression, static_cast<int32_t>(compression),
              "--compression");
  }

  InterruptScope interrupt;
  PendingFile pending(output);
  OpenDocument document(pending.TemporaryPath(), OpenDocument::Mode::Create, fileType);
  Attempt(output, [&] { document.Document().SetupWriteFileDriver(writer); });
  // The writer gives the document back before the document goes, on every path.
  struct WriterRelease {
    Drivers::ZelIFDriver& document;
    std::shared_ptr<NativeDriver> writer;
    ~WriterRelease() {
      try {
        document.UnsubscribeFileDriver(writer);
      } catch (...) {
      }
    }
  } writerRelease{document.Document(), writer};
  // Filters (image-processing drivers) sit between the monitor and the writer, in order.
  std::vector<std::shared_ptr<NativeDriver>> filters;
  for (const std::string& name : args.All("filter")) filters.push_back(OpenDriver(name));
  if (args.Has("ocr")) filters.push_back(OpenOcrFilter(*args.Get("ocr"), output, fileType));
  auto monitor = std::make_shared<PageMonitor>();
  Attempt(driverName, [&] {
    std::shared_ptr<Drivers::IOzixDriver> next = writer;
    for (auto filter = filters.rbegin(); filter != filters.rend(); ++filter) {
      (*filter)->Link(next);
      next = *filter;
    }
    monitor->Link(next);
    scanner->Link(monitor);
  });

  bool interrupted = false;
  try {
    Attempt(driverName, [&] {
      scanner->ZelMain(CommandId::StartStack, {});
      while (!pageLimit || monitor->Pages() < *pageLimit) {
        if (InterruptScope::Requested()) throw ScanInterrupted();
        if (scanner->CheckPage(Drivers::FeederType::Default) != Drivers::StackPage::PageLoaded)
          break;
        scanner->ZelMain(CommandId::StartPage, {});
        scanner->ZelMain(CommandId::StartZone, {});
        scanner->ZelMain(CommandId::StartData, {});
        scanner->ZelMain(CommandId::EndZone, {});
        scanner->ZelMain(CommandId::EndPage, {});
      }
      scanner->ZelMain(CommandId::EndStack, {});
    });
  } catch (const ToolFailure&) {
    EndQuietly(*scanner);
    if (!InterruptScope::Requested()) throw;
    interrupted = true;
  }
  Attempt(output, [&] { document.Document().UnsubscribeFileDriver(writer); });
  // Filters may leave pages out (blank backs): the file holds what reached the writer.
  const int32_t written =
      AttemptValue<int32_t>(output, [&] { return document.Document().PagesCount(); });
  document.Close();
  if (interrupted || InterruptScope::Requested()) {
    throw ToolFailure(output, "interrupted after " + std::to_string(monitor->Pages()) +
                                  (monitor->Pages() == 1 ? " page" : " pages") +
                                  "; the file was not written");
  }
  if (monitor->Pages() == 0) throw ToolFailure(driverName, "no page to scan: the feeder is empty");
  if (written == 0)
    throw ToolFailure(output, "the filters left every page out; the file was not written");
  pending.Commit();
  std::cout << output << ": " << written << (written == 1 ? " page" : " pages") << ", "
            << FileTypeName(fileType);
  if (written < monitor->Pages())
    std::cout << " (" << monitor->Pages() - written << " left out by the filters)";
  std::cout << "\n";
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
          "extension or --format. A line is printed per page. The file appears under its name "
          "only\n"
          "when the stack is complete: a failed or interrupted (Ctrl-C) scan leaves no file "
          "there.\n"
          "Settings kept by 'zelkit set' apply; --tag sets further tags for this scan only.",
      .options =
          {
              {"output", 'o', "FILE", "the file to write"},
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
      .run =
          [](const ParsedArgs& args) {
            if (!args.Has("output")) throw UsageError("missing --output FILE");
            return RunScan(args);
          },
  };
}

}  // namespace Zelkit::Cli
