// Scanner sessions over NativeDriver: options by name, a stack page by page, cancel.
#include <algorithm>

#include "zelcore/collector_driver.h"
#include "zelcore/exceptions.h"
#include "zeldfltn/zelresult.h"
#include "zelkit/internal.h"

namespace Zelkit::Api {

using Drivers::CommandId;
using Drivers::ITag;
using Drivers::NativeDriver;

namespace {

using ScanStopped = Internal::StopRequested;

// Sits right behind the scanner (before any filter): passes everything on, notes what each
// page is and asks at every page and data block whether to stop.
class PageTap : public Drivers::OzixDriver {
 public:
  explicit PageTap(std::function<bool()> stop) : m_Stop(std::move(stop)) {}
  std::function<void()> onPageStart;
  std::function<void(const ScannedPageInfo&)> onPageEnd;
  // Counts the pages whose EndPage got through everything behind the tap, so a page broken off
  // halfway is not included. RunStack uses it for the page limit, the stop message and its result.
  int32_t Pages() const { return m_Info.number; }

 protected:
  std::any OnZelMain(CommandId command, const std::any& object) override {
    if (command == CommandId::StartPage) {
      // Asked before StartPage is passed on, so a stop at this point leaves the filters and the
      // sink without a half-open page.
      if (m_Stop()) throw ScanStopped();
      // The number is a running count over the stack and must survive the reset. The other fields
      // start again at zero, so a page that lacks a tag does not report the value of the page
      // before it.
      const int32_t number = m_Info.number;
      m_Info = ScannedPageInfo{};
      m_Info.number = number;
      if (onPageStart) onPageStart();
    }
    std::any answer = OzixDriver::OnZelMain(command, object);
    if (command == CommandId::EndPage) {
      // Counted only after the drivers behind have handled EndPage: the sink holds the whole page
      // when the callback runs. The first page goes from 0 to 1 here and is reported as number 1.
      ++m_Info.number;
      if (onPageEnd) onPageEnd(m_Info);
    }
    return answer;
  }

  void OnSetTag(const std::shared_ptr<ITag>& tag) override {
    if (tag && tag->Length() > 0) {
      try {
        switch (tag->TagId()) {
          case Tags::Tiff::ImageWidth:
            m_Info.width = tag->ValueAsInt32(0);
            break;
          case Tags::Tiff::ImageLength:
            m_Info.height = tag->ValueAsInt32(0);
            break;
          case Tags::Tiff::BitsPerSample:
            m_Info.bitsPerSample = tag->ValueAsInt32(0);
            break;
          case Tags::Tiff::SamplesPerPixel:
            m_Info.samplesPerPixel = tag->ValueAsInt32(0);
            break;
          case Tags::Tiff::XResolution:
            // A resolution held in another type is not noted and xResolution stays 0/1.
            if (tag->HoldsValuesOf<Rational>()) m_Info.xResolution = tag->ValueAs<Rational>();
            break;
          default:
            break;
        }
      } catch (const Drivers::ZelkitFailure&) {
      }
    }
    // Forwarded in every case, also when the value could not be read above: noting a page's data
    // must not change what the sink receives.
    OzixDriver::OnSetTag(tag);
  }

  bool OnPutData(const std::shared_ptr<Drivers::IData>& data) override {
    if (m_Stop()) throw ScanStopped();
    return OzixDriver::OnPutData(data);
  }

