/* The tags of the SANE driver "sane". The scanner settings every document scanner has keep
 * the numbers the virtual scanner uses, so pipes and tools set them the same way on either;
 * every option of the device is a tag of its own as well, named by the option's name. */
#ifndef ZELKIT_DRIVERS_SANE_TAGS_H
#define ZELKIT_DRIVERS_SANE_TAGS_H

#include "zeldfltn/zeltags.h"

enum SaneTag {
  /* Sent with every page (image tags); 258, 277, 282 and 283 are also settings. */
  kSaneTagImageWidth = ZEL_TAG_IMAGEWIDTH,
  kSaneTagImageLength = ZEL_TAG_IMAGELENGTH,
  kSaneTagBitsPerSample = ZEL_TAG_BITSPERSAMPLE, /* SHORT 1, 8 or 16: line art (1), or depth */
  kSaneTagCompression = ZEL_TAG_COMPRESSION,
  kSaneTagPhotometric = ZEL_TAG_PHOTOMETRIC,
  kSaneTagSamplesPerPixel = ZEL_TAG_SAMPLESPERPIXEL, /* SHORT 1 (line art, grey) or 3 (colour) */
  kSaneTagXResolution = ZEL_TAG_XRESOLUTION,         /* setting: SHORT dpi; sent: RATIONAL dpi/1 */
  kSaneTagYResolution = ZEL_TAG_YRESOLUTION,
  kSaneTagResolutionUnit = ZEL_TAG_RESOLUTIONUNIT,
  kSaneTagPageNumber = ZEL_TAG_PAGENUMBER,
  kSaneTagSoftware = ZEL_TAG_SOFTWARE,

  /* Settings. */
  kSaneTagScanArea = 4111,     /* LONG x 4: left, top, width, height in 1/1000 inch; the
                                  device's tl-x, tl-y, br-x, br-y; 0 size: as far as it goes */
  kSaneTagPageCount = 4112,    /* LONG: pages per stack at most; 0: until the feeder is empty
                                  (one page from a flatbed) */
  kSaneTagDuplex = 4114,       /* SHORT 0/1: the source that scans both sides */
  kSaneTagFeeder = 4115,       /* SHORT 0: document feeder, 1: flatbed (the source option) */
  kSaneTagModel = 4125,        /* ASCII: the SANE device name in use; setting it opens another */
  kSaneTagSavedOptions = 4126, /* hidden: the option names in the settings, to spot those a
                                  device no longer has */

  /* Option n of the device (n from 1; option 0 is SANE's option count) is tag
   * kSaneTagFirstOption + n, named by the option's name. Booleans and buttons are SHORT
   * (a button is pressed by setting 1), integers LONG, fixed-point values RATIONAL
   * (n/65536 reduced), strings ASCII; arrays have as many values as the option. */
  kSaneTagFirstOption = 0x7000,
  kSaneTagLastOption = 0x7FFF
};

#endif
