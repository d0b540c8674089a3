/* The driver toolkit: loads drivers, links them into pipes, carries messages, tags, choices
 * and image data between them, keeps the environment (settings file) and lists scanners.
 *
 * Every entry returns a ZELRESULT (zelresult.h) unless stated: >= 0 is success, a negative
 * value a plain code (toolkit failures: bad arguments, stale records, missing files) or a
 * driver-form code (what a driver answered: code in the high 16 bits, the driver's detail
 * number in the low 16 bits). No entry crashes on bad arguments: records the toolkit did
 * not fill, stale records, null pointers and undersized buffers give negative codes.
 *
 * Address width: message parameters, callback addresses, document handles and the values of
 * address-carrying tags (TAG_EDRIVER_CALLBACK, ZEL_TAG_DOCUMENT_READ) are pointer-sized
 * (intptr_t). Tag values that are numbers are signed 32-bit.
 *
 * Texts are NUL-terminated 8-bit text in the process's ANSI code page unless stated;
 * only ZelDrvGetErrorUnicode writes UTF-16. */
#ifndef ZELKIT_ZELDFLTN_H
#define ZELKIT_ZELDFLTN_H

#include <stddef.h>
#include <stdint.h>
#ifndef __cplusplus
#include <uchar.h>
#endif

#include "platform/cabi/export.h"
#include "zeldfltn/zelresult.h"
#include "zeldfltn/zeltags.h"

