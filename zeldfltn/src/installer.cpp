// The step-wise installer of a scanner driver file into the driver directory (the
// configured one, else the default one).
//
// Steps, each ending with an interaction for the application (step result 1) until the last:
//   1. validate the file (a driver file of this toolkit with its entry, a version note and a
//      model table), then ask whether to install it (yes/no, default yes);
//   2. when a newer version of the driver is installed, ask whether to replace it (yes/no,
//      default no);
//   3. when the driver has several scanner models, ask which one is used (text, default the
//      first); a model name is stored as the driver's "Model" in the environment;
//   4. copy the file atomically (temporary file in the directory, fsync, check, rename) and
//      show that it was installed; or, after a "no", show that nothing was changed;
//   5. finish: 0 when installed, ZEL_ERR_CANCEL (driver form not used) when refused.
// A failure ends the installation with its negative code and leaves the directory as it was.
// ZelInstallDriverDone answers 50 when a driver file was installed (the list of installed
// drivers changed), 0 otherwise.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <optional>

#include "platform/cabi/boundary.h"
#include "platform/system/file_version.h"
#include "zeldfltn/src/handles.h"
#include "zeldfltn/src/scanners.h"
#include "zeldfltn/src/toolkit.h"

namespace Zelkit::Toolkit {
namespace {

// Runs a driver installation as a dialogue in which the application owns the user interface and
// this code owns the sequence. Each C call finds its installation by handle, locks it and works on
// one object, whose current stage decides what the next step does. Questions, defaults and answers
// pass through two maps keyed by tag: a step fills them, the application reads them and may store
// an answer, and the following step acts on it. Files are written only after the questions are
// settled, and closing the handle reports whether a driver was put in place.
enum InstallTag : int32_t {
  kRequestTag = 102,
  kTitleTag = 103,
  kAnsweredTag = 199,
  kYesNoMessage = 201,
  kYesNoDefault = 202,
  kYesNoAnswer = 299,
  kShowMessage = 301,
  kAskStringMessage = 401,
  kAskStringDefault = 402,
  kAskStringAnswer = 499,
};

// Stored under kRequestTag by Pose, so the application can tell which kind of interaction to
// present and which tags to read.
enum Request : int32_t { kAskYesNo = 100, kShowDone = 101, kAskString = 102, kShowInfo = 108 };

constexpr int32_t kInstalledResult = 50;
constexpr size_t kMaxText = 32767;

// Names what was presented last, so the next Step knows which answer it has to evaluate.
enum class Stage { kValidate, kAskedInstall, kAskedReplace, kAskedModel, kShowed, kFinished };

std::string VersionText(const ZelVersionNoteDesc& note) {
  return std::to_string(note.fileVersionMS >> 16) + "." +
         std::to_string(note.fileVersionMS & 0xFFFF) + "." +
         std::to_string(note.fileVersionLS >> 16) + "." +
         std::to_string(note.fileVersionLS & 0xFFFF);
}

uint64_t VersionNumber(const ZelVersionNoteDesc& note) {
  return (static_cast<uint64_t>(note.fileVersionMS) << 32) | note.fileVersionLS;
}

// Does no locking itself; the exported functions hold the mutex of the surrounding Slot while they
// call it.
class Installation {
 public:
  explicit Installation(std::string source) : source_(std::move(source)) {}

  // Returns 1 while an interaction is pending. Once finished, further calls repeat the final
  // result without doing any work again.
  ZELRESULT Step() {
    switch (stage_) {
      case Stage::kValidate:
        return Validate();
      case Stage::kAskedInstall:
        // AskYesNo has preset the answer to the default, so stepping on without storing one means
        // "yes" here.
        if (Long(kYesNoAnswer) == 0) return Refuse();
        if (newerInstalled_) {
          stage_ = Stage::kAskedReplace;
          return AskYesNo("A newer version (" + installedVersion_ + ") of the scanner driver " +
                              name_ + " is installed. Replace it with version " + version_ + "?",
                          0);
        }
        return AfterQuestions();
      case Stage::kAskedReplace:
        if (Long(kYesNoAnswer) == 0) return Refuse();
        return AfterQuestions();
      case Stage::kAskedModel: {
        std::string answer = Text(kAskStringAnswer);
        // The first model is the fallback when the answer matches no name exactly. The list is not
        // empty, as this stage is entered only with more than one model.
        model_ = models_.front();
        for (const std::string& m : models_) {
          if (m == answer) model_ = m;
        }
        return Install();
      }
      case Stage::kShowed:
        stage_ = Stage::kFinished;
        return finalResult_;
      case Stage::kFinished:
        return finalResult_;
    }
    return ZEL_ERR_UNKNOWN;
  }

