// zelkit render: one page of an image file rendered into an image (PNG, PNM, JPEG, or a
// one-page TIFF or PDF).
#include <malloc.h>

#include <atomic>
#include <charconv>
#include <functional>
#include <iostream>
#include <memory>
#include <optional>
#include <vector>

#include "apps/zelkit/commands.h"
#include "apps/zelkit/image_files.h"
#include "apps/zelkit/interrupt.h"
#include "apps/zelkit/output_target.h"
#include "apps/zelkit/pdf_options.h"
#include "apps/zelkit/progress.h"
#include "apps/zelkit/tag_text.h"
#include "platform/imaging/bitmap.h"
#include "zelkit/ordered_pool.h"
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

Api::RenderOptions ParseRenderOptions(const ParsedArgs& args) {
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
  return options;
}

// Where in OUT the page number goes: "%d" or "%03d" (zero-padded to 3 digits); "%%" is a %.
struct NamePattern {
  std::string before, after;
  int width = -1;  // -1: OUT has no page number
};

NamePattern ParseNamePattern(const std::string& out) {
  NamePattern pattern;
  std::string text;
  for (size_t i = 0; i < out.size(); ++i) {
    if (out[i] != '%') {
      text += out[i];
      continue;
    }
    if (i + 1 < out.size() && out[i + 1] == '%') {
      text += '%';
      ++i;
      continue;
    }
    size_t end = i + 1;
    while (end < out.size() && out[end] >= '0' && out[end] <= '9') ++end;
    if (end >= out.size() || out[end] != 'd' || pattern.width >= 0 || end - i > 3) {
      throw UsageError("-o " + out + ": a page number is %d or %0Nd (out-%03d.png)");
    }
    pattern.width = end == i + 1 ? 0 : std::stoi(out.substr(i + 1, end - i - 1));
    pattern.before = text;
    text.clear();
    i = end;
  }
  if (pattern.width < 0)
    pattern.before = text;
  else
    pattern.after = text;
  return pattern;
}

std::string PageFileName(const NamePattern& pattern, int64_t page) {
  if (pattern.width < 0) return pattern.before;
  std::string number = std::to_string(page);
  if (static_cast<int>(number.size()) < pattern.width)
    number.insert(0, static_cast<size_t>(pattern.width) - number.size(), '0');
  return pattern.before + number + pattern.after;
}

// Renders a page as its rows are read, showing how large pages are read (and decoded); empty
// when Ctrl-C stopped it.
std::optional<Platform::Bitmap> RenderPage(Api::Page& page, const Api::RenderOptions& options,
                                           const std::string& file, int64_t pageNumber,
                                           bool showProgress) {
  const ColorFormat pageFormat = page.Format();
  const int64_t bytes =
      static_cast<int64_t>(page.Width()) * page.Height() * std::max(pageFormat.Depth(), 1) / 8;
  constexpr int64_t kLargePage = 64 << 20;
  std::optional<ProgressReport> progress;
  if (showProgress && bytes >= kLargePage) progress.emplace("render " + file);
  std::optional<Platform::Bitmap> rendered;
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
  if (InterruptScope::Requested()) return std::nullopt;
  return rendered;
}

// One page rendered and written under its temporary name, put under its name in page order.
struct RenderedPage {
  std::unique_ptr<Api::Internal::TemporaryFile> image;
  int32_t width = 0, height = 0;
};

struct RenderJob {
  std::string file;
  std::vector<int32_t> pages;  // from 0
  Api::RenderOptions options;
  ImageFormat format = ImageFormat::Png;
  NamePattern names;
  bool toStandardOutput = false;
  int threads = 1;  // pages at once
  int jobs = 1;     // threads in all
};

// Pages side by side render with one thread each; when fewer pages are in work than threads
// (a short document, the last pages of a long one), each shares the idle threads, for its
// rendering in bands and for its PNG encoding.
int ThreadsForPage(const RenderJob& job, size_t item, int active) {
  if (job.threads <= 1) return job.jobs;
  const size_t left = job.pages.size() - item;
  const int sharing =
      std::max(active, static_cast<int>(std::min<size_t>(left, static_cast<size_t>(job.threads))));
  return std::max(1, job.jobs / std::max(sharing, 1));
}

