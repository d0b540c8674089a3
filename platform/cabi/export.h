/* The one form of export macro of the toolkit's C libraries. Each library's public header
 * defines <LIB>_API from these two, choosing ZEL_CABI_EXPORT when <LIB>_BUILDING is defined
 * (CMake defines it for the library's own sources only):
 *
 *   #if defined(ZELTIFFN_BUILDING)
 *   #define ZELTIFFN_API ZEL_CABI_EXPORT
 *   #else
 *   #define ZELTIFFN_API ZEL_CABI_IMPORT
 *   #endif
 */
#ifndef ZEL_CABI_EXPORT_H
#define ZEL_CABI_EXPORT_H

#if defined(__GNUC__)
#define ZEL_CABI_EXPORT __attribute__((visibility("default")))
#else
#define ZEL_CABI_EXPORT
#endif
#define ZEL_CABI_IMPORT

#endif /* ZEL_CABI_EXPORT_H */
