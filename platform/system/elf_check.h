// A cheap structural check of a shared object before the dynamic loader maps it. The loader
// trusts the file: a segment past the end of the file, a dynamic table that points outside the
// mapped image, or a relocation aimed outside a writable segment makes it fault inside dlopen.
// This reads the file as data and refuses such files, so that loading a damaged file is a
// failure the caller can report, not a crash. It is no proof that the code is sound.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace Zelkit::Platform {

enum class ElfCheck {
  kSound,
  kUnreadable,   // cannot be opened or read, or not a regular file
  kNotLoadable,  // not a 64-bit little-endian shared object for `machine`
  kBadSegments,  // program headers or load segments the loader cannot map safely
  kBadDynamic,   // dynamic section, its tables, symbols, versions or relocations unsound
  kNoEntry,      // no defined function `entry` in the dynamic symbol table
};

// Checks `path` for the machine `machine` (an EM_* value) and a defined function `entry`
// in its dynamic symbol table.
ElfCheck CheckLoadableElf(const std::string& path, uint16_t machine, std::string_view entry);

}  // namespace Zelkit::Platform
