// The import table of the image-page library: every entry starts as the real function. The
// C header's constants are read here before the bridge headers withdraw their macros, so
// that the bridge's scoped constants are checked against them.
#include "zelmdln/zelmdln.h"

namespace {

// Keeps a macro's value under a name the preprocessor leaves alone, so it can still be compared
// once the macro itself is gone.
struct CConstant {
  int value;
};

// These must stay above the bridge includes: each initialiser needs its macro still defined, and
// below them the same spelling has to reach the compiler as a scoped name such as
// S::TAG_ORIENTATION. They are constexpr because the static_asserts below need constant
// expressions.
constexpr CConstant kOrientation{TAG_ORIENTATION}, kOffsetX{TAG_OFFSET_X}, kOffsetY{TAG_OFFSET_Y},
    kDither{TAG_DITHER}, kContrast{TAG_CONTRAST}, kBrightness{TAG_BRIGHTNESS},
    kRedContrast{TAG_REDCONTRAST}, kGreenContrast{TAG_GREENCONTRAST},
    kBlueContrast{TAG_BLUECONTRAST}, kRedBrightness{TAG_REDBRIGHTNESS},
    kGreenBrightness{TAG_GREENBRIGHTNESS}, kBlueBrightness{TAG_BLUEBRIGHTNESS}, kInvert{TAG_INVERT},
    kScaleX{TAG_SCALE_X}, kScaleY{TAG_SCALE_Y}, kOverscan{TAG_OVERSCAN}, kScalingEx{TAG_SCALING_EX},
    kOverscanColor{TAG_OVERSCAN_COLOR}, kThresholdType{TAG_ZELM_THRESHOLDTYPE},
    kThresholdMode{TAG_ZELM_THRESHOLDMODE}, kScalingBinary{TAG_SCALING_BINARY},
    kScalingBinaryToGray4{TAG_SCALING_BINARY_TO_GRAY4}, kScalingColorAve{TAG_SCALING_COLOR_AVE},
    kScalingGray4Ave{TAG_SCALING_GRAY4_AVE}, kScalingGray8Ave{TAG_SCALING_GRAY8_AVE},
    kScalingPalette4Ave{TAG_SCALING_PALETTE4_AVE}, kScalingPalette8Ave{TAG_SCALING_PALETTE8_AVE},
    kOverscanBlack{TAG_OVERSCAN_BLACK}, kOverscanWhite{TAG_OVERSCAN_WHITE},
    kFillPalette{ZELM_COLOR_FILLPALETTE}, kNumColors{ZELMPALT_NUMCOLORS},
    kColorMap{ZELM_TAG_COLORMAP};

}  // namespace

#include "nativedriver/imagepage/zelm_page_wrapper.h"
#include "nativedriver/imagepage/zelm_palette.h"
#include "nativedriver/imagepage/zelm_settings.h"

