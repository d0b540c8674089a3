/* The tags of the file-writing driver ifwrite: how the pages it receives are written into the
 * document it was given (ZelDrvCreateIF). Tags of the image stream (256 to 305 and any other a
 * driver in front sends) are not ifwrite's own: they describe each page and are kept with it. */
#ifndef ZELKIT_DRIVERS_IFWRITE_TAGS_H
#define ZELKIT_DRIVERS_IFWRITE_TAGS_H

enum IfwriteTag {
  kIfwriteCompression = 4890, /* LONG: a TIFF compression number, 0: chosen per page (default) */
  kIfwriteColorFormat = 4891, /* LONG: IfwriteColorFormat (default: as received) */
  kIfwriteThreshold = 4892,   /* LONG 0-255: grey below it becomes black in bi-level (128) */
  kIfwriteJpegQuality = 4893  /* LONG 1-100: quality of JPEG pages (75) */
};

enum IfwriteColorFormat {
  kIfwriteAsReceived = 0,
  kIfwriteBlackWhite = 1, /* 1 bit, white is zero */
  kIfwriteGray8 = 2,      /* 8 bits, black is zero */
  kIfwriteRgb24 = 3       /* 3 x 8 bits */
};

#endif
