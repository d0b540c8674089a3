// The fuzz input as a file, for readers that take a path: one file per process, rewritten
// for every input, in a folder of the process's own (memory-backed /dev/shm when there is
// one) that goes at exit with whatever the readers left beside the file (lock files, copies).
#pragma once

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

namespace zelfuzz {

inline const std::string& InputFile(const uint8_t* data, size_t size, const char* suffix = "") {
  // Kept for the life of the process: the exit handler runs after static objects are gone.
  static const std::string* const folder = [] {
    const char* base = access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
    auto* dir = new std::string(std::string(base) + "/zelfuzz-" + std::to_string(getpid()));
    std::filesystem::create_directories(*dir);
    return dir;
  }();
  static const bool removeAtExit = std::atexit([] {
                                     std::error_code ec;
                                     std::filesystem::remove_all(*folder, ec);
                                   }) == 0;
  (void)removeAtExit;
  static const std::string* const path = new std::string(*folder + "/input" + suffix);
  FILE* f = std::fopen(path->c_str(), "wb");
  if (f) {
    if (size) std::fwrite(data, 1, size, f);
    std::fclose(f);
  }
  return *path;
}

}  // namespace zelfuzz
