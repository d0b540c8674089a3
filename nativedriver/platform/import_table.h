// The one form of the bridge's import tables: a table is a struct of static function pointers,
// one per native function the bridge calls, listed once as an X-macro of the function names
// (ZELKIT_ZELDFLT_IMPORTS, ZELKIT_ZELTIFFN_IMPORTS, ZELKIT_ZELM_PAGE_IMPORTS, ...). The struct
// declares its entries with ZELKIT_DECLARE_IMPORT; one source file defines them with
// ZELKIT_DEFINE_IMPORT, each starting as the real function. Tests swap one entry at a time
// (ScopedImport, scoped_import.h).
#pragma once

#define ZELKIT_DECLARE_IMPORT(name) static decltype(&::name) name;
#define ZELKIT_DEFINE_IMPORT(table, name) decltype(&::name) table::name = &::name;
