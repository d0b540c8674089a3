/*
 * Ties the numbers of the enumerations to the names used when they are printed. The tables repeat
 * the values listed in enums.h as plain literals, so a value added or renumbered there has to be
 * changed here too.
 */
#include "zelcore/enums.h"

#include "zelcore/name_table.h"

namespace Zelkit {

// Each entry carries its own number because the values have gaps: here 7 is absent and BGR jumps
// to 120. In the last table All is 1 + 2 + 4 = 7, while a mix such as Text with Images, 3, has no
// entry and so no name.
ZELCORE_ENUM_NAMES(ZelPhotometric, {0, "WhiteIsZero"}, {1, "BlackIsZero"}, {2, "RGB"},
                   {3, "Palette"}, {4, "TransparencyMask"}, {5, "Separated"}, {6, "YCbCr"},
                   {8, "CIELab"}, {120, "BGR"})

ZELCORE_ENUM_NAMES(ZelOrientation, {1, "TopLeft"}, {2, "TopRight"}, {3, "BottomRight"},
                   {4, "BottomLeft"}, {5, "LeftTop"}, {6, "RightTop"}, {7, "RightBottom"},
                   {8, "LeftBottom"})

ZELCORE_ENUM_NAMES(ZelFileType, {0, "Unknown"}, {0x10000, "BMP"}, {0x20000, "JPEG"},
                   {0x30000, "TIFF"}, {0x40000, "PNG"}, {0x50000, "PDF"}, {0x60000, "GIF"},
                   {0x70000, "JP2"}, {0x80000, "PNM"})

ZELCORE_ENUM_NAMES(ZelCompression, {0, "Unknown"}, {1, "None"}, {2, "CCITTRLE"}, {3, "CCITTG3"},
                   {4, "CCITTG4"}, {5, "LZW"}, {6, "OJPEG"}, {7, "JPEG"}, {8, "AdobeDeflate"},
                   {32773, "PackBits"}, {32946, "Deflate"})

ZELCORE_ENUM_NAMES(ZelIFMode, {1, "Write"}, {2, "Insert"}, {4, "Overwrite"}, {8, "Read"})

ZELCORE_ENUM_NAMES(ZelFileAccess, {0, "None"}, {1, "Read"}, {2, "Write"}, {3, "ReadWrite"})

ZELCORE_ENUM_NAMES(ZelFileShare, {0x00, "Compatible"}, {0x10, "DenyReadWrite"}, {0x20, "DenyWrite"},
                   {0x30, "DenyRead"}, {0x40, "DenyNone"})

ZELCORE_ENUM_NAMES(SeekOrigin, {0, "Begin"}, {1, "Current"}, {2, "End"})

ZELCORE_ENUM_NAMES(DestDisplayMode, {0, "XYZ"}, {1, "Fit"}, {2, "FitH"}, {3, "FitV"}, {4, "FitR"},
                   {5, "FitB"}, {6, "FitBH"}, {7, "FitBV"})

ZELCORE_ENUM_NAMES(ZelPDFSmoothing, {0, "None"}, {1, "Text"}, {2, "Images"}, {4, "LineArt"},
                   {7, "All"})

}  // namespace Zelkit
