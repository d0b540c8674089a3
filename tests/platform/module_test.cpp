/*
 * Checks that GetModuleFileName turns a module handle into an absolute path and reports its
 * outcome through LastError. The fixture opens PLAIN_MODULE before each test and closes it
 * afterwards. One test also changes the working directory, which belongs to the whole process, and
 * so has to put it back.
 */
#include "platform/system/module.h"

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <limits.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "platform/system/last_error.h"

namespace Zelkit::Platform {
namespace {

// An unresolvable path gives an empty string, which cannot equal the non-empty result the first
// test asserts.
std::string RealPath(const char* path) {
  char resolved[PATH_MAX];
  return ::realpath(path, resolved) != nullptr ? resolved : "";
}

class ModuleTest : public ::testing::Test {
 protected:
  void SetUp() override {
    handle_ = dlopen(PLAIN_MODULE, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(handle_, nullptr) << dlerror();
  }
  void TearDown() override {
    // TearDown also runs after a failed SetUp, when handle_ is still null.
    if (handle_ != nullptr) dlclose(handle_);
  }
  void* handle_ = nullptr;
};

TEST_F(ModuleTest, GivesThePathOfALoadedModule) {
  char buffer[PATH_MAX];
  const uint32_t n = GetModuleFileName(handle_, buffer, sizeof buffer);
  ASSERT_GT(n, 0u);
  EXPECT_EQ(std::string(buffer, n), RealPath(PLAIN_MODULE));
  EXPECT_EQ(LastError(), 0);

  const uint32_t self = GetModuleFileName(nullptr, buffer, sizeof buffer);
  ASSERT_GT(self, 0u);
  EXPECT_EQ(std::string(buffer, self), RealPath("/proc/self/exe"));
}

TEST_F(ModuleTest, CutsThePathToTheBufferAndSaysSo) {
  const std::string path = RealPath(PLAIN_MODULE);
  char buffer[8] = "zzzzzzz";
  // Seven characters and the terminator fit; the result 8, the full buffer size, marks the cut
  // together with ERANGE.
  EXPECT_EQ(GetModuleFileName(handle_, buffer, sizeof buffer), sizeof buffer);
  EXPECT_EQ(std::string(buffer), path.substr(0, 7));
  EXPECT_EQ(LastError(), ERANGE);
  EXPECT_EQ(GetModuleFileName(handle_, buffer, 0), 0u);
}

TEST_F(ModuleTest, ModuleOpenedByARelativeNameGetsAnAbsolutePath) {
  const std::string path = RealPath(VERSIONED_MODULE);
  const std::string directory = path.substr(0, path.rfind('/'));
  char previous[PATH_MAX];
  ASSERT_NE(getcwd(previous, sizeof previous), nullptr);
  ASSERT_EQ(chdir(directory.c_str()), 0);
  // The slash makes dlopen take this as a path instead of searching the library directories.
  void* relative = dlopen(("./" + path.substr(path.rfind('/') + 1)).c_str(), RTLD_NOW);
  ASSERT_EQ(chdir("/"), 0);  // the name no longer resolves from here
  ASSERT_NE(relative, nullptr) << dlerror();
  char buffer[PATH_MAX];
  const uint32_t n = GetModuleFileName(relative, buffer, sizeof buffer);
  EXPECT_EQ(std::string(buffer, n), path);
  dlclose(relative);
  ASSERT_EQ(chdir(previous), 0);
}

TEST_F(ModuleTest, ForgedHandlesAreRefused) {
  int local = 0;
  void* forged[] = {&local, reinterpret_cast<void*>(1), reinterpret_cast<void*>(-1),
                    static_cast<char*>(handle_) + 8};
  char buffer[64];
  for (void* handle : forged) {
    // Cleared each round so that EINVAL from the previous handle cannot satisfy the check.
    SetLastError(0);
    EXPECT_EQ(GetModuleFileName(handle, buffer, sizeof buffer), 0u);
    EXPECT_EQ(LastError(), EINVAL);
  }
}

}  // namespace
}  // namespace Zelkit::Platform
