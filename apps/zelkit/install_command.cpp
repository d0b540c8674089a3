// zelkit install: the toolkit's step-wise installation of a scanner driver file, with its
// questions asked on the terminal.
//
// The conversation goes to standard error (questions) and standard output (what the toolkit
// shows), the answers come from standard input. --yes answers every question yes and keeps the
// toolkit's proposal for the questions that ask for a text.
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <iostream>

#include "apps/zelkit/commands.h"
#include "apps/zelkit/interrupt.h"
#include "nativedriver/bridge/ret_val.h"
#include "nativedriver/scanners/scan_driver_installer.h"
#include "zelkit/internal.h"

namespace Zelkit::Cli {

using Drivers::ScanDriverInstaller;
using Drivers::ScannerInstallBreakReason;

namespace {

using Api::Internal::Lower;

std::string Trimmed(const std::string& text) {
  const size_t first = text.find_first_not_of(" \t\r");
  if (first == std::string::npos) return "";
  return text.substr(first, text.find_last_not_of(" \t\r") - first + 1);
}

class Conversation {
 public:
  explicit Conversation(bool answerYes) : m_AnswerYes(answerYes) {}

  void Title(const std::string& title) {
    if (title.empty() || title == m_Title) return;
    m_Title = title;
    std::cout << title << "\n";
  }

  void Show(const std::string& message) { std::cout << message << "\n" << std::flush; }

  // An end of input (or Ctrl-C) answers no: nothing is installed without a yes.
  bool AskYesNo(const std::string& question) {
    if (m_AnswerYes) {
      std::cout << question << " yes\n";
      return true;
    }
    std::cout.flush();
    for (;;) {
      std::cerr << question << " [y/n] " << std::flush;
      std::string line;
      if (!ReadLine(line)) return false;
      const std::string answer = Lower(Trimmed(line));
      if (answer == "y" || answer == "yes") return true;
      if (answer == "n" || answer == "no") return false;
    }
  }

  // None keeps the toolkit's own proposal (an empty line, an end of input, or --yes).
  std::optional<std::string> AskText(const std::string& question) {
    if (m_AnswerYes) {
      std::cout << question << " [proposal kept]\n";
      return std::nullopt;
    }
    std::cout.flush();
    std::cerr << question << " [Enter keeps the proposal] " << std::flush;
    std::string line;
    if (!ReadLine(line)) return std::nullopt;
    std::string answer = Trimmed(line);
    if (answer.empty()) return std::nullopt;
    return answer;
  }

 private:
  // False at the end of input and when Ctrl-C interrupted the reading. Standard input is read
  // here rather than through std::cin, whose buffer a wait for input cannot see: the wait must
  // also wake for Ctrl-C, and only when no whole line is buffered already.
  static bool ReadLine(std::string& line) {
    static std::string pending;
    for (;;) {
      if (InterruptScope::Requested()) break;
      if (const size_t end = pending.find('\n'); end != std::string::npos) {
        line.assign(pending, 0, end);
        pending.erase(0, end + 1);
        return true;
      }
      if (!InterruptScope::WaitForInput(STDIN_FILENO)) break;
      char buffer[4096];
      const ssize_t n = ::read(STDIN_FILENO, buffer, sizeof buffer);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        // The last line may end without a newline.
        if (pending.empty()) break;
        line = std::move(pending);
        pending.clear();
        return true;
      }
      pending.append(buffer, static_cast<size_t>(n));
    }
    std::cerr << "\n";
    return false;
  }

  bool m_AnswerYes;
  std::string m_Title;
};

int RunInstall(const ParsedArgs& args) {
  const std::string file = args.Positional().front();
  const bool answerYes = args.Has("yes");
  if (!answerYes && ::isatty(STDIN_FILENO) != 1) {
    throw UsageError(
        "the questions need a terminal on standard input; give --yes to answer them yes");
  }

  // The toolkit says only that it cannot load a driver; a file that is not there is worth
  // saying so.
  std::error_code ignored;
  if (!std::filesystem::is_regular_file(file, ignored)) {
    throw ToolFailure(
        file, std::filesystem::exists(file, ignored) ? "not a regular file" : "no such file");
  }
  // The toolkit answers a driver directory that is not there with "the path is not valid".
  if (const char* directory = std::getenv("ZELKIT_DRIVER_DIR");
      directory != nullptr && directory[0] != '\0' &&
      !std::filesystem::is_directory(directory, ignored)) {
    throw ToolFailure(file, std::string("the driver directory ") + directory +
                                " (ZELKIT_DRIVER_DIR) does not exist");
  }
  const std::filesystem::path absolute = std::filesystem::absolute(file, ignored);
  // Ctrl-C ends the installation at the next question or step: the file is copied in a step
  // of its own, after the last answer, so an installation interrupted before it changes
  // nothing.
  InterruptScope interrupt;
  bool interrupted = false;
  ScanDriverInstaller installer(absolute.empty() ? file : absolute.string());
  Conversation conversation(answerYes);
  while (installer.DoInstallStep()) {
    if ((interrupted = InterruptScope::Requested())) break;
    const ScannerInstallBreakReason reason = installer.BreakReason();
    const std::string message = installer.GetMessage().value_or("");
    switch (reason) {
      case ScannerInstallBreakReason::YesNo:
        conversation.Title(installer.GetTitle());
        installer.SetYesNoAnswer(conversation.AskYesNo(message));
        break;
      case ScannerInstallBreakReason::AskString:
        conversation.Title(installer.GetTitle());
        if (std::optional<std::string> answer = conversation.AskText(message))
          installer.SetRequestedString(*answer);
        break;
      case ScannerInstallBreakReason::ShowMessage:
      case ScannerInstallBreakReason::ShowInformation:
        conversation.Title(installer.GetTitle());
        conversation.Show(message);
        break;
      default:
        break;  // a step without an interaction
    }
    if ((interrupted = InterruptScope::Requested())) break;
  }
  const int32_t last = static_cast<int32_t>(installer.BreakReason());
  const bool installed = installer.InstallDone() == ScannerInstallBreakReason::Done;
  if (interrupted) {
    if (installed) return kExitSuccess;  // the copy was done when Ctrl-C came
    throw ToolFailure(file, "interrupted; nothing was installed");
  }
  // A stop (a "no" included) is a failure: nothing was installed.
  Attempt(file, [&] { Drivers::RetVal{last}; });
  return kExitSuccess;
}

}  // namespace

CommandSpec InstallCommand() {
  return {
      .name = "install",
      .summary = "install a scanner driver file, answering the installer's questions",
      .arguments = "FILE",
      .description =
          "Runs the toolkit's installation of the driver FILE (a .zdr) into the driver directory\n"
          "(ZELKIT_DRIVER_DIR, else the default one): it asks whether to install it, whether to\n"
          "replace a newer installed version, and which model is used. The questions are asked\n"
          "on the terminal; without a terminal, --yes is needed. Nothing is installed unless the\n"
          "answers say so; exit status 1 when nothing was installed.",
      .options = {{"yes", 'y', "", "answer yes to every question and keep the proposed model"}},
      .minPositional = 1,
      .maxPositional = 1,
      .run = RunInstall,
  };
}

}  // namespace Zelkit::Cli
