// Import-table entries that load their native library on the first call instead of at start:
// ZELKIT_DEFINE_LAZY_IMPORT(table, library, name) defines the entry `table::name` as a forwarder
// that finds `name` in `library` (a file name such as "libzelmdln.so.0") once and calls it.
// Tests swap such entries like any other (ScopedImport).
#pragma once

namespace Zelkit::Drivers::Imports {

// The address of function `name` in `library`, loading the library on the first call. A
// library that cannot be loaded, or lacks the function, raises a ZelException with
// ZEL_ERR_NOTLOADED and the loader's reason.
void* LibraryFunction(const char* library, const char* name);

// Whether LibraryFunction has loaded `library` already.
bool LibraryLoaded(const char* library);

}  // namespace Zelkit::Drivers::Imports

// A captureless generic lambda converts to the entry's exact function-pointer type.
#define ZELKIT_DEFINE_LAZY_IMPORT(table, library, name)               \
  decltype(&::name) table::name = [](auto... arguments) {             \
    static const auto function = reinterpret_cast<decltype(&::name)>( \
        ::Zelkit::Drivers::Imports::LibraryFunction(library, #name)); \
    return function(arguments...);                                    \
  };
