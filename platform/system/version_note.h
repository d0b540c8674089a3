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

/* The driver note (type 2, section ".note.zelkit.driver"), written by the driver kit: what a
 * listing, a selection and an installer need, so that none of them runs the file. Its
 * descriptor, in the file's byte order:
 *   uint32 format        ZELKIT_DRIVER_NOTE_FORMAT
 *   uint32 flags         ZELKIT_DRIVER_REPORTS_CONNECTED, ...
 *   uint32 kind          0 other, 1 scanner, 2 processor (as the model descriptions say)
 *   uint32 modelCount
 *   uint32 textBytes     the bytes of the texts that follow
 *   texts                the driver's name, then modelCount model descriptions, each
 *                        NUL-terminated (the form character first, as in the model table)
 * padded with zero bytes to 4. */
#define ZELKIT_NOTE_TYPE_DRIVER 2u
#define ZELKIT_DRIVER_NOTE_SECTION ".note.zelkit.driver"
#define ZELKIT_DRIVER_NOTE_FORMAT 1u
#define ZELKIT_DRIVER_REPORTS_CONNECTED 1u /* its code answers the connected-scanner tag */

typedef struct ZelVersionNoteDesc {
  uint32_t abiVersion;    /* the driver ABI the file was built for */
  uint32_t fileVersionMS; /* major << 16 | minor */
  uint32_t fileVersionLS; /* build << 16 | revision */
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

#define ZELKIT_VERSION_NOTE(abi, major, minor, build, revision)   \
  __attribute__((section(ZELKIT_NOTE_SECTION), aligned(4), used)) \
  const ZelVersionNote zelkit_version_note = {                    \
      7u,                                                         \
      sizeof(ZelVersionNoteDesc),                                 \
      ZELKIT_NOTE_TYPE_VERSION,                                   \
      ZELKIT_NOTE_NAME,                                           \
      {(abi), ((uint32_t)(major) << 16) | (uint32_t)(minor),      \
       ((uint32_t)(build) << 16) | (uint32_t)(revision),          \
       ((uint32_t)(major) << 16) | (uint32_t)(minor),             \
       ((uint32_t)(build) << 16) | (uint32_t)(revision)}}

#endif
