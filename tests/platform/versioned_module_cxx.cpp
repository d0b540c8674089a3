// The same note written from C++, where a const object at namespace scope is internal: the
// note must survive that and section garbage collection.
#include "platform/system/version_note.h"

ZELKIT_VERSION_NOTE(5, 10, 20, 300, 4000);

extern "C" int versioned_module_cxx_answer() {
  return 43;
}
