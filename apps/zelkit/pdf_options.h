// --pdf-dpi and --pdf-mode: how PDF pages that are not one scanned image are rendered when a
// command reads them.
#pragma once

#include <vector>

#include "apps/zelkit/cli.h"

namespace Zelkit::Cli {

std::vector<OptionSpec> PdfOptions();
// Sets the image-file environment's rendering settings from the options given; a page that is
// one image is then rendered too, at the resolution and in the colour format asked for.
void ApplyPdfOptions(const ParsedArgs& args);

}  // namespace Zelkit::Cli
