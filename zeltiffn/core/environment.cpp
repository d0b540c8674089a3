// Environments: the loaded format drivers, their catalogue queries, save-format visibility and
// the environment tags.
#include <strings.h>
#include <algorithm>
#include <cstring>

#include "platform/system/ui_language.h"
#include "platform/text/text.h"
#include "zeltiffn/core/objects.h"

namespace Zelkit::Tiffn {

// Keeps each environment's ordered list of format drivers, its rendering tags and the set of save
// formats hidden from lists. Calls find the environment by handle and work under its mutex. A
// catalogue query goes through WithQuery, which picks the driver by its index in the record, and
// Entries, which builds the answer; the count call and the get call share it, so their indexes
// agree. Hidden formats are left out of the compression lists. Documents use the same drivers to
// open files and read the rendering settings from here, and the error calls accept environment and
// document handles alike.
EnvironmentTable& Environments() {
  static EnvironmentTable* table = new EnvironmentTable;
  return *table;
}

namespace {

// The resolution PDF pages are drawn at, from a tag's value: 10 to 2400 dpi.
int32_t ClampedResolution(int64_t dpi) {
  // Clamped in 64 bits before narrowing, so 5000000000 becomes 2400 instead of wrapping; 5 becomes
  // 10.
  return static_cast<int32_t>(std::clamp<int64_t>(dpi, 10, 2400));
}

}  // namespace

// Lays a document's own resolution over the environment's settings. Without an integer tag the
// settings stay untouched.
void ApplyDocumentSettings(const TagList& documentTags, RenderSettings& settings) {
  auto tag = Tags::Get(documentTags, ZEL_IF_TAG_PDF_RESOLUTION);
  if (!tag || !tag->Integer(0)) return;
  settings.resolution = ClampedResolution(*tag->Integer(0));
  // Settings() does not set this, so it tells a resolution the document asked for from the
  // environment's.
  settings.fixedResolution = true;
}

// Reads the tags afresh on each call, so a changed tag counts from the next page opened. The
// document code calls it with the environment's mutex held.
RenderSettings Environment::Settings() {
  RenderSettings s;
  // The fallbacks repeat the values ZelIFEnvNew stores, so a deleted or non-integer tag acts like
  // an untouched one; change both places together.
  auto read = [&](int32_t id, int64_t fallback) {
    auto tag = Tags::Get(*tags, id);
    return tag && tag->Integer(0) ? *tag->Integer(0) : fallback;
  };
  s.render = read(ZEL_IF_TAG_PDF_RENDER, 1) != 0;
  s.resolution = ClampedResolution(read(ZEL_IF_TAG_PDF_RESOLUTION, 300));
  s.detectResolution = read(ZEL_IF_TAG_PDF_DETECT_RES, 1) != 0;
  s.colorMode = static_cast<int32_t>(read(ZEL_IF_TAG_PDF_COLOR_MODE, ZEL_IF_PDF_MODE_AUTO));
  s.smoothing = static_cast<int32_t>(read(ZEL_IF_TAG_PDF_SMOOTHING, ZEL_IF_PDF_SMOOTH_ALL));
  return s;
}

namespace {

// Runs the body under the mutex and stores a failure in the environment. A handle that is not
// found has nowhere to store one, so only the code is returned.
template <class Body>
int32_t WithEnvironment(intptr_t handle, Body&& body) {
  auto env = Environments().Find(handle);
  if (!env) return ZEL_ERR_BAD_HANDLE;
  std::lock_guard lock(env->mutex);
  return Guard([&] { return body(*env); },
               [&](int32_t code, const char* text) {
                 env->lastError = {code, text};
               });
}

// ---- Catalogue -----------------------------------------------------------------------------

struct Query {
  Environment& env;
  const ZelIFFormat& record;
  const FormatDriver* driver;
  const Packaging& packaging;
};

// A combination is hidden by an entry for its own colour format or by one with -1, which stands
// for all of them. The caller holds the mutex.
bool HiddenLocked(const Environment& env, int32_t packaging, int32_t colorFormat,
                  int32_t compression) {
  return env.hidden.count({packaging, -1, compression}) ||
         env.hidden.count({packaging, colorFormat, compression});
}

int32_t Photometric(const ZelIFFormat& r) {
  return static_cast<int32_t>(r.dwFlags & ZEL_IF_PHOTOMETRIC_MASK);
}

bool PackagingMatches(const Query& q) {
  // Packaging 0 in the record leaves the packaging open and matches whichever driver was picked.
  return q.record.lPackaging == 0 || q.record.lPackaging == q.packaging.fileType;
}

// The colour formats a query is about, in catalogue order.
std::vector<const Packaging::Format*> ColorFormatsOf(const Query& q, bool restrictToRecord) {
  std::vector<const Packaging::Format*> out;
  if (!PackagingMatches(q)) return out;
  const uint32_t flags = q.record.dwFlags;
  for (const Packaging::Format& f : q.packaging.formats) {
    const ColorFormat* cf = FindColorFormat(f.colorFormat);
    // Formats without a known description are dropped here, which is why callers use
    // FindColorFormat on the results without a null test.
    if (!cf) continue;
    // Off when the colour formats themselves are being listed; otherwise a filled-in record would
    // only get its own format back.
    if (restrictToRecord && (flags & ZEL_IF_RESTRICTPARTS_CF) &&
        f.colorFormat != q.record.lColorFormat)
      continue;
    // These part filters apply to every kind of list, each only when its flag is set, so fields
    // without their flag are ignored.
    if ((flags & ZEL_IF_RESTRICTCF_SPP) && cf->samplesPerPixel != q.record.ucSamplesPerPixel)
      continue;
    if ((flags & ZEL_IF_RESTRICTCF_BPS) && cf->bitsPerSample != q.record.ucBitsPerSample) continue;
    if ((flags & ZEL_IF_RESTRICTCF_PHOTO) && cf->photometric != Photometric(q.record)) continue;
    out.push_back(&f);
  }
  return out;
}

// Joins the compressions of all matching colour formats, without repeats. If format A has 1 and 4,
// B has 1 and 5, and 1 is hidden for A only, the result is 4, 1, 5: B still offers 1.
std::vector<int32_t> CompressionsOf(const Query& q) {
  std::vector<int32_t> out;
  for (const Packaging::Format* f : ColorFormatsOf(q, true))
    for (int32_t c : f->compressions)
      if (!HiddenLocked(q.env, q.packaging.fileType, f->colorFormat, c) &&
          std::find(out.begin(), out.end(), c) == out.end())
        out.push_back(c);
  return out;
}

// Formats share part values, so each is listed once, at its first appearance: 8, 8, 1 gives 8, 1.
std::vector<int32_t> PartValuesOf(const Query& q, int32_t iTag) {
  std::vector<int32_t> out;
  for (const Packaging::Format* f : ColorFormatsOf(q, true)) {
    const ColorFormat* cf = FindColorFormat(f->colorFormat);
    const int32_t v = iTag == ZEL_IF_SPP   ? cf->samplesPerPixel
                      : iTag == ZEL_IF_BPS ? cf->bitsPerSample
                                           : cf->photometric;
    if (std::find(out.begin(), out.end(), v) == out.end()) out.push_back(v);
  }
  return out;
}

// A catalogue answer. The name is only looked up for the one entry asked for: callers walk
// every index of a list, and building each list's names on every call made listing the
// catalogue (as every start of the bridge does) a fifth of a short command's work.
struct Entry {
  int32_t value;
  const LocalText* name = nullptr;  // none: no name, or the value as a number when `numbered`
  const char* filter = nullptr;     // after the name's NUL
  bool numbered = false;

