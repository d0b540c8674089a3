// Shell commands in tests: the peer tools (tiffinfo, pdfinfo, scanimage, ...) run on our files.
#pragma once

#include <string>

namespace Zelkit::Testing {

// Runs a shell command: its standard output and error, and its exit status in *status (-1
// when it did not exit normally).
std::string Shell(const std::string& command, int* status = nullptr);
// Whether the tool is on PATH.
bool HaveTool(const std::string& name);

}  // namespace Zelkit::Testing
