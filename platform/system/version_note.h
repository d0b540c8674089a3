/* The version note a driver file carries: an ELF note (name "Zelkit", type 1) in the section
 * ".note.zelkit.version", read from the file without loading it (file_version.h).
 * A driver writes it once, at file scope:
 *     ZELKIT_VERSION_NOTE(ZELDFLTN_DRIVER_ABI, 1, 2, 0, 7);
 */
#ifndef ZELKIT_PLATFORM_VERSION_NOTE_H
#define ZELKIT_PLATFORM_VERSION_NOTE_H

#include <stdint.h>

#define ZELKIT_NOTE_NAME "Zelkit"
#define ZELKIT_NOTE_TYPE_VERSION 1u
#define ZELKIT_NOTE_SECTION ".note.zelkit.version"

typedef struct ZelVersionNoteDesc {
  uint32_t abiVersion;         /* the driver ABI the file was built for */
  uint32_t fileVersionMS;      /* major << 16 | minor */
  uint32_t fileVersionLS;      /* build << 16 | revision */
  uint32_t productVersionMS;
  uint32_t productVersionLS;
} ZelVersionNoteDesc;

typedef struct ZelVersionNote {
  uint32_t namesz; /* 7: "Zelkit" and its NUL */
  uint32_t descsz; /* sizeof(ZelVersionNoteDesc) */
  uint32_t type;   /* ZELKIT_NOTE_TYPE_VERSION */
  char name[8];    /* padded to 4 bytes */
  ZelVersionNoteDesc desc;
} ZelVersionNote;

#define ZELKIT_VERSION_NOTE(abi, major, minor, build, revision)                          \
  __attribute__((section(ZELKIT_NOTE_SECTION), aligned(4), used))                        \
  const ZelVersionNote zelkit_version_note = {                                          \
      7u, sizeof(ZelVersionNoteDesc), ZELKIT_NOTE_TYPE_VERSION, ZELKIT_NOTE_NAME,       \
      {(abi), ((uint32_t)(major) << 16) | (uint32_t)(minor),                            \
       ((uint32_t)(build) << 16) | (uint32_t)(revision),                                \
       ((uint32_t)(major) << 16) | (uint32_t)(minor),                                   \
       ((uint32_t)(build) << 16) | (uint32_t)(revision)}}

#endif
