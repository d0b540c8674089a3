/* zelmdln: the image-page library.
 *
 * A page holds decoded image rows in memory, described by 32-bit tags. A settings object says
 * how a rectangle of a page is rendered (orientation, scale, smoothing, thresholding,
 * inversion, dithering, contrast and brightness, overscan colour). A palette object receives
 * the colours of a palette rendering. Rendering writes into caller memory (ZelmRectGetEx) or
 * paints into a device context surface (ZelmRectPaint); the point conversions map between page
 * pixels and the client coordinates of a painting.
 *
 * Every function returns a result code of zeldfltn/zelresult.h: >= 0 success, < 0 failure.
 * Page, settings and palette handles are entries of validated tables: a zero, stale or forged
 * handle gives ZEL_ERR_BAD_HANDLE, never a crash. A device context that is not live gives
 * ZEL_ERR_HANDLE. Other failures: ZEL_ERR_PARAM (an argument out of range or missing),
 * ZEL_ERR_BADTAG (a tag the object does not know), ZEL_ERR_COLOR (a colour-format code or page
 * layout the library cannot render), ZEL_ERR_NOTREADY (a page without data), ZEL_ERR_LOCKED
 * (changing the layout or the data of a page after ZelmPageEnd), ZEL_ERR_TOOSMALL (data shorter
 * than the page), ZEL_ERR_IMAGETOOWIDE (coordinates or line lengths beyond 32-bit range),
 * ZEL_ERR_IMAGETOOLONG (more lines than a page or a buffer can hold), ZEL_ERR_BADTYPE (an
 * array tag written as one value), ZEL_ERR_TOOMANY (handle table full), ZEL_ERR_NOMEM,
 * ZEL_ERR_NOFUNC (painting in a build without device contexts).
 *
 * All functions may be called from any thread; objects are locked internally. The library
 * needs no initialisation; ZelmInitialize exists for callers that prepare it up front.
 */
#ifndef ZELKIT_ZELMDLN_H
#define ZELKIT_ZELMDLN_H

#include <stdint.h>

#include "platform/cabi/export.h"
#include "zeldfltn/zelresult.h"
#include "zeldfltn/zeltags.h"