namespace Zelkit {

using S = ZelmSettings::ZelmDln;
static_assert(S::TAG_ORIENTATION == kOrientation.value && S::TAG_OFFSET_X == kOffsetX.value &&
                  S::TAG_OFFSET_Y == kOffsetY.value && S::TAG_DITHER == kDither.value &&
                  S::TAG_CONTRAST == kContrast.value && S::TAG_BRIGHTNESS == kBrightness.value &&
                  S::TAG_REDCONTRAST == kRedContrast.value &&
                  S::TAG_GREENCONTRAST == kGreenContrast.value &&
                  S::TAG_BLUECONTRAST == kBlueContrast.value &&
                  S::TAG_REDBRIGHTNESS == kRedBrightness.value &&
                  S::TAG_GREENBRIGHTNESS == kGreenBrightness.value &&
                  S::TAG_BLUEBRIGHTNESS == kBlueBrightness.value &&
                  S::TAG_INVERT == kInvert.value && S::TAG_SCALE_X == kScaleX.value &&
                  S::TAG_SCALE_Y == kScaleY.value && S::TAG_OVERSCAN == kOverscan.value &&
                  S::TAG_SCALING_EX == kScalingEx.value &&
                  S::TAG_OVERSCAN_COLOR == kOverscanColor.value &&
                  S::TAG_ZELM_THRESHOLDTYPE == kThresholdType.value &&
                  S::TAG_ZELM_THRESHOLDMODE == kThresholdMode.value,
              "settings tags");
// The single flags are compared with the C header, while the combined SmoothingOn is pinned to the
// number 500. ZelmSettings::Smoothing tests for exactly that value, so changing the set of flags
// means changing this number too.
static_assert(S::TAG_SCALING_BINARY == kScalingBinary.value &&
                  S::TAG_SCALING_BINARY_TO_GRAY4 == kScalingBinaryToGray4.value &&
                  S::TAG_SCALING_COLOR_AVE == kScalingColorAve.value &&
                  S::TAG_SCALING_GRAY4_AVE == kScalingGray4Ave.value &&
                  S::TAG_SCALING_GRAY8_AVE == kScalingGray8Ave.value &&
                  S::TAG_SCALING_PALETTE4_AVE == kScalingPalette4Ave.value &&
                  S::TAG_SCALING_PALETTE8_AVE == kScalingPalette8Ave.value && S::SmoothingOn == 500,
              "scaling flags");
// SetOverscan passes these two as values of TAG_OVERSCAN, not as tags.
static_assert(S::TAG_OVERSCAN_BLACK == kOverscanBlack.value &&
                  S::TAG_OVERSCAN_WHITE == kOverscanWhite.value,
              "overscan values");
using P = ZelmPalette::ZelmDln;
// PaletteFromZelmPage puts the fill flag into its option word, and UpdateColorsFromPaletteHandle
// asks for the colour count with ZELMPALT_NUMCOLORS. The colour map tag is spelled differently on
// the two sides: ZELM_TAG_COLORMAP in C, TAG_COLORMAP in the bridge.
static_assert(P::ZELM_COLOR_FILLPALETTE == kFillPalette.value &&
                  P::ZELMPALT_NUMCOLORS == kNumColors.value && P::TAG_COLORMAP == kColorMap.value,
              "palette constants");

// Defines one static function pointer of a holder's ZelmDln table. The leading :: picks the global
// C function rather than the table entry of the same name, and decltype gives the pointer exactly
// that function's type. The semicolon is part of the macro, so the uses below have none.
#define ZELKIT_DEFINE_IMPORT(holder, name) decltype(&::name) holder::ZelmDln::name = &::name;

// Each entry is defined once in the program, here; one that is declared and used but left out of
// this list fails at link time. A function's address is a constant, so the pointers are set before
// any dynamic initialisation runs, and static objects elsewhere can already call through them.
ZELKIT_DEFINE_IMPORT(ZelmSettings, ZelmSettingsNew)
ZELKIT_DEFINE_IMPORT(ZelmSettings, ZelmSettingsFree)
ZELKIT_DEFINE_IMPORT(ZelmSettings, ZelmSettingsSet)
ZELKIT_DEFINE_IMPORT(ZelmSettings, ZelmSettingsGet)

ZELKIT_DEFINE_IMPORT(ZelmPalette, ZelmPaletteNew)
ZELKIT_DEFINE_IMPORT(ZelmPalette, ZelmPaletteRelease)
ZELKIT_DEFINE_IMPORT(ZelmPalette, ZelmPaletteGet)
ZELKIT_DEFINE_IMPORT(ZelmPalette, ZelmPaletteGetColors)
ZELKIT_DEFINE_IMPORT(ZelmPalette, ZelmPaletteConvertFromTiff)
ZELKIT_DEFINE_IMPORT(ZelmPalette, ZelmPaletteConvertToTiff)
ZELKIT_DEFINE_IMPORT(ZelmPalette, ZelmPaletteSetColors)
ZELKIT_DEFINE_IMPORT(ZelmPalette, ZelmPaletteDone)

ZELKIT_DEFINE_IMPORT(ZelmPageWrapper, ZelmInitialize)
ZELKIT_DEFINE_IMPORT(ZelmPageWrapper, ZelmPageNew)
ZELKIT_DEFINE_IMPORT(ZelmPageWrapper, ZelmPageFree)
ZELKIT_DEFINE_IMPORT(ZelmPageWrapper, ZelmPageGet)
ZELKIT_DEFINE_IMPORT(ZelmPageWrapper, ZelmPageSet)
ZELKIT_DEFINE_IMPORT(ZelmPageWrapper, ZelmPageSetMany)
ZELKIT_DEFINE_IMPORT(ZelmPageWrapper, ZelmPageStoreHuge)
ZELKIT_DEFINE_IMPORT(ZelmPageWrapper, ZelmPageStore)
ZELKIT_DEFINE_IMPORT(ZelmPageWrapper, ZelmPageEnd)
ZELKIT_DEFINE_IMPORT(ZelmPageWrapper, ZelmRectGetEx)
ZELKIT_DEFINE_IMPORT(ZelmPageWrapper, ZelmRectPaint)
ZELKIT_DEFINE_IMPORT(ZelmPageWrapper, ZelmTransPage2Client)
ZELKIT_DEFINE_IMPORT(ZelmPageWrapper, ZelmTransClient2Page)

#undef ZELKIT_DEFINE_IMPORT

std::atomic<bool> ZelmPageWrapper::ZelmDln::m_Initialized{false};

}  // namespace Zelkit
