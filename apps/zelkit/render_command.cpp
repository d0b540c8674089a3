// zelkit render: one page of an image file rendered into an image (PNG, PNM, JPEG, or a
// one-page TIFF or PDF).
#include <charconv>
#include <iostream>

#include "apps/zelkit/commands.h"
#include "apps/zelkit/pdf_options.h"
#include "apps/zelkit/interrupt.h"
#include "apps/zelkit/output_target.h"
#include "apps/zelkit/progress.h"
#include "apps/zelkit/tag_text.h"
#include "platform/imaging/bitmap.h"
#include "zelkit/zelkit.h"
#include "zelmdln/zelmdln.h"

namespace Zelkit::Cli {

namespace {

Drivers::Rational ParseScale(const std::string& text) {
  std::string number = text;
  bool percent = !number.empty() && number.back() == '%';
  if (percent) number.pop_back();
  std::optional<Drivers::Rational> scale = ParseRationalText(number);
  if (scale && percent) scale = Drivers::Rational(scale->Numerator, scale->Denominator * 100);
  if (!scale || scale->Numerator <= 0 || scale->Denominator <= 0 || scale->ToDouble() > 16.0 ||
      scale->ToDouble() < 1.0 / 256) {
    throw UsageError("--scale takes a factor from 1/256 to 16 (1/2, 0.25, 150%), not '" + text +
                     "'");
  }
  return *scale;
}

int32_t ParseRotation(const std::string& text) {
  for (int32_t degrees : {0, 90, 180, 270}) {
    if (text == std::to_string(degrees)) return degrees;
  }
  throw UsageError("--rotate takes 90, 180 or 270, not '" + text + "'");
}

// "fixed", "fixed:100", "otsu", "otsu:-20", "sauvola": the threshold type and its parameter.
std::pair<int32_t, std::optional<int32_t>> ParseThreshold(const std::string& text) {
  const size_t colon = text.find(':');
  const std::string type = text.substr(0, colon);
  std::optional<int32_t> parameter;
  if (colon != std::string::npos) {
    int32_t value = 0;
    const std::string number = text.substr(colon + 1);
    auto [ptr, error] = std::from_chars(number.data(), number.data() + number.size(), value);
    if (error != std::errc() || ptr != number.data() + number.size()) {
      throw UsageError("--threshold " + text + ": the parameter is not a whole number");
    }
    parameter = value;
  }
  if (type == "fixed") {
    if (parameter && (*parameter < 1 || *parameter > 255)) {
      throw UsageError("--threshold fixed:LEVEL takes a level from 1 to 255");
    }
    return {ZELM_THRESHOLD_FIXED, parameter};
  }
  if (type == "otsu") {
    if (parameter && (*parameter < -255 || *parameter > 255)) {
      throw UsageError("--threshold otsu:SHIFT takes a shift from -255 to 255");
    }
    return {ZELM_THRESHOLD_OTSU, parameter};
  }
  if (type == "sauvola") return {ZELM_THRESHOLD_SAUVOLA, parameter};
  throw UsageError("--threshold takes fixed[:LEVEL], otsu[:SHIFT] or sauvola, not '" + text + "'");
}

Platform::Rectangle ParseRegion(const std::string& text) {
  int32_t values[4] = {};
  size_t start = 0;
  for (int i = 0; i < 4; ++i) {
    size_t end = i < 3 ? text.find(',', start) : text.size();
    if (end == std::string::npos) end = text.size();
    auto [ptr, error] = std::from_chars(text.data() + start, text.data() + end, values[i]);
    if (error != std::errc() || ptr != text.data() + end || (i < 3 && end == text.size())) {
      throw UsageError("--region takes x,y,width,height in page pixels, not '" + text + "'");
    }
    start = end + 1;
  }
  if (values[0] < 0 || values[1] < 0 || values[2] <= 0 || values[3] <= 0) {
    throw UsageError("--region needs x, y from 0 and a width and height above 0");
  }
  return Platform::Rectangle(values[0], values[1], values[2], values[3]);
}

int RunRender(const ParsedArgs& args) {
  const std::string file = args.Positional().front();
  ApplyPdfOptions(args);
  const int64_t pageNumber = args.Integer("page", 1, INT32_MAX).value_or(1);
  Api::RenderOptions options;
  if (args.Get("scale")) options.scale = ParseScale(*args.Get("scale"));
  options.rotate = ParseRotation(args.Get("rotate", "0"));
  if (args.Has("threshold")) {
    const auto threshold = ParseThreshold(*args.Get("threshold"));
    options.thresholdType = threshold.first;
    options.thresholdParameter = threshold.second;
  }
  if (args.Has("region")) options.region = ParseRegion(*args.Get("region"));
  options.smooth = args.Has("smooth");
  options.invert = args.Has("invert");

  OutputTarget output(args.Get("output").value());
  // The rendered page is an image, never a document: it must not take the input's place.
  if (!output.ToStandardOutput() && SameFile(file, output.Path())) {
    throw UsageError("the output " + output.Path() + " is the input file");
  }
  const ImageFormat format = output.ImageFormatFor(args.Get("format"));

  InterruptScope interrupt;
  Api::Document document =
      AttemptValue<Api::Document>(file, [&] { return Api::Document::Open(file); });
  Report().documentPages = AttemptValue<int32_t>(file, [&] { return document.PageCount(); });
  Api::Page page = AttemptValue<Api::Page>(
      file, [&] { return document.GetPage(static_cast<int32_t>(pageNumber - 1)); });
  std::optional<Platform::Bitmap> rendered;
  {
    // Large pages show how their rows are read (and decoded); the page is rendered as they
    // arrive.
    const ColorFormat pageFormat = page.Format();
    const int64_t bytes =
        static_cast<int64_t>(page.Width()) * page.Height() * std::max(pageFormat.Depth(), 1) / 8;
    constexpr int64_t kLargePage = 64 << 20;
    std::optional<ProgressReport> progress;
    if (bytes >= kLargePage) progress.emplace("render " + file);
    try {
      rendered = AttemptValue<Platform::Bitmap>(file, [&] {
        return page.Render(options, [&](const Api::Progress& step) {
          if (InterruptScope::Requested()) return false;
          if (progress) {
            progress->Update(static_cast<int32_t>(pageNumber), 0,
                             step.total > 0 ? static_cast<double>(step.bytes) / step.total : 0.0);
          }
          return true;
        });
      });
    } catch (const ToolFailure&) {
      if (!InterruptScope::Requested()) throw;
    }
  }
  if (InterruptScope::Requested() || !rendered)
    throw ToolFailure(output.Name(), "interrupted; nothing was written");
  Platform::Bitmap bitmap = std::move(*rendered);
  SaveImage(bitmap, format, output.Path());
  output.Finish();
  Report().pages = 1;
  if (!output.ToStandardOutput()) {
    std::cout << output.Path() << ": page " << pageNumber << " of " << file << ", "
              << bitmap.Width() << " x " << bitmap.Height() << "\n";
  }
  return kExitSuccess;
}

}  // namespace

CommandSpec RenderCommand() {
  CommandSpec spec{
      .name = "render",
      .summary = "render a page of an image file into an image (PNG, PNM, JPEG, TIFF, PDF)",
      .arguments = "FILE -o OUT",
      .description =
          "Renders a page through the image-page library: scaled (area averaging when reducing),\n"
          "smoothed into grey, turned, thresholded to black and white, inverted, or a region of "
          "it.\n"
          "OUT's extension (or --format) says the format: png, pnm/pbm/pgm/ppm, jpg/jpeg, or a\n"
          "one-page tif/tiff or pdf; -o -\n"
          "writes to standard output. The image carries the resolution of its pixels.",
      .options =
          {
              {"output", 'o', "OUT", "the image to write (- for standard output)"},
              {"format", 'f', "FORMAT",
               "png, pnm, pbm, pgm, ppm, jpeg, tiff or pdf, instead of OUT's extension"},
              {"page", 'p', "N", "the page, from 1 (default 1)"},
              {"scale", 's', "R", "scale factor: 1/2, 0.25, 150%"},
              {"smooth", 0, "", "smooth when reducing (bi-level pages become grey)"},
              {"rotate", 'r', "DEG", "turn clockwise by 90, 180 or 270 degrees"},
              {"threshold", 0, "TYPE", "fixed[:LEVEL], otsu[:SHIFT] or sauvola: black and white"},
              {"invert", 0, "", "render the negative"},
              {"region", 0, "X,Y,W,H", "only this rectangle of the page, in page pixels"},
          },
      .minPositional = 1,
      .maxPositional = 1,
      .run =
          [](const ParsedArgs& args) {
            if (!args.Has("output")) throw UsageError("missing --output OUT");
            return RunRender(args);
          },
  };
  for (OptionSpec& option : PdfOptions()) spec.options.push_back(std::move(option));
  return spec;
}

}  // namespace Zelkit::Cli
