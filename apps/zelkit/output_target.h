// Where a command's result goes, and in which format: a file named on the command line (its
// format from --format or its extension), or standard output ("-o -", the format from
// --format), which gets the complete file once it is written.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "platform/imaging/bitmap.h"
#include "zelcore/enums.h"
#include "zelkit/internal.h"

namespace Zelkit::Cli {

// The image formats render writes.
enum class ImageFormat { Png, Pnm, Pbm, Pgm, Ppm, Jpeg, Tiff, Pdf };

class OutputTarget {
 public:
  // `given` is "-" or a path. A path that is a directory, or whose directory is missing, fails
  // here (ToolFailure), before any work is done.
  explicit OutputTarget(std::string given);
  ~OutputTarget();
  OutputTarget(const OutputTarget&) = delete;
  OutputTarget& operator=(const OutputTarget&) = delete;

  bool ToStandardOutput() const { return m_Given == "-"; }
  // The file to write: the named one, or a scratch file for standard output.
  const std::string& Path() const { return m_Path; }
  // The name for messages: the path, or "standard output".
  std::string Name() const;
  // Sends the scratch file to standard output (nothing for a named file).
  void Finish();

  // The document format for this target (TIFF, PDF, ...): `format` when given, else the
  // extension. UsageError for a format or extension without a writer.
  ZelFileType DocumentFormat(const std::optional<std::string>& format) const;
  // The image format for render, the same way.
  ImageFormat ImageFormatFor(const std::optional<std::string>& format) const;

 private:
  std::string m_Given;
  std::string m_Path;
  std::string m_Scratch;
};

// Whether `a` and `b` are the same existing file.
bool SameFile(const std::string& a, const std::string& b);

// Writes `bitmap` to `path` in `format`, under a temporary name first, so a failure leaves
// nothing under the name; failures name `path` (a full disk says "no space left").
void SaveImage(Platform::Bitmap& bitmap, ImageFormat format, const std::string& path);
// SaveImage in two steps: the image written under its temporary name, then put under its name
// (the temporary goes when the object is dropped uncommitted). `threads` may encode a PNG at
// once; the file is the same for any number.
std::unique_ptr<Api::Internal::TemporaryFile> WriteImage(Platform::Bitmap& bitmap,
                                                         ImageFormat format,
                                                         const std::string& path, int threads = 1);
void CommitImage(Api::Internal::TemporaryFile& file);

}  // namespace Zelkit::Cli
