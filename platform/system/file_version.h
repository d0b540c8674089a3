// File version information of driver files, read from their ELF version note
// (version_note.h) without loading them. The first three functions have the shape of the
// Windows version-resource calls the bridge is written against; ReadVersionNote is the
// direct form. Every reader is bounds-checked: a truncated or garbage file is "no version",
// never a crash.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/system/version_note.h"

namespace Zelkit::Platform {

// The root block "\" of a version information block.
struct FixedFileInfo {
  uint32_t dwSignature;  // 0xFEEF04BD
  uint32_t dwStrucVersion;
  uint32_t dwFileVersionMS;
  uint32_t dwFileVersionLS;
  uint32_t dwProductVersionMS;
  uint32_t dwProductVersionLS;
};

// Size of the version information block of the file, or 0 when the file has none or cannot
// be read (LastError() then tells why: an errno value, 0 for "no note"). *handle is set to 0.
uint32_t GetFileVersionInfoSize(const std::string& path, uint32_t* handle);
// Fills data (size bytes) with the block; false on failure with LastError() set.
bool GetFileVersionInfo(const std::string& path, uint32_t handle, uint32_t size, void* data);
// Finds subBlock ("\" for the FixedFileInfo) in a block filled by GetFileVersionInfo.
bool VerQueryValue(const void* block, std::string_view subBlock, const void** value,
                   uint32_t* length);

// The descriptor of the file's "Zelkit" note of `type` (version_note.h), in this machine's byte
// order; nullopt when the file has none or is not a readable ELF file (LastError() tells).
std::optional<std::vector<uint8_t>> ReadZelkitNote(const std::string& path, uint32_t type);

// The note itself: nullopt when the file has no note or is not a readable ELF file.
std::optional<ZelVersionNoteDesc> ReadVersionNote(const std::string& path);

// The errno-style code of the last failed call on this thread (GetLastError).
int LastError();
void SetLastError(int code);

}  // namespace Zelkit::Platform
