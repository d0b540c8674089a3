// zelkit render: one page of an image file rendered through ZelmPageWrapper into a PNG.
#include <charconv>
#include <iostream>

#include "apps/zelkit/commands.h"
#include "apps/zelkit/image_files.h"
#include "apps/zelkit/pdf_options.h"
#include "apps/zelkit/page_reader.h"
#include "apps/zelkit/tag_text.h"
#include "nativedriver/imagepage/zelm_settings.h"
#include "platform/imaging/bitmap.h"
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

ZelOrientation ParseRotation(const std::string& text) {
  // Where the stored page's first row and column end up when the page is turned clockwise.
  if (text == "0") return ZelOrientation::TopLeft;
  if (text == "90") return ZelOrientation::RightTop;
  if (text == "180") return ZelOrientation::BottomRight;
  if (text == "270") return ZelOrientation::LeftBottom;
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
  const std::string output = args.Get("output").value();
  const int64_t pageNumber = args.Integer("page", 1, INT32_MAX).value_or(1);
  const std::optional<Drivers::Rational> scale =
      args.Get("scale") ? std::optional(ParseScale(*args.Get("scale"))) : std::nullopt;
  const ZelOrientation orientation = ParseRotation(args.Get("rotate", "0"));
  const bool hasThreshold = args.Has("threshold");
  const auto threshold = hasThreshold ? ParseThreshold(*args.Get("threshold"))
                                      : std::pair<int32_t, std::optional<int32_t>>{0, {}};
  const bool hasRegion = args.Has("region");
  const Platform::Rectangle region =
      hasRegion ? ParseRegion(*args.Get("region")) : Platform::Rectangle();

  ApplyPdfOptions(args);
  OpenDocument document(file, OpenDocument::Mode::Read);
  const int32_t pages =
      AttemptValue<int32_t>(file, [&] { return document.Document().PagesCount(); });
  if (pageNumber > pages) {
    throw ToolFailure(file, "has " + std::to_string(pages) + (pages == 1 ? " page" : " pages") +
                                "; there is no page " + std::to_string(pageNumber));
  }
  std::unique_ptr<ZelmPageWrapper> page =
      ReadImagePage(document, static_cast<int32_t>(pageNumber - 1));

  Attempt(file, [&] {
    if (hasRegion) {
      const Platform::Rectangle bounds(0, 0, page->Width(), page->Height());
      if (region.Right64() > bounds.Right64() || region.Bottom64() > bounds.Bottom64()) {
        throw ToolFailure(file, "the region " + *args.Get("region") + " reaches outside page " +
                                    std::to_string(pageNumber) + " (" +
                                    std::to_string(page->Width()) + " x " +
                                    std::to_string(page->Height()) + ")");
      }
      page = page->Crop(region, Platform::Color::White());
    }
    ZelmSettings settings;
    if (scale) {
      settings.SetXScale(*scale);
      settings.SetYScale(*scale);
    }
    settings.SetSmoothing(args.Has("smooth"));
    settings.SetOrientation(orientation);
    settings.SetInvert(args.Has("invert"));
    if (hasThreshold) {
      settings.SetThresholdType(threshold.first);
      if (threshold.second) settings.SetThresholdMode(*threshold.second + 1);
    }
    Platform::Bitmap bitmap = page->GetBitmap({0, 0}, &settings);
    try {
      bitmap.SavePng(output);
    } catch (const std::exception& failure) {
      throw ToolFailure(output, failure.what());
    }
    std::cout << output << ": page " << pageNumber << " of " << file << ", " << bitmap.Width()
              << " x " << bitmap.Height() << "\n";
  });
  return kExitSuccess;
}

}  // namespace

CommandSpec RenderCommand() {
  CommandSpec spec{
      .name = "render",
      .summary = "render a page of an image file into a PNG",
      .arguments = "FILE -o OUT.png",
      .description =
          "Renders a page through the image-page library: scaled (area averaging when reducing),\n"
          "smoothed into grey, turned, thresholded to black and white, inverted, or a region of "
          "it.",
      .options =
          {
              {"output", 'o', "OUT.png", "the PNG file to write"},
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
            if (!args.Has("output")) throw UsageError("missing --output OUT.png");
            return RunRender(args);
          },
  };
  for (OptionSpec& option : PdfOptions()) spec.options.push_back(std::move(option));
  return spec;
}

}  // namespace Zelkit::Cli
