/*
 * Offers the PDF rendering options to commands and turns their parsed values into tags on the one
 * shared image-file environment. The settings therefore belong to the process, not to a single
 * document.
 */
#include "apps/zelkit/pdf_options.h"

#include "nativedriver/imagefile/zel_if_environment.h"
#include "zelcore/tags.h"
#include "zeltiffn/zeltiffn.h"

namespace Zelkit::Cli {

std::vector<OptionSpec> PdfOptions() {
  return {
      {"pdf-dpi", 0, "N", "render PDF pages at N dpi (default: their images' resolution)"},
      {"pdf-mode", 0, "MODE", "bw, gray or color for rendered PDF pages (default: as needed)"},
  };
}

// Both values are parsed before the first tag is set, so a bad --pdf-mode throws with the
// environment unchanged.
void ApplyPdfOptions(const ParsedArgs& args) {
  const std::optional<int64_t> dpi = args.Integer("pdf-dpi", 10, 2400);
  std::optional<int32_t> mode;
  if (const auto text = args.Get("pdf-mode")) {
    if (*text == "bw")
      mode = ZEL_IF_PDF_MODE_BW;
    else if (*text == "gray" || *text == "grey")
      mode = ZEL_IF_PDF_MODE_GRAY;
    else if (*text == "color" || *text == "colour")
      mode = ZEL_IF_PDF_MODE_COLOR;
    else
      throw UsageError("--pdf-mode takes bw, gray or color, not '" + *text + "'");
  }
  // With neither option given, the environment's own settings stand.
  if (!dpi && !mode) return;
  Drivers::ZelIFEnvironment& environment = Drivers::ZelIFEnvironment::Instance();
  // Either renders every page, scanned ones too; a resolution given replaces the detected one.
  if (dpi) {
    environment.SetTag(Drivers::TagInt(ZEL_IF_TAG_PDF_DETECT_RES, 0));
    environment.SetTag(Drivers::TagInt(ZEL_IF_TAG_PDF_RESOLUTION, static_cast<int32_t>(*dpi)));
  }
  // A mode given alone leaves resolution detection as it was.
  if (mode) environment.SetTag(Drivers::TagInt(ZEL_IF_TAG_PDF_COLOR_MODE, *mode));
}

}  // namespace Zelkit::Cli
