/*
 * Checks language lists and keeps one initialised Tesseract engine, replacing it when another
 * language is asked for.
 */
#include "drivers/filterkit/tesseract_engine.h"

#include <stdexcept>

namespace Zelkit::Filters {

bool IsLanguageList(const std::string& language) {
  if (language.empty() || language.size() > 128) return false;
  // Starting as if after a '+' refuses a leading one; "deu++eng" and "eng+" fail by the same flag.
  bool afterPlus = true;
  for (char c : language) {
    const bool word =
        (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
    if (c == '+') {
      if (afterPlus) return false;
      afterPlus = true;
    } else if (word) {
      afterPlus = false;
    } else {
      return false;
    }
  }
  return !afterPlus;
}

tesseract::TessBaseAPI& TesseractEngine::For(const std::string& language) {
  if (api_ && language == language_) return *api_;
  // The old engine goes first, so references returned earlier become invalid, even if the setup
  // below fails.
  api_.reset();
  // The name picks data files: a name that is not one could reach outside the data folder.
  if (!IsLanguageList(language))
    throw std::runtime_error("\"" + language + "\" is not a language name of the text recogniser.");
  auto api = std::make_unique<tesseract::TessBaseAPI>();
  api->SetVariable("debug_file", "/dev/null");
  if (api->Init(nullptr, language.c_str(), tesseract::OEM_DEFAULT) != 0)
    throw std::runtime_error("The text recogniser has no data for the language \"" + language +
                             "\" (Debian packages tesseract-ocr-<language>).");
  // Stored only after Init succeeded; after a failure the next call starts afresh.
  api_ = std::move(api);
  language_ = language;
  return *api_;
}

}  // namespace Zelkit::Filters
