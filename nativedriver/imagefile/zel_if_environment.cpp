/*
 * Keeps one process-wide imaging environment handle and answers questions about it. On first use
 * it builds two catalogues, one of writable and one of readable file types, by walking the
 * library's formats level by level: driver, packaging, colour format, compression. Catalogue reads
 * first compare the current language with the one noted at the last build, and rebuild both when
 * it differs. The JPEG in TIFF switch, the PDF settings and the environment tags work directly on
 * the handle under its lock. After disposal the handle is gone: operations that require it raise
 * an error, while the catalogues keep their last contents.
 */
#include "nativedriver/imagefile/zel_if_environment.h"

#include <algorithm>
#include <mutex>
#include <string>
#include <vector>

#include "nativedriver/bridge/native_tracer.h"
#include "nativedriver/bridge/ret_val.h"
#include "nativedriver/bridge/zeldflt.h"
#include "nativedriver/imagefile/zel_if_handles.h"
#include "nativedriver/platform/zeltiffn_native_methods.h"
#include "nativedriver/tags/converters.h"
#include "platform/text/text.h"
#include "zelcore/support.h"

namespace Zelkit::Drivers {
namespace {

using Native = ZelTiffn::NativeMethods;
using ZelIFFormat = ZelTiffn::ZelIFFormat;

// Every named catalogue query gets a fresh, zero-filled buffer of this many UTF-16 characters.
constexpr int32_t kNameChars = 1024;
using NameBuffer = std::vector<char16_t>;
// The zero fill matters: a query that writes no name then yields an empty text, and what follows a
// short name is NUL rather than the remains of an earlier one.
NameBuffer NewNameBuffer() {
  return NameBuffer(kNameChars, u'\0');
}

// The combination that JPEG in TIFF shows or hides: TIFF, every colour format, JPEG.
constexpr int32_t kTiffPackaging = 196608;
constexpr int32_t kEveryColorFormat = -1;
constexpr int32_t kJpegCompression = 7;

// Environment tags of the PDF rendering settings.
constexpr int32_t kPdfRenderTag = 5841;
constexpr int32_t kPdfResolutionTag = 5842;
constexpr int32_t kPdfDetectResolutionTag = 5843;
constexpr int32_t kPdfSmoothingTag = 5844;

// The required-tags answer holds at most this many pairs.
constexpr int32_t kMaxRequiredTags = 14;

// Guards only the pointer below, for the moment it is copied or swapped. Library calls are
// serialised by the handle's own lock instead.
std::mutex g_HandleMutex;
std::shared_ptr<ZelIFEnvHandle> g_Handle;

// The text of a buffer up to its first NUL (or its end).
std::string TextOf(const char16_t* text, size_t room) {
  // Without a NUL, find gives npos and substr keeps the whole view, so a completely filled buffer
  // is read to its end and not beyond.
  const std::u16string_view view(text, room);
  return Platform::Text::FromUtf16(view.substr(0, view.find(u'\0')));
}

// A failed call and a negative answer both become 0, so the callers' loops simply run zero times.
int32_t QueryCount(const ZelIFFormat& record, int32_t tag) {
  int16_t count = 0;
  if (ZelTiffn::ZelIFEnvGetFormatCount(&record, tag, &count) < 0) count = 0;
  return std::max<int32_t>(count, 0);
}

// Entry `index` of query `tag`; `value` keeps what it held when the library sets nothing.
void QueryValue(const ZelIFFormat& record, int32_t tag, int32_t index, char16_t* name,
                void* value) {
  // The library's result is dropped, so callers must set `value` to a sensible default first. The
  // pointer is untyped: it has to address what the tag delivers, an int32_t in most queries here
  // but a TAGLIST for the required tags.
  ZelTiffn::ZelIFEnvGetFormat(&record, tag, static_cast<int16_t>(index), name, value);
}

// Covers both an absent tag and one that holds no values, so reading element 0 is always within
// the tag's length.
int32_t ValueOf(const std::shared_ptr<ITag>& tag, int32_t fallback) {
  return tag != nullptr && tag->Length() > 0 ? tag->ValueAsInt32(0) : fallback;
}

}  // namespace

// Finds the extension that follows the display name in the same buffer, after its NUL. For "TIFF",
// NUL, "*.tif" the name ends at index 4, the "*." is found at 5, and the result points to index 7,
// "tif". The pointer lies inside `str` and is valid only as long as that buffer.
const char16_t* GetExtensionFromFormatName(const char16_t* str, int32_t nLen) {
  if (str == nullptr || nLen <= 0) return nullptr;
  int32_t len = 0;
  while (len < nLen && str[len] != u'\0') ++len;
  // No NUL within the given length means that nothing can follow the name, so there is no
  // extension.
  if (len == nLen) return nullptr;
  // Starting at the NUL keeps a "*." inside the display name itself from being taken for the
  // pattern; the bound k + 1 < nLen keeps the two-character look-ahead inside the buffer.
  for (int32_t k = len; k + 1 < nLen; ++k) {
    if (str[k] == u'*' && str[k + 1] == u'.') return str + k + 2;
  }
  return nullptr;
}

// Initialisation of the local static is thread-safe, so concurrent first callers wait for one
// complete build of the catalogues.
ZelIFEnvironment& ZelIFEnvironment::Instance() {
  // Never destroyed: the environment lives as long as the process, and documents released
  // during exit may still reach it.
  static ZelIFEnvironment* const instance = new ZelIFEnvironment();
  return *instance;
}

// Instance() is called for its side effect: its constructor installs the handle that Handle() then
// returns.
std::shared_ptr<ZelIFEnvHandle> ZelIFEnvironment::SharedHandle() {
  Instance();
  return Handle();
}

// Returns a shared copy, so the handle stays alive for the caller even if Dispose drops the global
// one in the meantime.
std::shared_ptr<ZelIFEnvHandle> ZelIFEnvironment::Handle() {
  std::lock_guard lock(g_HandleMutex);
  return g_Handle;
}

void ZelIFEnvironment::SetHandle(std::shared_ptr<ZelIFEnvHandle> handle) {
  std::shared_ptr<ZelIFEnvHandle> old;
  {
    std::lock_guard lock(g_HandleMutex);
    old = std::exchange(g_Handle, std::move(handle));
  }
  // `old` goes here, outside the mutex: its release takes the binding lock.
}

// The gate for operations that cannot work without an environment. Callers dereference the result
// unchecked, so a missing or invalid handle has to end here with the error.
std::shared_ptr<ZelIFEnvHandle> ZelIFEnvironment::UsableHandle() {
  std::shared_ptr<ZelIFEnvHandle> env = Handle();
  if (env == nullptr || env->IsInvalid()) RetVal{ZelDflt::ZEL_ERR_UNSAFE_DRIVER};
  return env;
}

// The handle is passed down as an argument, so the build does not go back through Instance(),
// whose static is still being initialised at this point.
ZelIFEnvironment::ZelIFEnvironment() {
  std::shared_ptr<ZelIFEnvHandle> env = ZelIFEnvHandle::Create();
  SetHandle(env);
  // Noted before the build, so that a language change during it rebuilds on the next read.
  m_Language = ZelLocalizer::Language();
  InitIFDrivers(m_WriteDrivers, ZelTiffn::ZEL_IF_PACKAGE, env);
  InitIFDrivers(m_ReadDrivers, ZelTiffn::ZEL_IF_PACKAGE_READ_ALL, env);
}

ZelIFEnvironment::~ZelIFEnvironment() {
  Dispose();
}

// Drops only the global reference; whoever still holds a shared copy keeps the handle alive. The
// flag makes repeated calls harmless, including the one from the destructor.
void ZelIFEnvironment::Dispose() {
  if (m_Disposed) return;
  m_Disposed = true;
  SetHandle(nullptr);
}

// ---- Catalogues -------------------------------------------------------------------------------

void ZelIFEnvironment::InitIFDrivers(IFDriversInfo& drivers, int32_t tag,
                                     const std::shared_ptr<ZelIFEnvHandle>& env) {
  int32_t count = 0;
  if (ZelTiffn::ZelIFEnvGetCount(env->Value(), &count) < 0) count = 0;
  for (int32_t d = 0; d < count; ++d) {
    ZelIFFormat record{};
    record.pEnv = env->Value();
    record.iDriver = d;
    const int32_t n = QueryCount(record, tag);
    for (int32_t i = 0; i < n; ++i) {
      ZelIFDriverInfo info = GetDriverInfo(d, i, tag, env->Value());
      // Read before the move: in a single call the argument order is unspecified, and `info` could
      // already be emptied when its packaging is asked for.
      const ZelFileType packaging = info.Packaging();
      drivers.Add(packaging, std::move(info));
    }
  }
  TraceCatalogue(drivers, tag);
}

// Works in two stages. The first record knows only the driver and yields the format's name and
// packaging; the second adds that packaging, so the feature and colour format queries answer for
// this one format.
ZelIFDriverInfo ZelIFEnvironment::GetDriverInfo(int32_t driver, int32_t formatNo, int32_t tag,
                                                ZELIFENV env) {
  ZelIFFormat record{};
  record.pEnv = env;
  record.iDriver = driver;
  NameBuffer name = NewNameBuffer();
  int32_t packaging = 0;
  QueryValue(record, tag, formatNo, name.data(), &packaging);

  ZelIFFormat packagingRecord{};
  packagingRecord.pEnv = env;
  packagingRecord.lPackaging = packaging;
  packagingRecord.iDriver = driver;
  int32_t features = 0;
  QueryValue(packagingRecord, ZelTiffn::ZEL_IF_FEATURES, 0, nullptr, &features);

  const char16_t* extension = GetExtensionFromFormatName(name.data(), kNameChars);
  std::string extensionText;
  if (extension != nullptr) {
    // The room is what remains of the buffer after the extension starts: at index 7 it is 1024 - 7
    // = 1017 characters.
    extensionText = TextOf(extension, static_cast<size_t>(name.data() + kNameChars - extension));
  }
  return ZelIFDriverInfo(driver, features, static_cast<ZelFileType>(packaging),
                         TextOf(name.data(), kNameChars), std::move(extensionText),
                         GetColorFormats(packagingRecord));
}

ZelIFColorFormatList ZelIFEnvironment::GetColorFormats(const ZelIFFormat& record) {
  ZelIFColorFormatList formats;
  const int32_t n = QueryCount(record, ZelTiffn::ZEL_IF_COLORFORMAT);
  for (int32_t i = 0; i < n; ++i) {
    NameBuffer name = NewNameBuffer();
    int32_t id = 0;
    QueryValue(record, ZelTiffn::ZEL_IF_COLORFORMAT, i, name.data(), &id);

    // A copy per entry, so the restriction to one colour format does not leak into the next round.
    // The same narrowed record then goes to GetCompressionList, which thereby lists only
    // compressions for this colour format.
    ZelIFFormat parts = record;
    parts.lColorFormat = id;
    parts.dwFlags |= ZelTiffn::ZEL_IF_RESTRICTPARTS_CF;
    int32_t samplesPerPixel = 0;
    int32_t bitsPerSample = 0;
    int32_t photometric = 0;
    QueryValue(parts, ZelTiffn::ZEL_IF_SPP, 0, nullptr, &samplesPerPixel);
    QueryValue(parts, ZelTiffn::ZEL_IF_BPS, 0, nullptr, &bitsPerSample);
    QueryValue(parts, ZelTiffn::ZEL_IF_PHOTO, 0, nullptr, &photometric);

    const ColorFormat key(samplesPerPixel, bitsPerSample, static_cast<ZelPhotometric>(photometric));
    formats.Add(key,
                ZelIFColorFormat(key, TextOf(name.data(), kNameChars), GetCompressionList(parts)));
  }
  return formats;
}

ZelIFCompressionList ZelIFEnvironment::GetCompressionList(const ZelIFFormat& record) {
  ZelIFCompressionList compressions;
  const int32_t n = QueryCount(record, ZelTiffn::ZEL_IF_COMPRESSION);
  // Kept across the entries: a query that sets nothing repeats the previous compression.
  int32_t compression = 0;
  for (int32_t i = 0; i < n; ++i) {
    NameBuffer name = NewNameBuffer();
    QueryValue(record, ZelTiffn::ZEL_IF_COMPRESSION, i, name.data(), &compression);
    compressions.Add(static_cast<ZelCompression>(compression),
                     ZelIFCompression(static_cast<ZelCompression>(compression),
                                      TextOf(name.data(), kNameChars)));
  }
  return compressions;
}

void ZelIFEnvironment::TraceCatalogue(const IFDriversInfo& drivers, int32_t tag) const {
  ZelkitTracer& tracer = NativeTracer::ZelScanTracer();
  // Leaves before the three nested loops, so an inactive tracer costs nothing per catalogue entry.
  if (!tracer.Enabled()) return;
  tracer.Info("Supported {0} formats for {1}", drivers.size(),
              tag == ZelTiffn::ZEL_IF_PACKAGE ? "write" : "read");
  for (const auto& [packaging, info] : drivers) {
    for (const auto& [format, colorFormat] : info.ColorFormats()) {
      for (const auto& [compression, entry] : colorFormat.CompressionList()) {
        tracer.Info("Type: {0} ({1}); Color format: {2} ({3}); Compression: {4} ({5})", packaging,
                    info.FormatName(), format, colorFormat.DisplayName(), compression,
                    entry.DisplayName());
      }
    }
  }
}

void ZelIFEnvironment::ReloadDriverInformation() {
  std::shared_ptr<ZelIFEnvHandle> env = Handle();
  // After Dispose there is nothing to query: the catalogues keep what they hold.
  if (env == nullptr || env->IsInvalid()) return;
  // The language is compared only under the lock, so of several threads that notice a change, one
  // rebuilds and the others then find the catalogues current.
  ScopedHandleLock lock(env.get());
  if (m_Language == ZelLocalizer::Language()) return;
  int32_t noted = 0;
  // Names come back in the current language, so a change in mid-build could mix two of them. If
  // the language goes from 1 to 2 during the first pass, noted is 1, the comparison fails, and a
  // second pass rebuilds everything with noted 2.
  do {
    noted = ZelLocalizer::Language();
    m_WriteDrivers.Clear();
    m_ReadDrivers.Clear();
    InitIFDrivers(m_WriteDrivers, ZelTiffn::ZEL_IF_PACKAGE, env);
    InitIFDrivers(m_ReadDrivers, ZelTiffn::ZEL_IF_PACKAGE_READ_ALL, env);
  } while (noted != ZelLocalizer::Language());
  m_Language = noted;
}

// The reference is to the live catalogue: a later rebuild clears it, so entries should not be kept
// across a language change or a JPEG in TIFF switch.
const IFDriversInfo& ZelIFEnvironment::WriteDrivers() {
  ReloadDriverInformation();
  return m_WriteDrivers;
}

const IFDriversInfo& ZelIFEnvironment::ReadDrivers() {
  ReloadDriverInformation();
  return m_ReadDrivers;
}

// ---- JPEG in TIFF -----------------------------------------------------------------------------

bool ZelIFEnvironment::EnableJpegInTiffCompression() {
  std::shared_ptr<ZelIFEnvHandle> env = UsableHandle();
  ScopedHandleLock lock(env.get());
  // The library answers "hidden", the method "enabled", hence the comparison with 0.
  return Native::ZelIFEnvIsHiddenSaveFormat(env->Value(), kTiffPackaging, kEveryColorFormat,
                                            kJpegCompression) == 0;
}

void ZelIFEnvironment::SetEnableJpegInTiffCompression(bool enabled) {
  std::shared_ptr<ZelIFEnvHandle> env = UsableHandle();
  ScopedHandleLock lock(env.get());
  // The present state is read first so that the library is called only for a real change; asking
  // for the state already in force returns without touching the catalogue.
  const bool hidden = Native::ZelIFEnvIsHiddenSaveFormat(env->Value(), kTiffPackaging,
                                                         kEveryColorFormat, kJpegCompression) != 0;
  int32_t result = 0;
  if (enabled && hidden) {
    result = Native::ZelIFEnvShowSaveFormat(env->Value(), kTiffPackaging, kEveryColorFormat,
                                            kJpegCompression);
  } else if (!enabled && !hidden) {
    result = Native::ZelIFEnvHideSaveFormat(env->Value(), kTiffPackaging, kEveryColorFormat,
                                            kJpegCompression);
  } else {
    return;
  }
  ZelIFErrCode{*env, result};
  // Only saving is affected, so only the write catalogue is rebuilt, and only on a result of
  // exactly 0. m_Language stays as it is, so a pending language change still rebuilds both
  // catalogues at the next read.
  if (result == 0) {
    m_WriteDrivers.Clear();
    InitIFDrivers(m_WriteDrivers, ZelTiffn::ZEL_IF_PACKAGE, env);
  }
}

// ---- PDF rendering ----------------------------------------------------------------------------

PDFRenderingSettings ZelIFEnvironment::PDFRendering() {
  // Starts from the structure's defaults: resolution and smoothing keep them when their tag is
  // absent or empty, while the two switches then read as off.
  PDFRenderingSettings settings;
  settings.EnableRendering = ValueOf(GetTag(kPdfRenderTag), 0) != 0;
  settings.Resolution = ValueOf(GetTag(kPdfResolutionTag), settings.Resolution);
  settings.DetectPageResolution = ValueOf(GetTag(kPdfDetectResolutionTag), 0) != 0;
  settings.Smoothing = static_cast<ZelPDFSmoothing>(
      ValueOf(GetTag(kPdfSmoothingTag), static_cast<int32_t>(settings.Smoothing)));
  return settings;
}

// Four separate writes, each taking the lock by itself; if one raises an error, the settings
// written before it stay.
void ZelIFEnvironment::SetPDFRendering(const PDFRenderingSettings& settings) {
  SetTag(TagInt(kPdfRenderTag, settings.EnableRendering ? 1 : 0));
  SetTag(TagInt(kPdfResolutionTag, settings.Resolution));
  SetTag(TagInt(kPdfDetectResolutionTag, settings.DetectPageResolution ? 1 : 0));
  SetTag(TagInt(kPdfSmoothingTag, static_cast<int32_t>(settings.Smoothing)));
}

// ---- Automatic pipe ---------------------------------------------------------------------------

TagList ZelIFEnvironment::GetAutopipeTags(ZelFileType fileType, const ColorFormat& colorFormat,
                                          ZelCompression compression) {
  const ZelIFDriverInfo* entry = m_WriteDrivers.Find(fileType);
  if (entry == nullptr) RetVal{ZelDflt::ZEL_ERR_NOTFOUND};
  const std::shared_ptr<ZelIFEnvHandle> env = Handle();

  ZelIFFormat record{};
  record.pEnv = env != nullptr ? env->Value() : 0;
  record.iDriver = entry->DriverId();
  record.lPackaging = static_cast<int32_t>(fileType);
  record.lCompression = static_cast<int32_t>(compression);
  // The record has one byte for each of these, so only the low eight bits are passed on.
  record.ucSamplesPerPixel = static_cast<uint8_t>(colorFormat.SamplesPerPixel & 0xFF);
  record.ucBitsPerSample = static_cast<uint8_t>(colorFormat.BitsPerSample & 0xFF);
  record.dwFlags = static_cast<uint32_t>(colorFormat.Photometric) | ZelTiffn::ZEL_IF_RESTRICTCF_ALL;

  int32_t id = 0;
  QueryValue(record, ZelTiffn::ZEL_IF_COLORFORMAT, 0, nullptr, &id);
  // The colour format is first looked up from samples, bits and photometric, then stored in the
  // record, so that the next query asks for the tags of this exact combination.
  record.lColorFormat = id;

  TAGLIST required{};
  QueryValue(record, ZelTiffn::ZEL_IF_REQUIRED, static_cast<int16_t>(entry->DriverId()), nullptr,
             &required);
  TagList tags;
  // The reported count is limited to the room for pairs: 20 becomes 14, and a negative count
  // becomes 0 and gives an empty list.
  const int32_t count = std::clamp(required.count, 0, kMaxRequiredTags);
  for (int32_t i = 0; i < count; ++i) {
    tags.push_back(std::make_shared<TagInt>(required.entries[i].tag, required.entries[i].value));
  }
  return tags;
}

// ---- Environment tags -------------------------------------------------------------------------

int32_t ZelIFEnvironment::FindEnvTag(const std::shared_ptr<ZelIFEnvHandle>& env, TagId tagId) {
  if (env == nullptr || env->IsInvalid()) RetVal{ZelDflt::ZEL_ERR_UNSAFE_DRIVER};
  const int32_t list = Native::ZelIFEnvGetTags(env->Value(), 0);
  if (list == 0) RetVal{ZelDflt::ZEL_ERR_UNSAFE_DRIVER};
  return Native::ZeltListFind(list, tagId);
}

std::shared_ptr<ITag> ZelIFEnvironment::GetTag(TagId tagId) {
  std::shared_ptr<ZelIFEnvHandle> env = UsableHandle();
  ScopedHandleLock lock(env.get());
  return ReadNativeTag(FindEnvTag(env, tagId), TagVariant::Environment);
}

void ZelIFEnvironment::SetTag(const ITag& tag) {
  std::shared_ptr<ZelIFEnvHandle> env = UsableHandle();
  ScopedHandleLock lock(env.get());
  // Called only for its checks, its result is not used: a missing tag list raises here, before
  // PrepareNativeTag is given it.
  FindEnvTag(env, tag.TagId());
  const int32_t ifTag = PrepareNativeTag(Native::ZelIFEnvGetTags(env->Value(), 0), tag);
  WriteNativeTag(ifTag, tag, TagVariant::Environment);
}

// Lets a caller hold the lock across several operations. Each call must be matched by
// MonitorUnlock before Dispose, because both look up the current handle and do nothing when there
// is none.
void ZelIFEnvironment::MonitorLock() {
  if (std::shared_ptr<ZelIFEnvHandle> env = Handle()) env->Lock();
}

void ZelIFEnvironment::MonitorUnlock() {
  if (std::shared_ptr<ZelIFEnvHandle> env = Handle()) env->Unlock();
}

}  // namespace Zelkit::Drivers
