// Every test process keeps its toolkit settings file to itself (ZELKIT_CONFIG), and tracing
// off whatever the caller's environment says.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

class ToolkitEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    m_Path = ::testing::TempDir() + "zelkit_tests_" + std::to_string(getpid()) + ".ini";
    std::remove(m_Path.c_str());
    setenv("ZELKIT_CONFIG", m_Path.c_str(), 1);
    unsetenv("ZELKIT_TRACE");
  }
  void TearDown() override { std::remove(m_Path.c_str()); }

 private:
  std::string m_Path;
};

const auto* const environment = ::testing::AddGlobalTestEnvironment(new ToolkitEnvironment);

}  // namespace
