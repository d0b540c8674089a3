// --ocr LANG of scan and convert: the text recognition filter in front of the file writer.
// A PDF gets the words as an invisible text layer; other files get them in an hOCR file
// beside them (out.tif: out.hocr).
#pragma once

#include <memory>
#include <string>

#include "nativedriver/bridge/native_driver.h"
#include "zelcore/enums.h"

namespace Zelkit::Cli {

std::shared_ptr<Drivers::NativeDriver> OpenOcrFilter(const std::string& language,
                                                     const std::string& output,
                                                     ZelFileType fileType);

}  // namespace Zelkit::Cli
