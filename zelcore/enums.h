// The file and page enumerations. Values that native libraries also use are those
// libraries' numbers (TIFF numbers for photometric, orientation and compression); the others
// are this framework's own and pass through the native libraries unchanged. Printing a value
// gives its name; a value without a name prints as its number.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <string>

#include "zelcore/named_enum.h"

namespace Zelkit {

// Photometric interpretation (TIFF tag 262), plus BGR for three 8-bit samples stored blue,
// green, red.
#define ZELCORE_ZEL_PHOTOMETRIC_VALUES(X) \
  X(WhiteIsZero, 0)                       \
  X(BlackIsZero, 1)                       \
  X(RGB, 2)                               \
  X(Palette, 3)                           \
  X(TransparencyMask, 4)                  \
  X(Separated, 5)                         \
  X(YCbCr, 6)                             \
  X(CIELab, 8)                            \
  X(BGR, 120)
ZELCORE_ENUM(ZelPhotometric, ZELCORE_ZEL_PHOTOMETRIC_VALUES)

// Orientation of the stored rows and columns (TIFF tag 274): where row 0 and column 0 of the
// stored image appear when it is shown.
#define ZELCORE_ZEL_ORIENTATION_VALUES(X) \
  X(TopLeft, 1)                           \
  X(TopRight, 2)                          \
  X(BottomRight, 3)                       \
  X(BottomLeft, 4)                        \
  X(LeftTop, 5)                           \
  X(RightTop, 6)                          \
  X(RightBottom, 7)                       \
  X(LeftBottom, 8)
ZELCORE_ENUM(ZelOrientation, ZELCORE_ZEL_ORIENTATION_VALUES)

// File types (packagings). The format drivers of the image-file library answer these numbers.
#define ZELCORE_ZEL_FILE_TYPE_VALUES(X) \
  X(Unknown, 0)                         \
  X(BMP, 0x10000)                       \
  X(JPEG, 0x20000)                      \
  X(TIFF, 0x30000)                      \
  X(PNG, 0x40000)                       \
  X(PDF, 0x50000)                       \
  X(GIF, 0x60000)                       \
  X(JP2, 0x70000)                       \
  X(PNM, 0x80000)
ZELCORE_ENUM(ZelFileType, ZELCORE_ZEL_FILE_TYPE_VALUES)

// Compressions: the TIFF compression numbers (tag 259).
#define ZELCORE_ZEL_COMPRESSION_VALUES(X) \
  X(Unknown, 0)                           \
  X(None, 1)                              \
  X(CCITTRLE, 2)                          \
  X(CCITTG3, 3)                           \
  X(CCITTG4, 4)                           \
  X(LZW, 5)                               \
  X(OJPEG, 6)                             \
  X(JPEG, 7)                              \
  X(AdobeDeflate, 8)                      \
  X(PackBits, 32773)                      \
  X(Deflate, 32946)
ZELCORE_ENUM(ZelCompression, ZELCORE_ZEL_COMPRESSION_VALUES)

// How a page of a document is opened: for reading (the default, 8) or to be written as a new
// page, inserted before the page number or written over it.
#define ZELCORE_ZEL_IF_MODE_VALUES(X) \
  X(Write, 1)                         \
  X(Insert, 2)                        \
  X(Overwrite, 4)                     \
  X(Read, 8)
ZELCORE_ENUM(ZelIFMode, ZELCORE_ZEL_IF_MODE_VALUES)

// Access and share modes of a file opened through caller I/O; the access mode is the low
// four bits of an open's attributes, the share mode the next four, kept in place.
#define ZELCORE_ZEL_FILE_ACCESS_VALUES(X) \
  X(None, 0)                              \
  X(Read, 1)                              \
  X(Write, 2)                             \
  X(ReadWrite, 3)
ZELCORE_ENUM(ZelFileAccess, ZELCORE_ZEL_FILE_ACCESS_VALUES)

#define ZELCORE_ZEL_FILE_SHARE_VALUES(X) \
  X(Compatible, 0x00)                    \
  X(DenyReadWrite, 0x10)                 \
  X(DenyWrite, 0x20)                     \
  X(DenyRead, 0x30)                      \
  X(DenyNone, 0x40)
ZELCORE_ENUM(ZelFileShare, ZELCORE_ZEL_FILE_SHARE_VALUES)

// Where a seek counts from.
#define ZELCORE_SEEK_ORIGIN_VALUES(X) \
  X(Begin, 0)                         \
  X(Current, 1)                       \
  X(End, 2)
ZELCORE_ENUM(SeekOrigin, ZELCORE_SEEK_ORIGIN_VALUES)

// How a bookmark's destination page is shown: at a point with a zoom, or fitted whole, by
// width, by height, to the destination rectangle or to the page's contents (bounding box).
#define ZELCORE_DEST_DISPLAY_MODE_VALUES(X) \
  X(XYZ, 0)                                 \
  X(Fit, 1)                                 \
  X(FitH, 2)                                \
  X(FitV, 3)                                \
  X(FitR, 4)                                \
  X(FitB, 5)                                \
  X(FitBH, 6)                               \
  X(FitBV, 7)
ZELCORE_ENUM(DestDisplayMode, ZELCORE_DEST_DISPLAY_MODE_VALUES)

// What PDF rendering smooths (bits).
#define ZELCORE_ZEL_PDF_SMOOTHING_VALUES(X) \
  X(None, 0)                                \
  X(Text, 1)                                \
  X(Images, 2)                              \
  X(LineArt, 4)                             \
  X(All, 7)
ZELCORE_ENUM(ZelPDFSmoothing, ZELCORE_ZEL_PDF_SMOOTHING_VALUES)

}  // namespace Zelkit
