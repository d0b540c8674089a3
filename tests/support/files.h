// Files in tests: a folder of a test's own, whole files as bytes, and the shared corpus of
// files written by other projects.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace Zelkit::Testing {

namespace fs = std::filesystem;

// A new empty folder of its own below the temporary folder, removed with the object.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  fs::path operator/(const std::string& name) const { return m_Path / name; }
  const fs::path& Path() const { return m_Path; }

 private:
  fs::path m_Path;
};

// The bytes of a file (none when it cannot be read), and a file of the bytes.
std::vector<uint8_t> ReadBytes(const fs::path& path);
void WriteBytes(const fs::path& path, const std::vector<uint8_t>& bytes);

// The corpus folder: ZELKIT_CORPUS_DIR from the environment, else the folder the build was
// configured with; empty when neither exists (the tests that need it skip).
fs::path Corpus();

}  // namespace Zelkit::Testing
