// ZelDrvGetInfo: what a driver file says about itself, read without making a driver.
#include <sys/stat.h>

#include <climits>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "platform/system/file_version.h"
#include "zeldfltn/src/scanners.h"
#include "zeldfltn/src/toolkit.h"

#ifndef ZELDFLTN_VERSION_TEXT
#define ZELDFLTN_VERSION_TEXT "0.0.0"
#endif

namespace {

void VersionText(uint32_t ms, uint32_t ls, char* buffer) {
  std::snprintf(buffer, ZEL_VERSION_TEXT_SIZE, "%u.%u.%u.%u", ms >> 16, ms & 0xFFFF, ls >> 16,
                ls & 0xFFFF);
}

}  // namespace

using namespace Zelkit::Toolkit;

// Models are numbered from 0, so a caller can count iScanner up until ZEL_SUCCESS_DONE; with two
// models, 0 and 1 answer and 2 is done. On that result the version, date and time outputs stay
// untouched. Each output pointer may be null.
extern "C" ZELRESULT ZELAPI ZelDrvGetInfo(const char* lpszCompleteName, uint32_t* date,
                                          uint32_t* time, char* lpszDescription, int32_t cch,
                                          int32_t iScanner, uint32_t* lpdwMS, uint32_t* lpdwLS,
                                          char* lpszZeldfltVersion, char* lpszOzixVersion,
                                          uint32_t dwFlags) {
  (void)dwFlags;
  if (lpszCompleteName == nullptr || iScanner < 0) return ZEL_ERR_PARAM;
  if (lpszDescription != nullptr && cch <= 0) return ZEL_ERR_PARAM;
  // At most PATH_MAX bytes are looked at, so the terminator has to lie within them.
  if (::strnlen(lpszCompleteName, PATH_MAX) >= PATH_MAX) return ZEL_ERR_PARAM;
  // Cleared before the file is touched, so the later error returns leave an empty description.
  if (lpszDescription != nullptr) lpszDescription[0] = '\0';
  return Zelkit::CAbi::Guard(
      [&]() -> ZELRESULT {
        std::string path(lpszCompleteName);
        struct stat info;
        if (::stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode))
          return ZEL_ERR_CANT_LOAD_DRIVER;
        ZELRESULT check = CheckDriverFile(path);
        if (check < 0) return check;
        std::optional<ZelVersionNoteDesc> note = Zelkit::Platform::ReadVersionNote(path);

        // The models come from the driver note: the file is read, never loaded.
        std::vector<std::string> models;
        ReadDriverModels(path, &models);
        ZELRESULT result = ZEL_SUCCESS_DONE;
        if (static_cast<size_t>(iScanner) < models.size()) {
          const std::string& model = models[static_cast<size_t>(iScanner)];
          // The result of the copy is held back until the end, so a failed copy still lets the
          // versions and times below be filled in.
          result = lpszDescription != nullptr ? CopyText(model, lpszDescription, cch) : ZEL_SUCCESS;
        }
        if (result == ZEL_SUCCESS_DONE) return result;

        if (lpdwMS != nullptr) *lpdwMS = note->fileVersionMS;
        if (lpdwLS != nullptr) *lpdwLS = note->fileVersionLS;
        if (lpszZeldfltVersion != nullptr)
          std::snprintf(lpszZeldfltVersion, ZEL_VERSION_TEXT_SIZE, "%s", ZELDFLTN_VERSION_TEXT);
        if (lpszOzixVersion != nullptr)
          VersionText(note->productVersionMS, note->productVersionLS, lpszOzixVersion);
        // One conversion of the modification time to local time serves both outputs, as decimal
        // digits: 09:05:07 becomes 90507, without a leading zero.
        if (date != nullptr || time != nullptr) {
          std::tm local{};
          localtime_r(&info.st_mtime, &local);
          if (date != nullptr) {
            *date = static_cast<uint32_t>((local.tm_year + 1900) * 10000 +
                                          (local.tm_mon + 1) * 100 + local.tm_mday);
          }
          if (time != nullptr)
            *time =
                static_cast<uint32_t>(local.tm_hour * 10000 + local.tm_min * 100 + local.tm_sec);
        }
        return result;
      },
      Zelkit::CAbi::kOnlyMemoryFails);
}
