// The frame every command shares: help, version, usage errors (exit 2), failures (exit 1, one
// line on standard error).
#include <gtest/gtest.h>

#include "tests/apps/tool_runner.h"

namespace Zelkit::Testing {
namespace {

// One command line and what it must give. As an empty string is found in any output, "" leaves
// that stream unchecked.
struct FrameCase {
  std::vector<std::string> args;
  int status;
  std::string out;  // expected in standard output
  std::string err;  // expected in standard error
};

TEST(ZelkitFrame, HelpVersionAndUsageErrors) {
  // Status 0 puts the text on standard output, status 2 on standard error. The entry with empty
  // braces is the tool started without arguments.
  const FrameCase cases[] = {
      {{"--version"}, 0, "zelkit 0.1.0", ""},
      {{"--help"}, 0, "commands:", ""},
      {{"help", "tags"}, 0, "usage: zelkit tags", ""},
      {{"tags", "--help"}, 0, "--driver DRIVER", ""},
      {{"set", "-h"}, 0, "TAG=VALUE", ""},
      {{}, 2, "", "usage: zelkit COMMAND"},
      {{"frobnicate"}, 2, "", "unknown command 'frobnicate'"},
      {{"tags", "--bogus"}, 2, "", "zelkit tags: unknown option --bogus (see zelkit tags --help)"},
      {{"tags", "-x"}, 2, "", "unknown option -x"},
      {{"tags", "--driver"}, 2, "", "--driver needs a value"},
      {{"tags", "-d", "vscan", "-d", "vscan"}, 2, "", "--driver is given more than once"},
      {{"model"}, 2, "", "missing argument (MODEL)"},
      {{"model", "a", "b"}, 2, "", "unexpected argument 'b'"},
      {{"set", "XResolution"}, 2, "", "is not of the form TAG=VALUE"},
      {{"set", "NoSuchTag=1"}, 2, "", "'NoSuchTag' is not a tag number or a known tag name"},
  };
  for (const FrameCase& c : cases) {
    // Joins the arguments into one line, so that a failed check names its command.
    std::string line;
    for (const std::string& a : c.args) line += a + " ";
    SCOPED_TRACE(line);
    // A new sandbox for each case, so no case depends on what an earlier one stored.
    ToolSandbox sandbox;
    ToolResult r = sandbox.Run(c.args);
    EXPECT_EQ(r.status, c.status) << r.err;
    EXPECT_NE(r.out.find(c.out), std::string::npos) << r.out;
    EXPECT_NE(r.err.find(c.err), std::string::npos) << r.err;
    // A usage error is a single line. The run without arguments is exempt, as it answers with the
    // usage text instead.
    if (c.status == 2 && !c.args.empty()) {
      EXPECT_EQ(r.ErrLines().size(), 1u) << r.err;
    }
  }
}

}  // namespace
}  // namespace Zelkit::Testing
