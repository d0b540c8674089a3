// The TIFF format driver's pieces: libtiff handles over our streams, the page tags, reading
// and writing pages, and copying pages between files.
#pragma once

#include <tiffio.h>

#include <memory>
#include <string>
#include <vector>

#include "zeltiffn/formats/format.h"

namespace Zelkit::Tiffn::Tiff {

// No single allocation libtiff or the driver makes for a file may exceed this, whatever the
// file claims: hostile files cannot make us allocate without bound.
constexpr tmsize_t kMaxAllocation = tmsize_t{256} << 20;
// What libtiff may allocate for one handle in all, where its version can bound that.
constexpr tmsize_t kMaxCumulatedAllocation = tmsize_t{1} << 30;

// A libtiff handle whose I/O goes to a stream (with its own position) and whose errors are
// kept for the handle instead of going to standard error.
class Handle {
 public:
  // mode: "r", "w", "w8" (BigTIFF), "a". Throws Error: ZEL_ERR_FBADFMT for a file libtiff
  // rejects, the stream's code for an I/O failure.
  Handle(std::shared_ptr<Stream> stream, const char* mode);
  ~Handle();
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;

  TIFF* get() const { return tif_; }
  // Throws an Error with `code` (or the stream's own code when the stream failed) and text.
  [[noreturn]] void Fail(int32_t code, const std::string& what) const;
  // Flushes and closes the handle; throws when libtiff could not write what it had.
  void Close();
  // From now until WriteDirectory (or GatherWrites(false), which writes what was gathered),
  // writes are gathered into large ones (a page's strips being copied): a failing write shows
  // when the directory is written.
  void GatherWrites(bool on);
  // Writes the directory being set up and everything before it into the stream, where other
  // handles can read it; throws Error with `failure` when it cannot.
  void WriteDirectory(const std::string& failure);
  void SetDirectory(int32_t index);
  // Gives up what the handle has not written: from now on its writes fail, so closing it
  // adds nothing to the file.
  void Discard();

  struct State;

 private:
  std::unique_ptr<State> state_;
  TIFF* tif_ = nullptr;
};

// Tags that describe a page's layout in the file; copying a page takes them from the source
// file, not from the page's tag list.
bool IsStructuralTag(int32_t id);

// The page's tags (flagged Original). The layout tags describe `delivered`.
struct Delivered {
  int32_t samplesPerPixel;
  int32_t bitsPerSample;
  int32_t photometric;
  std::vector<uint16_t> colorMap;  // palette pages: 3 * 2^bits
};
std::vector<TagValue> ReadPageTags(TIFF* tif, const Delivered& delivered);
// Tags that are neither layout nor kept by the library (what a copy takes from a page).
std::vector<TagValue> ReadDescriptiveTags(TIFF* tif);
// Sets the descriptive tags on the directory being written; tags TIFF has no field for go
// into the library's private tag.
void WriteDescriptiveTags(TIFF* tif, const std::vector<TagValue>& tags);

// Copies a custom (not core) field from the current directory of src to the one being written.
void CopyCustomField(TIFF* src, TIFF* dst, uint32_t tag);

// The document data kept in the first directory.
DocumentData ReadDocumentData(TIFF* tif);
void WriteDocumentData(TIFF* tif, const DocumentData& data);

std::unique_ptr<PageSource> OpenPageSource(std::shared_ptr<Stream> stream, int32_t index);

// Sets up the directory being written for a new page of that format.
void SetLayout(Handle& tiff, const PageFormat& format);

// Encodes rows in order into the directory being written.
class ScanlineWriter {
 public:
  ScanlineWriter(Handle& tiff, const PageFormat& format)
      : tiff_(tiff), row_(format.BytesPerRow()) {}
  void Write(const uint8_t* rows, int32_t count, ptrdiff_t stride);

 private:
  Handle& tiff_;
  std::vector<uint8_t> row_;
  uint32_t next_ = 0;
};

// A new page is encoded into a one-page TIFF in memory; committing copies it into the file.
class MemoryPageSink : public PageSink {
 public:
  explicit MemoryPageSink(const PageFormat& format);
  void WriteRows(const uint8_t* rows, int32_t count, ptrdiff_t stride) override;
  // Completes the page; the one-page TIFF it was written into.
  std::shared_ptr<MemoryStream> Finish();

 private:
  std::shared_ptr<MemoryStream> memory_;
  std::unique_ptr<Handle> tiff_;
  std::unique_ptr<ScanlineWriter> writer_;
};

// Appends page srcIndex of `src` to `dst` as a new directory, its image data copied
// as it is stored, with `tags` as its descriptive tags (the source's own when null) and
// `documentData` in it when given.
// `src` reads `srcStream`. Pages whose data libtiff cannot copy as stored (old-style JPEG) are
// decoded and written anew.
void CopyPage(Handle& src, const std::shared_ptr<Stream>& srcStream, int32_t srcIndex, Handle& dst,
              const std::vector<TagValue>* tags, const DocumentData* documentData);

}  // namespace Zelkit::Tiffn::Tiff
