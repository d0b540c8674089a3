/* The tags of the virtual scanner vscan, and the values some of them take. Tags 256 to 305
 * are also the image tags it sends down its pipe with every page. */
#ifndef ZELKIT_DRIVERS_VSCAN_TAGS_H
#define ZELKIT_DRIVERS_VSCAN_TAGS_H

#include "zeldfltn/zeltags.h"

enum VscanTag {
  /* Sent with every page (image tags). */
  kTagImageWidth = ZEL_TAG_IMAGEWIDTH,           /* LONG */
  kTagImageLength = ZEL_TAG_IMAGELENGTH,         /* LONG */
  kTagBitsPerSample = ZEL_TAG_BITSPERSAMPLE,     /* SHORT, one per sample; setting: 1 or 8 */
  kTagCompression = ZEL_TAG_COMPRESSION,         /* LONG, 1: none */
  kTagPhotometric = ZEL_TAG_PHOTOMETRIC,         /* LONG */
  kTagSamplesPerPixel = ZEL_TAG_SAMPLESPERPIXEL, /* SHORT; setting: 1, or 3 with 8 bits */
  kTagXResolution = ZEL_TAG_XRESOLUTION,         /* setting: SHORT dpi; sent: RATIONAL dpi/1 */
  kTagYResolution = ZEL_TAG_YRESOLUTION,
  kTagResolutionUnit = ZEL_TAG_RESOLUTIONUNIT, /* sent: 2 (inch) */
  kTagPageNumber = ZEL_TAG_PAGENUMBER,         /* sent: SHORT page index (from 0), 0 */
  kTagSoftware = ZEL_TAG_SOFTWARE,             /* sent: ASCII */

  /* Settings. */
  kTagPort = 1536,         /* SHORT 1-4: its choices ask for configuration */
  kTagThreshold = 4103,    /* LONG 0-255, bi-level only */
  kTagDropoutColor = 4105, /* SHORT, bi-level and grey only */
  kTagGamma = 4106,        /* RATIONAL 1/10 to 40/10, applied to grey and colour */
  kTagPaperSize = 4110,    /* SHORT */
  kTagScanArea =
      4111, /* LONG x 4: left, top, width, height in 1/1000 inch; 0 size: the whole paper */
  kTagPageCount = 4112,    /* LONG: pages per stack at most, 0: until the feeder is empty */
  kTagFeederSheets = 4113, /* LONG: sheets in the virtual feeder; -1 (default): as many as
                              PageCount asks for, three without a PageCount */
  kTagDuplex = 4114,       /* SHORT 0/1 */
  kTagFeeder = 4115,       /* SHORT */
  kTagImageFolder = 4120,  /* ASCII: scan the PNG images of this folder instead */
  kTagFailAtPage = 4121,   /* LONG: fail on purpose at this page of the stack (0: never) */
  kTagFailCode =
      4122, /* LONG: the failure (ZEL_ERR_JAM, _MULTIFEED, _DOUBLEFEEDDETECTED, _DOOR_OPEN) */
  kTagDialogAnswer = 4123, /* SHORT: how the windowless dialogs answer */
  kTagPreviewFile = 4124,  /* ASCII: the area preview is also saved there as PNG */
  kTagModel = 4125,        /* ASCII: one of the model names */
  kTagSkew = 4126,         /* LONG: the sheets go in skewed clockwise by this, 1/100 degree */
  kTagSpeckles = 4127,     /* LONG: specks of dust per square inch (0: a clean scanner) */
  kTagBlankBacks = 4128,   /* SHORT 0/1: duplex backs are blank (one-sided originals) */
  kTagUpsideDown = 4129    /* LONG: every n-th sheet goes in upside down (0: none) */
};

enum VscanValue {
  kPaperA4 = 1,
  kPaperLetter = 2,
  kPaperLegal = 3,
  kPaperA5 = 4,
  kPaperA3 = 5,
  kFeederSheets = 0,
  kFeederSheetsAsAsked = -1,
  kFeederFlatbed = 1,
  kDropoutNone = 0,
  kDropoutRed = 1,
  kDropoutGreen = 2,
  kDropoutBlue = 3,
  kAnswerOk = 1,
  kAnswerCancel = 2,
  kPhotometricWhiteIsZero = 0,
  kPhotometricBlackIsZero = 1,
  kPhotometricRgb = 2
};

#endif
