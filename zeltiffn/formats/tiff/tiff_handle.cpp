// libtiff handles over the library's streams. Every handle has its own position in its
// stream, its own error text, and allocation caps; libtiff never writes to standard error.
#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "zeltiffn/formats/tiff/tiff_internal.h"

namespace Zelkit::Tiffn::Tiff {

// While a page is copied, writes that follow each other are gathered up to this many bytes
// before they go to the stream: libtiff writes each strip (a few kilobytes) and asks for the end
// of the file before each, which would otherwise cost two system calls per strip.
constexpr size_t kWriteGather = size_t{1} << 20;

struct Handle::State {
  std::shared_ptr<Stream> stream;
  uint64_t position = 0;
  bool readOnly = true;
  bool discarded = false;
  std::string lastError;
  // Gathered writes: `gathered` goes to the stream at `gatheredAt` on the next flush.
  bool gathering = false;
  std::vector<uint8_t> gathered;
  uint64_t gatheredAt = 0;
  // The stream's end as this writer knows it while it gathers; -1 until asked.
  int64_t end = -1;

  bool Flush() {
    if (gathered.empty()) return true;
    const bool written = stream->WriteAt(gatheredAt, gathered.data(), gathered.size());
    gathered.clear();
    return written;
  }
  int64_t End() {
    if (!gathering) return stream->Size();
    if (end < 0) end = stream->Size();
    return end;
  }
};

namespace {

using State = Handle::State;

// A failed read answers 0 bytes, never -1: libtiff 4.5 counts a -1 into its buffer offsets
// on some paths. The stream keeps the failure, so the error still carries its code.
tmsize_t ReadProc(thandle_t h, void* buffer, tmsize_t size) {
  auto* s = static_cast<State*>(h);
  if (size <= 0) return 0;
  if (!s->Flush()) return 0;
  const int64_t n = s->stream->ReadAt(s->position, buffer, static_cast<size_t>(size));
  if (n < 0) return 0;
  s->position += n;
  return static_cast<tmsize_t>(n);
}

tmsize_t WriteProc(thandle_t h, void* buffer, tmsize_t size) {
  auto* s = static_cast<State*>(h);
  if (size < 0 || s->readOnly || s->discarded) return -1;
  const auto* bytes = static_cast<const uint8_t*>(buffer);
  const size_t n = static_cast<size_t>(size);
  const bool follows = !s->gathered.empty() && s->gatheredAt + s->gathered.size() == s->position;
  if (!follows && !s->Flush()) return -1;
  if (s->gathered.size() + n > kWriteGather && !s->Flush()) return -1;
  if (!s->gathering || n >= kWriteGather) {
    if (!s->stream->WriteAt(s->position, bytes, n)) return -1;
  } else {
    if (s->gathered.empty()) s->gatheredAt = s->position;
    s->gathered.insert(s->gathered.end(), bytes, bytes + n);
  }
  s->position += n;
  if (s->end >= 0) s->end = std::max<int64_t>(s->end, static_cast<int64_t>(s->position));
  return size;
}

toff_t SeekProc(thandle_t h, toff_t offset, int whence) {
  auto* s = static_cast<State*>(h);
  int64_t base = 0;
  if (whence == SEEK_CUR) {
    base = static_cast<int64_t>(s->position);
  } else if (whence == SEEK_END) {
    base = s->End();
    if (base < 0) return static_cast<toff_t>(-1);
    base = std::max<int64_t>(base, static_cast<int64_t>(s->gatheredAt + s->gathered.size()));
  }
  const int64_t target = base + static_cast<int64_t>(offset);
  if (target < 0) return static_cast<toff_t>(-1);
  s->position = static_cast<uint64_t>(target);
  return s->position;
}

// A handle closed without Close() still writes what it gathered, as it would have written it
// straight away.
int CloseProc(thandle_t h) {
  auto* s = static_cast<State*>(h);
  if (s->discarded) return 0;
  return s->Flush() ? 0 : -1;
}

toff_t SizeProc(thandle_t h) {
  auto* s = static_cast<State*>(h);
  const int64_t size =
      std::max<int64_t>(s->End(), static_cast<int64_t>(s->gatheredAt + s->gathered.size()));
  return size < 0 ? 0 : static_cast<toff_t>(size);
}

int MapProc(thandle_t h, void** base, toff_t* size) {
  auto* s = static_cast<State*>(h);
  if (!s->readOnly) return 0;
  uint64_t length = 0;
  const uint8_t* data = s->stream->Map(&length);
  if (!data) return 0;
  *base = const_cast<uint8_t*>(data);
  *size = length;
  return 1;
}

void UnmapProc(thandle_t, void*, toff_t) {}

int ErrorHandler(TIFF*, void* user, const char* module, const char* format, va_list args) {
  char text[512];
  std::vsnprintf(text, sizeof text, format, args);
  auto* s = static_cast<State*>(user);
  s->lastError = module && *module ? std::string(module) + ": " + text : std::string(text);
  return 1;
}

int WarningHandler(TIFF*, void*, const char*, const char*, va_list) {
  return 1;
}

// The library's private tags are known to every handle, so they are read with their type.
TIFFExtendProc g_parentExtender = nullptr;

void ExtendTags(TIFF* tif) {
  static const TIFFFieldInfo kFields[] = {
      {ZEL_IF_TIFFTAG_BOOKMARKS, TIFF_VARIABLE2, TIFF_VARIABLE2, TIFF_UNDEFINED, FIELD_CUSTOM, 1, 1,
       const_cast<char*>("ZelkitBookmarks")},
      {ZEL_IF_TIFFTAG_DOCTAGS, TIFF_VARIABLE2, TIFF_VARIABLE2, TIFF_UNDEFINED, FIELD_CUSTOM, 1, 1,
       const_cast<char*>("ZelkitDocumentTags")},
      {ZEL_IF_TIFFTAG_PAGETAGS, TIFF_VARIABLE2, TIFF_VARIABLE2, TIFF_UNDEFINED, FIELD_CUSTOM, 1, 1,
       const_cast<char*>("ZelkitPageTags")},
  };
  TIFFMergeFieldInfo(tif, kFields, sizeof kFields / sizeof kFields[0]);
  if (g_parentExtender) g_parentExtender(tif);
}

void InstallExtender() {
  static std::once_flag once;
  std::call_once(once, [] { g_parentExtender = TIFFSetTagExtender(ExtendTags); });
}

}  // namespace

Handle::Handle(std::shared_ptr<Stream> stream, const char* mode)
    : state_(std::make_unique<State>()) {
  InstallExtender();
  state_->stream = std::move(stream);
  state_->stream->failureCode = 0;
  state_->stream->failureText.clear();
  state_->readOnly = mode[0] == 'r' && !std::strchr(mode, '+');
  TIFFOpenOptions* options = TIFFOpenOptionsAlloc();
  if (!options) Tiffn::Fail(ZEL_ERR_NOMEM, "out of memory");
  TIFFOpenOptionsSetMaxSingleMemAlloc(options, kMaxAllocation);
#if TIFFLIB_VERSION >= 20230908
  // libtiff 4.6 also bounds what one handle allocates in all.
  TIFFOpenOptionsSetMaxCumulatedMemAlloc(options, kMaxCumulatedAllocation);
#endif
  TIFFOpenOptionsSetErrorHandlerExtR(options, ErrorHandler, state_.get());
  TIFFOpenOptionsSetWarningHandlerExtR(options, WarningHandler, state_.get());
  tif_ = TIFFClientOpenExt("file", mode, state_.get(), ReadProc, WriteProc, SeekProc, CloseProc,
                           SizeProc, MapProc, UnmapProc, options);
  TIFFOpenOptionsFree(options);
  if (!tif_) Fail(mode[0] == 'r' ? ZEL_ERR_FBADFMT : ZEL_ERR_WRITE, "cannot open the TIFF file");
}

Handle::~Handle() {
  if (tif_) TIFFClose(tif_);
}

void Handle::Fail(int32_t code, const std::string& what) const {
  std::string text = what;
  if (!state_->lastError.empty()) text += ": " + state_->lastError;
  Stream& stream = *state_->stream;
  if (stream.failureCode) {
    code = stream.failureCode;
    if (!stream.failureText.empty()) text += " (" + stream.failureText + ")";
  }
  Tiffn::Fail(code, text);
}

void Handle::Close() {
  if (!tif_) return;
  const bool flushed = state_->readOnly || (TIFFFlush(tif_) && state_->Flush());
  TIFFClose(tif_);
  tif_ = nullptr;
  if (!flushed) Fail(ZEL_ERR_WRITE, "cannot complete the TIFF file");
}

void Handle::GatherWrites(bool on) {
  if (!on) state_->Flush();
  state_->gathering = on && !state_->readOnly;
  state_->end = -1;
}

void Handle::WriteDirectory(const std::string& failure) {
  const bool written = TIFFWriteDirectory(tif_);
  const bool flushed = state_->Flush();
  state_->gathering = false;
  if (!written || !flushed) Fail(ZEL_ERR_WRITE, failure);
}

void Handle::Discard() {
  if (!tif_) return;
  state_->discarded = true;
  state_->gathered.clear();
  TIFFClose(tif_);
  tif_ = nullptr;
}

void Handle::SetDirectory(int32_t index) {
  if (static_cast<int64_t>(TIFFCurrentDirectory(tif_)) == index) return;
  if (!TIFFSetDirectory(tif_, static_cast<tdir_t>(index)))
    Fail(ZEL_ERR_FBADFMT, "cannot read page " + std::to_string(index));
}

}  // namespace Zelkit::Tiffn::Tiff
