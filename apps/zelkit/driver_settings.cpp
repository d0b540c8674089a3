/*
 * Keeps driver settings as text in an INI file and carries them between that file and a driver's
 * save and restore callbacks. Load parses the file into a map of sections, Get and Set work on
 * that map, and Save writes the whole map out again. RestoreInto answers a driver from the map;
 * SaveFrom runs the cycle of load, collect, replace and write under one lock. Comments and
 * unrecognised lines are skipped by Load, so they are gone after the next Save.
 */
#include "apps/zelkit/driver_settings.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <system_error>

#include "nativedriver/bridge/native_driver.h"
#include "zelcore/exceptions.h"

namespace Zelkit::Cli {

namespace {

[[noreturn]] void SystemFailure(const std::string& what) {
  throw std::system_error(errno, std::generic_category(), what);
}

// A carriage return counts too, because Load strips one from the end of a line and the value would
// come back changed.
bool Breaks(const std::string& text) {
  return text.find_first_of("\r\n") != std::string::npos;
}

std::string Trim(const std::string& text) {
  size_t first = text.find_first_not_of(" \t");
  if (first == std::string::npos) return "";
  size_t last = text.find_last_not_of(" \t");
  return text.substr(first, last - first + 1);
}

// An exclusive lock on "<path>.lock" for the time of one read-modify-write.
class FileLock {
 public:
  explicit FileLock(const std::string& path) {
    // The lock needs a file of its own: Save renames a new file over the settings file, and a lock
    // held there would stay with the replaced one. O_CLOEXEC keeps a started program from
    // inheriting the lock.
    m_Fd = ::open((path + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (m_Fd < 0) SystemFailure(path + ".lock");
    while (::flock(m_Fd, LOCK_EX) != 0) {
      // A signal just restarts the wait. Other errors close the descriptor by hand, as no
      // destructor runs for a constructor that throws.
      if (errno != EINTR) {
        ::close(m_Fd);
        SystemFailure(path + ".lock");
      }
    }
  }
  ~FileLock() { ::close(m_Fd); }
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;

 private:
  int m_Fd = -1;
};

}  // namespace

std::string DriverSettings::DefaultPath() {
  if (const char* path = std::getenv("ZELKIT_SETTINGS"); path != nullptr && path[0] != '\0') {
    return path;
  }
  // XDG_CONFIG_HOME and HOME must be absolute to count; ZELKIT_SETTINGS is taken as given, even
  // when relative.
  if (const char* config = std::getenv("XDG_CONFIG_HOME"); config != nullptr && config[0] == '/') {
    return std::string(config) + "/zelkit/driver-settings.ini";
  }
  if (const char* home = std::getenv("HOME"); home != nullptr && home[0] == '/') {
    return std::string(home) + "/.config/zelkit/driver-settings.ini";
  }
  return "";  // nowhere to keep settings: nothing is restored, and `set` says so
}

DriverSettings DriverSettings::Load(const std::string& path) {
  DriverSettings settings(path);
  if (path.empty()) return settings;
  struct stat status {};
  // Just ENOENT means an empty store; other stat failures go on to the open below, which reports a
  // file it cannot read.
  if (::stat(path.c_str(), &status) != 0 && errno == ENOENT) return settings;
  std::ifstream in(path);
  if (!in) SystemFailure(path);
  std::string line, section;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    std::string trimmed = Trim(line);
    if (trimmed.empty() || trimmed[0] == '#' || trimmed[0] == ';') continue;
    if (trimmed.front() == '[' && trimmed.back() == ']') {
      section = trimmed.substr(1, trimmed.size() - 2);
      continue;
    }
    size_t equals = line.find('=');
    if (equals == std::string::npos || section.empty()) continue;  // not ours: ignored
    // The raw line is split, so blanks in the value survive: "dpi = 300" stores " 300" under
    // "dpi". A repeated name keeps its last value.
    settings.m_Sections[section][Trim(line.substr(0, equals))] = line.substr(equals + 1);
  }
  if (in.bad()) SystemFailure(path);
  return settings;
}

std::optional<std::string> DriverSettings::Get(const std::string& section,
                                               const std::string& name) const {
  auto s = m_Sections.find(section);
  if (s == m_Sections.end()) return std::nullopt;
  auto v = s->second.find(name);
  if (v == s->second.end()) return std::nullopt;
  return v->second;
}

void DriverSettings::Set(const std::string& section, const std::string& name,
                         const std::string& value) {
  if (section.empty() || Breaks(section) || section.find(']') != std::string::npos ||
      name.empty() || Breaks(name) || name.find('=') != std::string::npos || Trim(name) != name ||
      Breaks(value)) {
    throw std::invalid_argument("the setting " + section + "/" + name +
                                " cannot be stored in a settings file");
  }
  m_Sections[section][name] = value;
}

void DriverSettings::Save() const {
  namespace fs = std::filesystem;
  const fs::path target(m_Path);
  if (target.has_parent_path()) fs::create_directories(target.parent_path());
  // mkstemp fills in the X's in place. The file lies beside the target because rename cannot cross
  // file systems.
  std::string temporary = m_Path + ".XXXXXX";
  int fd = ::mkstemp(temporary.data());
  if (fd < 0) SystemFailure(m_Path);
  std::string text;
  for (const auto& [section, values] : m_Sections) {
    text += "[" + section + "]\n";
    for (const auto& [name, value] : values) text += name + "=" + value + "\n";
    text += "\n";
  }
  const char* data = text.data();
  size_t left = text.size();
  bool ok = true;
  // write may take part of the text, so both counters advance by what it took; a return of 0
  // counts as failure.
  while (ok && left > 0) {
    ssize_t written = ::write(fd, data, left);
    if (written < 0 && errno == EINTR) continue;
    ok = written > 0;
    if (ok) {
      data += written;
      left -= static_cast<size_t>(written);
    }
  }
  ok = ok && ::fchmod(fd, 0600) == 0 && ::fsync(fd) == 0;
  const int savedErrno = errno;
  ok = ::close(fd) == 0 && ok;
  if (!ok || ::rename(temporary.c_str(), m_Path.c_str()) != 0) {
    // Chosen before unlink can change errno: rename's error if the writing went well, else the one
    // kept from before close.
    const int error = ok ? errno : savedErrno;
    ::unlink(temporary.c_str());
    throw std::system_error(error, std::generic_category(), m_Path);
  }
}

void DriverSettings::RestoreInto(Drivers::NativeDriver& driver) const {
  Drivers::LoadTagParameters load;
  load.LoadFunc = [this](const std::string& section, const std::string& tag, const std::string&,
                         std::string& value, std::any&) {
    // A tag with no stored value leaves the driver's own value untouched.
    if (std::optional<std::string> stored = Get(section, tag)) value = *stored;
  };
  driver.TagRestoreFileEx(load);
}

void DriverSettings::SaveFrom(Drivers::NativeDriver& driver, const std::string& path) {
  if (path.empty()) {
    throw std::runtime_error("no place for driver settings: set ZELKIT_SETTINGS or HOME");
  }
  FileLock lock(path);
  DriverSettings settings = Load(path);
  std::map<std::string, std::map<std::string, std::string>> saved;
  Drivers::SaveTagParameters save;
  save.SaveFunc = [&saved](const std::string& section, const std::string& tag,
                           const std::string& value, std::any&) {
    if (Breaks(section) || Breaks(tag) || Breaks(value)) {
      throw Drivers::ZelException("the value of " + tag + " cannot be kept in a settings file");
    }
    saved[section][tag] = value;
  };
  driver.TagSaveFileEx(save);
  for (const auto& [section, values] : saved) {
    // Clearing drops names the driver no longer saves; sections it did not save stay as loaded.
    settings.m_Sections[section].clear();
    for (const auto& [name, value] : values) settings.Set(section, name, value);
  }
  settings.Save();
}

}  // namespace Zelkit::Cli
