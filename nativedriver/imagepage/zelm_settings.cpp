/*
 * Turns typed rendering properties into tagged 32-bit values of a native settings object and back.
 * The accessors go through Get and Set, which hand the library's result to RetVal, so a failed
 * call surfaces as an exception. Scales are packed into one integer, colours into three bytes, and
 * contrast and brightness take three neighbouring tags. The constructor writes the defaults
 * through the same path, and Dispose gives the handle back.
 */
#include "nativedriver/imagepage/zelm_settings.h"

#include "nativedriver/bridge/ret_val.h"
#include "nativedriver/platform/zelmdln_native_methods.h"
#include "zelcore/exceptions.h"
#include "zelcore/text_format.h"

namespace Zelkit {

using Drivers::InvalidArgumentException;
using Drivers::Rational;
using Drivers::RetVal;
using Platform::Color;
using Dln = ZelmSettings::ZelmDln;

ZelmSettings::ZelmSettings() {
  int32_t handle = 0;
  Dln::ZelmSettingsNew(&handle, 1);  // not tested: a failed object fails its first write
  m_Settings = handle;
  // The destructor does not run for an object whose constructor throws, so the handle has to be
  // released here before the exception goes on.
  try {
    SetXScale(Rational(1, 1));
    SetYScale(Rational(1, 1));
    Set(Dln::TAG_SCALING_EX, 0);
    Set(Dln::TAG_ORIENTATION, 1);
    Set(Dln::TAG_INVERT, 0);
    Set(Dln::TAG_DITHER, 1);
    SetChannels(Dln::TAG_REDBRIGHTNESS, 127, 127, 127);
    SetChannels(Dln::TAG_REDCONTRAST, 127, 127, 127);
    SetOverscan(Color::Black());
  } catch (...) {
    Dispose();
    throw;
  }
}

ZelmSettings::~ZelmSettings() {
  Dispose();
}

void ZelmSettings::Dispose() noexcept {
  if (m_Settings == 0) return;
  Dln::ZelmSettingsFree(m_Settings);  // not tested
  m_Settings = 0;
}

int32_t ZelmSettings::Get(int32_t tag) const {
  int32_t value = 0;
  RetVal{Dln::ZelmSettingsGet(m_Settings, tag, 0, &value)};
  return value;
}

// The header defaults count to 0; only the overscan writes pass 1.
void ZelmSettings::Set(int32_t tag, int32_t value, int32_t count) {
  RetVal{Dln::ZelmSettingsSet(m_Settings, tag, 0, count, value)};
}

void ZelmSettings::SetScale(int32_t tag, const Rational& value) {
  // Tested before packing, so a rejected scale leaves the native value as it was.
  if (value.Denominator == 0) throw InvalidArgumentException("value");
  Set(tag, Rational::RationalToPackInt(value));
}

Rational ZelmSettings::XScale() const {
  return Rational::PackIntToRational(Get(Dln::TAG_SCALE_X));
}
void ZelmSettings::SetXScale(const Rational& value) {
  SetScale(Dln::TAG_SCALE_X, value);
}
Rational ZelmSettings::YScale() const {
  return Rational::PackIntToRational(Get(Dln::TAG_SCALE_Y));
}
void ZelmSettings::SetYScale(const Rational& value) {
  SetScale(Dln::TAG_SCALE_Y, value);
}

bool ZelmSettings::Smoothing() const {
  // Equality, not a non-zero test: if only some of the smoothing flags are set natively, this
  // gives false, and Copy then writes 0 to its target.
  return Get(Dln::TAG_SCALING_EX) == Dln::SmoothingOn;
}
void ZelmSettings::SetSmoothing(bool value) {
  Set(Dln::TAG_SCALING_EX, value ? Dln::SmoothingOn : 0);
}

bool ZelmSettings::Invert() const {
  return Get(Dln::TAG_INVERT) != 0;
}
void ZelmSettings::SetInvert(bool value) {
  Set(Dln::TAG_INVERT, value ? 1 : 0);
}
bool ZelmSettings::Dither() const {
  return Get(Dln::TAG_DITHER) != 0;
}
void ZelmSettings::SetDither(bool value) {
  Set(Dln::TAG_DITHER, value ? 1 : 0);
}

ZelOrientation ZelmSettings::Orientation() const {
  return static_cast<ZelOrientation>(Get(Dln::TAG_ORIENTATION));
}
void ZelmSettings::SetOrientation(ZelOrientation value) {
  Set(Dln::TAG_ORIENTATION, static_cast<int32_t>(value));
}

// The mode travels shifted by one, so that native 0 means "never written". The shift wraps
// like the native 32-bit arithmetic instead of overflowing.
int32_t ZelmSettings::ThresholdMode() const {
  const int32_t stored = Get(Dln::TAG_ZELM_THRESHOLDMODE);
  return stored == 0 ? 0 : static_cast<int32_t>(static_cast<uint32_t>(stored) - 1u);
}
// Mode 2 is stored as 3 and reads back as 2; mode 0 is stored as 1. Mode -1 wraps to a stored 0
// and therefore reads back as 0.
void ZelmSettings::SetThresholdMode(int32_t value) {
  Set(Dln::TAG_ZELM_THRESHOLDMODE, static_cast<int32_t>(static_cast<uint32_t>(value) + 1u));
}
int32_t ZelmSettings::ThresholdType() const {
  return Get(Dln::TAG_ZELM_THRESHOLDTYPE);
}
void ZelmSettings::SetThresholdType(int32_t value) {
  Set(Dln::TAG_ZELM_THRESHOLDTYPE, value);
}

int32_t ZelmSettings::XOffset() const {
  return Get(Dln::TAG_OFFSET_X);
}
void ZelmSettings::SetXOffset(int32_t value) {
  Set(Dln::TAG_OFFSET_X, value);
}
int32_t ZelmSettings::YOffset() const {
  return Get(Dln::TAG_OFFSET_Y);
}
void ZelmSettings::SetYOffset(int32_t value) {
  Set(Dln::TAG_OFFSET_Y, value);
}

Color ZelmSettings::Overscan() const {
  // Red is in the lowest byte, then green, then blue: 0x102030 gives R 0x30, G 0x20, B 0x10. The
  // top byte is ignored.
  const uint32_t ref = static_cast<uint32_t>(Get(Dln::TAG_OVERSCAN_COLOR));
  return Color::FromArgb(255, ref & 0xFF, (ref >> 8) & 0xFF, (ref >> 16) & 0xFF);
}

// Equality here includes the named-colour identity: only the predefined White and Black pick
// the library's own overscan values.
void ZelmSettings::SetOverscan(const Color& value) {
  if (value == Color::White()) {
    Set(Dln::TAG_OVERSCAN, Dln::TAG_OVERSCAN_WHITE, 1);
  } else if (value == Color::Black()) {
    Set(Dln::TAG_OVERSCAN, Dln::TAG_OVERSCAN_BLACK, 1);
  } else {
    // The inverse of the unpacking in Overscan: 255, 128, 0 becomes 0x0080FF. Alpha is not stored.
    const uint32_t ref = uint32_t{value.R()} | uint32_t{value.G()} << 8 | uint32_t{value.B()} << 16;
    Set(Dln::TAG_OVERSCAN_COLOR, static_cast<int32_t>(ref), 1);
  }
}

// Relies on the green and blue tags following the red one directly, so redTag must be
// TAG_REDCONTRAST or TAG_REDBRIGHTNESS. These are three separate writes: if the second fails, red
// is already changed.
void ZelmSettings::SetChannels(int32_t redTag, uint8_t r, uint8_t g, uint8_t b) {
  Set(redTag, r);
  Set(redTag + 1, g);
  Set(redTag + 2, b);
}

void ZelmSettings::GetChannels(int32_t redTag, uint8_t& r, uint8_t& g, uint8_t& b) const {
  // Only the low 8 bits of each native value are kept. A failed read leaves the later outputs
  // untouched.
  r = static_cast<uint8_t>(Get(redTag));
  g = static_cast<uint8_t>(Get(redTag + 1));
  b = static_cast<uint8_t>(Get(redTag + 2));
}

void ZelmSettings::SetContrast(uint8_t r, uint8_t g, uint8_t b) {
  // Only all three at 0 are refused; 0, 0, 1 is accepted. The constructor and GetChannels do not
  // pass through this test.
  if (r == 0 && g == 0 && b == 0) throw InvalidArgumentException("r, g, b");
  SetChannels(Dln::TAG_REDCONTRAST, r, g, b);
}
void ZelmSettings::GetContrast(uint8_t& r, uint8_t& g, uint8_t& b) const {
  GetChannels(Dln::TAG_REDCONTRAST, r, g, b);
}
void ZelmSettings::SetBrightness(uint8_t r, uint8_t g, uint8_t b) {
  if (r == 0 && g == 0 && b == 0) throw InvalidArgumentException("r, g, b");
  SetChannels(Dln::TAG_REDBRIGHTNESS, r, g, b);
}
void ZelmSettings::GetBrightness(uint8_t& r, uint8_t& g, uint8_t& b) const {
  GetChannels(Dln::TAG_REDBRIGHTNESS, r, g, b);
}

// Takes neither object's lock, so a caller that shares either one holds the locks itself. Values
// are read and written one property at a time, and the setters' own checks apply: a source with
// brightness 0 on every channel stops the copy before anything is written.
void ZelmSettings::Copy(const ZelmSettings& settings) {
  uint8_t r = 0, g = 0, b = 0;
  settings.GetBrightness(r, g, b);
  SetBrightness(r, g, b);
  settings.GetContrast(r, g, b);
  SetContrast(r, g, b);
  SetDither(settings.Dither());
  SetInvert(settings.Invert());
  SetOrientation(settings.Orientation());
  SetXScale(settings.XScale());
  SetYScale(settings.YScale());
  SetSmoothing(settings.Smoothing());
  // A source mode that was never written reads as 0 and is stored here as 1, which also reads as
  // 0.
  SetThresholdMode(settings.ThresholdMode());
  SetThresholdType(settings.ThresholdType());
  // Overscan returns a colour built from components, so this write takes the colour branch of
  // SetOverscan even when the source was set to the predefined White or Black.
  SetOverscan(settings.Overscan());
  SetXOffset(settings.XOffset());
  SetYOffset(settings.YOffset());
}

std::string ZelmSettings::ToString() const {
  return Drivers::FormatText(
      "ZelmSettings(Orientation={0}; ThresholdMode={1}; ThresholdType={2}; "
      "Scaling=({3};{4};Smoothing={5}))",
      Orientation(), ThresholdMode(), ThresholdType(), XScale(), YScale(), Smoothing());
}

}  // namespace Zelkit
