// Pages of an image file read through the file-reading driver "ifread": the document is handed
// to it (ZelIFDriver::SetupReadFileDriver) and a stack of the chosen pages comes down its pipe
// like pages from a scanner.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include "apps/zelkit/image_files.h"
#include "nativedriver/bridge/native_driver.h"
#include "nativedriver/imagepage/zelm_page_wrapper.h"
#include "zelcore/driver.h"

namespace Zelkit::Cli {

// Sends pages first..last (from 0) of the open document down ifread's pipe into `receiver`
// (a framework driver linked behind ifread for the time of the stack). Failures name the file.
void ReadPages(OpenDocument& document, int32_t first, int32_t last,
               const std::shared_ptr<Drivers::IOzixDriver>& receiver);

// Page `index` (from 0) of the open document as an image page, its rows stored.
std::unique_ptr<ZelmPageWrapper> ReadImagePage(OpenDocument& document, int32_t index);

}  // namespace Zelkit::Cli
