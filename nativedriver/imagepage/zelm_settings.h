// ZelmSettings: a rendering-settings object of the image-page library. It keeps no value of
// its own: every property is read from and written to the native object at once.
//
// A settings object is also a re-entrant lock (lock/unlock/try_lock): region rendering and
// drawing hold it while they change some values for one rendering and put them back, so
// renderings that share one settings object never see each other's temporary values.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>

#include "platform/imaging/color.h"
#include "zelcore/enums.h"
#include "zelcore/rational.h"
#include "zelmdln/zelmdln.h"

namespace Zelkit {

class ZelmSettings {
 public:
  // The settings imports of the image-page library with the settings constants
  // (nativedriver/platform/zelmdln_native_methods.h).
  struct ZelmDln;

  // A new native object with the defaults: scales 1/1, smoothing off, orientation 1, no
  // inversion, dithering on, contrast and brightness 127 on every channel, black overscan.
  // Threshold mode and type and the offsets keep the library's starting values.
  ZelmSettings();
  ZelmSettings(const ZelmSettings&) = delete;
  ZelmSettings& operator=(const ZelmSettings&) = delete;
  ~ZelmSettings();

  // Releases the native object; later calls do nothing. No other member may be used after it.
  void Dispose() noexcept;

  // Scale factors; a denominator of 0 raises InvalidArgumentException("value").
  Drivers::Rational XScale() const;
  void SetXScale(const Drivers::Rational& value);
  Drivers::Rational YScale() const;
  void SetYScale(const Drivers::Rational& value);

  // Scale-to-grey and averaging while reducing: true only for the full flag set.
  bool Smoothing() const;
  void SetSmoothing(bool value);

  bool Invert() const;
  void SetInvert(bool value);
  bool Dither() const;
  void SetDither(bool value);

  ZelOrientation Orientation() const;
  void SetOrientation(ZelOrientation value);

  // The threshold type's parameter; 0 also when it was never written.
  int32_t ThresholdMode() const;
  void SetThresholdMode(int32_t value);
  // 0: no thresholding.
  int32_t ThresholdType() const;
  void SetThresholdType(int32_t value);

  // Drawing offset (scroll position in output pixels).
  int32_t XOffset() const;
  void SetXOffset(int32_t value);
  int32_t YOffset() const;
  void SetYOffset(int32_t value);

  // The colour outside the page. Reading always gives a colour built from components (alpha
  // 255); writing the predefined White or Black selects the library's white or black
  // overscan, any other colour (also one built as 255, 255, 255) is written as a colour.
  Platform::Color Overscan() const;
  void SetOverscan(const Platform::Color& value);

  // Per-channel contrast and brightness (127 neutral). All three 0 raises
  // InvalidArgumentException("r, g, b") and writes nothing.
  void SetContrast(uint8_t r, uint8_t g, uint8_t b);
  void GetContrast(uint8_t& r, uint8_t& g, uint8_t& b) const;
  void SetBrightness(uint8_t r, uint8_t g, uint8_t b);
  void GetBrightness(uint8_t& r, uint8_t& g, uint8_t& b) const;

  // Copies `settings` into this object through the accessors: brightness, contrast, dither,
  // invert, orientation, scales, smoothing, threshold mode and type, overscan, offsets. A
  // failure stops the copy; what was copied before it stays.
  void Copy(const ZelmSettings& settings);

  // "ZelmSettings(Orientation=TopLeft; ThresholdMode=0; ThresholdType=0;
  // Scaling=(1/1;1/1;Smoothing=False))", read from the native object now.
  std::string ToString() const;

  // The native handle, for the page calls.
  int32_t SettingsHandle() const noexcept { return m_Settings; }

  void lock() { m_Lock.lock(); }
  bool try_lock() { return m_Lock.try_lock(); }
  void unlock() { m_Lock.unlock(); }

 private:
  int32_t Get(int32_t tag) const;
  void Set(int32_t tag, int32_t value, int32_t count = 0);
  void SetScale(int32_t tag, const Drivers::Rational& value);
  void SetChannels(int32_t redTag, uint8_t r, uint8_t g, uint8_t b);
  void GetChannels(int32_t redTag, uint8_t& r, uint8_t& g, uint8_t& b) const;

  int32_t m_Settings = 0;
  std::recursive_mutex m_Lock;
};

}  // namespace Zelkit
