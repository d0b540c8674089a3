/* zeltiffn: the image-file library. Reads and writes multi-page image files (TIFF through
 * libtiff; PDF) organised as environments (the loaded format drivers and their catalogues),
 * documents (one open file each, with a document tag list), pages (with page tag lists and
 * image rows), tags and bookmark trees.
 *
 * Conventions
 * - Every function returns a signed 32-bit result unless stated otherwise: negative values are
 *   the result codes of zeldfltn/zelresult.h; the last failure on an environment or document is
 *   also kept and answered by ZelIFError.
 * - Environment and document handles are pointer-sized; page, tag list, tag and bookmark handles
 *   are positive 32-bit numbers, 0 meaning none. All of them are entries of validated tables:
 *   a zero, stale or forged handle gets ZEL_ERR_BAD_HANDLE (or 0 from functions that answer a
 *   handle), never a crash.
 * - 8-bit text is in the process-wide code page of platform/text (Windows-1252 unless changed);
 *   UTF-16 text is char16_t, NUL-terminated.
 * - Pages are numbered from 0.
 * - Thread-safe: any function may be called from any thread. Notification and I/O callbacks run
 *   on the thread of the call that caused them; notifications run after the library has let go
 *   of the document, so a callback may call the library again. */
#ifndef ZELKIT_ZELTIFFN_H
#define ZELKIT_ZELTIFFN_H

#include <stddef.h>
#include <stdint.h>

#include "platform/cabi/export.h"
#include "zeldfltn/zelresult.h"
#include "zeldfltn/zeltags.h"

