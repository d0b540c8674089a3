// The shared pieces of the API's implementation (internal.h): temporary files, drivers loaded
// by name, tags from values, failure texts.
#include "zelkit/internal.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <system_error>

#include "zeltiffn/core/file_replacing.h"

namespace Zelkit::Api::Internal {

using Drivers::CommandId;
using Drivers::ITag;
using Drivers::NativeDriver;

namespace {

void RemoveQuietly(const std::string& path) {
  if (!path.empty()) ::unlink(path.c_str());
}

}  // namespace

std::string Lower(std::string text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return text;
}

std::vector<std::string> Extensions(const std::string& fileExtension) {
  std::vector<std::string> extensions;
  size_t start = 0;
  while (start <= fileExtension.size()) {
    size_t end = std::min(fileExtension.find(';', start), fileExtension.size());
    std::string part = fileExtension.substr(start, end - start);
    while (!part.empty() && (part.front() == '*' || part.front() == '.' || part.front() == ' ')) {
      part.erase(part.begin());
    }
    if (!part.empty()) extensions.push_back(part);
    start = end + 1;
  }
  return extensions;
}

TemporaryFile::TemporaryFile(std::string finalPath) : m_Final(std::move(finalPath)) {
  namespace replacing = Tiffn::FileReplacing;
  std::error_code error;
  if (std::filesystem::is_directory(m_Final, error)) throw Failure(m_Final, "is a directory");
  // Leftovers of earlier writes into this folder whose writer is gone.
  replacing::RemoveStaleTemporaries(replacing::DirectoryOf(m_Final));
  // A hidden name in the same directory, so the rename stays on one file system; the process id
  // in the name tells later writers whether its writer still runs.
  const int fd = replacing::CreateTemporary(m_Final, replacing::kToolMark, replacing::kToolSuffix,
                                            &m_Temporary);
  if (fd < 0) throw Failure(m_Final, std::error_code(errno, std::generic_category()).message());
  // Not held open: the library locks the file under this name before it replaces it.
  ::close(fd);
}

TemporaryFile::~TemporaryFile() {
  if (!m_Committed) RemoveQuietly(m_Temporary);
}

namespace {

[[noreturn]] void FailWrite(const std::string& path, int error) {
  const bool noSpace = error == ENOSPC || error == EDQUOT;
  throw Failure(path,
                noSpace ? "no space left on the device"
                        : std::error_code(error, std::generic_category()).message(),
                std::nullopt, noSpace ? FailureKind::NoSpace : FailureKind::Other);
}

}  // namespace

void TemporaryFile::Sync() {
  namespace replacing = Tiffn::FileReplacing;
  // The writer may have put a new file under the temporary name: sync what is there now. A
  // file replacing another must be on the disk before the name points at it, and keeps the
  // mode of the file it replaces.
  const int fd = ::open(m_Temporary.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) FailWrite(m_Final, errno);
  replacing::KeepMode(fd, replacing::ResolveLink(m_Final));
  if (::fsync(fd) != 0) {
    const int syncError = errno;
    ::close(fd);
    FailWrite(m_Final, syncError);
  }
  ::close(fd);
  m_Synced = true;
}

void TemporaryFile::Commit() {
  namespace replacing = Tiffn::FileReplacing;
  if (!m_Synced) Sync();
  const std::string target = replacing::ResolveLink(m_Final);
  // A rewrite of the destination by another process finishes before the new file takes its
  // place.
  const int lock = replacing::LockCurrentFile(target);
  const int renamed = ::rename(m_Temporary.c_str(), target.c_str());
  const int renameError = errno;
  if (lock >= 0) ::close(lock);
  if (renamed != 0) FailWrite(m_Final, renameError);
  m_Committed = true;
  replacing::SyncDirectory(replacing::DirectoryOf(target));
}

std::shared_ptr<NativeDriver> LoadDriver(const std::string& name) {
  std::shared_ptr<NativeDriver> driver;
  Attempt(name, [&] {
    driver = std::make_shared<NativeDriver>(name);
    driver->Initialize({});
  });
  return driver;
}

std::shared_ptr<ITag> MakeTag(int32_t tagId, const Value& value) {
  return std::visit(
      [&](const auto& v) -> std::shared_ptr<ITag> {
        using T = std::decay_t<decltype(v)>;
        auto narrow = [&](int64_t number) {
          if (number < INT32_MIN || number > INT32_MAX) {
            throw Failure("tag " + std::to_string(tagId),
                          "the value " + std::to_string(number) + " does not fit", std::nullopt,
                          FailureKind::Unsupported);
          }
          return static_cast<int32_t>(number);
        };
        if constexpr (std::is_same_v<T, int64_t>) {
          return std::make_shared<Drivers::TagInt>(tagId, narrow(v));
        } else if constexpr (std::is_same_v<T, std::vector<int64_t>>) {
          std::vector<int32_t> values;
          for (int64_t number : v) values.push_back(narrow(number));
          return std::make_shared<Drivers::TagInt>(tagId, std::move(values));
        } else if constexpr (std::is_same_v<T, Rational>) {
          return std::make_shared<Drivers::Tag<Rational>>(tagId, v);
        } else if constexpr (std::is_same_v<T, std::vector<Rational>>) {
          return std::make_shared<Drivers::Tag<Rational>>(tagId, v);
        } else {
          return std::make_shared<Drivers::TagString>(tagId, v);
        }
      },
      value);
}

bool SameFile(const std::string& a, const std::string& b) {
  struct stat sa {
  }, sb{};
  if (::stat(a.c_str(), &sa) != 0 || ::stat(b.c_str(), &sb) != 0) return false;
  return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

void RunPage(Drivers::IOzixDriver& driver) {
  driver.ZelMain(CommandId::StartPage, {});
  driver.ZelMain(CommandId::StartZone, {});
  driver.ZelMain(CommandId::StartData, {});
  driver.ZelMain(CommandId::EndZone, {});
  driver.ZelMain(CommandId::EndPage, {});
}

std::string FailureText(const Drivers::ZelkitFailure& failure) {
  // The toolkit's text says what kind of failure it is; the driver's own description says
  // what happened. Both are shown when they differ.
  std::string message = failure.Message();
  if (const auto& description = failure.DriverDescription();
      description && !description->empty() && *description != message) {
    if (message.empty()) {
      message = *description;
    } else {
      message += (message.back() == '.' ? " " : ": ") + *description;
    }
  }
  if (message.empty()) message = failure.TypeName();
  return message;
}

}  // namespace Zelkit::Api::Internal