  // A tag that nobody has stored yet is reported as an error, which keeps it distinct from a
  // stored 0.
  ZELRESULT GetLong(int32_t tag, int32_t* value) const {
    auto it = longs_.find(tag);
    if (it == longs_.end()) return ZEL_ERR_BADTAG;
    *value = it->second;
    return ZEL_SUCCESS;
  }
  void SetLong(int32_t tag, int32_t value) { longs_[tag] = value; }
  ZELRESULT GetText(int32_t tag, std::string* text) const {
    auto it = texts_.find(tag);
    if (it == texts_.end()) return ZEL_ERR_BADTAG;
    *text = it->second;
    return ZEL_SUCCESS;
  }
  void SetText(int32_t tag, std::string text) { texts_[tag] = std::move(text); }
  bool Installed() const { return installed_; }

 private:
  // Treats a missing value as 0, which the yes/no stages read as "no".
  int32_t Long(int32_t tag) const {
    auto it = longs_.find(tag);
    return it == longs_.end() ? 0 : it->second;
  }
  std::string Text(int32_t tag) const {
    auto it = texts_.find(tag);
    return it == texts_.end() ? std::string() : it->second;
  }

  ZELRESULT Pose(Request request) {
    longs_[kRequestTag] = request;
    longs_[kAnsweredTag] = 0;
    texts_[kTitleTag] = "Scanner driver installation";
    return 1;
  }
  // Presetting the answer also clears the previous one: the 1 given to the install question
  // becomes 0 before the replace question, so it cannot confirm the replacement by accident.
  ZELRESULT AskYesNo(const std::string& question, int32_t defaultAnswer) {
    texts_[kYesNoMessage] = question;
    longs_[kYesNoDefault] = defaultAnswer;
    longs_[kYesNoAnswer] = defaultAnswer;
    return Pose(kAskYesNo);
  }
  // Keeps the final result back for one step, so the application can show the message first and
  // receive the outcome from its next Step.
  ZELRESULT Show(Request request, const std::string& message, ZELRESULT finalResult) {
    texts_[kShowMessage] = message;
    finalResult_ = finalResult;
    stage_ = Stage::kShowed;
    return Pose(request);
  }
  // Ends without an interaction; the code is returned now and again by later steps.
  ZELRESULT Fail(ZELRESULT code) {
    finalResult_ = code;
    stage_ = Stage::kFinished;
    return code;
  }
  ZELRESULT Refuse() {
    return Show(kShowInfo,
                "The scanner driver " + name_ + " was not installed; nothing was changed.",
                ZEL_ERR_CANCEL);
  }

  // Collects everything the later stages use and writes nothing to disk, so a failure here needs
  // no cleanup.
  ZELRESULT Validate() {
    struct stat info;
    if (::stat(source_.c_str(), &info) != 0 || !S_ISREG(info.st_mode))
      return Fail(ZEL_ERR_CANT_LOAD_DRIVER);
    name_ = DriverNameOf(source_);
    // The length test comes first because it guards the subtraction; it also demands at least one
    // character before the suffix, so ".zdr" alone is refused and "a.zdr" goes on to the name
    // checks.
    if (source_.size() < 5 || source_.compare(source_.size() - 4, 4, ".zdr") != 0 ||
        !IsSafeDriverName(name_.c_str()) || name_ == kStubDriverName) {
      return Fail(ZEL_ERR_IMPROPER_PATH);
    }
    ZELRESULT check = CheckDriverFile(source_);
    if (check < 0) return Fail(check);
    std::vector<std::string> descriptions;
    if ((check = ReadDriverModels(source_, &descriptions)) < 0) return Fail(check);
    if (descriptions.empty()) return Fail(ZEL_ERR_NOTFOUND);  // no model table: not a scanner
    for (const std::string& d : descriptions) {
      ModelDescription model = DescribeModel(d);
      // Entries of another kind or without a name are no choices. The list may therefore end up
      // empty, in which case no model is asked for or stored.
      if (model.kind == 1 && !model.name.empty()) models_.push_back(model.name);
    }
    version_ = VersionText(*Platform::ReadVersionNote(source_));
    const uint64_t newVersion = VersionNumber(*Platform::ReadVersionNote(source_));

    std::optional<std::string> configured = ConfiguredDriverDirectory();
    directory_ = configured ? *configured : DefaultDriverDirectory();
    if (directory_.empty()) return Fail(ZEL_ERR_BADPATH);
    struct stat dir;
    if (::stat(directory_.c_str(), &dir) != 0 || !S_ISDIR(dir.st_mode))
      return Fail(ZEL_ERR_BADPATH);
    target_ = directory_ + "/" + name_ + ".zdr";

    std::string question =
        "Install the scanner driver " + name_ + " " + version_ + " into " + directory_ + "?";
    if (std::optional<ZelVersionNoteDesc> old = Platform::ReadVersionNote(target_)) {
      installedVersion_ = VersionText(*old);
      // Strictly greater: reinstalling the same version needs just the first question, worded as a
      // replacement.
      newerInstalled_ = VersionNumber(*old) > newVersion;
      if (!newerInstalled_)
        question = "Version " + installedVersion_ + " of the scanner driver " + name_ +
                   " is installed. Install version " + version_ + " in its place?";
    }
    stage_ = Stage::kAskedInstall;
    return AskYesNo(question, 1);
  }

