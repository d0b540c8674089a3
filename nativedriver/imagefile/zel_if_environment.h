// ZelIFEnvironment: the process-wide image-file environment that every document is made in,
// with every format driver loaded, and its two catalogues: the formats the library can write
// and those it can read.
//
//   const IFDriversInfo& formats = ZelIFEnvironment::Instance().WriteDrivers();
//   for (const auto& [fileType, info] : formats) std::cout << info.ToString() << "\n";
//
// The catalogue getters hand out the environment's own maps, which are refilled in place when
// the user-interface language changes (and the write catalogue when JPEG in TIFF is switched),
// so a caller that enumerates them while other threads may do so holds MonitorLock().
#pragma once

#include <cstdint>
#include <memory>

#include "nativedriver/imagefile/if_catalog.h"
#include "nativedriver/imagefile/zel_tiffn.h"
#include "zelcore/pdf_rendering_settings.h"
#include "zelcore/tags.h"

namespace Zelkit::Drivers {

class ZelIFEnvHandle;

class ZelIFEnvironment {
 public:
  // The object every document of the process uses; made on first use, alive until the
  // process ends. A failure to make it is raised (and the next call tries again).
  static ZelIFEnvironment& Instance();

  // A new native environment, which becomes the shared one: documents made from now on
  // belong to it. Applications use Instance().
  ZelIFEnvironment();
  ZelIFEnvironment(const ZelIFEnvironment&) = delete;
  ZelIFEnvironment& operator=(const ZelIFEnvironment&) = delete;
  ~ZelIFEnvironment();

  // The catalogues, refreshed first when the user-interface language changed.
  const IFDriversInfo& WriteDrivers();
  const IFDriversInfo& ReadDrivers();

  // Whether JPEG compression in TIFF is offered among the save formats.
  bool EnableJpegInTiffCompression();
  void SetEnableJpegInTiffCompression(bool enabled);

  // The PDF rendering settings (environment tags 5841 to 5844). A tag the environment lacks
  // reads as the settings' default.
  PDFRenderingSettings PDFRendering();
  void SetPDFRendering(const PDFRenderingSettings& settings);

  // The tags a write format requires, one TagInt per required (tag, value) pair, at most 14.
  // A file type without a write entry raises ZEL_ERR_NOTFOUND.
  TagList GetAutopipeTags(ZelFileType fileType, const ColorFormat& colorFormat,
                          ZelCompression compression);

  // An environment tag, or none when absent or of a type without a converter.
  std::shared_ptr<ITag> GetTag(TagId tagId);
  // Writes an environment tag (a new text tag holds 8-bit text).
  void SetTag(const ITag& tag);

  // One level of the shared environment lock, for several operations as one.
  void MonitorLock();
  void MonitorUnlock();

  // Closes the shared handle; the native environment goes when no document holds it any more.
  // The catalogues keep their content. A second call does nothing.
  void Dispose();

  // The shared environment handle (none after Dispose); makes Instance() first.
  static std::shared_ptr<ZelIFEnvHandle> SharedHandle();

 private:
  static std::shared_ptr<ZelIFEnvHandle> Handle();
  static void SetHandle(std::shared_ptr<ZelIFEnvHandle> handle);

  void InitIFDrivers(IFDriversInfo& drivers, int32_t tag,
                     const std::shared_ptr<ZelIFEnvHandle>& env);
  ZelIFDriverInfo GetDriverInfo(int32_t driver, int32_t formatNo, int32_t tag, ZELIFENV env);
  ZelIFColorFormatList GetColorFormats(const ZelTiffn::ZelIFFormat& record);
  ZelIFCompressionList GetCompressionList(const ZelTiffn::ZelIFFormat& record);
  void ReloadDriverInformation();
  void TraceCatalogue(const IFDriversInfo& drivers, int32_t tag) const;
  // The native tag of tagId in the environment tag list (0 when absent); raises
  // ZEL_ERR_UNSAFE_DRIVER without a usable handle or tag list.
  static int32_t FindEnvTag(const std::shared_ptr<ZelIFEnvHandle>& env, TagId tagId);
  static std::shared_ptr<ZelIFEnvHandle> UsableHandle();

  IFDriversInfo m_WriteDrivers;
  IFDriversInfo m_ReadDrivers;
  int32_t m_Language = 0;
  bool m_Disposed = false;
};

// The default extension in a packaging's name buffer of nLen characters: the text after the
// first '*' '.' pair that follows the display name's NUL, or null when there is none (or no
// NUL within the buffer). The extension runs to the next NUL.
const char16_t* GetExtensionFromFormatName(const char16_t* str, int32_t nLen);

}  // namespace Zelkit::Drivers
