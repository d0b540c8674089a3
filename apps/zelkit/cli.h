// The command-line frame of zelkit: commands with declared options, parsing with clear usage
// errors, help texts, and the one-line failure report.
//
// Exit status: 0 success, 1 failure (one line on standard error naming the file or driver, the
// message and the code), 2 wrong usage.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace Zelkit::Cli {

inline constexpr int kExitSuccess = 0;
inline constexpr int kExitFailure = 1;
inline constexpr int kExitUsage = 2;

// Wrong usage: reported with the command's name and a hint to its help, exit status 2.
class UsageError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A failure of the work itself, already worded for the user: what failed (a file or a
// driver), the message and, when the failure came from a result code, the code.
class ToolFailure : public std::runtime_error {
 public:
  ToolFailure(std::string subject, std::string message, std::optional<int32_t> code = {});
  const std::string& Subject() const noexcept { return m_Subject; }
  const std::string& Message() const noexcept { return m_Message; }
  std::optional<int32_t> Code() const noexcept { return m_Code; }
  // "vscan: Paper jam in the virtual feeder at page 2. (code -4426)".
  std::string Line() const;

 private:
  std::string m_Subject;
  std::string m_Message;
  std::optional<int32_t> m_Code;
};

// Runs `work`; any failure it raises becomes a ToolFailure naming `subject` (a ToolFailure or
// UsageError passes unchanged). Framework failures keep their message, the failing driver's
// own description and their result code.
void Attempt(const std::string& subject, const std::function<void()>& work);

template <typename T>
T AttemptValue(const std::string& subject, const std::function<T()>& work) {
  std::optional<T> result;
  Attempt(subject, [&] { result.emplace(work()); });
  return std::move(*result);
}

struct OptionSpec {
  std::string name;       // long name without the dashes: "pages"
  char shortName = 0;     // 'd' for -d, 0 for none
  std::string valueName;  // "N"; empty for a flag
  std::string help;
  bool repeatable = false;
};

// What the command line said, after parsing against the command's options.
class ParsedArgs {
 public:
  bool Has(const std::string& name) const { return m_Values.count(name) != 0; }
  // The option's (last) value, or none.
  std::optional<std::string> Get(const std::string& name) const;
  std::string Get(const std::string& name, const std::string& fallback) const;
  // Every value of a repeatable option, in order.
  std::vector<std::string> All(const std::string& name) const;
  // The value as an integer in [minimum, maximum]; a UsageError names the option otherwise.
  std::optional<int64_t> Integer(const std::string& name, int64_t minimum, int64_t maximum) const;

  const std::vector<std::string>& Positional() const noexcept { return m_Positional; }

 private:
  friend ParsedArgs Parse(const struct CommandSpec&, const std::vector<std::string>&);
  std::map<std::string, std::vector<std::string>> m_Values;
  std::vector<std::string> m_Positional;
};

struct CommandSpec {
  std::string name;
  std::string summary;      // one line for the command list
  std::string arguments;    // "FILE [OUT]" for the usage line
  std::string description;  // paragraphs shown by COMMAND --help
  std::vector<OptionSpec> options;
  size_t minPositional = 0;
  size_t maxPositional = 0;
  std::function<int(const ParsedArgs&)> run;
  // Options that must be given ("output"): their absence is a usage error naming them.
  std::vector<std::string> requiredOptions = {};
  // The first positional argument ends the options: what follows it is positional whatever
  // it looks like (`zelkit batch ... convert -c g4` hands "-c g4" to the operation).
  bool optionsEndAtFirstPositional = false;
};

// What a command did, for a program that runs zelkit as a worker (`zelkit batch`): when the
// environment names a file descriptor in ZELKIT_REPORT_FD, the command's outcome is written
// there as one JSON line when it ends: {"status":0,"pages":3,"document_pages":3} or, after a
// failure, with "error" and "code".
struct WorkReport {
  int64_t pages = 0;           // pages read, written or rendered
  int64_t documentPages = -1;  // pages of the input document, when the command opened one
};
WorkReport& Report();

// Parses `args` (the words after the command name). "--name=value", "--name value", "-d value",
// "-dvalue"; "--" ends the options. UsageError for unknown options, missing values, flags given
// a value and a wrong number of positional arguments.
ParsedArgs Parse(const CommandSpec& command, const std::vector<std::string>& args);

std::string CommandHelp(const CommandSpec& command);
std::string ProgramHelp(const std::vector<CommandSpec>& commands);

// The whole program: dispatches argv to the commands and turns failures into the report and
// the exit status.
int Run(const std::vector<CommandSpec>& commands, int argc, char** argv);

}  // namespace Zelkit::Cli
