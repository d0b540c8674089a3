/*
 * Turns a command line into one command run, one line per escaped failure and an exit status. Run
 * takes out the quiet words, answers help and version requests, finds the command and hands the
 * remaining words to RunCommand, where Parse checks them against the CommandSpec before the
 * command's own function sees them. Work wrapped in Attempt fails as a ToolFailure with a subject,
 * whatever standard or driver exception lay beneath. RunCommand prints the failure, and
 * WriteReport passes it, with the counts the command left in Report(), to a parent process that
 * asked for them.
 */
#include "apps/zelkit/cli.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <iostream>
#include <system_error>

#include <unistd.h>

#include "apps/zelkit/progress.h"
#include "apps/zelkit/tag_text.h"
#include "zelcore/exceptions.h"
#include "zelkit/internal.h"
#include "zelkit/zelkit.h"

#ifndef ZELKIT_VERSION
// Must be a string literal, since the --version output joins it to its neighbours at compile time.
#define ZELKIT_VERSION "0.0.0"
#endif

namespace Zelkit::Cli {

namespace {

// Messages end up on one line: line breaks inside a driver's text become spaces.
std::string OneLine(std::string text) {
  // Each break becomes its own space, so "a\r\nb\n" turns into "a", two spaces and "b", with the
  // trailing space then removed.
  std::replace_if(
      text.begin(), text.end(), [](char c) { return c == '\n' || c == '\r'; }, ' ');
  while (!text.empty() && text.back() == ' ') text.pop_back();
  return text;
}

// Names must match in full; an abbreviated option is unknown. The pointer refers into `command`
// and lives as long as it does.
const OptionSpec* FindLong(const CommandSpec& command, const std::string& name) {
  for (const OptionSpec& option : command.options) {
    if (option.name == name) return &option;
  }
  return nullptr;
}

const OptionSpec* FindShort(const CommandSpec& command, char name) {
  for (const OptionSpec& option : command.options) {
    // A shortName of 0 marks an option that has only a long form.
    if (option.shortName != 0 && option.shortName == name) return &option;
  }
  return nullptr;
}

std::string Spelling(const OptionSpec& option) {
  return "--" + option.name;
}

// The outcome for a worker's parent, on the descriptor ZELKIT_REPORT_FD names (see WorkReport).
void WriteReport(int status, const ToolFailure* failure) {
  // Without the variable no parent is waiting, and nothing is written. A value that is not wholly
  // a non-negative number is ignored in the same way.
  const char* named = std::getenv("ZELKIT_REPORT_FD");
  if (named == nullptr) return;
  int fd = -1;
  auto [end, error] = std::from_chars(named, named + std::strlen(named), fd);
  if (error != std::errc() || *end != '\0' || fd < 0) return;
  const WorkReport& report = Report();
  // The line has to stay a flat one-line object, because ReadReport in batch_runner.cpp reads it
  // with ParseFlatJson. The keys used there are pages, document_pages, error and code; a renamed
  // key would be dropped silently.
  std::string line = "{\"status\":" + std::to_string(status) +
                     ",\"pages\":" + std::to_string(report.pages) +
                     ",\"document_pages\":" + std::to_string(report.documentPages);
  if (failure != nullptr) {
    line += ",\"error\":" + JsonString(failure->Line());
    if (failure->Code()) line += ",\"code\":" + std::to_string(*failure->Code());
  }
  line += "}\n";
  // A pipe may take only part of the line, so the rest is offered again. An interrupted write is
  // retried, and any other failure ends the attempt without changing the exit status.
  for (size_t done = 0; done < line.size();) {
    const ssize_t wrote = ::write(fd, line.data() + done, line.size() - done);
    if (wrote < 0 && errno == EINTR) continue;
    if (wrote <= 0) break;
    done += static_cast<size_t>(wrote);
  }
}

}  // namespace

// One record for the whole process: commands update it while they work and WriteReport reads it at
// the end, so the pages done before a failure are still reported. Nothing here locks it.
WorkReport& Report() {
  static WorkReport report;
  return report;
}

// The base class is initialised first and copies `message`, which is only then moved into
// m_Message. what() therefore keeps the text as given, while Line() uses the one-line form.
ToolFailure::ToolFailure(std::string subject, std::string message, std::optional<int32_t> code)
    : std::runtime_error(message),
      m_Subject(std::move(subject)),
      m_Message(OneLine(std::move(message))),
      m_Code(code) {}

// With subject "a.tif", message "page 2: bad data" and code -5 this gives "a.tif: page 2: bad data
// (code -5)".
std::string ToolFailure::Line() const {
  std::string line = m_Subject.empty() ? m_Message : m_Subject + ": " + m_Message;
  if (m_Code) line += " (code " + std::to_string(*m_Code) + ")";
  return line;
}

// Runs `work` and translates what it throws. ToolFailure and UsageError pass through unchanged, so
// nested calls keep the innermost subject and wrong usage keeps its own exit status. The specific
// handlers must stay ahead of std::exception, which would otherwise take system_error and
// bad_alloc too. Something thrown that is no std::exception and matches no other handler escapes.
void Attempt(const std::string& subject, const std::function<void()>& work) {
  try {
    work();
  } catch (const ToolFailure&) {
    throw;
  } catch (const UsageError&) {
    throw;
  } catch (const Api::Failure& failure) {
    // The API names what failed itself.
    throw ToolFailure(failure.Subject().empty() ? subject : failure.Subject(), failure.Message(),
                      failure.Code());
  } catch (const Drivers::ZelkitFailure& failure) {
    const std::string message = Api::Internal::FailureText(failure);
    throw ToolFailure(subject, message, failure.ErrCode());
  } catch (const std::system_error& failure) {
    // The comparison with std::errc goes through the portable error condition, so it also matches
    // a system-specific code for a full disk.
    if (failure.code() == std::errc::no_space_on_device) {
      throw ToolFailure(subject, "no space left on the device");
    }
    throw ToolFailure(subject, failure.code().message());
  } catch (const std::bad_alloc&) {
    throw ToolFailure(subject, "out of memory");
  } catch (const std::exception& failure) {
    throw ToolFailure(subject, failure.what());
  }
}

std::optional<std::string> ParsedArgs::Get(const std::string& name) const {
  auto it = m_Values.find(name);
  if (it == m_Values.end() || it->second.empty()) return std::nullopt;
  // The last value wins where a repeatable option was given several times; All returns the whole
  // list in the order given.
  return it->second.back();
}

std::string ParsedArgs::Get(const std::string& name, const std::string& fallback) const {
  return Get(name).value_or(fallback);
}

std::vector<std::string> ParsedArgs::All(const std::string& name) const {
  auto it = m_Values.find(name);
  return it == m_Values.end() ? std::vector<std::string>{} : it->second;
}

// An absent option gives none, while a present but wrong value throws, so callers can apply a
// default without hiding a mistake.
std::optional<int64_t> ParsedArgs::Integer(const std::string& name, int64_t minimum,
                                           int64_t maximum) const {
  std::optional<std::string> text = Get(name);
  if (!text) return std::nullopt;
  int64_t value = 0;
  const char* end = text->data() + text->size();
  auto [ptr, error] = std::from_chars(text->data(), end, value);
  // from_chars skips no blanks, takes no leading '+' and reports overflow as an error. It stops at
  // the first foreign character, so "12x" fails only through the check that `ptr` reached the end.
  if (error != std::errc() || ptr != end || value < minimum || value > maximum) {
    throw UsageError("--" + name + " takes a whole number from " + std::to_string(minimum) +
                     " to " + std::to_string(maximum) + ", not '" + *text + "'");
  }
  return value;
}

// Sorts the words into options and positionals from left to right, then checks the counts and
// required options. Every mistake is a UsageError, thrown before the command has done any work.
ParsedArgs Parse(const CommandSpec& command, const std::vector<std::string>& args) {
  ParsedArgs parsed;
  auto store = [&](const OptionSpec& option, std::optional<std::string> value) {
    std::vector<std::string>& values = parsed.m_Values[option.name];
    if (option.valueName.empty()) {
      if (value) throw UsageError(Spelling(option) + " takes no value");
      // A flag is stored as one empty value, so giving it twice is harmless.
      values = {""};
      return;
    }
    if (!values.empty() && !option.repeatable) {
      throw UsageError(Spelling(option) + " is given more than once");
    }
    // The value is present here: the loop below fills it in for an option that takes one, or
    // throws.
    values.push_back(std::move(*value));
  };

  bool optionsEnded = false;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& word = args[i];
    // A lone "-" is shorter than two characters and so counts as a positional. After "--", words
    // starting with '-' do as well.
    if (optionsEnded || word.size() < 2 || word[0] != '-') {
      parsed.m_Positional.push_back(word);
      // For such a command the first positional ends option parsing, so later words that look like
      // options stay positionals.
      if (command.optionsEndAtFirstPositional) optionsEnded = true;
      continue;
    }
    if (word == "--") {
      optionsEnded = true;
      continue;
    }
    const OptionSpec* option = nullptr;
    std::optional<std::string> value;
    if (word.starts_with("--")) {
      std::string name = word.substr(2);
      // Only the first '=' splits, so "--set=a=b" has the value "a=b". "--set=" gives an empty
      // value, which still counts as given.
      if (size_t equals = name.find('='); equals != std::string::npos) {
        value = name.substr(equals + 1);
        name.resize(equals);
      }
      option = FindLong(command, name);
      if (option == nullptr) throw UsageError("unknown option --" + name);
    } else {
      option = FindShort(command, word[1]);
      if (option == nullptr) throw UsageError(std::string("unknown option -") + word[1]);
      // The rest of a short option's word is its value: "-ofile" means "file". Short flags
      // therefore cannot be joined in one word.
      if (word.size() > 2) {
        if (option->valueName.empty()) throw UsageError(word + ": -" + word[1] + " takes no value");
        value = word.substr(2);
      }
    }
    if (!option->valueName.empty() && !value) {
      if (i + 1 >= args.size()) {
        throw UsageError(Spelling(*option) + " needs a value (" + option->valueName + ")");
      }
      // The next word is taken as it is, even if it starts with '-', and the index moves on so
      // that it is not parsed again.
      value = args[++i];
    }
    store(*option, std::move(value));
  }