  ZELRESULT AfterQuestions() {
    // Several models need a question, a single one is taken silently, and none leaves model_
    // empty.
    if (models_.size() > 1) {
      stage_ = Stage::kAskedModel;
      std::string list;
      for (const std::string& m : models_) list += (list.empty() ? "" : ", ") + m;
      texts_[kAskStringMessage] = "Which model of " + name_ + " do you use? (" + list + ")";
      texts_[kAskStringDefault] = models_.front();
      texts_[kAskStringAnswer] = models_.front();
      return Pose(kAskString);
    }
    if (models_.size() == 1) model_ = models_.front();
    return Install();
  }

  ZELRESULT Install() {
    ZELRESULT copied = CopyAtomically();
    if (copied < 0) return Fail(copied);
    // Set as soon as the file is in place, so ZelInstallDriverDone reports the change even if the
    // application skips the last step.
    installed_ = true;
    if (!model_.empty()) ZelEnvPut(nullptr, name_.c_str(), "Model", model_.c_str());
    return Show(
        kShowDone,
        "The scanner driver " + name_ + " " + version_ + " was installed in " + directory_ + ".",
        ZEL_SUCCESS);
  }

  // Temporary file beside the target, flushed, checked again (the source may have changed
  // since it was validated), then renamed over the target and the directory flushed.
  ZELRESULT CopyAtomically() {
    int in = ::open(source_.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0) return ZEL_ERR_OPEN;
    // Being in the target's own directory keeps the file on the same file system, which rename
    // requires.
    std::string pattern = directory_ + "/." + name_ + ".zdr.install.XXXXXX";
    // mkostemp replaces the X characters in place, so it needs a writable, terminated copy of the
    // pattern.
    std::vector<char> temporary(pattern.begin(), pattern.end());
    temporary.push_back('\0');
    int out = ::mkostemp(temporary.data(), O_CLOEXEC);
    if (out < 0) {
      ::close(in);
      return errno == ENOSPC ? ZEL_ERR_DISKFULL : ZEL_ERR_CREAT;
    }
    ZELRESULT result = ZEL_SUCCESS;
    char buffer[65536];
    for (;;) {
      ssize_t n = ::read(in, buffer, sizeof buffer);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) {
        result = ZEL_ERR_READ;
        break;
      }
      if (n == 0) break;
      // A write may take fewer bytes than offered: if 40000 of 65536 are accepted, the next round
      // sends the remaining 25536 from that offset.
      for (ssize_t done = 0; done < n;) {
        ssize_t w = ::write(out, buffer + done, static_cast<size_t>(n - done));
        if (w < 0 && errno == EINTR) continue;
        if (w < 0) {
          result = errno == ENOSPC ? ZEL_ERR_DISKFULL : ZEL_ERR_WRITE;
          break;
        }
        done += w;
      }
      // The break after a failed write leaves only the inner loop; this one ends the copying.
      if (result < 0) break;
    }
    ::close(in);
    // mkostemp creates the file for its owner alone, so the mode is widened. Flushing before the
    // rename keeps a crash from leaving the final name on incomplete data.
    if (result >= 0 && (::fchmod(out, 0755) != 0 || ::fsync(out) != 0)) result = ZEL_ERR_WRITE;
    // Closing can still report a write error; an earlier error takes precedence.
    if (::close(out) != 0 && result >= 0) result = ZEL_ERR_WRITE;
    if (result >= 0) {
      ZELRESULT check = CheckDriverFile(temporary.data());
      if (check < 0) result = check;
    }
    if (result >= 0 && ::rename(temporary.data(), target_.c_str()) != 0) result = ZEL_ERR_WRITE;
    // Up to the rename the old driver is untouched, so removing the temporary file restores the
    // directory.
    if (result < 0) {
      ::unlink(temporary.data());
      return result;
    }
    // Failing to flush the directory does not change the result, since the new file already
    // carries its final name.
    int dir = ::open(directory_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
      ::fsync(dir);
      ::close(dir);
    }
    return ZEL_SUCCESS;
  }

