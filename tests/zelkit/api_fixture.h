// The fixture of the API tests: a scratch directory of its own for each test, with the
// toolkit's settings inside it.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <set>
#include <string>

#include "zelkit/zelkit.h"

namespace Zelkit::Api {

class ApiTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/zelkit-api-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    m_Dir = pattern;
    // The toolkit's settings (the current model) stay inside the test's directory.
    setenv("ZELKIT_CONFIG", (m_Dir + "/zelkit.ini").c_str(), 1);
  }
  void TearDown() override { std::filesystem::remove_all(m_Dir); }
  std::string Path(const std::string& name) const { return m_Dir + "/" + name; }
  std::set<std::string> Files() const {
    std::set<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(m_Dir)) {
      if (entry.path().filename() != "zelkit.ini") names.insert(entry.path().filename());
    }
    return names;
  }
  // A stack of `sheets` pages from vscan at `dpi` into `path`.
  void ScanFile(const std::string& path, int sheets, int dpi = 100) {
    Scanner scanner("vscan");
    scanner.Set(Tags::Vscan::FeederSheets, sheets);
    scanner.Set("XResolution", dpi);
    scanner.Set("YResolution", dpi);
    Document document = Document::Create(path);
    EXPECT_EQ(scanner.ScanInto(document), sheets);
    document.Save();
  }
  std::string m_Dir;
};

}  // namespace Zelkit::Api