  std::string Name() const {
    if (name) return name->In(Platform::UiLanguage());
    return numbered ? std::to_string(value) : std::string();
  }
};

std::vector<Entry> Entries(const Query& q, int32_t iTag) {
  std::vector<Entry> out;
  switch (iTag) {
    case ZEL_IF_PACKAGE:
    case ZEL_IF_PACKAGE_READ:
    case ZEL_IF_PACKAGE_READ_ALL:
      // Saving lists drivers that write, the two read queries list those that read; a driver that
      // can do only one is missing from the other list.
      if (iTag == ZEL_IF_PACKAGE ? q.packaging.writable : q.packaging.readable)
        out.push_back({q.packaging.fileType, &q.packaging.name, q.packaging.filter});
      break;
    case ZEL_IF_COLORFORMAT:
      for (const Packaging::Format* f : ColorFormatsOf(q, false))
        out.push_back({f->colorFormat, &FindColorFormat(f->colorFormat)->name});
      break;
    case ZEL_IF_COMPRESSION:
      // A compression without a known name shows its number instead.
      for (int32_t c : CompressionsOf(q)) out.push_back({c, CompressionName(c), nullptr, true});
      break;
    case ZEL_IF_FEATURES:
      if (PackagingMatches(q)) out.push_back({q.packaging.features});
      break;
    case ZEL_IF_SPP:
    case ZEL_IF_BPS:
    case ZEL_IF_PHOTO:
      // Plain numbers: these entries have neither a name nor the numbered flag, so their name
      // comes out empty.
      for (int32_t v : PartValuesOf(q, iTag)) out.push_back({v});
      break;
    default:
      Fail(ZEL_ERR_PARAM, "unknown format query");
  }
  return out;
}

// The tags a page must carry to be written in the record's format: what the automatic pipe
// asks of the source.
void RequiredTags(const Query& q, TAGLIST* list) {
  // The colour format's id has priority; the three part values are used only when the id is
  // unknown.
  const ColorFormat* cf = FindColorFormat(q.record.lColorFormat);
  if (!cf)
    cf = FindColorFormat(q.record.ucSamplesPerPixel, q.record.ucBitsPerSample,
                         Photometric(q.record));
  if (!cf) Fail(ZEL_ERR_PARAM, "the record names no colour format");
  int32_t compression = q.record.lCompression;
  // Zero means no choice: the first compression the driver lists for this colour format is taken,
  // and 0 remains if it lists none.
  if (compression == 0) {
    for (const Packaging::Format& f : q.packaging.formats)
      if (f.colorFormat == cf->id && !f.compressions.empty()) compression = f.compressions.front();
  }
  // Also sets the count to 0, which the loop below uses as the next free slot and leaves at 4.
  std::memset(list, 0, sizeof *list);
  const std::pair<int32_t, int32_t> pairs[] = {{kTagBitsPerSample, cf->bitsPerSample},
                                               {kTagSamplesPerPixel, cf->samplesPerPixel},
                                               {kTagPhotometric, cf->photometric},
                                               {kTagCompression, compression}};
  for (const auto& [tag, value] : pairs) {
    list->entries[list->count].tag = tag;
    list->entries[list->count].value = value;
    ++list->count;
  }
}

// Fills a buffer that must hold 1024 UTF-16 units: name, NUL, filter, NUL. A name of 10 units puts
// the filter at index 11.
void WriteName(char16_t* buffer, const Entry& entry) {
  constexpr size_t kChars = 1024;
  std::memset(buffer, 0, kChars * sizeof(char16_t));
  const std::u16string name = Platform::Text::ToUtf16(entry.Name());
  // One unit is kept back, so a name that is too long is cut at 1023 and still ends in the NUL
  // from the clearing above.
  const size_t n = std::min(name.size(), kChars - 1);
  std::memcpy(buffer, name.data(), n * sizeof(char16_t));
  const std::u16string filter = Platform::Text::ToUtf16(entry.filter ? entry.filter : "");
  // The 2 counts the NUL after the name and the one after the filter. A filter that does not fit
  // is left out whole, since a cut pattern would match other files.
  if (!filter.empty() && n + 2 + filter.size() <= kChars)
    std::memcpy(buffer + n + 1, filter.data(), filter.size() * 2);
}

// Takes the environment from the record and checks the driver index, so query bodies can rely on
// both. The index follows the order in which ZelIFEnvAdd added the drivers.
template <class Body>
int32_t WithQuery(const ZelIFFormat* record, Body&& body) {
  if (!record) return ZEL_ERR_PARAM;
  return WithEnvironment(record->pEnv, [&](Environment& env) {
    if (record->iDriver < 0 || static_cast<size_t>(record->iDriver) >= env.drivers.size())
      Fail(ZEL_ERR_PARAM, "no format driver " + std::to_string(record->iDriver));
    const FormatDriver* driver = env.drivers[record->iDriver];
    Query q{env, *record, driver, driver->Describe()};
    return body(q);
  });
}

// Hides or shows one colour format, or all of them with -1, and returns ZEL_SUCCESS_DONE when
// nothing had to change. A -1 entry and single entries for the same combination are not kept side
// by side.
int32_t ChangeVisibility(ZELIFENV pEnv, int32_t lPackaging, int32_t lColorFormat,
                         int32_t lCompression, bool hide) {
  return WithEnvironment(pEnv, [&](Environment& env) {
    // Ignores the colour format, so it matches the -1 entry and the single ones.
    auto sameCombination = [&](const auto& h) {
      return std::get<0>(h) == lPackaging && std::get<2>(h) == lCompression;
    };
    if (lColorFormat == -1) {
      if (hide) {
        if (env.hidden.count({lPackaging, -1, lCompression})) return ZEL_SUCCESS_DONE;
        // The -1 entry covers the single ones. Left in, they would make a later change for one
        // colour format ambiguous.
        std::erase_if(env.hidden, sameCombination);
        env.hidden.insert({lPackaging, -1, lCompression});
        return ZEL_SUCCESS;
      }
      return std::erase_if(env.hidden, sameCombination) ? ZEL_SUCCESS : ZEL_SUCCESS_DONE;
    }
    const bool hidden = HiddenLocked(env, lPackaging, lColorFormat, lCompression);
    // Past this point the state really changes, so hiding adds an entry and showing has at least
    // one to remove.
    if (hidden == hide) return ZEL_SUCCESS_DONE;
    if (hide) {
      env.hidden.insert({lPackaging, lColorFormat, lCompression});
      return ZEL_SUCCESS;
    }
    env.hidden.erase({lPackaging, lColorFormat, lCompression});
    // With formats 1, 2 and 3 hidden by one -1 entry, showing 2 removes that entry and adds single
    // ones for 1 and 3.
    if (env.hidden.erase({lPackaging, -1, lCompression})) {
      // Showing one colour format of a combination hidden for all keeps the others hidden.
      for (const FormatDriver* d : env.drivers)
        if (d->Describe().fileType == lPackaging)
          for (const Packaging::Format& f : d->Describe().formats)
            if (f.colorFormat != lColorFormat)
              env.hidden.insert({lPackaging, f.colorFormat, lCompression});
    }
    return ZEL_SUCCESS;
  });
}

}  // namespace
}  // namespace Zelkit::Tiffn

