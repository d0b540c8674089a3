// ocr, a filter that reads the text of each page with Tesseract (in the language of its
// settings) and sends the words, with their boxes in page pixels, along with the page
// (kTagOcrWords, in the text form of zeltiffn's PDF text layer). The file writer keeps them
// with the page; a PDF gets them as an invisible text layer over the image. Told to, the
// filter also writes the words of the pages into an hOCR file at the end of each stack.
// The page's image passes unchanged.
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

#include "drivers/filterkit/pix.h"
#include "drivers/filterkit/tesseract_engine.h"
#include "zeltiffn/formats/pdf/pdf_text_layer.h"

namespace {

using Zelkit::DriverKit::Choice;
using Zelkit::DriverKit::Tag;
using Zelkit::Tiffn::Pdf::TextWord;
using namespace Zelkit::Filters;

enum : uint16_t {
  kTagLanguage = 4340,  // ASCII: Tesseract language names joined by '+' ("eng")
  kTagHocrFile = 4341,  // ASCII: write the stack's words there as hOCR (empty: no file)
};

enum Detail : uint16_t { kHocrNotWritten = Zelkit::DriverKit::kFirstDriverDetail };

std::string Escaped(const std::string& text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\'':
        out += "&#39;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

std::string Bbox(int32_t x0, int32_t y0, int32_t x1, int32_t y1) {
  return "bbox " + std::to_string(x0) + " " + std::to_string(y0) + " " + std::to_string(x1) + " " +
         std::to_string(y1);
}

struct ReadPage {
  int32_t width, height;
  std::vector<TextWord> words;
};

std::string Hocr(const std::vector<ReadPage>& pages, const std::string& language) {
  std::string out =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      "<!DOCTYPE html PUBLIC \"-//W3C//DTD XHTML 1.0 Transitional//EN\" "
      "\"http://www.w3.org/TR/xhtml1/DTD/xhtml1-transitional.dtd\">\n"
      "<html xmlns=\"http://www.w3.org/1999/xhtml\" xml:lang=\"" +
      Escaped(language) + "\" lang=\"" + Escaped(language) +
      "\">\n<head>\n<title></title>\n"
      "<meta http-equiv=\"Content-Type\" content=\"text/html;charset=utf-8\"/>\n"
      "<meta name=\"ocr-system\" content=\"zelkit ocr\"/>\n"
      "<meta name=\"ocr-capabilities\" content=\"ocr_page ocr_line ocrx_word\"/>\n"
      "</head>\n<body>\n";
  for (size_t p = 0; p < pages.size(); ++p) {
    const ReadPage& page = pages[p];
    const std::string n = std::to_string(p + 1);
    out += "<div class=\"ocr_page\" id=\"page_" + n + "\" title=\"" +
           Bbox(0, 0, page.width, page.height) + "; ppageno " + std::to_string(p) + "\">\n";
    int32_t line = -1;
    for (size_t w = 0; w < page.words.size(); ++w) {
      const TextWord& word = page.words[w];
      if (word.line != line) {
        if (line >= 0) out += "</span>\n";
        line = word.line;
        int32_t x0 = word.x0, x1 = word.x1;
        for (size_t k = w; k < page.words.size() && page.words[k].line == line; ++k) {
          x0 = std::min(x0, page.words[k].x0);
          x1 = std::max(x1, page.words[k].x1);
        }
        out += "<span class=\"ocr_line\" id=\"line_" + n + "_" + std::to_string(line + 1) +
               "\" title=\"" + Bbox(x0, word.lineTop, x1, word.lineBottom) + "\">";
      }
      out += "<span class=\"ocrx_word\" id=\"word_" + n + "_" + std::to_string(w + 1) +
             "\" title=\"" + Bbox(word.x0, word.y0, word.x1, word.y1) + "; x_wconf " +
             std::to_string(word.confidence) + "\">" + Escaped(word.text) + "</span> ";
    }
    if (line >= 0) out += "</span>\n";
    out += "</div>\n";
  }
  return out + "</body>\n</html>\n";
}

class Ocr : public PageFilter {
 public:
  Ocr()
      : PageFilter({Tag(kTagLanguage, ZELTAG_ASCII, "Language")
                        .Default("eng")
                        .MaxText(128)
                        .Options(Zelkit::DriverKit::kSaved),
                    Tag(kTagHocrFile, ZELTAG_ASCII, "HocrFile").Default("")}) {}
  std::string Name() const override { return "ocr"; }

  std::string DescribeDetail(int32_t detail) const override {
    if (detail == kHocrNotWritten) return "The hOCR file could not be written.";
    return PageFilter::DescribeDetail(detail);
  }

  // The hOCR file holds every page read since it was named, over as many stacks as it takes
  // (a document written in parts); it is rewritten at the end of each.
  void OnTagChanged(uint16_t tag) override {
    if (tag == kTagHocrFile) pages_.clear();
  }

  ZELRESULT OnEndStack(ZelDrvHandle* stack, intptr_t param1, intptr_t param2) override {
    ZELRESULT r = PassOn(stack, ZEL_DRV_END_STACK, param1, param2);
    const std::string path = Text(kTagHocrFile);
    if (!path.empty() && !WriteHocr(path))
      return Fail(ZEL_ERR_WRITE, kHocrNotWritten,
                  "The hOCR file " + path + " could not be written.");
    return r;
  }

 protected:
  void Process(PageImage& image, const Zelkit::DriverKit::StreamTags&, Verdict& verdict) override {
    tesseract::TessBaseAPI& api = engine_.For(Text(kTagLanguage));
    PixPtr page = PixOf(image);
    PixPtr gray = GrayPixOf(page.get());
    const int dpi = static_cast<int>(image.yDpi > 0 ? image.yDpi + 0.5 : 300);
    std::vector<TextWord> words = Read(api, gray.get(), dpi, tesseract::PSM_AUTO);
    // The layout analysis can take a skewed page with a frame or rules for one picture and
    // read nothing. When far fewer letters come back than the page has marks, the page is
    // read again as one block of text, and the better reading is kept.
    l_int32 marks = 0;
    PixPtr binary = BinaryPixOf(page.get());
    if (pixCountConnComp(binary.get(), 8, &marks) == 0 &&
        Letters(words) * 2 < static_cast<size_t>(std::max(marks, 0))) {
      std::vector<TextWord> block = Read(api, gray.get(), dpi, tesseract::PSM_SINGLE_BLOCK);
      if (Letters(block) > Letters(words)) words = std::move(block);
    }
    verdict.tags.push_back({kTagOcrWords, {}, Zelkit::Tiffn::Pdf::EncodeWords(words)});
    // An empty text is no tag: a page without words says so by having none.
    if (verdict.tags.back().text.empty()) verdict.tags.pop_back();
    if (!Text(kTagHocrFile).empty())
      pages_.push_back({image.width, image.height, std::move(words)});
  }

 private:
  static size_t Letters(const std::vector<TextWord>& words) {
    size_t letters = 0;
    for (const TextWord& w : words) letters += w.text.size();
    return letters;
  }

  // The words Tesseract reads on the page, in reading order, with their lines.
  static std::vector<TextWord> Read(tesseract::TessBaseAPI& api, PIX* gray, int dpi,
                                    tesseract::PageSegMode mode) {
    api.SetPageSegMode(mode);
    api.SetImage(gray);
    api.SetSourceResolution(dpi);
    if (api.Recognize(nullptr) != 0) {
      api.Clear();
      throw std::runtime_error("The text recogniser failed on the page.");
    }
    std::vector<TextWord> words;
    std::unique_ptr<tesseract::ResultIterator> it(api.GetIterator());
    int32_t line = -1, lineTop = 0, lineBottom = 0;
    if (it) {
      do {
        if (it->Empty(tesseract::RIL_WORD)) continue;
        if (line < 0 || it->IsAtBeginningOf(tesseract::RIL_TEXTLINE)) {
          ++line;
          int l, t, r, b;
          if (it->BoundingBox(tesseract::RIL_TEXTLINE, &l, &t, &r, &b)) lineTop = t, lineBottom = b;
        }
        std::unique_ptr<char[]> text(it->GetUTF8Text(tesseract::RIL_WORD));
        TextWord word;
        if (!text || !it->BoundingBox(tesseract::RIL_WORD, &word.x0, &word.y0, &word.x1, &word.y1))
          continue;
        word.text = text.get();
        // Rules and frames come back as words of blanks: they are no text.
        if (word.text.find_first_not_of(" \t\r\n") == std::string::npos) continue;
        word.line = line;
        word.lineTop = std::min(lineTop, word.y0);
        word.lineBottom = std::max(lineBottom, word.y1);
        word.confidence = static_cast<int32_t>(it->Confidence(tesseract::RIL_WORD) + 0.5f);
        words.push_back(std::move(word));
      } while (it->Next(tesseract::RIL_WORD));
    }
    it.reset();
    api.Clear();
    return words;
  }

  // Written beside its place and renamed over it, so that a failure leaves no half a file.
  bool WriteHocr(const std::string& path) {
    const std::string temporary = path + ".part" + std::to_string(getpid());
    {
      std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
      out << Hocr(pages_, Text(kTagLanguage));
      out.flush();
      if (!out) {
        std::remove(temporary.c_str());
        return false;
      }
    }
    if (std::rename(temporary.c_str(), path.c_str()) != 0) {
      std::remove(temporary.c_str());
      return false;
    }
    return true;
  }

  TesseractEngine engine_;
  std::vector<ReadPage> pages_;
};

}  // namespace

ZELKIT_DRIVER(Ocr, 1, 0, 0, 0, "|Text recognition filter")
