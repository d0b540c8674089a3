// A Tesseract engine for one language, set up when first needed and kept for the pages that
// follow. Tesseract's own messages are silenced; failures come back as exceptions with a text
// a user can act on.
#pragma once

#include <tesseract/baseapi.h>

#include <memory>
#include <string>

namespace Zelkit::Filters {

class TesseractEngine {
 public:
  // `language` is a Tesseract language name or several joined by '+' ("eng", "deu+eng").
  tesseract::TessBaseAPI& For(const std::string& language);

 private:
  std::unique_ptr<tesseract::TessBaseAPI> api_;
  std::string language_;
};

// Whether a text is a well-formed language list: letters, digits and '_' joined by '+'.
bool IsLanguageList(const std::string& language);

}  // namespace Zelkit::Filters