// `threads` gives the threads this page may use at the moment it asks.
RenderedPage RenderOnePage(const RenderJob& job, const std::function<int()>& threads,
                           Api::Document& document, int32_t index, const std::string& outputName) {
  const std::string& file = job.file;
  Api::Page page = AttemptValue<Api::Page>(file, [&] { return document.GetPage(index); });
  Api::RenderOptions options = job.options;
  if (job.threads > 1) options.threads = threads();
  // Pages done at once show no progress of their own.
  std::optional<Platform::Bitmap> result =
      RenderPage(page, options, file, index + 1, job.pages.size() == 1);
  if (!result) throw ToolFailure(outputName, "interrupted; nothing was written");
  Platform::Bitmap bitmap = std::move(*result);
  const std::string path = PageFileName(job.names, index + 1);
  RenderedPage rendered{WriteImage(bitmap, job.format, path, threads()), bitmap.Width(),
                        bitmap.Height()};
  // On the disk before its turn comes, so that putting it under its name takes no time.
  try {
    rendered.image->Sync();
  } catch (const Api::Failure& failure) {
    throw ToolFailure(path, failure.Message());
  }
  return rendered;
}

// Renders the pages on `job.threads` threads, each reading through a document of its own; the
// images appear under their names in page order, so a failure or Ctrl-C leaves the images of
// the pages before it and nothing of the others.
int64_t RenderPages(const RenderJob& job, Api::Document& first, OutputTarget& output) {
  std::vector<std::optional<Api::Document>> documents(static_cast<size_t>(job.threads));
  std::atomic<int> active{0};  // pages in work
  int64_t written = 0;
  std::optional<ProgressReport> progress;
  if (job.pages.size() > 1) progress.emplace("render " + job.file);
  auto interrupted = [&] {
    return ToolFailure(output.Name(), "interrupted; " + std::to_string(written) + " of " +
                                          std::to_string(job.pages.size()) +
                                          " images were written");
  };
  try {
    Api::Internal::RunInOrder<RenderedPage>(
        job.pages.size(), job.threads, 2 * static_cast<size_t>(job.threads),
        [&](int worker, size_t item) {
          Api::Document* document = &first;
          if (worker > 0) {
            std::optional<Api::Document>& own = documents[static_cast<size_t>(worker)];
            if (!own) {
              own.emplace(AttemptValue<Api::Document>(
                  job.file, [&] { return Api::Document::Open(job.file); }));
            }
            document = &*own;
          }
          const int32_t index = job.pages[item];
          ++active;
          struct Done {
            std::atomic<int>& active;
            ~Done() { --active; }
          } done{active};
          try {
            return RenderOnePage(
                job, [&] { return ThreadsForPage(job, item, active.load()); }, *document, index,
                PageFileName(job.names, index + 1));
          } catch (const ToolFailure& failure) {
            // Among several pages, the one that failed is named.
            if (job.pages.size() == 1 || failure.Subject() != job.file) throw;
            throw ToolFailure(job.file + " page " + std::to_string(index + 1), failure.Message(),
                              failure.Code());
          }
        },
        [&](size_t item, RenderedPage& page) {
          if (InterruptScope::Requested()) throw interrupted();
          CommitImage(*page.image);
          ++written;
          if (progress)
            progress->Update(static_cast<int32_t>(item + 1), static_cast<int32_t>(job.pages.size()),
                             1.0);
          if (job.toStandardOutput) return;
          if (progress) progress->Clear();
          std::cout << page.image->FinalPath() << ": page " << job.pages[item] + 1 << " of "
                    << job.file << ", " << page.width << " x " << page.height << "\n";
        },
        [&] {
          if (InterruptScope::Requested()) throw interrupted();
        });
  } catch (const ToolFailure&) {
    if (progress) progress->Clear();
    if (InterruptScope::Requested() && job.pages.size() > 1) throw interrupted();
    throw;
  }
  return written;
}

