// The shared corpus of other projects' files: where it is, which files are documents, what
// their manifests say, and reading a document to the end as a user of the libraries would
// (every page decoded by the image-file library, then rendered by the image-page library).
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace Zelkit::Testing {

namespace fs = std::filesystem;

struct CorpusFile {
  fs::path path;
  std::string name;        // path relative to the corpus
  bool malformed = false;  // the manifest marks it MALFORMED
  fs::path twin;           // a PNM file with the same pixels, when there is one
};
// Every TIFF and PDF file below `dir`, sorted by name, with what the manifests say of it.
std::vector<CorpusFile> ListCorpus(const fs::path& dir);

struct PageOutcome {
  int32_t code = 0;     // 0, or the failing result code
  std::string failure;  // the library's text for the failure
  int32_t width = 0, height = 0, colorFormat = 0;
  std::vector<uint8_t> rows;  // decoded rows when kept
};
struct DocumentOutcome {
  int32_t code = 0;  // opening the document
  std::vector<PageOutcome> pages;
};

// Opens the file, decodes every page (up to maxPages) and renders it through the image-page
// library at a scale that keeps the output small. keepRows keeps page 0's decoded rows.
DocumentOutcome ReadDocument(const fs::path& path, int32_t maxPages = 64, bool keepRows = false);

// A result code of the library's table: a typed failure, not a stray number.
bool IsTypedFailure(int32_t code);

// P4, P5 or P6 rows as the image-file library delivers them (1-bit rows packed with 1 for
// black, 16-bit samples by their high byte); false when the file is none of those.
struct Pnm {
  int32_t width = 0, height = 0, channels = 1, bits = 8;
  std::vector<uint8_t> rows;
};
bool ReadPnm(const fs::path& path, Pnm* pnm);

// Files marked malformed that are read as pages, and valid files that cannot be read (none of
// them a refusal of ours), each with the reason.
const std::map<std::string, std::string>& MalformedButReadable();
const std::map<std::string, std::string>& NotReadable();

// What reading the file gives, as text: "open CODE", then "page I CODE TWIN FAILURE" per page
// (TWIN: "-", "match" or "mismatch"). Run in a child process (RunIsolated).
std::string Describe(const CorpusFile& file);

}  // namespace Zelkit::Testing