#ifdef __cplusplus
extern "C" {
#if __cplusplus >= 201103L
#define ZELTIFFN_CHAR16 char16_t
#endif
#endif
#ifndef ZELTIFFN_CHAR16
#include <uchar.h>
#define ZELTIFFN_CHAR16 char16_t
#endif

#if defined(ZELTIFFN_BUILDING)
#define ZELTIFFN_API ZEL_CABI_EXPORT
#else
#define ZELTIFFN_API ZEL_CABI_IMPORT
#endif

typedef intptr_t ZELIFENV; /* environment handle */
typedef intptr_t ZELIFDOC; /* document handle */

/* ---- Enumerations -------------------------------------------------------------------- */

/* What a format query asks for (iTag of ZelIFEnvGetFormatCount / ZelIFEnvGetFormatW). */
enum ZelIFTag {
  ZEL_IF_PACKAGE = 101,          /* packagings (file types) a driver can write */
  ZEL_IF_COLORFORMAT = 102,      /* colour formats of a packaging */
  ZEL_IF_COMPRESSION = 103,      /* compressions of a colour format (or of the packaging) */
  ZEL_IF_PACKAGE_READ = 104,     /* packagings a driver can read (same answer as 110) */
  ZEL_IF_REQUIRED = 105,         /* tags a write format requires: fills a TAGLIST */
  ZEL_IF_FEATURES = 106,         /* feature bits of a packaging (ZelIFFeature) */
  ZEL_IF_SPP = 107,              /* samples per pixel of a colour format */
  ZEL_IF_PHOTO = 108,            /* photometric interpretation of a colour format */
  ZEL_IF_BPS = 109,              /* bits per sample of a colour format */
  ZEL_IF_PACKAGE_READ_ALL = 110, /* all packagings a driver can read */
};

/* Bits OR-ed into ZelIFFormat.dwFlags; the photometric value sits in bits 0-1. */
enum ZelIFRestriction {
  ZEL_IF_RESTRICTCF_SPP = 4,   /* colour formats with ucSamplesPerPixel only */
  ZEL_IF_RESTRICTCF_PHOTO = 8, /* colour formats with the photometric of dwFlags & 3 only */
  ZEL_IF_RESTRICTCF_BPS = 16,  /* colour formats with ucBitsPerSample only */
  ZEL_IF_RESTRICTCF_ALL = 28,
  ZEL_IF_RESTRICTPARTS_CF = 32, /* SPP, PHOTO, BPS and COMPRESSION queries: lColorFormat only */
};
#define ZEL_IF_PHOTOMETRIC_MASK 0x3u

/* Tag data types. */
enum ZelIFDataType {
  ZELT_BYTE = 1,      /* unsigned 8-bit */
  ZELT_ASCII = 2,     /* text; one value is the whole text */
  ZELT_SHORT = 3,     /* signed 16-bit */
  ZELT_LONG = 4,      /* signed 32-bit */
  ZELT_RATIONAL = 5,  /* numerator, denominator: signed 32-bit each */
  ZELT_TAGORLIST = 6, /* nested tag or list: never stored by this library */
  ZELT_UNICODE = 7,   /* UTF-16 text: only as the type argument of the data calls */
};

/* Tag flags. */
enum ZelIFTagFlags {
  ZELT_FLAG_WRITE = 1,    /* the tag is written to the file */
  ZELT_FLAG_ORIGINAL = 2, /* the tag was read from the file */
  ZELT_FLAG_MODIFIED = 4, /* changed since it was read */
  ZELT_FLAG_DISK = 8,     /* the values stay in the file: read them with ZelIFPageGetData */
  ZELT_FLAG_UNICODE = 16, /* a ZELT_ASCII tag whose text is held as UTF-16 */
};

/* Feature bits of a packaging (ZEL_IF_FEATURES). */
enum ZelIFFeature {
  ZEL_IF_FEATURE_MULTIPAGE = 0x01, /* more than one page per file */
  ZEL_IF_FEATURE_BOOKMARKS = 0x02, /* the bookmark tree is kept in the file */
  ZEL_IF_FEATURE_EDIT = 0x04,      /* pages of an existing file can be deleted, moved, inserted */
  ZEL_IF_FEATURE_APPEND = 0x08,    /* pages can be appended to an existing file */
  ZEL_IF_FEATURE_RENDERED = 0x10,  /* pages are read by rendering (environment tags 5841-5844) */
  ZEL_IF_FEATURE_DOCTAGS = 0x20,   /* document tags are kept in the file */
};

/* Packagings (file types, the values of the framework's ZelFileType). */
enum ZelIFFileType {
  ZEL_IF_FILETYPE_TIFF = 0x30000,
  ZEL_IF_FILETYPE_PDF = 0x50000,
};

/* Compressions (TIFF numbers, the values of the framework's ZelCompression). */
enum ZelIFCompressionId {
  ZEL_IF_COMP_NONE = 1,
  ZEL_IF_COMP_CCITTG3 = 3,
  ZEL_IF_COMP_CCITTG4 = 4,
  ZEL_IF_COMP_LZW = 5,
  ZEL_IF_COMP_JPEG = 7,
  ZEL_IF_COMP_DEFLATE = 8,
  ZEL_IF_COMP_PACKBITS = 32773,
};

/* Colour formats of this library (ZelIFFormat.lColorFormat). Photometric: 0 min-is-white,
 * 1 min-is-black, 2 RGB, 3 palette. */
enum ZelIFColorFormatId {
  ZEL_IF_CF_BW_MINISWHITE = 1, /* 1 sample, 1 bit, photometric 0 */
  ZEL_IF_CF_BW_MINISBLACK = 2, /* 1 sample, 1 bit, photometric 1 */
  ZEL_IF_CF_GRAY4 = 3,         /* 1 sample, 4 bits, photometric 1 */
  ZEL_IF_CF_GRAY8 = 4,         /* 1 sample, 8 bits, photometric 1 */
  ZEL_IF_CF_PALETTE4 = 5,      /* 1 sample, 4 bits, photometric 3 */
  ZEL_IF_CF_PALETTE8 = 6,      /* 1 sample, 8 bits, photometric 3 */
  ZEL_IF_CF_RGB24 = 7,         /* 3 samples, 8 bits, photometric 2 */
};

/* Document tags read by ZelIFDocOpen and kept by the library. */
enum ZelIFDocTagId {
  ZEL_IF_TAG_FILETYPE = 2311,  /* ZELT_LONG: packaging; filled from the content when 0/absent */
  ZEL_IF_TAG_OPENATTR = 2314,  /* ZELT_LONG: open attributes (ZelIFOpenAttribute) */
  ZEL_IF_TAG_FILENAME = 4104,  /* ZELT_ASCII: file name (8-bit, or UTF-16 with the flag) */
  ZEL_IF_TAG_BOOKMARKS = 5845, /* ZELT_LONG: bookmark-root handle; present in every document */
  /* ZEL_IF_TAG_PDF_RESOLUTION (5842, ZELT_LONG, dpi) may be set on a document too, before
   * ZelIFDocOpen or between page opens: PDF pages of that document opened from then on are
   * drawn at that resolution (clamped to 10..2400 as the environment's) in place of the
   * environment's and of the one their images suggest; a page that is one image is still read
   * as that image when the environment detects resolutions. Other documents and the
   * environment are unaffected, so threads with a document each may each ask for their own.
   * Removing the tag goes back to the environment's. The tag is never saved into a file. */
};

/* Environment tags present from creation (all ZELT_LONG, one value). */
enum ZelIFEnvTagId {
  ZEL_IF_TAG_PDF_RENDER = 5841,     /* render PDF pages when reading (1, default) or not (0) */
  ZEL_IF_TAG_PDF_RESOLUTION = 5842, /* rendering resolution in dpi (default 300) */
  ZEL_IF_TAG_PDF_DETECT_RES = 5843, /* 1 (default): a page that is one image is read as that
                                       image, others render at their images' resolution */
  ZEL_IF_TAG_PDF_SMOOTHING = 5844,  /* ZelIFPdfSmoothing bits (default 7) */
  ZEL_IF_TAG_PDF_COLOR_MODE = 5846, /* ZelIFPdfColorMode of rendered pages (default 0) */
};
enum ZelIFPdfColorMode {
  ZEL_IF_PDF_MODE_AUTO = 0,  /* grey where the page has no colour, else 24-bit colour */
  ZEL_IF_PDF_MODE_BW = 1,    /* bi-level */
  ZEL_IF_PDF_MODE_GRAY = 2,  /* 8-bit grey */
  ZEL_IF_PDF_MODE_COLOR = 3, /* 24-bit colour */
};
enum ZelIFPdfSmoothing {
  ZEL_IF_PDF_SMOOTH_NONE = 0,
  ZEL_IF_PDF_SMOOTH_TEXT = 1,    /* anti-aliased text */
  ZEL_IF_PDF_SMOOTH_IMAGES = 2,  /* images scaled smoothly */
  ZEL_IF_PDF_SMOOTH_LINEART = 4, /* anti-aliased vector graphics */
  ZEL_IF_PDF_SMOOTH_ALL = 7,
};
/* Open attributes (document tag 2314). The low byte is also what the caller's I/O open
 * receives: access in bits 0-3, share mode in bits 4-7 (passed through unchanged). 0 reads. */
enum ZelIFOpenAttribute {
  ZEL_IF_OPEN_READ = 0x01,      /* an existing file, read only */
  ZEL_IF_OPEN_WRITE = 0x02,     /* an existing file that may be changed: pages added, deleted,
                                   moved, tags and bookmarks saved */
  ZEL_IF_OPEN_READWRITE = 0x03, /* same as ZEL_IF_OPEN_WRITE */
  ZEL_IF_OPEN_SHARE_MASK = 0xF0,
  ZEL_IF_OPEN_CREATE = 0x100, /* a new empty file; one of the same name is replaced when the
                                 document is closed (PDF) or at once (TIFF) */
  ZEL_IF_OPEN_APPEND = 0x200, /* an existing file for writing, created when missing */
};

/* Page open modes (ZelIFPageOpen), the values of the framework's ZelIFMode. */
enum ZelIFPageMode {
  ZEL_IF_PAGE_WRITE = 1,     /* a new page at the end; pageNo is ignored */
  ZEL_IF_PAGE_INSERT = 2,    /* a new page inserted before page pageNo (pageNo = count or -1:
                                at the end) */
  ZEL_IF_PAGE_OVERWRITE = 4, /* a new page that takes the place of page pageNo */
  ZEL_IF_PAGE_READ = 8,      /* page pageNo for reading; tag changes stay in memory */
  ZEL_IF_PAGE_UPDATE = 16,   /* page pageNo; tag changes are saved when the page is closed */
};

/* Private TIFF tags in which TIFF files keep what TIFF has no tag for. */
enum ZelIFPrivateTiffTag {
  ZEL_IF_TIFFTAG_BOOKMARKS = 65421, /* first page: the bookmark tree */
  ZEL_IF_TIFFTAG_DOCTAGS = 65422,   /* first page: document tags */
  ZEL_IF_TIFFTAG_PAGETAGS = 65423,  /* any page: page tags that are not TIFF tags */
};

/* ---- Records --------------------------------------------------------------------------- */

/* Format query record; start zero-filled and set the fields the query needs. */
typedef struct ZelIFFormat {
  ZELIFENV pEnv;
  uint8_t ucSamplesPerPixel;
  uint8_t ucBitsPerSample;
  uint8_t ucReserved[2];
  uint32_t dwFlags; /* photometric in bits 0-1, ZelIFRestriction bits */
  int32_t iDriver;  /* 0-based format driver index */
  int32_t lPackaging;
  int32_t lColorFormat;
  int32_t lCompression;
  uint8_t ucRestrictOption;
  uint8_t ucReserved2[3];
} ZelIFFormat;

/* The required-tags answer of ZEL_IF_REQUIRED is a TAGLIST (zeltags.h): a count and up to
 * ZEL_TAGLIST_MAX_ENTRIES (tag, value) pairs. */

/* Caller I/O (ZelIFSetIOFnsW). File names are UTF-16. Results: create/open a file handle
 * (1 or more) or a negative code; close/write/unlink 0 or a negative code; read the number of
 * bytes read (0 at the end); seek the new position from the start or a negative code. */
typedef int32_t(ZELAPI* ZelIOCreateFunc)(const ZELTIFFN_CHAR16* fileName, uint32_t fileType,
                                         int32_t owner, int32_t location, int32_t attribute);
typedef int32_t(ZELAPI* ZelIOOpenFunc)(const ZELTIFFN_CHAR16* fileName, uint32_t fileType,
                                       int32_t owner, int32_t location, int32_t attribute);
typedef int32_t(ZELAPI* ZelIOCloseFunc)(int32_t hand);
typedef int32_t(ZELAPI* ZelIOWriteFunc)(int32_t hand, const void* buffer, int32_t count);
typedef int32_t(ZELAPI* ZelIOReadFunc)(int32_t hand, void* buffer, int32_t count);
typedef int32_t(ZELAPI* ZelIOSeekFunc)(int32_t hand, int32_t offset, int32_t origin);
typedef int32_t(ZELAPI* ZelIOUnlinkFunc)(const ZELTIFFN_CHAR16* fileName, int16_t ref);
typedef void(ZELAPI* ZelIOUnusedFunc)(void);

#define ZEL_IO_VERSION 4
typedef struct ZelIOStruct {
  int16_t version; /* ZEL_IO_VERSION */
  ZelIOCreateFunc create;
  ZelIOUnlinkFunc unlink;
  ZelIOOpenFunc open;
  ZelIOCloseFunc close;
  ZelIOWriteFunc write;
  ZelIOReadFunc read;
  ZelIOSeekFunc seek;
  ZelIOUnusedFunc getBlock; /* the five below are not used: leave them null */
  ZelIOUnusedFunc mkDir;
  ZelIOUnusedFunc findFirst;
  ZelIOUnusedFunc findNext;
  ZelIOUnusedFunc findClose;
} ZelIOStruct;

/* Page notifications (ZelIFSetNotifyFns). */
typedef void(ZELAPI* ZelIFMovePagesNotify)(ZELIFDOC docDescriptor, int32_t src1, int32_t src2,
                                           int32_t pos);
typedef void(ZELAPI* ZelIFDeletePagesNotify)(ZELIFDOC docDescriptor, int32_t src1, int32_t src2);
typedef void(ZELAPI* ZelIFInsertPageNotify)(ZELIFDOC docDescriptor, int32_t pos);
typedef struct ZelIFNotifyStruct {
  ZelIFMovePagesNotify moveNotify;
  ZelIFDeletePagesNotify deleteNotify;
  ZelIFInsertPageNotify insertNotify;
} ZelIFNotifyStruct;

/* Bookmark destinations. */
typedef struct ZelRect {
  double dLeft;
  double dTop;
  double dRight;
  double dBottom;
} ZelRect;
typedef struct ZelLinkDestPage {
  int32_t nPage; /* 0-based destination page */
  int32_t eDisplayMode;
  double dZoom;
  ZelRect Rect;
} ZelLinkDestPage;

/* What the row functions exchange for a page. */
typedef struct ZelIFPageInfo {
  int32_t width;
  int32_t height;
  int32_t samplesPerPixel;
  int32_t bitsPerSample;
  int32_t photometric; /* 0 min-is-white, 1 min-is-black, 2 RGB, 3 palette */
  int32_t colorFormat; /* ZelIFColorFormatId */
  int32_t bytesPerRow; /* packed rows, bits from the most significant end */
  int32_t compression; /* of the page in the file */
  double xResolution;  /* dots per inch; 0 when unknown */
  double yResolution;
} ZelIFPageInfo;

/* ---- Environment ------------------------------------------------------------------------- */

/* A new environment with no format drivers; *lppEnv receives it. */
ZELTIFFN_API int32_t ZELAPI ZelIFEnvNew(ZELIFENV* lppEnv);
/* Loads format drivers into the environment: "*" every driver of the registry, otherwise the
 * driver of that name ("TIFF", "PDF"); ZEL_ERR_SECTIONNOTFOUND for an unknown name. A driver
 * already loaded is not loaded twice. */
ZELTIFFN_API int32_t ZELAPI ZelIFEnvAdd(ZELIFENV pEnv, const char* section);
/* Releases the environment; documents made in it keep it alive until they are freed. */
ZELTIFFN_API int32_t ZELAPI ZelIFEnvFree(ZELIFENV pEnv);
/* *count: the number of format drivers (0 on failure). */
ZELTIFFN_API int32_t ZELAPI ZelIFEnvGetCount(ZELIFENV pEnv, int32_t* count);
/* The environment tag list (index 0); 0 for another index or a bad handle. */
ZELTIFFN_API int32_t ZELAPI ZelIFEnvGetTags(ZELIFENV pEnv, int32_t iIndex);
/* The code of the last failed call on an environment or document handle (0 when none);
 * ZEL_ERR_BAD_HANDLE for a bad handle. */
ZELTIFFN_API int32_t ZELAPI ZelIFError(intptr_t handle);
/* The text of the last failure on the handle (from the format library where there is one),
 * UTF-8, into buffer of size bytes, NUL-terminated and truncated; the full length. */
ZELTIFFN_API int32_t ZELAPI ZelIFErrorText(intptr_t handle, char* buffer, int32_t size);

/* ---- Format catalogue ---------------------------------------------------------------------- */

/* *lpiCount: the number of entries of query iTag on the record (0 on failure). */
ZELTIFFN_API int32_t ZELAPI ZelIFEnvGetFormatCount(const ZelIFFormat* pFormat, int32_t iTag,
                                                   int16_t* lpiCount);
/* Entry iIndex of query iTag: lpName (1024 UTF-16 characters, or null) receives the display
 * name in the user-interface language, for packagings followed after its NUL by a file filter
 * such as "*.tif;*.tiff"; lpValue receives the value (int32_t), for ZEL_IF_REQUIRED a TAGLIST.
 * A value not found is left untouched. */
ZELTIFFN_API int32_t ZELAPI ZelIFEnvGetFormatW(const ZelIFFormat* pFormat, int32_t iTag,
                                               int16_t iIndex, ZELTIFFN_CHAR16* lpName,
                                               void* lpValue);

/* ---- Save-format visibility ---------------------------------------------------------------
 * A hidden combination is left out of the compression answers; writing it stays possible.
 * lColorFormat -1 means every colour format. Show and hide answer 0 when they changed
 * something, ZEL_SUCCESS_DONE (1) when the combination was already so. */
ZELTIFFN_API int32_t ZELAPI ZelIFEnvShowSaveFormat(ZELIFENV pEnv, int32_t lPackaging,
                                                   int32_t lColorFormat, int32_t lCompression);
ZELTIFFN_API int32_t ZELAPI ZelIFEnvHideSaveFormat(ZELIFENV pEnv, int32_t lPackaging,
                                                   int32_t lColorFormat, int32_t lCompression);
/* Non-zero when the combination is hidden. */
ZELTIFFN_API int32_t ZELAPI ZelIFEnvIsHiddenSaveFormat(ZELIFENV pEnv, int32_t lPackaging,
                                                       int32_t lColorFormat, int32_t lCompression);

/* ---- Documents ------------------------------------------------------------------------------ */

/* A new document in the environment (which it keeps alive); its tag list holds tag 5845. */
ZELTIFFN_API int32_t ZELAPI ZelIFNew(ZELIFDOC* doc, ZELIFENV pEnv);
/* Closes the document's file (as ZelIFDocClose) and frees the document. */
ZELTIFFN_API int32_t ZELAPI ZelIFFree(ZELIFDOC doc);
/* Opens the file named by document tag 4104 with the attributes of tag 2314 and the type of
 * tag 2311 (the content decides for an existing file; the tag is filled). A file that is open
 * is closed first. The file's bookmarks go under the root in tag 5845. */
ZELTIFFN_API int32_t ZELAPI ZelIFDocOpen(ZELIFDOC doc);
/* Saves what is pending (bookmarks and document tags of a writable file, the whole of a new
 * PDF), closes open pages and the file. */
ZELTIFFN_API int32_t ZELAPI ZelIFDocClose(ZELIFDOC doc);
/* Deletes pages firstPage..lastPage; the file is rewritten through a temporary file, so a
 * failure leaves it as it was. Notifies deleteNotify before returning. This and the other
 * rewrites (moves, inserts before the end, saved page tags) close the pages open for reading:
 * their handles become invalid. */
ZELTIFFN_API int32_t ZELAPI ZelIFDocPageDelete(ZELIFDOC doc, int32_t firstPage, int32_t lastPage);
/* Moves pages firstPage..lastPage so that firstPage becomes page dest of the result. Notifies
 * moveNotify before returning. */
ZELTIFFN_API int32_t ZELAPI ZelIFDocPageMove(ZELIFDOC doc, int32_t firstPage, int32_t lastPage,
                                             int32_t dest);
/* The number of pages, or a negative code. */
ZELTIFFN_API int32_t ZELAPI ZelIFDocPageCount(ZELIFDOC doc);
/* The document tag list; 0 for a bad handle. */
ZELTIFFN_API int32_t ZELAPI ZelIFDocTags(ZELIFDOC doc);
/* From the next open on, every file access of the document goes through the callbacks of the
 * record at address ioStruct (copied; 0 goes back to the file system). */
ZELTIFFN_API int32_t ZELAPI ZelIFSetIOFnsW(ZELIFDOC doc, intptr_t ioStruct);
/* Page moves, deletions and insertions are reported through the record at address
 * notifyStruct (copied; 0 stops the notifications). */
ZELTIFFN_API int32_t ZELAPI ZelIFSetNotifyFns(ZELIFDOC doc, intptr_t notifyStruct);

/* ---- Pages ------------------------------------------------------------------------------- */

/* Opens page pageNo in the given mode (ZelIFPageMode); *page receives the handle. A new page
 * takes its format from the tags set on it (256 width, 257 height, 258 bits per sample, 277
 * samples per pixel, 262 photometric, 259 compression, 282/283/296 resolution, 320 colour map)
 * before the first row is written; it is added to the file when it is closed, then insertNotify
 * is called. Several pages of a document may be open for reading; one new page at a time. */
ZELTIFFN_API int32_t ZELAPI ZelIFPageOpen(ZELIFDOC doc, int32_t* page, int32_t pageNo,
                                          int32_t mode);
/* Closes the page: a new page is written (missing rows white), an updated page's tags saved. */
ZELTIFFN_API int32_t ZELAPI ZelIFPageClose(int32_t page);
/* The page tag list; 0 for a bad handle. */
ZELTIFFN_API int32_t ZELAPI ZelIFPageTags(int32_t page);
/* Copies up to maxCount values of a tag of the page from index on into data, also for tags
 * flagged ZELT_FLAG_DISK (read from the file); the number of values copied. */
ZELTIFFN_API int32_t ZELAPI ZelIFPageGetData(int32_t page, int32_t tag, int32_t index, int32_t type,
                                             int32_t maxCount, void* data);
/* The format of the rows of an open page (for a new page: as its tags describe it). */
ZELTIFFN_API int32_t ZELAPI ZelIFPageGetInfo(int32_t page, ZelIFPageInfo* info);
/* Reads rows firstRow..firstRow+rowCount-1 of a page open for reading into buffer, rows stride
 * bytes apart (stride >= bytesPerRow); the number of rows read. Rows come in the format of
 * ZelIFPageGetInfo: pages the file holds in other forms (16-bit, CMYK, YCbCr, alpha, planes)
 * are delivered as the nearest of the library's colour formats. */
ZELTIFFN_API int32_t ZELAPI ZelIFPageReadRows(int32_t page, int32_t firstRow, int32_t rowCount,
                                              void* buffer, int32_t stride);
/* Writes rows of a new page; rows go in order (firstRow is the next row to write). */
ZELTIFFN_API int32_t ZELAPI ZelIFPageWriteRows(int32_t page, int32_t firstRow, int32_t rowCount,
                                               const void* buffer, int32_t stride);

/* Appends page srcPage of document src to document dst with its image data as it is stored
 * (a CCITT G4 strip, a zlib stream; between TIFF files the strips of any compression the
 * library writes), without decoding it, and calls dst's insertNotify. With
 * ZEL_IF_COPY_CHECK nothing is written: the result says whether the copy can be made. Returns
 * 0, or ZEL_ERR_FUNSUPP when the page's data cannot go into dst's file as it is (the caller
 * reads and writes rows instead). */
enum ZelIFCopyFlags { ZEL_IF_COPY_CHECK = 1 };
ZELTIFFN_API int32_t ZELAPI ZelIFPageCopyStored(ZELIFDOC dst, ZELIFDOC src, int32_t srcPage,
                                                int32_t flags);

/* ---- Tag lists ------------------------------------------------------------------------------ */

/* The tag with that id (0 when absent or list is 0). */
ZELTIFFN_API int32_t ZELAPI ZeltListFind(int32_t list, int32_t tagId);
/* The number of tags. */
ZELTIFFN_API int32_t ZELAPI ZeltListSize(int32_t list);
/* The tag at a 0-based index (0 when out of range). */
ZELTIFFN_API int32_t ZELAPI ZeltListIndex(int32_t list, int32_t index);
/* Moves a free tag (from ZeltTagNew) into the list, which owns it from then on; a tag of the
 * same id in the list is replaced (and freed). */
ZELTIFFN_API int32_t ZELAPI ZeltListInsert(int32_t list, int32_t tag);
/* Removes and frees the tag with that id; ZEL_ERR_NOTFOUND when absent. */
ZELTIFFN_API int32_t ZELAPI ZeltListRemove(int32_t list, int32_t tagId);

/* ---- Tags --------------------------------------------------------------------------------
 * Values are packed little-endian: BYTE 1 byte, SHORT 2, LONG 4, RATIONAL 8 (numerator then
 * denominator). Text counts in units of its form: bytes for 8-bit text, UTF-16 units for
 * Unicode text, without the terminating NUL. In the data calls, type ZELT_ASCII means the text
 * in the tag's own form (UTF-16 when the tag is flagged ZELT_FLAG_UNICODE), ZELT_UNICODE the
 * text as UTF-16 (converted from 8-bit text when needed; writing it makes the tag Unicode).
 * Integer types convert into each other where the value fits. */

/* A new free tag (owned by the caller until inserted into a list); 0 on failure. */
ZELTIFFN_API int32_t ZELAPI ZeltTagNew(int32_t tagId, int32_t dataType, int32_t flags);
/* Frees a tag that is in no list. */
ZELTIFFN_API int32_t ZELAPI ZeltTagFree(int32_t tag);
ZELTIFFN_API int32_t ZELAPI ZeltTagGetTag(int32_t tag, int32_t* tagId);
ZELTIFFN_API int32_t ZELAPI ZeltTagGetType(int32_t tag, int32_t* dataType);
ZELTIFFN_API int32_t ZELAPI ZeltTagGetFlags(int32_t tag, int32_t* flags);
/* *count: the number of values; for text its units (bytes, or UTF-16 units for Unicode). */
ZELTIFFN_API int32_t ZELAPI ZeltTagGetCount(int32_t tag, int32_t* count);
/* Truncates the tag to count values, or extends it with zero values. */
ZELTIFFN_API int32_t ZELAPI ZeltTagSetCount(int32_t tag, int32_t count);
/* *count: the UTF-16 units of the text. */
ZELTIFFN_API int32_t ZELAPI ZeltTagUnicodeGetCount(int32_t tag, int32_t* count);
/* Copies at most count values from index on into data; the number copied. */
ZELTIFFN_API int32_t ZELAPI ZeltTagGetData(int32_t tag, int32_t index, int32_t dataType,
                                           int32_t count, void* data);
/* Writes count values at index (the tag grows as needed; an empty tag takes the given type).
 * Text replaces the whole text; count 0 means data is NUL-terminated. */
ZELTIFFN_API int32_t ZELAPI ZeltTagSetData(int32_t tag, int32_t index, int32_t dataType,
                                           int32_t count, const void* data);

/* ---- Bookmarks ------------------------------------------------------------------------------ */

/* A new empty bookmark root. */
ZELTIFFN_API int32_t ZELAPI ZelBookmarkNew(int32_t* root);
/* Frees a root and its whole tree. */
ZELTIFFN_API int32_t ZELAPI ZelBookmarkFree(int32_t root);
/* Removes (and frees) every item under a root or item. */
ZELTIFFN_API int32_t ZELAPI ZelBookmarkRemoveItems(int32_t hBookmark);
ZELTIFFN_API int32_t ZELAPI ZelBookmarkGetCount(int32_t hBookmark, int32_t* nCount);
ZELTIFFN_API int32_t ZELAPI ZelBookmarkGetItem(int32_t hBookmark, int32_t nIndex,
                                               int32_t* pBookmarkItem);
/* Appends an empty child (no title, all-zero destination); *pnAddedIndex its index. */
ZELTIFFN_API int32_t ZELAPI ZelBookmarkAddItem(int32_t hBookmark, int32_t* pnAddedIndex);
/* *pTitle: the library's own copy of the title, valid until the title changes or the item is
 * freed; null when the item has none. */
ZELTIFFN_API int32_t ZELAPI ZelBookmarkGetTitle(int32_t hBookmark, const ZELTIFFN_CHAR16** pTitle);
/* Sets (copies) the title; null removes it. */
ZELTIFFN_API int32_t ZELAPI ZelBookmarkSetTitle(int32_t hBookmark, const ZELTIFFN_CHAR16* sTitle);
ZELTIFFN_API int32_t ZELAPI ZelBookmarkGetLinkDestPage(int32_t hBookmark, ZelLinkDestPage* pDest);
ZELTIFFN_API int32_t ZELAPI ZelBookmarkSetLinkDestPage(int32_t hBookmark,
                                                       const ZelLinkDestPage* pDest);

#ifdef __cplusplus
}
#endif

#endif
