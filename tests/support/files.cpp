/*
 * Gives each test a temporary folder that goes away with its object, moves whole files in and out
 * of memory as bytes, and finds the shared corpus folder.
 */
#include "tests/support/files.h"

#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <system_error>

namespace Zelkit::Testing {

TempDir::TempDir() {
  // mkdtemp makes a new folder of a name no other process holds.
  std::string pattern = (fs::temp_directory_path() / "zelkit-test-XXXXXX").string();
  // mkdtemp writes the chosen name over the six X's in place, so pattern becomes the path only
  // after this call.
  if (mkdtemp(pattern.data()) == nullptr)
    throw std::system_error(errno, std::generic_category(), "mkdtemp " + pattern);
  m_Path = pattern;
}

TempDir::~TempDir() {
  // The error_code overload keeps a failed removal from throwing out of the destructor.
  std::error_code ignored;
  fs::remove_all(m_Path, ignored);
}

std::vector<uint8_t> ReadBytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

void WriteBytes(const fs::path& path, const std::vector<uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
}

fs::path Corpus() {
  std::error_code ignored;
  if (const char* dir = std::getenv("ZELKIT_CORPUS_DIR"); dir != nullptr && *dir != '\0') {
    // A variable that names no folder falls through to the configured one.
    if (fs::is_directory(dir, ignored)) return dir;
  }
#ifdef ZELKIT_CORPUS_DIR
  if (fs::is_directory(ZELKIT_CORPUS_DIR, ignored)) return ZELKIT_CORPUS_DIR;
#endif
  return {};
}

}  // namespace Zelkit::Testing
