// The fuzz input as a file, for readers that take a path: one file per process, rewritten
// for every input, in memory-backed /dev/shm when there is one.
#pragma once

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace zelfuzz {

inline const std::string& InputFile(const uint8_t* data, size_t size, const char* suffix = "") {
  static const std::string path = [suffix] {
    const char* dir = access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
    return std::string(dir) + "/zelfuzz-" + std::to_string(getpid()) + suffix;
  }();
  static const bool removeAtExit = [] {
    return std::atexit([] { std::remove(path.c_str()); }) == 0;
  }();
  (void)removeAtExit;
  FILE* f = std::fopen(path.c_str(), "wb");
  if (f) {
    if (size) std::fwrite(data, 1, size, f);
    std::fclose(f);
  }
  return path;
}

}  // namespace zelfuzz
