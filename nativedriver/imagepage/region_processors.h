// The destinations of a region rendering (processors), and the record of the settings that
// one rendering changes for its duration.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "nativedriver/imagepage/native_records.h"
#include "nativedriver/imagepage/zelm_palette.h"
#include "platform/imaging/color.h"
#include "zelcore/color_format.h"
#include "zelcore/rational.h"

namespace Zelkit {

class ZelmPageWrapper;
class ZelmSettings;

// Receives the output of GetRect in bands of lines. Calls come in this order: Configure,
// SetAllocatedBufferSize, then per band GetPointerAtBuffer, GetBytesPerLine and Save, and
// End after the last band (not after a failed band).
class IProcessor {
 public:
  virtual ~IProcessor() = default;
  // The output's colour format and rectangle and the page's resolutions, before any data.
  virtual void Configure(const ColorFormat& colorFormat, const Drivers::RECT& rect,
                         const Drivers::Rational& xResolution,
                         const Drivers::Rational& yResolution) = 0;
  // The size of the band buffer (32767).
  virtual void SetAllocatedBufferSize(int32_t bufferSize) = 0;
  // Where the next band is written.
  virtual uint8_t* GetPointerAtBuffer() = 0;
  // Distance between the starts of two lines in its memory; 0 for packed lines.
  virtual int32_t GetBytesPerLine() = 0;
  // A band of `bytesCount` bytes was written at the address given.
  virtual void Save(int64_t bytesCount) = 0;
  // The output's palette for a palette format, else none.
  virtual void End(std::unique_ptr<ZelmPalette> palette) = 0;
  // The type's name in traces.
  virtual const char* TypeName() const noexcept = 0;
};

// Writes the output into a page, made empty by the caller, band by band.
class ZelmPageProcessor final : public IProcessor {
 public:
  explicit ZelmPageProcessor(ZelmPageWrapper& page) : m_Page(&page) {}

  void Configure(const ColorFormat& colorFormat, const Drivers::RECT& rect,
                 const Drivers::Rational& xResolution,
                 const Drivers::Rational& yResolution) override;
  void SetAllocatedBufferSize(int32_t bufferSize) override;
  uint8_t* GetPointerAtBuffer() override { return m_AllocatedBuffer.data(); }
  int32_t GetBytesPerLine() override { return 0; }
  void Save(int64_t bytesCount) override;
  void End(std::unique_ptr<ZelmPalette> palette) override;
  const char* TypeName() const noexcept override { return "Zelkit::ZelmPageProcessor"; }

  // The target page's palette.
  std::unique_ptr<ZelmPalette> GetPalette();

 private:
  ZelmPageWrapper* m_Page;
  ColorFormat m_ColorFormat;
  std::vector<uint8_t> m_AllocatedBuffer;
};

// Writes the output into caller memory, lines `bytesPerLine` apart (0: packed). With a
// capacity, Configure refuses an output that would not fit (InvalidArgumentException
// "buffer") before anything is written.
class MemoryBufferProcessor final : public IProcessor {
 public:
  MemoryBufferProcessor(uint8_t* buffer, int32_t bytesPerLine,
                        std::optional<int64_t> capacity = std::nullopt)
      : m_Pointer(buffer), m_BytesPerLine(bytesPerLine), m_Capacity(capacity) {}

  void Configure(const ColorFormat& colorFormat, const Drivers::RECT& rect,
                 const Drivers::Rational& xResolution,
                 const Drivers::Rational& yResolution) override;
  void SetAllocatedBufferSize(int32_t) override {}
  uint8_t* GetPointerAtBuffer() override { return m_Pointer; }
  int32_t GetBytesPerLine() override { return m_BytesPerLine; }
  void Save(int64_t bytesCount) override { m_Pointer += bytesCount; }
  void End(std::unique_ptr<ZelmPalette> palette) override { m_Palette = std::move(palette); }
  const char* TypeName() const noexcept override { return "Zelkit::MemoryBufferProcessor"; }

  // The palette End received; the caller takes it over.
  std::unique_ptr<ZelmPalette> GetPalette() { return std::move(m_Palette); }

 private:
  uint8_t* m_Pointer;
  int32_t m_BytesPerLine;
  std::optional<int64_t> m_Capacity;
  std::unique_ptr<ZelmPalette> m_Palette;
};

// Remembers the settings one rendering changes (smoothing, overscan; invert is kept for
// restoring in the same order) so that they can be put back.
class OriginalSettingsStorage {
 public:
  OriginalSettingsStorage(ZelmPageWrapper& page, ZelmSettings& settings)
      : m_ZelmPage(&page), m_Settings(&settings) {}

  // Adjusts the settings for rendering this page in `bufferColorFormat`.
  void Save(const ColorFormat& bufferColorFormat);
  // Puts back what Save changed: invert, smoothing, overscan, in this order.
  void Restore();

 private:
  ZelmPageWrapper* m_ZelmPage;
  ZelmSettings* m_Settings;
  bool m_SmoothingChanged = false;
  bool m_InvertChanged = false;
  bool m_OverscanChanged = false;
  bool m_OriginalSmoothing = false;
  bool m_OriginalInvert = false;
  Platform::Color m_OriginalOverscan = Platform::Color::Black();
};

}  // namespace Zelkit