  const size_t count = parsed.m_Positional.size();
  if (count < command.minPositional) {
    throw UsageError("missing argument" +
                     (command.arguments.empty() ? std::string() : " (" + command.arguments + ")"));
  }
  if (count > command.maxPositional) {
    // The first word too many sits at index maxPositional: with a maximum of 1, "a b c" names "b".
    throw UsageError("unexpected argument '" + parsed.m_Positional[command.maxPositional] + "'");
  }
  for (const std::string& name : command.requiredOptions) {
    if (parsed.Has(name)) continue;
    const auto option = std::find_if(command.options.begin(), command.options.end(),
                                     [&](const OptionSpec& o) { return o.name == name; });
    throw UsageError("missing --" + name +
                     (option != command.options.end() ? " " + option->valueName : std::string()));
  }
  return parsed;
}

std::string CommandHelp(const CommandSpec& command) {
  std::string text = "usage: zelkit " + command.name;
  if (!command.options.empty()) text += " [options]";
  if (!command.arguments.empty()) text += " " + command.arguments;
  text += "\n\n" + command.summary + "\n";
  if (!command.description.empty()) text += "\n" + command.description + "\n";
  text += "\noptions:\n";
  // The rows are collected first because the help column depends on the widest left part. With
  // "-q, --quiet" (11 characters) and "-h, --help" (10), the gaps are 2 and 3 spaces. Options
  // without a short form get four blanks, which keeps the long names aligned.
  std::vector<std::pair<std::string, std::string>> rows;
  for (const OptionSpec& option : command.options) {
    std::string left = option.shortName != 0 ? std::string("-") + option.shortName + ", " : "    ";
    left += "--" + option.name;
    if (!option.valueName.empty()) left += " " + option.valueName;
    rows.emplace_back(left, option.help + (option.repeatable ? " (repeatable)" : ""));
  }
  rows.emplace_back("-h, --help", "show this help");
  size_t width = 0;
  for (const auto& row : rows) width = std::max(width, row.first.size());
  for (const auto& [left, right] : rows) {
    text += "  " + left + std::string(width - left.size() + 2, ' ') + right + "\n";
  }
  return text;
}