#ifdef __cplusplus
extern "C" {
#endif

#if defined(ZELMDLN_BUILDING)
#define ZELM_API ZEL_CABI_EXPORT
#else
#define ZELM_API ZEL_CABI_IMPORT
#endif

/* ---- Records -------------------------------------------------------------------------- */

/* Right and bottom are exclusive. */
typedef struct ZELM_RECT {
  int32_t left;
  int32_t top;
  int32_t right;
  int32_t bottom;
} ZELM_RECT;

typedef struct ZELM_POINT {
  int32_t x;
  int32_t y;
} ZELM_POINT;

/* ---- Page tags (TIFF numbers) ------------------------------------------------------------ */

/* clang-format off */
#define ZELM_TAG_IMAGEWIDTH ZEL_TAG_IMAGEWIDTH           /* pixels */
#define ZELM_TAG_IMAGELENGTH ZEL_TAG_IMAGELENGTH         /* lines; set by ZelmPageEnd unless given before */
#define ZELM_TAG_BITSPERSAMPLE ZEL_TAG_BITSPERSAMPLE     /* 1, 4 or 8 */
#define ZELM_TAG_COMPRESSION ZEL_TAG_COMPRESSION         /* 1 packed rows; ZELM_COMPRESSION_BITMAPROWS */
#define ZELM_TAG_PHOTOMETRIC ZEL_TAG_PHOTOMETRIC         /* ZELM_PHOTOMETRIC_* */
#define ZELM_TAG_SAMPLESPERPIXEL ZEL_TAG_SAMPLESPERPIXEL /* 1, or 3 with 8 bits per sample */
#define ZELM_TAG_XRESOLUTION ZEL_TAG_XRESOLUTION         /* packed rational: numerator bits 0-15, denominator 16-31 */
#define ZELM_TAG_YRESOLUTION ZEL_TAG_YRESOLUTION
#define ZELM_TAG_COLORMAP ZEL_TAG_COLORMAP               /* 16-bit values: all reds, all greens, all blues */
/* clang-format on */

/* Compression value that says the stored rows carry a bitmap's row distance (alignment bytes
 * at the end of each row) instead of being packed. The row distance is then the stored byte
 * count divided by the height, which must be given before the data. */
#define ZELM_COMPRESSION_NONE 1
#define ZELM_COMPRESSION_BITMAPROWS 50001

#define ZELM_PHOTOMETRIC_WHITEISZERO 0 /* 1-bit: bit 1 is black; grey: 0 is white */
#define ZELM_PHOTOMETRIC_BLACKISZERO 1 /* 1-bit: bit 1 is white; grey: 0 is black */
#define ZELM_PHOTOMETRIC_RGB 2         /* 3 x 8 bits, red first */
#define ZELM_PHOTOMETRIC_PALETTE 3     /* 4 or 8 bits, indexes into the colour map */
#define ZELM_PHOTOMETRIC_BGR 120       /* 3 x 8 bits, blue first */

/* ---- Pages ---------------------------------------------------------------------------- */

ZELM_API ZELRESULT ZELAPI ZelmInitialize(void);

/* *page receives the handle of a new page: no data, every layout tag 0. */
ZELM_API ZELRESULT ZELAPI ZelmPageNew(int32_t* page);
ZELM_API ZELRESULT ZELAPI ZelmPageFree(int32_t page);

/* One 32-bit tag. Tags 256, 257, 258, 259, 262, 277, 282 and 283 read 0 until set; any other
 * tag reads ZEL_ERR_BADTAG until set. Tag 320 reads the number of 16-bit values of the colour
 * map. After ZelmPageEnd the layout tags (256, 257, 258, 277) may only be written with the
 * value they hold (ZEL_ERR_LOCKED otherwise). Negative layout values are ZEL_ERR_PARAM. */
ZELM_API ZELRESULT ZELAPI ZelmPageGet(int32_t page, int32_t tag, int32_t* val);
ZELM_API ZELRESULT ZELAPI ZelmPageSet(int32_t page, int32_t tag, int32_t val);
/* An array tag: only ZELM_TAG_COLORMAP, bufSize 16-bit values (3 per colour, at most 65536
 * colours). */
ZELM_API ZELRESULT ZELAPI ZelmPageSetMany(int32_t page, int32_t tag, int32_t bufSize,
                                          const uint16_t* buf);

/* Append image data: rows top-down, packed (each row (width * bits * samples + 7) / 8 bytes,
 * 1-bit and 4-bit pixels high bits first), or rows of a bitmap when tag 259 is
 * ZELM_COMPRESSION_BITMAPROWS. ZEL_ERR_LOCKED after ZelmPageEnd. */
ZELM_API ZELRESULT ZELAPI ZelmPageStoreHuge(int32_t page, const void* buffer, int64_t count);
ZELM_API ZELRESULT ZELAPI ZelmPageStore(int32_t page, const void* buffer, uint32_t count);

/* Ends the data. Needs width, bits per sample and samples per pixel (ZEL_ERR_PARAM, the page
 * stays open). Without a height set before, the height becomes the number of lines stored (a
 * last partial line is completed with white). With a height set before, lines beyond it are
 * dropped and missing lines are white: the result is then ZEL_ERR_TOOSMALL, and the page
 * renders with its declared height. A later ZelmPageEnd gives ZEL_ERR_LOCKED. */
ZELM_API ZELRESULT ZELAPI ZelmPageEnd(int32_t newPage);

/* ---- Colour-format codes of the rendering output ----------------------------------------
 * The `format` argument of ZelmRectGetEx: bits 24-27 hold bits per sample - 1, bits 20-23 the
 * kind (0 grey or bi-level, 2 palette, 3 RGB, 7 BGR). Native polarity: 1-bit output has 1 for
 * black, grey output 0 for black; the `invertion` argument flips it (see ZelmRectGetEx). */
#define ZELM_COLOR_BW1 0x0000000
#define ZELM_COLOR_GRAY4 0x3000000
#define ZELM_COLOR_PALETTE4 0x3200080
#define ZELM_COLOR_GRAY8 0x7000000
#define ZELM_COLOR_PALETTE8 0x7200080
#define ZELM_COLOR_RGB24 0x7300000
#define ZELM_COLOR_BGR24 0x7700000
#define ZELM_COLOR_CODE_MASK 0x0FF00000

/* Palette fill: `format` = palette handle | code | ZELM_COLOR_FILLPALETTE. Palette handles only
 * use the bits of ZELM_PALETTE_HANDLE_MASK, so they never collide with a code or the flag. */
enum ZelmPaletteFill { ZELM_COLOR_FILLPALETTE = 0x80 };
#define ZELM_PALETTE_HANDLE_MASK 0x700FFF7F

/* ---- Rendering ------------------------------------------------------------------------
 * The output space is the page turned by the orientation (TIFF 1-8: 1 as stored, 2 mirrored
 * left-right, 3 turned 180 degrees, 4 mirrored top-bottom, 5 transposed, 6 turned 90 degrees
 * clockwise, 7 transversed, 8 turned 90 degrees counter-clockwise), then scaled by n/d on each
 * axis. An axis of length L becomes round(L * n / d) output pixels (halves up; at least 1),
 * as a rectangle edge e becomes round(e * n / d). Reducing, output pixel X covers the source
 * pixels s with floor(s * n / d) == X (area averaged where the smoothing flags allow, else its
 * first pixel); enlarging, it shows source pixel floor(X * d / n). Every output pixel depends
 * only on its own position, so bands rendered one after another give exactly the pixels of
 * one whole rendering.
 *
 * ZelmRectGetEx renders `rect` (output coordinates; any part outside the output page gets the
 * overscan colour) into `buffer`, lines `iBpl` bytes apart (0: packed lines; negative: lines
 * run upward from `buffer`). |iBpl| must be at least the packed line length. The buffer must
 * hold the rectangle's lines. Bits after the last pixel of a line are 0.
 * `index` selects the parameter set of the settings object (0 for a single set).
 * `invertion` (0 or 1) flips the output polarity: every bit of 1-bit output, the page's levels
 * of grey output and its channels of 24-bit output. The overscan of grey and 24-bit output is
 * written as given: its luminance, or its bytes red, green, blue in memory order whatever the
 * channel order, so a caller that asks for an inverted or a BGR target passes the overscan
 * colour in that target's form. 1-bit overscan is black or white by luminance and follows
 * `invertion` like the page.
 * Palette output: the indexes of the palette that a palette fill with the same arguments gives.
 * With a palette handle in `format`, the palette is filled with that palette first; `rect` and
 * `buffer` may then be empty (a NULL buffer renders nothing). */
ZELM_API ZELRESULT ZELAPI ZelmRectGetEx(int32_t page, int32_t settings, int32_t index,
                                        const ZELM_RECT* rect, void* buffer, int32_t iBpl,
                                        int32_t invertion, int32_t format);

/* Paints the page through the settings into the device context `hDC` (a surface of
 * platform/imaging/device_context.h): device pixel (x, y) of `rectDest` shows output pixel
 * (x - rectDest.left + XOffset, y - rectDest.top + YOffset), where XOffset and YOffset are the
 * settings' TAG_OFFSET_X and TAG_OFFSET_Y (the scroll position in output pixels). Painting is
 * limited to `rectDest`, to `rectClip` when given, and to the surface. `hWnd`, the scratch
 * `buffer`, `options` and `callbackDesc` are not needed here; `rop` 0 (copy) is the only
 * raster operation. */
ZELM_API ZELRESULT ZELAPI ZelmRectPaint(intptr_t hWnd, intptr_t hDC, int32_t page, int32_t settings,
                                        int32_t index, const ZELM_RECT* rectDest,
                                        const ZELM_RECT* rectClip, void* buffer, int32_t bufferSize,
                                        int32_t options, int32_t rop, intptr_t callbackDesc);

/* Convert uPointCount points in place between page pixels and client coordinates of a
 * painting: client = output position - (XOffset, YOffset) + the top-left corner of `rect`
 * (when given). Page to client gives the output pixel that covers the page pixel when reducing
 * and the first output pixel that shows it when enlarging; client to page gives the first page
 * pixel of that output pixel. So Page2Client(Client2Page(p)) == p when reducing and
 * Client2Page(Page2Client(p)) == p when enlarging. Points outside the page convert by the same
 * arithmetic. `hWnd`, `hDC` and `dwOptions` are not needed here. */
ZELM_API ZELRESULT ZELAPI ZelmTransPage2Client(intptr_t hWnd, intptr_t hDC, int32_t pPage,
                                               int32_t pSettings, int32_t uIndex,
                                               const ZELM_RECT* rect, int32_t dwOptions,
                                               ZELM_POINT* lpPoints, int32_t uPointCount);
ZELM_API ZELRESULT ZELAPI ZelmTransClient2Page(intptr_t hWnd, intptr_t hDC, int32_t pPage,
                                               int32_t pSettings, int32_t uIndex,
                                               const ZELM_RECT* lpRectDest, int32_t dwOptions,
                                               ZELM_POINT* lpPoints, int32_t uPointCount);

/* ---- Settings ------------------------------------------------------------------------- */

enum ZelmSettingsTag {
  TAG_ORIENTATION = 274, /* 1-8, start 1 */
  TAG_OFFSET_X = 286,    /* painting scroll position, output pixels, start 0 */
  TAG_OFFSET_Y = 287,
  TAG_DITHER = 1280,      /* 0 off, else ordered dithering of grey to 1 bit; start 1 */
  TAG_CONTRAST = 1281,    /* writes all three channels; reads red */
  TAG_BRIGHTNESS = 1282,  /* writes all three channels; reads red */
  TAG_REDCONTRAST = 1488, /* 0-255, 127 neutral; start 127 */
  TAG_GREENCONTRAST = 1489,
  TAG_BLUECONTRAST = 1490,
  TAG_REDBRIGHTNESS = 1491, /* 0-255, 127 neutral; start 127 */
  TAG_GREENBRIGHTNESS = 1492,
  TAG_BLUEBRIGHTNESS = 1493,
  TAG_INVERT = 1507,  /* 0 or 1: render the negative of the page; start 0 */
  TAG_SCALE_X = 4096, /* packed rational n/d, n and d 1-65535; start 1/1 */
  TAG_SCALE_Y = 4097,
  TAG_OVERSCAN = 4099,            /* TAG_OVERSCAN_BLACK or TAG_OVERSCAN_WHITE */
  TAG_SCALING_EX = 4100,          /* TAG_SCALING_* flags; start 0 */
  TAG_OVERSCAN_COLOR = 4148,      /* colour reference: red bits 0-7, green 8-15, blue 16-23 */
  TAG_ZELM_THRESHOLDTYPE = 12800, /* ZELM_THRESHOLD_*; start 0 */
  TAG_ZELM_THRESHOLDMODE = 12801, /* the type's parameter + 1 (0: never set); start 0 */
  /* Diagnostics: 1 (start) renders through the fast kernels where one applies, 0 always through
   * the general path. Both give the same pixels. */
  TAG_ZELM_FASTKERNELS = 12816,
  /* Threads one large rendering may use, 1 to 256 (bands of rows, the same pixels as on one
   * thread); 0 (start): the library's default, ZELMDLN_THREADS or the number of processors. */
  TAG_ZELM_THREADS = 12817
};

/* Smoothing flags of TAG_SCALING_EX. Without a flag a reduction takes the first pixel of each
 * covered block. */
enum ZelmScalingFlag {
  TAG_SCALING_BINARY = 1,          /* 1-bit to 1-bit reduction: black when any pixel is */
  TAG_SCALING_BINARY_TO_GRAY4 = 4, /* 1-bit to grey, palette or colour: share of white */
  TAG_SCALING_COLOR_AVE = 16,      /* 24-bit pages: channel averages */
  TAG_SCALING_GRAY4_AVE = 32,      /* 4-bit grey pages: level averages */
  TAG_SCALING_GRAY8_AVE = 64,      /* 8-bit grey pages: level averages */
  TAG_SCALING_PALETTE4_AVE = 128,  /* 4-bit palette pages: colour averages */
  TAG_SCALING_PALETTE8_AVE = 256   /* 8-bit palette pages: colour averages */
};

enum ZelmOverscan { TAG_OVERSCAN_BLACK = 0, TAG_OVERSCAN_WHITE = 1 };

/* Threshold types (TAG_ZELM_THRESHOLDTYPE); any type makes the output bi-level. The
 * parameter is the public mode p (stored as p + 1).
 * FIXED: black below level p (1-255; otherwise 128), compared after contrast and brightness.
 * OTSU: one level for the whole page from its luminance histogram (Otsu's method), moved by p
 *   (-255..255); it ignores contrast and brightness.
 * SAUVOLA: a level per pixel from the mean m and standard deviation s of the window around it,
 *   m * (1 + k * (s / 128 - 1)), for uneven lighting; k = (p & 255) / 100 (0: 0.34), window
 *   radius (p >> 8) & 255 pixels of the page (0: 15). It ignores contrast and brightness.
 * Without a threshold type, grey or colour rendered to 1 bit is dithered (TAG_DITHER) or cut at
 * 128. */
#define ZELM_THRESHOLD_NONE 0
#define ZELM_THRESHOLD_FIXED 1
#define ZELM_THRESHOLD_OTSU 2
#define ZELM_THRESHOLD_SAUVOLA 3

/* *settings receives one new object holding `count` parameter sets (1-64), each starting as
 * noted at the tags, overscan white. The `index` argument of the other calls picks a set. */
ZELM_API ZELRESULT ZELAPI ZelmSettingsNew(int32_t* settings, int32_t count);
ZELM_API ZELRESULT ZELAPI ZelmSettingsFree(int32_t settings);
/* `count` is the number of values of an array tag; every settings tag holds one value, so it
 * is not used. Values out of a tag's range are ZEL_ERR_PARAM and change nothing. */
ZELM_API ZELRESULT ZELAPI ZelmSettingsSet(int32_t settings, int32_t tag, int32_t index,
                                          int32_t count, int32_t value);
/* TAG_OVERSCAN reads TAG_OVERSCAN_WHITE when the overscan colour is white, else
 * TAG_OVERSCAN_BLACK. */
ZELM_API ZELRESULT ZELAPI ZelmSettingsGet(int32_t settings, int32_t tag, int32_t index,
                                          int32_t* value);

/* ---- Palettes ------------------------------------------------------------------------- */

enum ZelmPaletteQuery { ZELMPALT_NUMCOLORS = 1824 };

/* File form: 16-bit values, all reds, then all greens, then all blues (a TIFF ColorMap).
 * Byte form: red, green, blue bytes per colour. 8-bit v becomes 16-bit v * 257; 16-bit w
 * becomes 8-bit (w + 128) / 257 (rounded). At most 65536 colours. */
ZELM_API ZELRESULT ZELAPI ZelmPaletteNew(intptr_t hWnd, int32_t* palette);
ZELM_API ZELRESULT ZELAPI ZelmPaletteRelease(int32_t palette);
ZELM_API ZELRESULT ZELAPI ZelmPaletteGet(int32_t palette, int32_t tag, int32_t* val);
/* Colours start .. start + count - 1 in file form (3 * count values). */
ZELM_API ZELRESULT ZELAPI ZelmPaletteGetColors(int32_t palette, int32_t start, int32_t count,
                                               uint16_t* colors);
ZELM_API ZELRESULT ZELAPI ZelmPaletteConvertFromTiff(int32_t colorCount, const uint16_t* tiffColors,
                                                     uint8_t* byteColors);
ZELM_API ZELRESULT ZELAPI ZelmPaletteConvertToTiff(int32_t colorCount, const uint8_t* byteColors,
                                                   uint16_t* tiffColors);
/* Replaces the colours by `count` colours in file form (count 0 empties the palette). */
ZELM_API ZELRESULT ZELAPI ZelmPaletteSetColors(int32_t palette, uint16_t count,
                                               const uint16_t* colors);
/* Empties the palette; the handle stays valid. */
ZELM_API ZELRESULT ZELAPI ZelmPaletteDone(int32_t palette);

#ifdef __cplusplus
}
#endif

#endif /* ZELKIT_ZELMDLN_H */
