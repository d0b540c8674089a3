/* Image-tag numbers and the records of tag lists shared by the driver toolkit, the image-file
 * library, the image-page library and the drivers. The numbers are those of the TIFF format:
 * a page's description travels through pipes, files and pages under the same numbers. */
#ifndef ZELKIT_ZELTAGS_H
#define ZELKIT_ZELTAGS_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* The image tags the libraries and drivers read or write by number. */
enum ZelImageTag {
  ZEL_TAG_IMAGEWIDTH = 256,      /* pixels */
  ZEL_TAG_IMAGELENGTH = 257,     /* lines */
  ZEL_TAG_BITSPERSAMPLE = 258,   /* one value per sample */
  ZEL_TAG_COMPRESSION = 259,     /* TIFF compression number, 1: none */
  ZEL_TAG_PHOTOMETRIC = 262,     /* photometric interpretation */
  ZEL_TAG_STRIPOFFSETS = 273,    /* file offsets of the strips */
  ZEL_TAG_ORIENTATION = 274,     /* 1-8: where row 0 and column 0 are shown */
  ZEL_TAG_SAMPLESPERPIXEL = 277, /* 1, or 3 for colour */
  ZEL_TAG_ROWSPERSTRIP = 278,
  ZEL_TAG_STRIPBYTECOUNTS = 279,
  ZEL_TAG_XRESOLUTION = 282, /* rational, pixels per resolution unit */
  ZEL_TAG_YRESOLUTION = 283,
  ZEL_TAG_PLANARCONFIG = 284,
  ZEL_TAG_RESOLUTIONUNIT = 296, /* 2: inch */
  ZEL_TAG_PAGENUMBER = 297,     /* this page's number from 0, and the page count */
  ZEL_TAG_SOFTWARE = 305,       /* ASCII: the program that made the page */
  ZEL_TAG_PREDICTOR = 317,
  ZEL_TAG_COLORMAP = 320, /* 16-bit values: all reds, all greens, all blues */
  ZEL_TAG_TILEWIDTH = 322,
  ZEL_TAG_TILELENGTH = 323,
  ZEL_TAG_TILEOFFSETS = 324,
  ZEL_TAG_TILEBYTECOUNTS = 325,
  ZEL_TAG_EXTRASAMPLES = 338,
  ZEL_TAG_SAMPLEFORMAT = 339
};

/* The most (tag, value) pairs a TAGLIST holds. */
#define ZEL_TAGLIST_MAX_ENTRIES 14

/* A short list of (tag, value) pairs: the tags a write format requires (the image-file
 * library's ZEL_IF_REQUIRED answer) and the values asked of an automatic pipe
 * (ZelAutoPipeOzix). */
typedef struct TAGLIST {
  int32_t count;
  struct {
    int32_t tag;
    int32_t value;
  } entries[ZEL_TAGLIST_MAX_ENTRIES];
} TAGLIST;

#ifdef __cplusplus
}
#endif

#endif /* ZELKIT_ZELTAGS_H */