using namespace Zelkit::Tiffn;

extern "C" {

int32_t ZelIFEnvNew(ZELIFENV* lppEnv) {
  return Guard([&] {
    if (!lppEnv) Fail(ZEL_ERR_PARAM, "no output");
    *lppEnv = 0;
    auto env = std::make_shared<Environment>();
    env->tags = Tags::CreateList();
    // These defaults are real tags, so a caller can read them through the tag handle before
    // changing any.
    for (auto [id, value] :
         {std::pair{ZEL_IF_TAG_PDF_RENDER, 1}, std::pair{ZEL_IF_TAG_PDF_RESOLUTION, 300},
          std::pair{ZEL_IF_TAG_PDF_DETECT_RES, 1},
          std::pair{ZEL_IF_TAG_PDF_SMOOTHING, int{ZEL_IF_PDF_SMOOTH_ALL}},
          std::pair{ZEL_IF_TAG_PDF_COLOR_MODE, int{ZEL_IF_PDF_MODE_AUTO}}})
      Tags::Put(*env->tags, TagValue::Long(id, value));
    env->handle = Environments().Add(env);
    if (!env->handle) Fail(ZEL_ERR_TOOMANY, "too many environments");
    *lppEnv = env->handle;
    return 0;
  });
}

int32_t ZelIFEnvAdd(ZELIFENV pEnv, const char* section) {
  return WithEnvironment(pEnv, [&](Environment& env) {
    if (!section) Fail(ZEL_ERR_PARAM, "no section");
    // "*" takes every registered driver, in registry order; other names are compared without
    // regard to case.
    const bool all = std::strcmp(section, "*") == 0;
    bool found = false;
    for (const FormatDriver* driver : Registry()) {
      if (!all && strcasecmp(std::string(driver->Name()).c_str(), section) != 0) continue;
      found = true;
      // Adding a driver again keeps its place and still succeeds, so driver indexes already in use
      // stay valid.
      if (std::find(env.drivers.begin(), env.drivers.end(), driver) == env.drivers.end())
        env.drivers.push_back(driver);
    }
    if (!found) Fail(ZEL_ERR_SECTIONNOTFOUND, std::string("no format driver \"") + section + "\"");
    return 0;
  });
}

int32_t ZelIFEnvFree(ZELIFENV pEnv) {
  // Only the handle goes. Documents share ownership, so an environment with documents lives until
  // the last of them is gone.
  return Environments().Remove(pEnv) ? 0 : ZEL_ERR_BAD_HANDLE;
}

int32_t ZelIFEnvGetCount(ZELIFENV pEnv, int32_t* count) {
  if (count) *count = 0;
  return WithEnvironment(pEnv, [&](Environment& env) {
    if (!count) Fail(ZEL_ERR_PARAM, "no output");
    *count = static_cast<int32_t>(env.drivers.size());
    return 0;
  });
}

int32_t ZelIFEnvGetTags(ZELIFENV pEnv, int32_t iIndex) {
  auto env = Environments().Find(pEnv);
  // There is one tag list, at index 0. Failure is 0, since the result is a handle and not an error
  // code.
  if (!env || iIndex != 0) return 0;
  return env->tags->handle;
}

// Tries the handle as an environment, then as a document. Reading the error does not clear it.
int32_t ZelIFError(intptr_t handle) {
  if (auto env = Environments().Find(handle)) {
    std::lock_guard lock(env->mutex);
    return env->lastError.code;
  }
  LastError error;
  if (DocumentLastError(handle, &error)) return error.code;
  return ZEL_ERR_BAD_HANDLE;
}

int32_t ZelIFErrorText(intptr_t handle, char* buffer, int32_t size) {
  LastError error;
  if (auto env = Environments().Find(handle)) {
    std::lock_guard lock(env->mutex);
    error = env->lastError;
  } else if (!DocumentLastError(handle, &error)) {
    return ZEL_ERR_BAD_HANDLE;
  }
  if (buffer && size > 0) {
    // One byte is kept for the NUL: a text of 20 bytes in a buffer of 8 gives 7 bytes and the NUL.
    const size_t n = std::min<size_t>(error.text.size(), size - 1);
    std::memcpy(buffer, error.text.data(), n);
    buffer[n] = 0;
  }
  // The full length, even when the copy was cut, so a caller can pass a null buffer first and
  // allocate one byte more than the result.
  return static_cast<int32_t>(error.text.size());
}

int32_t ZelIFEnvGetFormatCount(const ZelIFFormat* pFormat, int32_t iTag, int16_t* lpiCount) {
  if (lpiCount) *lpiCount = 0;
  return WithQuery(pFormat, [&](const Query& q) {
    if (!lpiCount) Fail(ZEL_ERR_PARAM, "no output");
    // The required tags come as one list per record, so that query counts 1, or 0 when the
    // packaging is another driver's.
    const size_t n =
        iTag == ZEL_IF_REQUIRED ? (PackagingMatches(q) ? 1 : 0) : Entries(q, iTag).size();
    *lpiCount = static_cast<int16_t>(n);
    return 0;
  });
}

int32_t ZelIFEnvGetFormatW(const ZelIFFormat* pFormat, int32_t iTag, int16_t iIndex,
                           char16_t* lpName, void* lpValue) {
  return WithQuery(pFormat, [&](const Query& q) {
    // Handled before the index is looked at, because the value here is a whole TAGLIST and not a
    // single integer.
    if (iTag == ZEL_IF_REQUIRED) {
      // The entry index of this query is the driver's; there is one answer per record.
      if (!lpValue) Fail(ZEL_ERR_PARAM, "no TAGLIST");
      if (!PackagingMatches(q)) Fail(ZEL_ERR_PARAM, "packaging not of this driver");
      RequiredTags(q, static_cast<TAGLIST*>(lpValue));
      return 0;
    }
    const std::vector<Entry> entries = Entries(q, iTag);
    if (iIndex < 0 || static_cast<size_t>(iIndex) >= entries.size())
      Fail(ZEL_ERR_PARAM, "no such catalogue entry");
    const Entry& entry = entries[iIndex];
    if (lpName) WriteName(lpName, entry);
    // Either output may be null. The value is copied as bytes, so the untyped pointer needs room
    // for four but no alignment.
    if (lpValue) std::memcpy(lpValue, &entry.value, sizeof(int32_t));
    return 0;
  });
}

int32_t ZelIFEnvShowSaveFormat(ZELIFENV pEnv, int32_t lPackaging, int32_t lColorFormat,
                               int32_t lCompression) {
  return ChangeVisibility(pEnv, lPackaging, lColorFormat, lCompression, false);
}

int32_t ZelIFEnvHideSaveFormat(ZELIFENV pEnv, int32_t lPackaging, int32_t lColorFormat,
                               int32_t lCompression) {
  return ChangeVisibility(pEnv, lPackaging, lColorFormat, lCompression, true);
}

int32_t ZelIFEnvIsHiddenSaveFormat(ZELIFENV pEnv, int32_t lPackaging, int32_t lColorFormat,
                                   int32_t lCompression) {
  auto env = Environments().Find(pEnv);
  // An unknown environment answers 0, the same as a visible format.
  if (!env) return 0;
  std::lock_guard lock(env->mutex);
  if (lColorFormat == -1) {
    // Hidden for every colour format: either as one entry or each of them.
    if (env->hidden.count({lPackaging, -1, lCompression})) return 1;
    // Stays false when no driver offers the compression in this packaging; what is not offered is
    // not reported as hidden.
    bool any = false;
    for (const FormatDriver* d : env->drivers) {
      if (d->Describe().fileType != lPackaging) continue;
      for (const Packaging::Format& f : d->Describe().formats) {
        if (std::find(f.compressions.begin(), f.compressions.end(), lCompression) ==
            f.compressions.end())
          continue;
        any = true;
        // One visible colour format settles it: the compression is then not hidden for all.
        if (!env->hidden.count({lPackaging, f.colorFormat, lCompression})) return 0;
      }
    }
    return any ? 1 : 0;
  }
  return HiddenLocked(*env, lPackaging, lColorFormat, lCompression) ? 1 : 0;
}

}  // extern "C"
