// Shared pieces of the API's implementation (not installed).
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "nativedriver/bridge/native_driver.h"
#include "zelcore/collector_driver.h"
#include "zelcore/exceptions.h"
#include "zeldfltn/zelresult.h"
#include "zelkit/zelkit.h"

namespace Zelkit::Api::Internal {

// Raised inside a pipe when the work is to stop: a framework failure, so the native driver that
// called into the pipe sees a cancelled command and ends its level cleanly.
class StopRequested : public Drivers::ZelException {
 public:
  StopRequested() : ZelException("The work was stopped.") { SetErrCode(ZEL_ERR_CANCEL); }
  const char* TypeName() const noexcept override { return "Zelkit::Api::StopRequested"; }
  [[noreturn]] void Rethrow() const override { throw *this; }
};

// A file written under a hidden temporary name beside its final name and renamed over it by
// Commit(); removed when dropped without a commit.
class TemporaryFile {
 public:
  explicit TemporaryFile(std::string finalPath);
  ~TemporaryFile();
  TemporaryFile(const TemporaryFile&) = delete;
  TemporaryFile& operator=(const TemporaryFile&) = delete;
  const std::string& Path() const { return m_Temporary; }
  const std::string& FinalPath() const { return m_Final; }
  // Flushes the file to the disk (Commit does it unless done before: a worker thread may do it
  // while another thread puts finished files under their names in order).
  void Sync();
  // Flushes the file to the disk and renames it; failures name the final file.
  void Commit();

 private:
  std::string m_Final;
  std::string m_Temporary;
  bool m_Committed = false;
  bool m_Synced = false;
};

// A driver loaded by name and initialised; failures name it.
std::shared_ptr<Drivers::NativeDriver> LoadDriver(const std::string& name);

// A framework tag holding `value` (integers as 32-bit numbers: the proxy turns them into the
// driver's own type).
std::shared_ptr<Drivers::ITag> MakeTag(int32_t tagId, const Value& value);

// A page made of what a pipe delivered: its tags and rows.
Page PageFromStream(const Drivers::CollectorDriver& pages);

// Sends one page (its tags, then its rows) into `input` as a source driver would.
void SendPage(Page& page, const std::shared_ptr<Drivers::IOzixDriver>& input);

// Runs one page through a source driver: start of page, zone and data, end of zone and page.
void RunPage(Drivers::IOzixDriver& driver);

// A framework failure in words: the toolkit's text and the driver's own description.
std::string FailureText(const Drivers::ZelkitFailure& failure);

// The extensions of a catalogue entry without dots: "tif;*.tiff" gives tif and tiff.
std::vector<std::string> Extensions(const std::string& fileExtension);
std::string Lower(std::string text);

// Whether two paths name the same file (an existing one).
bool SameFile(const std::string& a, const std::string& b);

}  // namespace Zelkit::Api::Internal
