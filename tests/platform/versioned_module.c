/* A tiny driver-like module for the version and module-path tests. */
#include "platform/system/version_note.h"

ZELKIT_VERSION_NOTE(3, 1, 2, 40, 7);

int versioned_module_answer(void) {
  return 42;
}