 private:
  std::function<bool()> m_Stop;
  ScannedPageInfo m_Info;
};

// Ends the levels that are still open after a failure, inner ones first; what fails here is
// not what the caller needs to hear about.
void EndQuietly(NativeDriver& scanner) {
  // Each command has its own try, so a driver that refuses EndZone because no zone is open still
  // gets EndPage and EndStack.
  for (CommandId end : {CommandId::EndZone, CommandId::EndPage, CommandId::EndStack}) {
    try {
      scanner.ZelMain(end, {});
    } catch (...) {
    }
  }
}

}  // namespace

Scanner::Scanner(const std::string& driver, const std::string& model) : m_Name(driver) {
  // The model is checked and made current by driver name before this object loads its driver. An
  // empty model skips both steps.
  if (!model.empty()) {
    CheckModel(driver, model);
    Attempt(driver, [&] { NativeDriver::SetScannerModel(driver, model); });
  }
  m_Driver = Internal::LoadDriver(driver);
}

Scanner::Scanner(std::shared_ptr<NativeDriver> driver, std::string name)
    : m_Name(std::move(name)), m_Driver(std::move(driver)) {}

Scanner::~Scanner() = default;

std::vector<std::string> Scanner::Models() const {
  std::vector<std::string> models;
  Attempt(m_Name, [&] { models = m_Driver->DriverInformation()->SupportedModels(); });
  return models;
}

void Scanner::CheckModel(const std::string& driver, const std::string& model) {
  std::vector<std::string> models;
  // Uses a driver object of its own, released when the lambda ends; the names are copied out
  // because the error text below needs them afterwards.
  Attempt(driver, [&] {
    NativeDriver loaded(driver);
    models = loaded.DriverInformation()->SupportedModels();
    // A driver of real scanners names its connected devices as models too (SANE's "test:0").
    if (std::find(models.begin(), models.end(), model) == models.end()) {
      // Devices are asked for only when the fixed model list has no match. Their names join the
      // list, so the second search accepts them and the error message shows them too.
      if (std::optional<std::vector<std::string>> connected = loaded.GetConnectedScanners())
        models.insert(models.end(), connected->begin(), connected->end());
    }
  });
  if (std::find(models.begin(), models.end(), model) == models.end()) {
    std::string list;
    for (const std::string& m : models) list += (list.empty() ? "" : ", ") + m;
    throw Failure(driver, "has no model '" + model + "' (models: " + list + ")", std::nullopt,
                  FailureKind::NotFound);
  }
}

std::optional<int32_t> Scanner::TagNumber(const std::string& option) const {
  return Tags::Find(option, m_Name);
}

namespace {

// Shared by the Set and Get that take a name, so an unknown option fails with NotFound before the
// driver is asked anything.
int32_t RequireNumber(const Scanner& scanner, const std::string& option) {
  std::optional<int32_t> number = scanner.TagNumber(option);
  if (!number) {
    throw Failure(scanner.Name(), "has no option '" + option + "'", std::nullopt,
                  FailureKind::NotFound);
  }
  return *number;
}

}  // namespace

bool Scanner::Has(int32_t tagId) const {
  bool exists = false;
  Attempt(m_Name, [&] { exists = m_Driver->TagExists(tagId); });
  return exists;
}

void Scanner::Set(int32_t tagId, const Value& value) {
  // Checked first so that a tag the driver lacks gives NotFound, while a value it refuses ends up
  // as Unsupported below.
  if (!Has(tagId)) {
    throw Failure(m_Name, "has no tag " + std::to_string(tagId), std::nullopt,
                  FailureKind::NotFound);
  }
  std::shared_ptr<ITag> tag = Internal::MakeTag(tagId, value);
  try {
    Attempt(m_Name, [&] { m_Driver->SetTag(tag); });
  } catch (const Failure& failure) {
    const std::string label = std::string(Tags::NameOf(tagId, m_Name).value_or(""));
    // Words the failure again with the tag in front: for number 4113 of vscan it begins "tag 4113
    // FeederSheets: ", for an unnamed number just the number. Only the kind Other becomes
    // Unsupported; a more precise kind is kept, and so is the code.
    throw Failure(m_Name,
                  "tag " + std::to_string(tagId) + (label.empty() ? "" : " " + label) + ": " +
                      failure.Message(),
                  failure.Code(),
                  failure.Kind() == FailureKind::Other ? FailureKind::Unsupported : failure.Kind());
  }
}

void Scanner::Set(const std::string& option, const Value& value) {
  Set(RequireNumber(*this, option), value);
}

Value Scanner::Get(int32_t tagId) const {
  std::shared_ptr<ITag> tag;
  Attempt(m_Name, [&] { tag = m_Driver->GetTag(tagId); });
  if (!tag) throw Failure(m_Name, "tag " + std::to_string(tagId) + " cannot be read");
  return ValueOf(*tag);
}

Value Scanner::Get(const std::string& option) const {
  return Get(RequireNumber(*this, option));
}

std::shared_ptr<Drivers::IChoiceItem> Scanner::Choices(int32_t tagId) const {
  std::shared_ptr<Drivers::IChoiceItem> item;
  Attempt(m_Name, [&] { item = m_Driver->GetTagChoice(tagId); });
  return item;
}

void Scanner::AddFilter(const std::string& driver) {
  m_Filters.push_back(Internal::LoadDriver(driver));
}

void Scanner::AddFilter(std::shared_ptr<Drivers::NativeDriver> driver) {
  if (!driver) throw Failure("filter", "no driver", std::nullopt, FailureKind::NotFound);
  m_Filters.push_back(std::move(driver));
}

// Runs one stack for Scan and ScanInto: links the pipe, feeds pages until the limit, an empty
// feeder or a stop, then unlinks. The cancel flag and the feeder flag are cleared at the start, so
// a Cancel() counts only for the scan already running.
int32_t Scanner::RunStack(const std::shared_ptr<Drivers::IOzixDriver>& sink, int32_t maxPages,
                          const std::function<void(const ScannedPageInfo&)>& onPageEnd,
                          const std::function<void()>& onPageStart) {
  m_Cancel.store(false);
  m_FeederEmptied = false;
  auto stop = [this] { return m_Cancel.load() || (m_StopCheck && m_StopCheck()); };
  auto tap = std::make_shared<PageTap>(stop);
  tap->onPageEnd = onPageEnd;
  tap->onPageStart = onPageStart;

  // scanner -> tap -> filters in order -> sink
  std::vector<
      std::pair<std::shared_ptr<Drivers::IOzixDriver>, std::shared_ptr<Drivers::IOzixDriver>>>
      links;
  // Built from the back, since each driver is linked to the one after it. With filters A and B the
  // links are B to sink, A to B, tap to A, scanner to tap; without filters the tap feeds the sink
  // directly.
  Attempt(m_Name, [&] {
    std::shared_ptr<Drivers::IOzixDriver> next = sink;
    for (auto filter = m_Filters.rbegin(); filter != m_Filters.rend(); ++filter) {
      (*filter)->Link(next);
      links.emplace_back(*filter, next);
      next = *filter;
    }
    tap->Link(next);
    m_Driver->Link(tap);
  });
  // Takes the pipe apart on return and on exceptions alike, so that the scanner and its filters
  // can be linked afresh by the next scan. It swallows errors because an exception leaving a
  // destructor during unwinding would end the program. Declared after links, it is destroyed
  // before the list it refers to.
  struct Unlinker {
    Scanner& scanner;
    std::shared_ptr<PageTap> tap;
    decltype(links)& filterLinks;
    ~Unlinker() {
      try {
        scanner.m_Driver->Unlink(tap);
        for (auto& [from, to] : filterLinks) from->Unlink(to);
      } catch (...) {
      }
    }
  } unlinker{*this, tap, links};

  try {
    Attempt(m_Name, [&] {
      m_Driver->ZelMain(CommandId::StartStack, {});
      // Zero or less means no limit. With maxPages 2 the loop ends after the second page without
      // asking the feeder again, so m_FeederEmptied stays false even if that was the last sheet.
      while (maxPages <= 0 || tap->Pages() < maxPages) {
        if (stop()) throw ScanStopped();
        if (m_Driver->CheckPage(Drivers::FeederType::Default) != Drivers::StackPage::PageLoaded) {
          m_FeederEmptied = true;
          break;
        }
        Internal::RunPage(*m_Driver);
      }
      m_Driver->ZelMain(CommandId::EndStack, {});
    });
  } catch (const Failure& failure) {
    EndQuietly(*m_Driver);
    // The stop condition is asked again because the failure may be a consequence of the stop that
    // arrives under another kind. The caller then sees Cancelled with the count of finished pages,
    // such as "stopped after 1 page".
    if (stop() || failure.Kind() == FailureKind::Cancelled) {
      throw Failure(m_Name,
                    "stopped after " + std::to_string(tap->Pages()) +
                        (tap->Pages() == 1 ? " page" : " pages"),
                    ZEL_ERR_CANCEL, FailureKind::Cancelled);
    }
    throw;
  }
  if (tap->Pages() == 0) {
    throw Failure(m_Name, "no page to scan: the feeder is empty", std::nullopt,
                  FailureKind::FeederEmpty);
  }
  // Counted at the tap, ahead of the filters, so pages that a filter leaves out are included.
  return tap->Pages();
}

// The collector is the sink and holds one page at a time. At each page end the page is built from
// it, and it is emptied before onPage runs, so an exception from the callback leaves nothing
// behind in it. Clearing at page start as well drops whatever arrived between pages.
int32_t Scanner::Scan(const std::function<void(Page&)>& onPage, int32_t maxPages) {
  auto collector = std::make_shared<Drivers::CollectorDriver>();
  return RunStack(
      collector, maxPages,
      [&](const ScannedPageInfo&) {
        Page page = Internal::PageFromStream(*collector);
        collector->Clear();
        onPage(page);
      },
      [&] { collector->Clear(); });
}

int32_t Scanner::ScanInto(Document& document, int32_t maxPages,
                          const std::function<void(const ScannedPageInfo&)>& onPage) {
  // The writer has to outlive RunStack, whose pipe ends in its input. Pages go to the end of the
  // document; saving it is left to the caller.
  std::unique_ptr<Document::Writer> writer = document.OpenWriter();
  try {
    return RunStack(writer->Input(), maxPages, onPage, {});
  } catch (const Failure& failure) {
    // A full disk is the document's trouble, not the scanner's.
    if (failure.Kind() != FailureKind::NoSpace) throw;
    throw Failure(document.Path(), "no space left on the device", failure.Code(),
                  FailureKind::NoSpace);
  }
}

}  // namespace Zelkit::Api
