// zelkit: the command-line tool of the Zelkit imaging toolkit.
#include <cstdio>

#include "apps/zelkit/cli.h"
#include "apps/zelkit/commands.h"

namespace Zelkit::Cli {

std::vector<CommandSpec> AllCommands() {
  // The list main hands to Run. Each entry is the CommandSpec returned by that command's own
  // function, so a new command has to be added here to reach Run.
  return {
      ScanCommand(),    InfoCommand(),     RenderCommand(),  ConvertCommand(), FormatsCommand(),
      DriversCommand(), ScannersCommand(), WatchCommand(),   TagsCommand(),    SetCommand(),
      ModelCommand(),   PipeCommand(),     InstallCommand(),  CheckCommand(),   BatchCommand(),
  };
}

}  // namespace Zelkit::Cli

int main(int argc, char** argv) {
  return Zelkit::Cli::Run(Zelkit::Cli::AllCommands(), argc, argv);
}