#ifdef __cplusplus
extern "C" {
#endif

#if defined(ZELDFLTN_BUILDING)
#define ZELDFLTN_API ZEL_CABI_EXPORT
#else
#define ZELDFLTN_API ZEL_CABI_IMPORT
#endif

/* The driver ABI a driver file must be built for (its version note, platform/system/
 * version_note.h). A file with another ABI number, or without the note, is not loaded. */
#define ZELDFLTN_DRIVER_ABI 1u

/* ---- Records ------------------------------------------------------------------------ */

/* A driver record: the handle of a loaded driver or of one of its open levels (stack, page,
 * zone). The caller provides the memory (ZelMemAllocPtr(sizeof(ZelDrvHandle), ZEL_MEM_ZEROINIT));
 * the toolkit fills it in ZelDrvLoad, or when a driver opens a level with the record given
 * in param2. All four fields belong to the toolkit: a record whose fields the toolkit did not
 * write is refused (ZEL_ERR_HANDLE). Copies of a filled record address the same driver. */
typedef struct ZelDrvHandle {
  void* lpCode;  /* the toolkit's reference to the driver or level */
  void* hModule; /* the module (dlopen handle) the driver's code was loaded from */
  void* hData;   /* the driver's data handle: ZelDrvDnChoiceSize, ZelDrvDhChoiceList */
  void* hHelp;   /* the toolkit's check value for this record */
} ZelDrvHandle;

/* A rational value, 8 bytes. */
typedef struct RAT {
  int32_t numerator;
  int32_t denominator;
} RAT;

/* Choice flags: per tag (ZelChoiceGetFlags) and per choice node (`flags`). */
enum ZelChoiceFlag {
  ZELCHOICEFLAG_BRANCH = 0x10000, /* node: the choices depend on the value of `tag` */
  ZELCHOICEFLAG_RANGE = 0x20000,  /* values at ZEL_CHOICE_RANGE_MIN/MAX/STEP */
  ZELCHOICEFLAG_LIST = 0x40000    /* values at 0 .. count-1 */
};

/* One node of a driver's choice table (ZelDrvDhChoiceList). Node numbers start at 1; the
 * number 0 ends a chain. A list or range node holds `count` values of `type` at `data`
 * (1 byte unsigned for ZELTAG_BYTE, 2 bytes signed for ZELTAG_SHORT, 4 bytes signed for
 * ZELTAG_LONG; `count` const char* for ZELTAG_ASCII, `count` RATs for ZELTAG_RATIONAL; a range
 * node holds min, max, step). A branch node (ZELCHOICEFLAG_BRANCH)
 * holds `count` values of tag `tag`, followed directly by `count` int16_t child node numbers:
 * child i holds the choices that apply while `tag` has value i. `next` is the next node of
 * the top-level chain. */
typedef struct ZelChoiceNode {
  uint32_t flags;
  int16_t tag;
  int16_t type;
  int16_t count;
  const void* data;
  int16_t next;
} ZelChoiceNode;

/* A rectangle of the area preview, in device pixels. */
typedef struct ZelAreaRect {
  int32_t x;
  int32_t y;
  int32_t width;
  int32_t height;
} ZelAreaRect;

/* Handed by a driver's area dialog to the area callback (ZelAreaDialogSetCallback) with
 * the request ZEL_AREA_PAINT. */
typedef struct ZelAreaPaintInfo {
  int32_t size;     /* sizeof(ZelAreaPaintInfo) */
  intptr_t hdc;     /* the device context to paint on (platform/imaging/device_context.h) */
  ZelAreaRect page; /* where the whole page is shown */
  ZelAreaRect area; /* the scan area inside it */
} ZelAreaPaintInfo;

/* A text buffer for the text queries that need an index and a size (messages
 * ZEL_TAG_GET_ASCII, ZEL_TAG_GET_ASCII_DEFAULT, ZEL_CHOICE_GET_ASCII, ZEL_DRV_GET_ERROR_TEXT). */
typedef struct ZelTextRequest {
  int32_t index;
  int32_t size; /* bytes at `text`, terminator included */
  char* text;
} ZelTextRequest;

/* ---- Numbers ------------------------------------------------------------------------ */

/* Tag value types. */
enum ZelTagType {
  ZELTAG_BYTE = 1,
  ZELTAG_ASCII = 2,
  ZELTAG_SHORT = 3,
  ZELTAG_LONG = 4,
  ZELTAG_RATIONAL = 5
};

/* Tag flags. */
enum ZelTagFlag {
  ZELTAG_ANYCHOICE = 1, /* a value outside the choices is accepted too */
  ZELTAG_UNICODE = 16
};

/* Indices of a range's values (ZelChoiceGetLong, ZelChoiceGetRational). */
enum ZelChoiceRangeIndex {
  ZEL_CHOICE_RANGE_STEP = 65533,
  ZEL_CHOICE_RANGE_MAX = 65534,
  ZEL_CHOICE_RANGE_MIN = 65535
};

/* Nesting levels of a driver record. */
enum ZelLevel { ZEL_LEVEL_DRIVER = 0, ZEL_LEVEL_STACK = 1, ZEL_LEVEL_PAGE = 2, ZEL_LEVEL_ZONE = 3 };

/* Answers of ZelDrvPageLoaded. */
enum ZelPageState {
  ZEL_PAGE_EMPTY = 1, /* no page waits in the feeder */
  ZEL_PAGE_LOADED = 2 /* a page is ready to be scanned */
};

/* Param1 of a tag message from its tag number and value index or count, and back. */
static inline intptr_t ZelTagParam(int32_t tag, int64_t index) {
  return (intptr_t)(((uint64_t)(uint16_t)tag) | ((uint64_t)(uint32_t)index << 16));
}
static inline int32_t ZelTagParamTag(intptr_t param1) {
  return (int32_t)((uint64_t)param1 & 0xFFFFu);
}
static inline int32_t ZelTagParamIndex(intptr_t param1) {
  return (int32_t)(((uint64_t)param1 >> 16) & 0x7FFFFFFFu);
}

/* Messages. Param1 of the tag messages is `tag | index << 16`: the tag number in the low 16
 * bits, the value index (or count) above it, up to INT32_MAX (ZelTagParam below), so that a
 * tag with more than 65,536 values travels whole; "out" parameters are addresses in param2. */
enum ZelMessage {
  /* Sent by the toolkit to a driver's main record. */
  ZEL_DRV_LOAD = 256,           /* the driver was loaded: set up its context (ZelDrvSetContext) */
  ZEL_DRV_INITIALIZE = 257,     /* param1 = const char* name, param2 = the initialisation value */
  ZEL_DRV_UNLOAD = 258,         /* the driver is about to be unloaded: release everything */
  ZEL_DRV_GET_LEVEL = 259,      /* param2 = int32_t* level (ZelDrvGetLevel) */
  ZEL_DRV_GET_STRING = 260,     /* param1 = string id, param2 = char[ZEL_DRV_STRING_SIZE] */
  ZEL_DRV_PAGE_LOADED = 261,    /* param1 = feeder flags, param2 = int32_t* ZelPageState */
  ZEL_DRV_GET_ERROR_TEXT = 262, /* param1 = detail number, param2 = ZelTextRequest* */
  ZEL_DRV_CREATE_IF = 263,      /* param1 = userOpen, param2 = intptr_t* document (in/out) */

  ZEL_DRV_SETNEXT = 272, /* link notification: param2 = ZelDrvHandle* next, or 0 */
  ZEL_DRV_SETDUP = 273,
  ZEL_DRV_GETNEXT = 274,
  ZEL_DRV_GETDUP = 275,

  /* Dialogs: param1 = parent window (or 0), param2 = dialog settings. A driver answers
   * ZEL_SUCCESS for OK and ZEL_ERR_CANCEL (driver form) for Cancel. */
  ZEL_DRV_SET_DIALOG = 288,
  ZEL_DRV_ABOUT = 289,
  ZEL_DRV_CONFIGURE = 290,
  ZEL_DRV_SET_MORE = 291,
  ZEL_DRV_AREA_DIALOG = 292,
  ZEL_DRV_EXTENDED_DIALOG = 293,
  ZEL_DRV_SET_PAINT_CALLBACK = 294, /* param1 = ZelAreaDialogCallback */
  ZEL_DRV_WIA_DIALOG = 297,

  /* Tag operations. */
  ZEL_TAG_GET_LONG = 784,     /* param2 = int32_t* */
  ZEL_TAG_GET_RATIONAL = 785, /* param2 = RAT* */
  ZEL_TAG_GET_ASCII = 786,    /* param1 = tag, param2 = ZelTextRequest* */
  ZEL_TAG_GET_ASCIILEN = 787, /* param1 = tag, param2 = int32_t* bytes with terminator */
  ZEL_TAG_GET_LENGTH = 788,   /* param1 = tag, param2 = int32_t* number of values */
  ZEL_TAG_GET_TYPE = 789,     /* param1 = tag, param2 = int32_t* ZelTagType */
  ZEL_TAG_GET_POINTER = 790,  /* param2 = intptr_t* (address-carrying tags) */
  ZEL_TAG_SET_ASCII = 800,    /* param1 = tag, param2 = const char* */
  ZEL_TAG_SET_LONG = 801,     /* param2 = the value */
  ZEL_TAG_SET_RATIONAL = 802, /* param2 = const RAT* */
  ZEL_TAG_SET_LENGTH = 803,   /* param1 = tag, param2 = number of values */
  ZEL_TAG_GET_LONG_DEFAULT = 816,
  ZEL_TAG_GET_RATIONAL_DEFAULT = 817,
  ZEL_TAG_GET_ASCII_DEFAULT = 818,
  ZEL_TAG_GET_LENGTH_DEFAULT = 820,
  ZEL_TAG_SET_DEFAULT = 832,     /* param1 = tag (0: every tag) */
  ZEL_TAG_SAVE_VALUE = 833,      /* param1 = tag */
  ZEL_TAG_RESTORE_VALUE = 834,   /* param1 = tag */
  ZEL_TAG_FLUSH_VALUE = 835,     /* param1 = tag */
  ZEL_TAG_SAVE_FILE = 836,       /* param1 = ZelSaveTagCallback, param2 = its context */
  ZEL_TAG_RESTORE_FILE = 837,    /* param1 = ZelLoadTagCallback, param2 = its context */
  ZEL_CHOICE_GET_COUNT = 848,    /* param1 = tag, param2 = int32_t* */
  ZEL_CHOICE_GET_FLAGS = 849,    /* param1 = tag, param2 = int32_t* */
  ZEL_CHOICE_GET_LONG = 850,     /* param2 = int32_t* */
  ZEL_CHOICE_GET_RATIONAL = 851, /* param2 = RAT* */
  ZEL_CHOICE_GET_ASCIILEN = 852, /* param2 = int32_t* bytes with terminator */
  ZEL_CHOICE_GET_ASCII = 853,    /* param1 = tag, param2 = ZelTextRequest* */
  /* Many values in one message: param1 = tag | count << 16, param2 = the array of
   * int32_t, int16_t or uint8_t values. */
  ZEL_TAG_SET_LONG_MANY = 880,
  ZEL_TAG_SET_SHORT_MANY = 881,
  ZEL_TAG_SET_BYTE_MANY = 882,

  /* Levels and data. A start message carries in param2 the record that receives the new
   * level (the toolkit fills it before the driver sees the message; it is cleared again
   * when the driver refuses). An end message is sent to the level's own record, which is
   * closed afterwards together with the levels inside it. */
  ZEL_DRV_START_STACK = 1297,
  ZEL_DRV_START_PAGE = 1298,
  ZEL_DRV_START_ZONE = 1299,
  ZEL_DRV_SZONE = 1315,
  ZEL_DRV_END_STACK = 1329,
  ZEL_DRV_END_PAGE = 1330,
  ZEL_DRV_END_ZONE = 1331,
  ZEL_DRV_START_DATA = 1536,
  ZEL_DRV_DATA = 1538, /* param1 = size in bytes, param2 = address; a receiver that wants no
                          more data of the zone answers ZEL_ERR_ENDZONE in driver form */
  ZEL_DRV_FORWARD_TAGS = 1539,
  ZEL_DRV_CUSTOM_COMMAND = 1648,
  ZEL_DRV_PUT_TAG = 1794
};

/* Tags with a meaning of their own. */
enum ZelSpecialTag {
  ZEL_TAG_LIST = 0,                  /* length = number of tags, value i = tag number i */
  ZEL_TAG_CONFIGURATION = 1536,      /* choices, if any: the driver wants to be configured */
  ZEL_TAG_CONNECTED_SCANNERS = 1537, /* text choices: the connected scanners */
  ZEL_TAG_CONNECTED_SCANNER_TYPES = 1538, /* LONG choices, one per connected scanner in the
                                             same order: its ZelScannerType bits */
  TAG_EDRIVER_CALLBACK = 1898,       /* "stubdrv": the ZelDrvEntry called for every message */
  ZEL_TAG_DOCUMENT_READ = 4884       /* file readers: the document handle to read from */
};

/* Scanner types, as bits: a selection or monitor for a set of types sees the scanners with
 * any of its bits; 0xFFFF (all bits of the low half) sees every scanner. A scanner whose driver
 * reports no types is of type ZEL_SCANNER_TYPE_OTHER. */
enum ZelScannerType {
  ZEL_SCANNER_TYPE_FLATBED = 1,
  ZEL_SCANNER_TYPE_SHEETFED = 2,
  ZEL_SCANNER_TYPE_HANDHELD = 4,
  ZEL_SCANNER_TYPE_FILM = 8,
  ZEL_SCANNER_TYPE_CAMERA = 16,
  ZEL_SCANNER_TYPE_MULTIFUNCTION = 32,
  ZEL_SCANNER_TYPE_VIRTUAL = 64,
  ZEL_SCANNER_TYPE_OTHER = 0x8000,
  ZEL_SCANNER_TYPE_ALL = 0xFFFF
};

/* ZelMemAllocPtr flags. */
enum ZelMemFlag { ZEL_MEM_ZEROINIT = 1 };

/* Buffer sizes fixed by the calls that use them. */
enum ZelBufferSize {
  ZEL_DRV_STRING_SIZE = 261,     /* ZelDrvGetString: 260 bytes of text and the terminator */
  ZEL_VERSION_TEXT_SIZE = 32,    /* ZelDrvGetInfo's version texts */
  ZEL_AUTOPIPE_TEXT_SIZE = 2048, /* ZelAutoPipeOzix's pipe string */
  ZEL_MAX_DRIVER_NAME = 64       /* bytes of a driver name */
};

/* ZelDrvGetString ids. */
enum ZelDriverString {
  ZEL_STRING_NAME = 1, /* the driver's display name */
  ZEL_STRING_MANUFACTURER = 2,
  ZEL_STRING_VERSION = 3,
  ZEL_STRING_MODEL = 4, /* the model the driver works as */
  ZEL_STRING_SETTINGS_SECTION = 5,
  ZEL_STRING_TAG_NAME = 0x10000 /* + a tag number: the name of the driver's tag */
};

/* ---- Callbacks ---------------------------------------------------------------------- */

/* A driver's entry (exported as ZEL_DRIVER_ENTRY_SYMBOL), and the function "stubdrv" calls
 * for every message (tag TAG_EDRIVER_CALLBACK). `driver` is the record the message arrived
 * at. */
typedef ZELRESULT(ZELAPI* ZelDrvEntry)(ZelDrvHandle* driver, int32_t message, intptr_t param1,
                                       intptr_t param2);

/* The area callback: `request` ZEL_AREA_PAINT with `info` the address of a ZelAreaPaintInfo.
 * The answer is not looked at. */
typedef int32_t(ZELAPI* ZelAreaDialogCallback)(uint32_t request, intptr_t info, intptr_t lParam);
enum ZelAreaRequest { ZEL_AREA_PAINT = 5 };

/* Settings files (ZelTagSaveFileEx, ZelTagRestoreFileEx): one call per setting. The save
 * callback stores `tagValue` under section/tag and answers 0, or a negative code that ends
 * the walk. The load callback finds the value for section/tag (`tagValue` holds the current
 * value on entry, `valueSize` bytes of room), writes it NUL-terminated into `tagValue` and
 * answers its length, or a negative code that ends the walk. */
typedef int32_t(ZELAPI* ZelSaveTagCallback)(const char* section, const char* tag,
                                            const char* tagValue, intptr_t saveParams);
typedef int32_t(ZELAPI* ZelLoadTagCallback)(const char* section, const char* tag,
                                            const char* defaultValue, char* tagValue,
                                            int32_t valueSize, intptr_t loadParams);

/* ---- Start-up and memory -------------------------------------------------------------- */

/* Starts the toolkit. Idempotent and thread-safe; every other entry starts it too. */
ZELDFLTN_API ZELRESULT ZELAPI ZeldfltInit(void);

/* A block of `count` bytes (zeroed with ZEL_MEM_ZEROINIT); NULL when memory is short or
 * count is 0. */
ZELDFLTN_API void* ZELAPI ZelMemAllocPtr(uint32_t count, uint32_t flags);
/* Frees a block of ZelMemAllocPtr; any other address (a second free included) gives
 * ZEL_ERR_HANDLE and is left alone. */
ZELDFLTN_API ZELRESULT ZELAPI ZelMemFreePtr(void* hMem);

/* ---- Drivers -------------------------------------------------------------------------- */

/* Loads a driver into the caller's record. Param 0: `nameOrEntry` is a driver name (a plain
 * file name of at most ZEL_MAX_DRIVER_NAME bytes: letters, digits, '_', '-', '.', no leading
 * dot); the toolkit loads "<name>.zdr" from the configured driver directory, then the
 * default one; the name "stubdrv" is the built-in stub driver. Param 1: `nameOrEntry` is the
 * address of a driver entry (ZelDrvEntry). `root` is reserved (NULL).
 * Failures: ZEL_ERR_IMPROPER_PATH (unsafe name; nothing is opened), ZEL_ERR_CANT_LOAD_DRIVER
 * (no such driver), ZEL_ERR_UNSAFE_DRIVER (no version note), ZEL_ERR_ZELVERSION (another
 * driver ABI), ZEL_ERR_EXEHDR_BAD (a damaged or foreign file), ZEL_ERR_CANTLOAD (not
 * loadable), ZEL_ERR_NOFUNC (no entry), or the driver's
 * own refusal. On failure the record is zeroed. */
ZELDFLTN_API ZELRESULT ZELAPI ZelDrvLoad(void* root, const void* nameOrEntry, ZelDrvHandle* lDriver,
                                         int32_t param);
/* Sends ZEL_DRV_INITIALIZE (name, param) to a loaded driver. */
ZELDFLTN_API ZELRESULT ZELAPI ZelDrvInitialize(ZelDrvHandle* lDriver, const char* name,
                                               int32_t param);
/* Unloads a driver loaded with ZelDrvLoad: its open levels close, it gets ZEL_DRV_UNLOAD,
 * its module is released and the record is zeroed. Level records are refused (ZEL_ERR_PARAM). */
ZELDFLTN_API ZELRESULT ZELAPI ZelDrvUnload(ZelDrvHandle* lpDriver);
/* The description of model `iScanner` of the driver file `lpszCompleteName` (read from the
 * file's model table), its file version and date. Answers ZEL_SUCCESS_DONE when there is no
 * model `iScanner`. Every out parameter may be NULL; the version texts need
 * ZEL_VERSION_TEXT_SIZE bytes each; `date` is yyyymmdd, `time` hhmmss (file modification). */
ZELDFLTN_API ZELRESULT ZELAPI ZelDrvGetInfo(const char* lpszCompleteName, uint32_t* date,
                                            uint32_t* time, char* lpszDescription, int32_t cch,
                                            int32_t iScanner, uint32_t* lpdwMS, uint32_t* lpdwLS,
                                            char* lpszZeldfltVersion, char* lpszOzixVersion,
                                            uint32_t dwFlags);
/* Makes `Driver2` (a driver or an open level, or NULL to unlink) the next driver of
 * `Driver1` (a driver or an open level). Driver1 gets ZEL_DRV_SETNEXT. */
ZELDFLTN_API ZELRESULT ZELAPI ZelDrvLink(ZelDrvHandle* Driver1, ZelDrvHandle* Driver2);
/* Sends a message to a driver or one of its open levels and answers the driver's result.
 * Start messages need a level of the right depth (a stack on a driver, a page on a stack, a
 * zone on a page) and a record in param2; end messages go to the level they close. */
ZELDFLTN_API ZELRESULT ZELAPI ZelDrvSend(ZelDrvHandle* Driver1, int32_t Message, intptr_t Param1,
                                         intptr_t Param2);
/* The driver's working level (ZelLevel it takes or produces data at), as it declares it. */
ZELDFLTN_API ZELRESULT ZELAPI ZelDrvGetLevel(ZelDrvHandle* Driver, int32_t* level);
/* One of the driver's texts (ZelDriverString) into a buffer of ZEL_DRV_STRING_SIZE bytes. */
ZELDFLTN_API ZELRESULT ZELAPI ZelDrvGetString(ZelDrvHandle* drv, int32_t stringId, char* buffer);
/* Whether a page waits in the feeder: *result = ZEL_PAGE_LOADED or ZEL_PAGE_EMPTY. */
ZELDFLTN_API ZELRESULT ZELAPI ZelDrvPageLoaded(ZelDrvHandle* driver, int32_t dwFlags,
                                               int32_t* result);
/* Runs the driver's configuration dialog (ZEL_DRV_CONFIGURE). */
ZELDFLTN_API ZELRESULT ZELAPI ZelDrvConfigure(ZelDrvHandle* drv, intptr_t hwnd);
/* Keeps the area callback for the driver's area dialog (0 withdraws it). */
ZELDFLTN_API ZELRESULT ZELAPI ZelAreaDialogSetCallback(ZelDrvHandle* hInst, intptr_t lpfnCB,
                                                       intptr_t lParam);
/* The text of a result code, for every code of zelresult.h (a driver-form code is described
 * by its code). With a driver, the code ZEL_DRIVER_DETAIL_QUERY(detail) asks the driver for
 * its own description of `detail`. The text is cut to the buffer (then ZEL_ERR_TOOSMALL).
 * `lpcRoot` is reserved. Sizes count bytes (8-bit) or UTF-16 units. */
ZELDFLTN_API ZELRESULT ZELAPI ZelDrvGetError(void* lpcRoot, ZelDrvHandle* Driver, int32_t Code,
                                             char* returnedError, int32_t returnedErrorSize);
ZELDFLTN_API ZELRESULT ZELAPI ZelDrvGetErrorUnicode(void* lpcRoot, ZelDrvHandle* Driver,
                                                    int32_t Code, char16_t* returnedError,
                                                    int32_t returnedErrorSize);
/* Hands an image-file document (a document handle of the image-file library) to a file
 * driver; the driver may replace it with another handle in *ifDriverHandle. */
ZELDFLTN_API ZELRESULT ZELAPI ZelDrvCreateIF(ZelDrvHandle* driverHandle, intptr_t* ifDriverHandle,
                                             int32_t userOpen);

/* The directory searched first for drivers loaded by name (NULL: the environment variable
 * ZELKIT_DRIVER_DIR, if set). The default directory is always searched after it. */
ZELDFLTN_API ZELRESULT ZELAPI ZelDrvSetDirectory(const char* directory);
/* The default driver directory into a buffer of `size` bytes. */
ZELDFLTN_API ZELRESULT ZELAPI ZelDrvGetDefaultDirectory(char* buffer, int32_t size);

/* ---- Tags ----------------------------------------------------------------------------- */
/* A tag the driver lacks answers ZEL_ERR_BADTAG in driver form. Tag ZEL_TAG_LIST lists the
 * driver's tags. Text lengths count bytes with the terminator. */

ZELDFLTN_API ZELRESULT ZELAPI ZelTagGetType(ZelDrvHandle* Driver1, int32_t tag, int32_t* type);
ZELDFLTN_API ZELRESULT ZELAPI ZelTagGetLength(ZelDrvHandle* DriverHP, int32_t tag, int32_t* count);
ZELDFLTN_API ZELRESULT ZELAPI ZelTagGetLengthDefault(ZelDrvHandle* DriverHP, int32_t tag,
                                                     int32_t* count);
ZELDFLTN_API ZELRESULT ZELAPI ZelTagGetLong(ZelDrvHandle* DriverHP, int32_t tag, int32_t index,
                                            int32_t* value);
ZELDFLTN_API ZELRESULT ZELAPI ZelTagGetLongDefault(ZelDrvHandle* DriverHP, int32_t tag,
                                                   int32_t index, int32_t* value);
/* The value of an address-carrying tag (TAG_EDRIVER_CALLBACK, ZEL_TAG_DOCUMENT_READ). */
ZELDFLTN_API ZELRESULT ZELAPI ZelTagGetPointer(ZelDrvHandle* DriverHP, int32_t tag, int32_t index,
                                               intptr_t* value);
ZELDFLTN_API ZELRESULT ZELAPI ZelTagGetRational(ZelDrvHandle* DriverHP, int32_t tag, int32_t index,
                                                RAT* value);
ZELDFLTN_API ZELRESULT ZELAPI ZelTagGetRationalDefault(ZelDrvHandle* DriverHP, int32_t tag,
                                                       int32_t index, RAT* value);
/* The text, NUL-terminated, into `length` bytes; a longer text is cut (ZEL_ERR_TOOSMALL). */
ZELDFLTN_API ZELRESULT ZELAPI ZelTagGetAscii(ZelDrvHandle* DriverHP, int32_t tag, int32_t length,
                                             char* buffer);
ZELDFLTN_API ZELRESULT ZELAPI ZelTagGetAsciiDefault(ZelDrvHandle* DriverHP, int32_t tag,
                                                    int32_t length, char* buffer);
ZELDFLTN_API ZELRESULT ZELAPI ZelTagSetLength(ZelDrvHandle* DriverHP, int32_t tag, int32_t Length);
/* `value` is pointer-sized so that address-carrying tags can be set; a number tag refuses
 * values outside the signed 32-bit range. */
ZELDFLTN_API ZELRESULT ZELAPI ZelTagSetLong(ZelDrvHandle* DriverHP, int32_t tag, int32_t Index,
                                            intptr_t value);
ZELDFLTN_API ZELRESULT ZELAPI ZelTagSetRational(ZelDrvHandle* DriverHP, int32_t tag, int32_t Index,
                                                const RAT* value);
ZELDFLTN_API ZELRESULT ZELAPI ZelTagSetAscii(ZelDrvHandle* DriverHP, int32_t tag, const char* text);
/* One saved value per tag: save the current value, restore it, or drop it. */
ZELDFLTN_API ZELRESULT ZELAPI ZelTagSaveValue(ZelDrvHandle* drv, int32_t tagId);
ZELDFLTN_API ZELRESULT ZELAPI ZelTagRestoreValue(ZelDrvHandle* drv, int32_t tagId);
ZELDFLTN_API ZELRESULT ZELAPI ZelTagFlushValue(ZelDrvHandle* drv, int32_t tagId);
/* Walks the driver's savable settings and calls `callback` once for each (section = the
 * driver's settings section, tag = the setting's name, value as text). */
ZELDFLTN_API ZELRESULT ZELAPI ZelTagSaveFileEx(ZelDrvHandle* drv, ZelSaveTagCallback callback,
                                               intptr_t callbackParam);
/* Walks the driver's savable settings, asks `callback` for each value and sets it. A value
 * the setting does not accept is skipped (the setting keeps its value). */
ZELDFLTN_API ZELRESULT ZELAPI ZelTagRestoreFileEx(ZelDrvHandle* drv, ZelLoadTagCallback callback,
                                                  intptr_t callbackParam);

/* ---- Choices -------------------------------------------------------------------------- */
/* The values a tag accepts under the current values of the tags it depends on. */

ZELDFLTN_API ZELRESULT ZELAPI ZelChoiceGetCount(ZelDrvHandle* drv, int32_t tagId, int32_t* count);
/* ZELCHOICEFLAG_LIST or ZELCHOICEFLAG_RANGE, with ZELTAG_ANYCHOICE when a value outside
 * the choices is accepted; 0 when the tag has no choices. */
ZELDFLTN_API ZELRESULT ZELAPI ZelChoiceGetFlags(ZelDrvHandle* drv, int32_t tagId, int32_t* flags);
ZELDFLTN_API ZELRESULT ZELAPI ZelChoiceGetLong(ZelDrvHandle* drv, int32_t tagId, int32_t index,
                                               int32_t* value);
ZELDFLTN_API ZELRESULT ZELAPI ZelChoiceGetRational(ZelDrvHandle* drv, int32_t tagId, int32_t index,
                                                   RAT* value);
ZELDFLTN_API ZELRESULT ZELAPI ZelChoiceGetAsciiLen(ZelDrvHandle* drv, int32_t tagId, int32_t index,
                                                   int32_t* length);
/* The text, NUL-terminated, into `bufferSize` bytes (ZelChoiceGetAsciiLen bytes suffice). */
ZELDFLTN_API ZELRESULT ZELAPI ZelChoiceGetAscii(ZelDrvHandle* drv, int32_t tagId, int32_t index,
                                                char* buffer, int32_t bufferSize);
/* The driver's choice table, from the data handle of its record (hData): a pointer to the
 * node-count word (non-zero: the driver has nodes), and a pointer to the pointer to the
 * node array (element k = node k; element 0 is unused). An unknown handle gives an empty
 * table, never NULL. The table stays valid until the driver is unloaded. */
ZELDFLTN_API const int16_t* ZELAPI ZelDrvDnChoiceSize(void* hData);
ZELDFLTN_API const ZelChoiceNode* const* const* ZELAPI ZelDrvDhChoiceList(void* hData);

/* ---- Environment ---------------------------------------------------------------------- */
/* Named sections and entries in the settings file: ZELKIT_CONFIG, else
 * $XDG_CONFIG_HOME/zelkit/zelkit.ini, else ~/.config/zelkit/zelkit.ini. Section and entry
 * names are compared ignoring ASCII case. Names that could break the file (empty, longer
 * than 255 bytes, control characters, '[', ']', '=', a leading ';' or '#', leading or
 * trailing blanks) and values with line breaks are refused with ZEL_ERR_PARAM, and nothing
 * is written. Writes replace the file atomically under a file lock. Results are 16-bit.
 * A settings path that is a symbolic link is read and written through its target (the link
 * stays); one that is a device, FIFO or directory is refused with ZEL_ERR_BADPATH. */

/* Stores `value` (NULL: removes the entry; `entry` NULL: removes the section). */
ZELDFLTN_API int16_t ZELAPI ZelEnvPut(void* reserved, const char* section, const char* entry,
                                      const char* value);
/* The value into `maxSize` bytes, NUL-terminated; answers its length. A missing entry
 * leaves the empty text and answers ZEL_ERR_NOTFOUND; a value cut to the buffer, or longer
 * than the 32,767 bytes a result can count, answers ZEL_ERR_TOOSMALL. */
ZELDFLTN_API int16_t ZELAPI ZelEnvGet(void* reserved, const char* section, const char* entry,
                                      char* value, uint16_t maxSize);

/* ---- Scanners ------------------------------------------------------------------------- */
/* The selection lists installed drivers (one entry per driver and model) and drivers of
 * connected scanners (one entry per connected scanner, its name as the model name). An
 * installed driver is a driver file ("<name>.zdr") with at least one model that is not a
 * processor ('+' or '|'); model names come without their form character. Stale and forged
 * selection and iteration handles answer ZEL_ERR_HANDLE. */

typedef intptr_t ZELSELECTION;
typedef intptr_t ZELITERATION;

/* An entry of a selection, 532 bytes. */
typedef struct ZELDRIVERINFO {
  char fullPath[261];
  char modelName[128];
  char drvName[143];
} ZELDRIVERINFO;

enum ZelSelectionType {
  ZEL_SELECTION_DEFAULT_DIR = 0, /* the default driver directory */
  ZEL_SELECTION_CUSTOM_DIR = 1   /* the directory given */
};
/* ZelConnectedScannerMonitorStart: every scanner type. */
#define ZEL_CONNECTED_ALL_SCANNERS 0xFFFFFFFFu

/* Opens a selection; answers the number of driver files it may build (files that turn out
 * not to be scanner drivers are skipped while building), or a negative code. A missing or
 * unreadable directory is an empty selection. */
ZELDFLTN_API ZELRESULT ZELAPI ZelSelectionInit(ZELSELECTION* selection, int32_t type,
                                               const char* directory);
/* Builds the next driver; writes its path into `buffer` (`length` bytes of text plus the
 * terminator). ZEL_SUCCESS for a driver built, ZEL_SUCCESS_DONE at the end. */
ZELDFLTN_API ZELRESULT ZELAPI ZelSelectionBuild(ZELSELECTION selection, char* buffer,
                                                int32_t length);
ZELDFLTN_API ZELRESULT ZELAPI ZelSelectionDone(ZELSELECTION selection);
ZELDFLTN_API ZELRESULT ZELAPI ZelSelectionIterateInit(ZELSELECTION selection,
                                                      ZELITERATION* iteration, ZELDRIVERINFO* info);
ZELDFLTN_API ZELRESULT ZELAPI ZelSelectionIterateNext(ZELITERATION iteration, ZELDRIVERINFO* info);
ZELDFLTN_API ZELRESULT ZELAPI ZelSelectionIterateDone(ZELITERATION iteration);

/* The drivers loadable by name (configured directory, then the default one) that report
 * connected scanners through the text choices of ZEL_TAG_CONNECTED_SCANNERS, with only the
 * scanners of `scannerType` (ZelScannerType bits; ZEL_SCANNER_TYPE_ALL for all). */
ZELDFLTN_API ZELRESULT ZELAPI ZelSelectionConnectedInit(ZELSELECTION* selection,
                                                        int32_t scannerType);
ZELDFLTN_API ZELRESULT ZELAPI ZelSelectionConnectedBuild(ZELSELECTION selection, char* buffer,
                                                         int32_t length);
ZELDFLTN_API ZELRESULT ZELAPI ZelSelectionConnectedDone(ZELSELECTION selection);
ZELDFLTN_API ZELRESULT ZELAPI ZelSelectionIterateConnectedInit(ZELSELECTION selection,
                                                               ZELITERATION* iteration,
                                                               ZELDRIVERINFO* info);
ZELDFLTN_API ZELRESULT ZELAPI ZelSelectionIterateConnectedNext(ZELITERATION iteration,
                                                               ZELDRIVERINFO* info);
ZELDFLTN_API ZELRESULT ZELAPI ZelSelectionIterateConnectedDone(ZELITERATION iteration);

/* The connection monitor calls `callback(customParam)` on a thread of its own whenever the
 * set of connected scanners of `scannerType` (ZelScannerType bits) changed (noticed within a few tenths of a second when the
 * environment or a driver directory changes, else within two seconds). Start answers
 * non-zero when the monitor runs and fills *monitor; after Stop returns the callback is not
 * called again (a Stop from inside the callback returns at once; the call ends normally). */
typedef void(ZELAPI* ZelConnectionChanged)(intptr_t customParam);
ZELDFLTN_API int32_t ZELAPI ZelConnectedScannerMonitorStart(int32_t* monitor,
                                                            ZelConnectionChanged callback,
                                                            uint32_t scannerType,
                                                            intptr_t customParam);
ZELDFLTN_API ZELRESULT ZELAPI ZelConnectedScannerMonitorStop(int32_t* monitor);

/* The step-wise driver installer: installs the driver file `driver` (a path) into the
 * configured driver directory, else the default one. Step answers 1 when an interaction is
 * pending (value 102 tells which: 100 a yes/no question in 201, answer in 299; 101 and 108 a
 * message in 301; 102 a text asked for in 401, answer in 499; the title is in 103), > 0 to
 * go on, and when finished 0 (installed), ZEL_ERR_CANCEL (the user said no) or the failure
 * (the file is not a driver of this toolkit, the copy failed). The copy is atomic; nothing
 * changes in the directory unless the driver is installed. Done answers 50 when a driver
 * file was installed, 0 otherwise, and ends the installation. */
ZELDFLTN_API ZELRESULT ZELAPI ZelInstallDriverInit(uint32_t* hInstall, const char* driver);
ZELDFLTN_API ZELRESULT ZELAPI ZelInstallDriverStep(uint32_t hInstall);
ZELDFLTN_API ZELRESULT ZELAPI ZelInstallDriverGetLong(uint32_t hInstall, int32_t tag,
                                                      int32_t* value);
ZELDFLTN_API ZELRESULT ZELAPI ZelInstallDriverSetLong(uint32_t hInstall, int32_t tag,
                                                      int32_t value);
/* With buffer NULL and length 0: the text's length in bytes. */
ZELDFLTN_API ZELRESULT ZELAPI ZelInstallDriverGetAscii(uint32_t hInstall, int32_t tag, char* buffer,
                                                       int32_t length);
ZELDFLTN_API ZELRESULT ZELAPI ZelInstallDriverSetAscii(uint32_t hInstall, int32_t tag,
                                                       const char* text);
ZELDFLTN_API ZELRESULT ZELAPI ZelInstallDriverDone(uint32_t hInstall);

/* The automatic pipe: a pipe string of installed drivers that turns the source driver's
 * output, as it is set now, into the requested tag values. The string names the drivers in
 * pipe order separated by ';', the source first; a driver's settings follow its name as
 * "(tag=value,tag=value)":  "vscan;scale(4200=150,4201=150);threshold". A request no
 * installed filter meets answers ZEL_ERR_NOT_AVAILABLE; more than 14 entries
 * ZEL_ERR_TOOMANYTAGS; a call while no ZelAutoPipeInit is open ZEL_ERR_NOTOPEN. */
/* The requested values travel as a TAGLIST (zeltags.h). */
ZELDFLTN_API ZELRESULT ZELAPI ZelAutoPipeInit(void);
/* Writes the pipe string into `buffer` (ZEL_AUTOPIPE_TEXT_SIZE bytes). */
ZELDFLTN_API ZELRESULT ZELAPI ZelAutoPipeOzix(ZelDrvHandle* source, const TAGLIST* tags,
                                              char* buffer);
ZELDFLTN_API ZELRESULT ZELAPI ZelAutoPipeDone(void);

/* ---- For drivers ---------------------------------------------------------------------- */
/* Calls a driver makes on the records it receives. */

#define ZEL_DRIVER_ENTRY_SYMBOL "ZelMain"
/* A driver file exports its model descriptions as a NULL-terminated array of texts:
 *   extern "C" const char* const ZelDriverModels[] = {"Model A", "+Model B", NULL};
 * The first character tells the model's kind: a letter or digit (a scanner), '+' or '|'
 * (kind 2, the character is not part of the name), '~' (not part of the name; a scanner
 * when a letter or digit follows), anything else (kind 0). */
#define ZEL_DRIVER_MODELS_SYMBOL "ZelDriverModels"

/* Passes a message to the next driver of the pipe at the level of `level`, and answers
 * that driver's result (ZEL_SUCCESS when nothing is linked). A start message is passed
 * with the record of the level just opened in param2, as received: the toolkit opens the
 * same level in the next driver and links the new level to it. */
ZELDFLTN_API ZELRESULT ZELAPI ZelDrvSendNext(ZelDrvHandle* level, int32_t message, intptr_t param1,
                                             intptr_t param2);
/* Whether something is linked after `level` (1) or not (0); negative for a bad record. */
ZELDFLTN_API ZELRESULT ZELAPI ZelDrvHasNext(ZelDrvHandle* level);
/* The driver's own context for all its records (set while handling ZEL_DRV_LOAD). */
ZELDFLTN_API ZELRESULT ZELAPI ZelDrvSetContext(ZelDrvHandle* driver, void* context);
/* NULL for a record the toolkit does not know. */
ZELDFLTN_API void* ZELAPI ZelDrvGetContext(const ZelDrvHandle* driver);
/* The nesting level of a record (ZelLevel), or a negative code. */
ZELDFLTN_API ZELRESULT ZELAPI ZelDrvGetRecordLevel(const ZelDrvHandle* driver);
/* Publishes the driver's choice table: nodes[1 .. count] (nodes[0] unused). The driver
 * keeps the nodes alive until it replaces the table or is unloaded. */
ZELDFLTN_API ZELRESULT ZELAPI ZelDrvSetChoiceTable(ZelDrvHandle* driver,
                                                   const ZelChoiceNode* const* nodes,
                                                   int16_t count);
/* The area callback given with ZelAreaDialogSetCallback (0 when none). */
ZELDFLTN_API ZELRESULT ZELAPI ZelDrvGetAreaCallback(ZelDrvHandle* driver, intptr_t* callback,
                                                    intptr_t* lParam);

#ifdef __cplusplus
}
#endif

#endif
