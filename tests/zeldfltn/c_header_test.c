/* The toolkit header is a C header: this file is compiled as C. */
#include "zeldfltn/zeldfltn.h"

#include <stddef.h>

_Static_assert(sizeof(RAT) == 8, "RAT is two 32-bit numbers");
_Static_assert(sizeof(ZELDRIVERINFO) == 532, "a selection entry is 532 bytes");
_Static_assert(sizeof(TAGLIST) == 116, "a tag list is 116 bytes");
_Static_assert(offsetof(ZelDrvHandle, hModule) == sizeof(void*),
               "record fields are pointer-sized, in order");
_Static_assert(offsetof(ZelDrvHandle, hHelp) == 3 * sizeof(void*),
               "record fields are pointer-sized, in order");
_Static_assert(offsetof(ZELDRIVERINFO, modelName) == 261 && offsetof(ZELDRIVERINFO, drvName) == 389,
               "entry layout");

/* Called from the C++ tests: a plain C use of the toolkit. */
int CHeaderLoadAndUnloadStub(void) {
  ZelDrvHandle* driver = (ZelDrvHandle*)ZelMemAllocPtr(sizeof(ZelDrvHandle), ZEL_MEM_ZEROINIT);
  if (driver == NULL) return ZEL_ERR_NOMEM;
  ZELRESULT r = ZelDrvLoad(NULL, "stubdrv", driver, 0);
  if (r >= 0) r = ZelDrvUnload(driver);
  ZelMemFreePtr(driver);
  return r;
}
