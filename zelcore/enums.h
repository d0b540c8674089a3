// The file and page enumerations. Values that native libraries also use are those
// libraries' numbers (TIFF numbers for photometric, orientation and compression); the others
// are this framework's own and pass through the native libraries unchanged. Printing a value
// gives its name; a value without a name prints as its number.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <string>

namespace Zelkit {

// Photometric interpretation (TIFF tag 262), plus BGR for three 8-bit samples stored blue,
// green, red.
enum class ZelPhotometric : int32_t {
  WhiteIsZero = 0,
  BlackIsZero = 1,
  RGB = 2,
  Palette = 3,
  TransparencyMask = 4,
  Separated = 5,
  YCbCr = 6,
  CIELab = 8,
  BGR = 120,
};

// Orientation of the stored rows and columns (TIFF tag 274): where row 0 and column 0 of the
// stored image appear when it is shown.
enum class ZelOrientation : int32_t {
  TopLeft = 1,
  TopRight = 2,
  BottomRight = 3,
  BottomLeft = 4,
  LeftTop = 5,
  RightTop = 6,
  RightBottom = 7,
  LeftBottom = 8,
};

// File types (packagings). The format drivers of the image-file library answer these numbers.
enum class ZelFileType : int32_t {
  Unknown = 0,
  BMP = 0x10000,
  JPEG = 0x20000,
  TIFF = 0x30000,
  PNG = 0x40000,
  PDF = 0x50000,
  GIF = 0x60000,
  JP2 = 0x70000,
  PNM = 0x80000,
};

// Compressions: the TIFF compression numbers (tag 259).
enum class ZelCompression : int32_t {
  Unknown = 0,
  None = 1,
  CCITTRLE = 2,
  CCITTG3 = 3,
  CCITTG4 = 4,
  LZW = 5,
  OJPEG = 6,
  JPEG = 7,
  AdobeDeflate = 8,
  PackBits = 32773,
  Deflate = 32946,
};

// How a page of a document is opened: for reading (the default, 8) or to be written as a new
// page, inserted before the page number or written over it.
enum class ZelIFMode : int32_t {
  Write = 1,
  Insert = 2,
  Overwrite = 4,
  Read = 8,
};

// Access and share modes of a file opened through caller I/O; the access mode is the low
// four bits of an open's attributes, the share mode the next four, kept in place.
enum class ZelFileAccess : int32_t {
  None = 0,
  Read = 1,
  Write = 2,
  ReadWrite = 3,
};

enum class ZelFileShare : int32_t {
  Compatible = 0x00,
  DenyReadWrite = 0x10,
  DenyWrite = 0x20,
  DenyRead = 0x30,
  DenyNone = 0x40,
};

// Where a seek counts from.
enum class SeekOrigin : int32_t {
  Begin = 0,
  Current = 1,
  End = 2,
};

// How a bookmark's destination page is shown: at a point with a zoom, or fitted whole, by
// width, by height, to the destination rectangle or to the page's contents (bounding box).
enum class DestDisplayMode : int32_t {
  XYZ = 0,
  Fit = 1,
  FitH = 2,
  FitV = 3,
  FitR = 4,
  FitB = 5,
  FitBH = 6,
  FitBV = 7,
};

// What PDF rendering smooths (bits).
enum class ZelPDFSmoothing : int32_t {
  None = 0,
  Text = 1,
  Images = 2,
  LineArt = 4,
  All = 7,
};

std::string ToString(ZelPhotometric value);
std::string ToString(ZelOrientation value);
std::string ToString(ZelFileType value);
std::string ToString(ZelCompression value);
std::string ToString(ZelIFMode value);
std::string ToString(ZelFileAccess value);
std::string ToString(ZelFileShare value);
std::string ToString(SeekOrigin value);
std::string ToString(DestDisplayMode value);
std::string ToString(ZelPDFSmoothing value);

std::ostream& operator<<(std::ostream& out, ZelPhotometric value);
std::ostream& operator<<(std::ostream& out, ZelOrientation value);
std::ostream& operator<<(std::ostream& out, ZelFileType value);
std::ostream& operator<<(std::ostream& out, ZelCompression value);
std::ostream& operator<<(std::ostream& out, ZelIFMode value);
std::ostream& operator<<(std::ostream& out, ZelFileAccess value);
std::ostream& operator<<(std::ostream& out, ZelFileShare value);
std::ostream& operator<<(std::ostream& out, SeekOrigin value);
std::ostream& operator<<(std::ostream& out, DestDisplayMode value);
std::ostream& operator<<(std::ostream& out, ZelPDFSmoothing value);

}  // namespace Zelkit
