/*
 * Runs a command through popen and collects its output until end of file, then takes the exit
 * status from pclose.
 */
#include "tests/support/shell.h"

#include <sys/wait.h>

#include <cstdio>

namespace Zelkit::Testing {

std::string Shell(const std::string& command, int* status) {
  std::string out;
  FILE* pipe = popen((command + " 2>&1").c_str(), "r");
  if (pipe == nullptr) {
    if (status != nullptr) *status = -1;
    return out;
  }
  char buffer[4096];
  while (size_t n = fread(buffer, 1, sizeof buffer, pipe)) out.append(buffer, n);
  const int result = pclose(pipe);
  // A command ended by a signal has no exit code, so it reports -1, as a failed popen does.
  if (status != nullptr) *status = WIFEXITED(result) ? WEXITSTATUS(result) : -1;
  return out;
}

bool HaveTool(const std::string& name) {
  int status = 0;
  Shell("command -v " + name + " >/dev/null", &status);
  return status == 0;
}

}  // namespace Zelkit::Testing