int RunRender(const ParsedArgs& args) {
  RenderJob job;
  job.file = args.Positional().front();
  ApplyPdfOptions(args);
  job.options = ParseRenderOptions(args);
  OutputTarget output(args.Get("output").value());
  job.toStandardOutput = output.ToStandardOutput();
  // A page number goes into OUT only for --pages: a single page's name is taken as it is.
  job.names = args.Has("pages") && !job.toStandardOutput ? ParseNamePattern(output.Path())
                                                         : NamePattern{output.Path(), "", -1};
  job.format = output.ImageFormatFor(args.Get("format"));

  InterruptScope interrupt;
  Api::Document document =
      AttemptValue<Api::Document>(job.file, [&] { return Api::Document::Open(job.file); });
  const int32_t count = AttemptValue<int32_t>(job.file, [&] { return document.PageCount(); });
  Report().documentPages = count;
  if (args.Has("pages")) {
    if (count == 0) throw ToolFailure(job.file, "has no pages");
    for (const auto& [first, last] : ParsePageList(*args.Get("pages"), count)) {
      for (int32_t page = first; page <= last; ++page) job.pages.push_back(page);
    }
  } else {
    job.pages.push_back(static_cast<int32_t>(args.Integer("page", 1, INT32_MAX).value_or(1) - 1));
  }
  if (job.pages.size() > 1 && (job.toStandardOutput || job.names.width < 0)) {
    throw UsageError("several pages need a page number in OUT: -o out-%03d.png");
  }
  // The rendered page is an image, never a document: it must not take the input's place.
  for (int32_t page : job.pages) {
    const std::string path = PageFileName(job.names, page + 1);
    if (!job.toStandardOutput && SameFile(job.file, path)) {
      throw UsageError("the output " + path + " is the input file");
    }
  }
  job.jobs = static_cast<int>(
      args.Integer("jobs", 1, 1024).value_or(Api::Internal::AvailableProcessors()));
  job.threads = std::min<int>(job.jobs, static_cast<int>(job.pages.size()));
  // Each page allocates page-sized buffers (decoded rows, the bitmap, the encoder's bands).
  // Served by fresh mappings, every page pays their page faults and zeroing again, and under
  // threads the mappings contend for the address-space lock: keep such blocks in the heap and
  // freed memory in the process, so the next page reuses them. What stays held is bounded by
  // the pages in flight.
  mallopt(M_MMAP_THRESHOLD, 32 << 20);
  mallopt(M_TRIM_THRESHOLD, 256 << 20);
  Report().pages = RenderPages(job, document, output);
  output.Finish();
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
          "--pages renders several pages at once (-j), one image each, named by OUT with the page\n"
          "number in place of %d or %03d; the images appear in page order.\n"
          "OUT's extension (or --format) says the format: png, pnm/pbm/pgm/ppm, jpg/jpeg, or a\n"
          "one-page tif/tiff or pdf; -o -\n"
          "writes to standard output. The image carries the resolution of its pixels.",
      .options =
          {
              {"output", 'o', "OUT", "the image to write (- for standard output)"},
              {"format", 'f', "FORMAT",
               "png, pnm, pbm, pgm, ppm, jpeg, tiff or pdf, instead of OUT's extension"},
              {"page", 'p', "N", "the page, from 1 (default 1)"},
              {"pages", 0, "LIST", "these pages, from 1 (1-3,5), into OUT with %d: out-%03d.png"},
              {"jobs", 'j', "N", "pages rendered at once (default: one per processor)"},
              {"scale", 's', "R", "scale factor: 1/2, 0.25, 150%"},
              {"smooth", 0, "", "smooth when reducing (bi-level pages become grey)"},
              {"rotate", 'r', "DEG", "turn clockwise by 90, 180 or 270 degrees"},
              {"threshold", 0, "TYPE", "fixed[:LEVEL], otsu[:SHIFT] or sauvola: black and white"},
              {"invert", 0, "", "render the negative"},
              {"region", 0, "X,Y,W,H", "only this rectangle of the page, in page pixels"},
          },
      .minPositional = 1,
      .maxPositional = 1,
      .run = RunRender,
      .requiredOptions = {"output"},
  };
  for (OptionSpec& option : PdfOptions()) spec.options.push_back(std::move(option));
  return spec;
}

}  // namespace Zelkit::Cli
