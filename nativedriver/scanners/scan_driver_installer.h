// Installs a scanner driver file step by step, with the application's own user interface:
//
//   ScanDriverInstaller installer("/media/disk/acme.zdr");
//   while (installer.DoInstallStep()) {
//     switch (installer.BreakReason()) {
//       case ScannerInstallBreakReason::YesNo:
//       installer.SetYesNoAnswer(Ask(installer.GetMessage())); break; case
//       ScannerInstallBreakReason::AskString: installer.SetRequestedString(Read()); break; default:
//       Show(installer.GetTitle(), installer.GetMessage());
//     }
//   }
//   bool installed = installer.InstallDone() == ScannerInstallBreakReason::Done;
//
// The toolkit's done result 50 (Done) means that a driver file was installed.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "zelcore/ids.h"

namespace Zelkit::Drivers {

// The installation values exchanged with the toolkit.
enum class ScannerInstallTags : int32_t {
  RequestTag = 102,
  TitleTag = 103,
  AnsweredTag = 199,
  YesNoMessage = 201,
  YesNoDefault = 202,
  YesNoAnswer = 299,
  ShowMessage = 301,
  AskStringMessage = 401,
  AskStringDefault = 402,
  AskStringAnswer = 499,
};

class ScanDriverInstaller {
 public:
  // `driver`: the driver file to install. Nothing is raised; a bad file ends the first step.
  explicit ScanDriverInstaller(const std::string& driver);

  // Runs one step: true while the installation goes on (look at BreakReason then).
  bool DoInstallStep();
  ScannerInstallBreakReason BreakReason() const { return m_BreakReason; }
  std::string GetTitle();
  // The text for the current break reason; none when it has none.
  std::optional<std::string> GetMessage();
  void SetYesNoAnswer(bool answer);
  void SetRequestedString(const std::string& string);
  // Done (50) when the toolkit installed a driver file, else None.
  ScannerInstallBreakReason InstallDone();

 private:
  std::string ReadText(ScannerInstallTags tag);

  uint32_t m_hInstall = 0;
  ScannerInstallBreakReason m_BreakReason = ScannerInstallBreakReason::None;
};

}  // namespace Zelkit::Drivers