  std::string source_, name_, version_, installedVersion_, directory_, target_, model_;
  std::vector<std::string> models_;
  bool newerInstalled_ = false;
  bool installed_ = false;
  Stage stage_ = Stage::kValidate;
  ZELRESULT finalResult_ = ZEL_SUCCESS;
  std::map<int32_t, int32_t> longs_;
  std::map<int32_t, std::string> texts_;
};

// One mutex for each installation, so a long copy in one does not hold up calls on another.
struct Slot {
  std::mutex mutex;
  Installation installation;
  explicit Slot(std::string source) : installation(std::move(source)) {}
};

HandleTable<Slot, HandleKind::Installation>& Installations() {
  static HandleTable<Slot, HandleKind::Installation> table;
  return table;
}

template <class F>
ZELRESULT WithInstallation(uint32_t handle, F&& f) {
  return Zelkit::CAbi::Guard([&]() -> ZELRESULT {
    // The shared pointer keeps the slot alive if ZelInstallDriverDone removes it meanwhile. Being
    // declared before the lock, it is released after the mutex is unlocked.
    std::shared_ptr<Slot> slot = Installations().Find(handle);
    if (slot == nullptr) return ZEL_ERR_HANDLE;
    std::lock_guard lock(slot->mutex);
    return f(slot->installation);
  });
}

}  // namespace
}  // namespace Zelkit::Toolkit

using namespace Zelkit::Toolkit;

extern "C" {

// Only records the path; the file is first examined by the first step.
ZELRESULT ZELAPI ZelInstallDriverInit(uint32_t* hInstall, const char* driver) {
  if (hInstall == nullptr) return ZEL_ERR_PARAM;
  *hInstall = 0;
  if (driver == nullptr || driver[0] == '\0' || ::strnlen(driver, PATH_MAX) >= PATH_MAX)
    return ZEL_ERR_PARAM;
  return Zelkit::CAbi::Guard(
      [&]() -> ZELRESULT {
        *hInstall = static_cast<uint32_t>(Installations().Add(std::make_shared<Slot>(driver)));
        return *hInstall != 0 ? ZEL_SUCCESS : ZEL_ERR_TOOMANY;
      },
      Zelkit::CAbi::kOnlyMemoryFails);
}

ZELRESULT ZELAPI ZelInstallDriverStep(uint32_t hInstall) {
  return WithInstallation(hInstall, [](Installation& i) { return i.Step(); });
}

ZELRESULT ZELAPI ZelInstallDriverGetLong(uint32_t hInstall, int32_t tag, int32_t* value) {
  if (value == nullptr) return ZEL_ERR_PARAM;
  *value = 0;
  return WithInstallation(hInstall, [&](Installation& i) { return i.GetLong(tag, value); });
}

ZELRESULT ZELAPI ZelInstallDriverSetLong(uint32_t hInstall, int32_t tag, int32_t value) {
  return WithInstallation(hInstall, [&](Installation& i) {
    i.SetLong(tag, value);
    return ZEL_SUCCESS;
  });
}

ZELRESULT ZELAPI ZelInstallDriverGetAscii(uint32_t hInstall, int32_t tag, char* buffer,
                                          int32_t length) {
  // A null buffer is allowed with length 0 and asks for the size. The answer excludes the
  // terminator, so 12 calls for a buffer of 13.
  if (buffer == nullptr ? length != 0 : length <= 0) return ZEL_ERR_PARAM;
  if (buffer != nullptr) buffer[0] = '\0';
  return WithInstallation(hInstall, [&](Installation& i) -> ZELRESULT {
    std::string text;
    ZELRESULT r = i.GetText(tag, &text);
    if (r < 0) return r;
    if (buffer == nullptr) return static_cast<ZELRESULT>(text.size());
    return CopyText(text, buffer, length);
  });
}

ZELRESULT ZELAPI ZelInstallDriverSetAscii(uint32_t hInstall, int32_t tag, const char* text) {
  // The scan stops after 32768 bytes: a text of 32767 is accepted, a longer one refused.
  if (text == nullptr || ::strnlen(text, kMaxText + 1) > kMaxText) return ZEL_ERR_PARAM;
  return WithInstallation(hInstall, [&](Installation& i) {
    i.SetText(tag, text);
    return ZEL_SUCCESS;
  });
}

ZELRESULT ZELAPI ZelInstallDriverDone(uint32_t hInstall) {
  return Zelkit::CAbi::Guard([&]() -> ZELRESULT {
    // Taking the handle out of the table first keeps new calls from finding it; the lock below
    // then waits for a call still running before the outcome is read.
    std::shared_ptr<Slot> slot = Installations().Remove(hInstall);
    if (slot == nullptr) return ZEL_ERR_HANDLE;
    std::lock_guard lock(slot->mutex);
    return slot->installation.Installed() ? kInstalledResult : ZEL_SUCCESS;
  });
}

}  // extern "C"
