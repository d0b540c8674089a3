// The image-page library's C header, for the bridge. The C header spells the settings and
// palette constants as macros; the bridge gives the same constants as scoped C++ names
// (ZelmSettings::ZelmDln::TAG_ORIENTATION, ...), which the macros would rewrite. So the macros
// are withdrawn here, after the C declarations are in; zelmdln_imports.cpp checks that both
// spellings carry the same values.
#pragma once

#include "zelmdln/zelmdln.h"

#undef TAG_ORIENTATION
#undef TAG_OFFSET_X
#undef TAG_OFFSET_Y
#undef TAG_DITHER
#undef TAG_CONTRAST
#undef TAG_BRIGHTNESS
#undef TAG_REDCONTRAST
#undef TAG_GREENCONTRAST
#undef TAG_BLUECONTRAST
#undef TAG_REDBRIGHTNESS
#undef TAG_GREENBRIGHTNESS
#undef TAG_BLUEBRIGHTNESS
#undef TAG_INVERT
#undef TAG_SCALE_X
#undef TAG_SCALE_Y
#undef TAG_OVERSCAN
#undef TAG_SCALING_EX
#undef TAG_OVERSCAN_COLOR
#undef TAG_ZELM_THRESHOLDTYPE
#undef TAG_ZELM_THRESHOLDMODE
#undef TAG_SCALING_BINARY
#undef TAG_SCALING_BINARY_TO_GRAY4
#undef TAG_SCALING_COLOR_AVE
#undef TAG_SCALING_GRAY4_AVE
#undef TAG_SCALING_GRAY8_AVE
#undef TAG_SCALING_PALETTE4_AVE
#undef TAG_SCALING_PALETTE8_AVE
#undef TAG_OVERSCAN_BLACK
#undef TAG_OVERSCAN_WHITE
#undef ZELM_COLOR_FILLPALETTE
#undef ZELMPALT_NUMCOLORS
