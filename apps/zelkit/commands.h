// The commands of zelkit, one function per command giving its description and its work.
#pragma once

#include <vector>

#include "apps/zelkit/cli.h"

namespace Zelkit::Cli {

// Driver commands (driver_commands.cpp).
CommandSpec DriversCommand();
CommandSpec TagsCommand();
CommandSpec SetCommand();
CommandSpec ModelCommand();

// Scanner discovery (scanner_commands.cpp); RunInstalledDrivers is `zelkit drivers` without
// names.
int RunInstalledDrivers(bool json = false);
CommandSpec ScannersCommand();
CommandSpec WatchCommand();

// The automatic pipe (pipe_command.cpp) and the driver installer (install_command.cpp).
CommandSpec PipeCommand();
CommandSpec InstallCommand();

// Image-file commands (file_commands.cpp).
CommandSpec FormatsCommand();
CommandSpec InfoCommand();
CommandSpec CheckCommand();  // check_command.cpp

// Work over many files (batch_command.cpp).
CommandSpec BatchCommand();

// Scanning (scan_command.cpp) and rendering (render_command.cpp).
CommandSpec ScanCommand();
CommandSpec RenderCommand();
CommandSpec ConvertCommand();

// Every command, in the order the help lists them.
std::vector<CommandSpec> AllCommands();

}  // namespace Zelkit::Cli
