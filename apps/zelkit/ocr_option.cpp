/*
 * Opens the "ocr" driver and gives it the language and, for output other than PDF, the path of a
 * text file next to the output.
 */
#include "apps/zelkit/ocr_option.h"

#include <filesystem>

#include "apps/zelkit/driver_session.h"

namespace Zelkit::Cli {

namespace {
constexpr int32_t kOcrLanguage = 4340;
constexpr int32_t kOcrHocrFile = 4341;
}  // namespace

std::shared_ptr<Drivers::NativeDriver> OpenOcrFilter(const std::string& language,
                                                     const std::string& output,
                                                     ZelFileType fileType) {
  std::shared_ptr<Drivers::NativeDriver> ocr = OpenDriver("ocr");
  std::vector<Assignment> settings = {{kOcrLanguage, language, ""}};
  // Only the last extension is replaced: a.b.tif gives a.b.hocr, and a name without one gains
  // .hocr.
  if (fileType != ZelFileType::PDF)
    settings.push_back(
        {kOcrHocrFile, std::filesystem::path(output).replace_extension(".hocr").string(), ""});
  ApplyAssignments(*ocr, "ocr", settings);
  return ocr;
}

}  // namespace Zelkit::Cli