std::string ProgramHelp(const std::vector<CommandSpec>& commands) {
  std::string text =
      "usage: zelkit COMMAND [options] [arguments]\n"
      "       zelkit COMMAND --help | --help | --version\n\n"
      "-q, --quiet with any command: no progress and no notes, only results and failures.\n\n"
      "Scan, inspect, render and convert document images with the Zelkit drivers.\n\n"
      "commands:\n";
  size_t width = 0;
  for (const CommandSpec& command : commands) width = std::max(width, command.name.size());
  for (const CommandSpec& command : commands) {
    text += "  " + command.name + std::string(width - command.name.size() + 2, ' ') +
            command.summary + "\n";
  }
  text +=
      "\nExit status: 0 on success, 1 when the work failed, 2 on wrong usage.\n"
      "Environment: ZELKIT_DRIVER_DIR (driver directory), ZELKIT_CONFIG (toolkit settings),\n"
      "ZELKIT_SETTINGS (driver settings kept by 'zelkit set'), ZELKIT_TRACE (tracers).\n";
  return text;
}

namespace {

// The words of the command line without --quiet (-q), which holds for every command, before or
// after its name (not after "--").
std::vector<std::string> WordsWithoutQuiet(int argc, char** argv) {
  std::vector<std::string> words(argv + (argc > 0 ? 1 : 0), argv + std::max(argc, 1));
  // erase returns the place of the following word, so the loop steps forward only when nothing was
  // removed. Stopping at "--" leaves a later "-q" to be an ordinary argument.
  for (auto word = words.begin(); word != words.end() && *word != "--";) {
    if (*word == "--quiet" || *word == "-q") {
      SetQuiet(true);
      word = words.erase(word);
    } else {
      ++word;
    }
  }
  return words;
}

// --help, help COMMAND and --version, which need no command: the exit status, or none.
std::optional<int> RunProgramOption(const std::vector<CommandSpec>& commands,
                                    const std::vector<std::string>& words) {
  // `words` must not be empty; Run checks that first.
  const std::string& first = words.front();
  if (first == "--help" || first == "-h" || first == "help") {
    // "help" with an unknown command name falls through to the general help and still succeeds.
    if (first == "help" && words.size() > 1) {
      for (const CommandSpec& command : commands) {
        if (command.name == words[1]) {
          std::cout << CommandHelp(command);
          return kExitSuccess;
        }
      }
    }
    std::cout << ProgramHelp(commands);
    return kExitSuccess;
  }
  if (first == "--version" || first == "-V") {
    std::cout << "zelkit " ZELKIT_VERSION "\n";
    return kExitSuccess;
  }
  return std::nullopt;
}

// Runs the command; every failure becomes its one line on standard error and the exit status.
int RunCommand(const CommandSpec& command, const std::vector<std::string>& rest) {
  std::optional<ToolFailure> failure;
  // The status starts as failure and is replaced by the command's own result or by the usage
  // status, so the other handlers need not set it.
  int status = kExitFailure;
  try {
    ParsedArgs parsed = Parse(command, rest);
    status = command.run(parsed);
    // Standard output is flushed here and in each handler, so results already produced come out
    // before the failure line when both streams go to the same place.
    std::cout.flush();
  } catch (const UsageError& error) {
    std::cout.flush();
    std::cerr << "zelkit " << command.name << ": " << error.what() << " (see zelkit "
              << command.name << " --help)\n";
    failure.emplace(command.name, error.what());
    status = kExitUsage;
  } catch (const ToolFailure& caught) {
    std::cout.flush();
    std::cerr << "zelkit: " << caught.Line() << "\n";
    failure = caught;
  } catch (...) {
    // Whatever escaped a command without a subject.
    std::cout.flush();
    try {
      // The bare throw raises the exception now being handled again, which lets Attempt translate
      // it with the command's name as subject. It is valid only inside this handler.
      Attempt(command.name, [] { throw; });
    } catch (const ToolFailure& caught) {
      std::cerr << "zelkit: " << caught.Line() << "\n";
      failure = caught;
    } catch (...) {
      std::cerr << "zelkit: " << command.name << ": unexpected failure\n";
      failure.emplace(command.name, "unexpected failure");
    }
  }
  // A command can return a failure status without throwing, as check does for several files. The
  // report then carries no error, and the parent falls back on the last line of standard error.
  WriteReport(status, failure ? &*failure : nullptr);
  return status;
}

}  // namespace

int Run(const std::vector<CommandSpec>& commands, int argc, char** argv) {
  const std::vector<std::string> words = WordsWithoutQuiet(argc, argv);
  if (words.empty()) {
    std::cerr << ProgramHelp(commands);
    return kExitUsage;
  }
  if (const std::optional<int> status = RunProgramOption(commands, words)) return *status;

  const CommandSpec* command = nullptr;
  for (const CommandSpec& candidate : commands) {
    if (candidate.name == words.front()) command = &candidate;
  }
  if (command == nullptr) {
    std::cerr << "zelkit: unknown command '" << words.front() << "' (see zelkit --help)\n";
    return kExitUsage;
  }
  std::vector<std::string> rest(words.begin() + 1, words.end());
  // Help is looked for before Parse runs, so it works even when required arguments are missing.
  // The search stops at "--", and at the first positional for commands whose options end there, so
  // that a later --help remains an argument.
  for (const std::string& word : rest) {
    if (word == "--") break;
    if (command->optionsEndAtFirstPositional && !word.starts_with("-")) break;
    if (word == "--help" || word == "-h") {
      std::cout << CommandHelp(*command);
      return kExitSuccess;
    }
  }
  return RunCommand(*command, rest);
}

}  // namespace Zelkit::Cli
