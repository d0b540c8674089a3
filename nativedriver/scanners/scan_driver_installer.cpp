/*
 * Drives a driver installation in the toolkit through one handle, which the constructor obtains
 * and InstallDone ends. Each DoInstallStep records why the toolkit paused, GetMessage picks the
 * text to read from that reason, and the answers go back as tagged values before the next step.
 * Texts are converted to and from the toolkit's 8-bit encoding on the way.
 */
#include "nativedriver/scanners/scan_driver_installer.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "nativedriver/platform/zeldflt_native_methods.h"
#include "platform/text/text.h"

namespace Zelkit::Drivers {
namespace {

using Native = ZelDflt::NativeMethods;

constexpr size_t kTextBuffer = 1024;
// A text the toolkit says is longer than this is cut to it.
constexpr int32_t kLongestText = 1 << 20;

int32_t Tag(ScannerInstallTags tag) {
  return static_cast<int32_t>(tag);
}

}  // namespace

ScanDriverInstaller::ScanDriverInstaller(const std::string& driver) {
  const std::string ansi = Platform::Text::ToAnsi(driver);
  Native::ZelInstallDriverInit(&m_hInstall, ansi.c_str());
}

bool ScanDriverInstaller::DoInstallStep() {
  m_BreakReason = ScannerInstallBreakReason::None;
  const int32_t r = Native::ZelInstallDriverStep(m_hInstall);
  if (r == 1) {
    // Result 1 means that the toolkit asks for something: the request is marked as answered, then
    // its kind is read from RequestTag. As v starts at 0, a read that stores nothing gives reason
    // 0.
    Native::ZelInstallDriverSetLong(m_hInstall, Tag(ScannerInstallTags::AnsweredTag), 1);
    int32_t v = 0;
    Native::ZelInstallDriverGetLong(m_hInstall, Tag(ScannerInstallTags::RequestTag), &v);
    m_BreakReason = static_cast<ScannerInstallBreakReason>(v);
    return true;
  }
  // Any other result is itself the reason: 50 is Done and still returns true, while 0 or a
  // negative result ends the caller's loop.
  m_BreakReason = static_cast<ScannerInstallBreakReason>(r);
  return r > 0;
}

std::string ScanDriverInstaller::ReadText(ScannerInstallTags tag) {
  const int32_t n = Native::ZelInstallDriverGetAscii(m_hInstall, Tag(tag), nullptr, 0);
  // The buffer is 1024 bytes, or larger for a longer text, so the length passed to the
  // toolkit never exceeds it.
  const int32_t length = n >= 0 ? std::min(n, kLongestText) + 1 : 0;
  // A text of 2000 bytes gives length 2001 and a buffer of that size; one of 10 bytes gives length
  // 11 in the usual 1024. A negative n gives length 0, so the second call is skipped and the text
  // is empty.
  std::vector<char> buffer(std::max<size_t>(kTextBuffer, static_cast<size_t>(length)), '\0');
  if (length > 0) Native::ZelInstallDriverGetAscii(m_hInstall, Tag(tag), buffer.data(), length);
  return Platform::Text::FromAnsi(
      std::string(buffer.data(), ::strnlen(buffer.data(), buffer.size())));
}

std::string ScanDriverInstaller::GetTitle() {
  return ReadText(ScannerInstallTags::TitleTag);
}

std::optional<std::string> ScanDriverInstaller::GetMessage() {
  switch (m_BreakReason) {
    case ScannerInstallBreakReason::YesNo:
      return ReadText(ScannerInstallTags::YesNoMessage);
    case ScannerInstallBreakReason::ShowMessage:
    case ScannerInstallBreakReason::ShowInformation:
      return ReadText(ScannerInstallTags::ShowMessage);
    case ScannerInstallBreakReason::AskString:
      return ReadText(ScannerInstallTags::AskStringMessage);
    default:
      return std::nullopt;
  }
}

void ScanDriverInstaller::SetYesNoAnswer(bool answer) {
  Native::ZelInstallDriverSetLong(m_hInstall, Tag(ScannerInstallTags::YesNoAnswer), answer ? 1 : 0);
  Native::ZelInstallDriverSetLong(m_hInstall, Tag(ScannerInstallTags::AnsweredTag), 1);
}

void ScanDriverInstaller::SetRequestedString(const std::string& string) {
  const std::string ansi = Platform::Text::ToAnsi(string);
  Native::ZelInstallDriverSetAscii(m_hInstall, Tag(ScannerInstallTags::AskStringAnswer),
                                   ansi.c_str());
}

ScannerInstallBreakReason ScanDriverInstaller::InstallDone() {
  return Native::ZelInstallDriverDone(m_hInstall) == 50 ? ScannerInstallBreakReason::Done
                                                        : ScannerInstallBreakReason::None;
}

}  // namespace Zelkit::Drivers
