// The TIFF format driver: multi-page files read and written through libtiff.
//
// New pages are encoded into memory first and then copied into the file: at its end in place
// (libtiff links the new directory last, so the pages before stay as they were), anywhere else
// by a rewrite. Rewrites (inserts, deletes, moves, saved tags, saved document data) copy the
// pages' stored data into a new file that replaces the old one in one step, so a failure on
// the way leaves the old file as it was, and readers of the old file keep reading it. A rewrite
// holds the file's lock and starts from the file as it is then, so rewrites by several
// processes all land. A new file is written under a temporary name and takes its name when
// the document is closed.
#include <algorithm>
#include <cstring>
#include <functional>
#include <map>
#include <numeric>
#include <set>

#include "zeltiffn/formats/tiff/tiff_internal.h"

namespace Zelkit::Tiffn::Tiff {
namespace {

const Packaging kTiffPackaging = {
    ZEL_IF_FILETYPE_TIFF,
    ZEL_IF_FEATURE_MULTIPAGE | ZEL_IF_FEATURE_BOOKMARKS | ZEL_IF_FEATURE_EDIT |
        ZEL_IF_FEATURE_APPEND | ZEL_IF_FEATURE_DOCTAGS,
    {"Tagged Image File Format (TIFF)", "TIFF-Datei (Tagged Image File Format)",
     "Fichier TIFF (Tagged Image File Format)"},
    "*.tif;*.tiff",
    true,
    true,
    {
        {ZEL_IF_CF_BW_MINISWHITE,
         {ZEL_IF_COMP_CCITTG4, ZEL_IF_COMP_CCITTG3, ZEL_IF_COMP_NONE, ZEL_IF_COMP_LZW,
          ZEL_IF_COMP_PACKBITS, ZEL_IF_COMP_DEFLATE}},
        {ZEL_IF_CF_BW_MINISBLACK,
         {ZEL_IF_COMP_CCITTG4, ZEL_IF_COMP_CCITTG3, ZEL_IF_COMP_NONE, ZEL_IF_COMP_LZW,
          ZEL_IF_COMP_PACKBITS, ZEL_IF_COMP_DEFLATE}},
        {ZEL_IF_CF_GRAY4,
         {ZEL_IF_COMP_LZW, ZEL_IF_COMP_NONE, ZEL_IF_COMP_PACKBITS, ZEL_IF_COMP_DEFLATE}},
        {ZEL_IF_CF_GRAY8,
         {ZEL_IF_COMP_LZW, ZEL_IF_COMP_NONE, ZEL_IF_COMP_PACKBITS, ZEL_IF_COMP_DEFLATE,
          ZEL_IF_COMP_JPEG}},
        {ZEL_IF_CF_PALETTE4,
         {ZEL_IF_COMP_LZW, ZEL_IF_COMP_NONE, ZEL_IF_COMP_PACKBITS, ZEL_IF_COMP_DEFLATE}},
        {ZEL_IF_CF_PALETTE8,
         {ZEL_IF_COMP_LZW, ZEL_IF_COMP_NONE, ZEL_IF_COMP_PACKBITS, ZEL_IF_COMP_DEFLATE}},
        {ZEL_IF_CF_RGB24,
         {ZEL_IF_COMP_JPEG, ZEL_IF_COMP_LZW, ZEL_IF_COMP_NONE, ZEL_IF_COMP_PACKBITS,
          ZEL_IF_COMP_DEFLATE}},
    },
};

// A new page after the last, encoded straight into the file through its appending handle.
// Destroyed without being committed, it makes its file give the page up.
class StreamingPageSink final : public PageSink {
 public:
  StreamingPageSink(Handle& tiff, const PageFormat& format, std::function<void()> abandon)
      : writer_(tiff, format), abandon_(std::move(abandon)) {}
  ~StreamingPageSink() override {
    if (!committed) abandon_();
  }
  void WriteRows(const uint8_t* rows, int32_t count, ptrdiff_t stride) override {
    writer_.Write(rows, count, stride);
  }
  bool committed = false;

 private:
  ScanlineWriter writer_;
  std::function<void()> abandon_;
};

class TiffFile final : public FormatFile {
 public:
  explicit TiffFile(const OpenRequest& request)
      : storage_(*request.storage), name_(request.name), writable_(request.writable) {
    if (request.create) {
      pending_ = storage_.BeginCreate(name_);
      stream_ = pending_->sharedStream();
      if (pending_->InPlace()) pending_.reset();
      writer_ = std::make_unique<Handle>(stream_, "w");
    } else {
      stream_ = storage_.Open(name_, writable_);
      Inspect();
    }
  }

  ~TiffFile() override {
    try {
      if (writer_) writer_->Close();
    } catch (const Error&) {
    }
    if (stream_) stream_->Close();
  }

  int32_t PageCount() override { return count_; }

  std::unique_ptr<PageSource> OpenPage(int32_t index) override {
    return OpenPageSource(stream_, index);
  }

  std::unique_ptr<PageSink> BeginPage(const PageFormat& format, bool atEnd) override {
    const auto offered = std::find_if(kTiffPackaging.formats.begin(), kTiffPackaging.formats.end(),
                                      [&](auto& f) { return f.colorFormat == format.colorFormat; });
    if (offered == kTiffPackaging.formats.end())
      Fail(ZEL_ERR_FUNSUPP, "colour format not written to TIFF");
    if (std::find(offered->compressions.begin(), offered->compressions.end(), format.compression) ==
        offered->compressions.end())
      Fail(ZEL_ERR_BADCOMP, "compression " + std::to_string(format.compression) +
                                " is not offered for this colour format");
    if (!atEnd || streaming_) return std::make_unique<MemoryPageSink>(format);
    // A page for the end goes into the file now under the name, not one another writer has
    // replaced since, where it would be lost.
    if (!pending_ && stream_->Replaced()) {
      if (writer_) {
        auto writer = std::move(writer_);
        writer->Close();
      }
      stream_->Close();
      Reopen();
    }
    if (!writer_) writer_ = std::make_unique<Handle>(stream_, "a");
    sizeBeforeStreaming_ = stream_->Size();
    streaming_ = true;
    auto sink =
        std::make_unique<StreamingPageSink>(*writer_, format, [this] { AbandonStreaming(); });
    SetLayout(*writer_, format);
    return sink;
  }

  void CommitPage(std::unique_ptr<PageSink> sink, const std::vector<TagValue>& tags,
                  int32_t position, bool replace) override {
    if (auto* streaming = dynamic_cast<StreamingPageSink*>(sink.get())) {
      if (replace || position != count_) Fail(ZEL_ERR_PARAM, "the page was begun for the end");
      WriteDescriptiveTags(writer_->get(), tags);
      if (count_ == 0) WriteDocumentData(writer_->get(), saved_);
      writer_->WriteDirectory("cannot write the page");
      streaming->committed = true;
      streaming_ = false;
      ++count_;
      return;
    }
    auto memory = static_cast<MemoryPageSink&>(*sink).Finish();
    if (!replace && position == count_) {
      if (!writer_) writer_ = std::make_unique<Handle>(stream_, "a");
      Handle page(memory, "r");
      CopyPage(page, memory, 0, *writer_, &tags, count_ == 0 ? &saved_ : nullptr);
      ++count_;
      return;
    }
    const Entry fresh{memory, 0, &tags};
    Rewrite(
        [&] {
          std::vector<Entry> plan = Identity();
          if (position > count_ - (replace ? 1 : 0)) ChangedUnderneath();
          if (replace)
            plan[position] = fresh;
          else
            plan.insert(plan.begin() + position, fresh);
          return plan;
        },
        saved_);
  }

  // A G4 strip or zlib stream goes in as it is: into a one-page TIFF in memory, then appended
  // like a page written by rows.
  bool AddStoredPage(const StoredImage& image, const std::vector<TagValue>& tags,
                     bool checkOnly) override {
    const int32_t compression = image.format.compression;
    if (!writable_ || streaming_ ||
        (compression != ZEL_IF_COMP_CCITTG4 && compression != ZEL_IF_COMP_DEFLATE))
      return false;
    if (checkOnly) return true;
    auto memory = std::make_shared<MemoryStream>();
    {
      Handle one(memory, "w");
      PageFormat format = image.format;
      format.rowsPerStrip = format.height;
      SetLayout(one, format);
      if (TIFFWriteRawStrip(one.get(), 0, const_cast<uint8_t*>(image.data.data()),
                            static_cast<tmsize_t>(image.data.size())) < 0)
        one.Fail(ZEL_ERR_WRITE, "cannot write the page");
      one.Close();
    }
    if (!writer_) writer_ = std::make_unique<Handle>(stream_, "a");
    Handle page(memory, "r");
    CopyPage(page, memory, 0, *writer_, &tags, count_ == 0 ? &saved_ : nullptr);
    ++count_;
    return true;
  }

  // A stored TIFF page goes in with its strips and layout as they are, whatever their
  // compression, appended like a page written by rows.
  bool AddStoredTiffPage(const StoredTiffPage& stored, const std::vector<TagValue>& tags,
                         bool checkOnly) override {
    if (!writable_ || streaming_) return false;
    if (checkOnly) return true;
    if (!stored.tiff) Fail(ZEL_ERR_PARAM, "no page data to copy");
    if (!writer_) writer_ = std::make_unique<Handle>(stream_, "a");
    Handle page(stored.tiff, "r");
    CopyPage(page, stored.tiff, 0, *writer_, &tags, count_ == 0 ? &saved_ : nullptr);
    ++count_;
    return true;
  }

  void UpdatePageTags(int32_t index, const std::vector<TagValue>& tags) override {
    Rewrite(
        [&] {
          std::vector<Entry> plan = Identity();
          if (index >= count_) ChangedUnderneath();
          plan[index].tags = &tags;
          return plan;
        },
        saved_);
  }

  void DeletePages(int32_t first, int32_t last) override {
    Rewrite(
        [&] {
          std::vector<Entry> plan = Identity();
          if (last >= count_) ChangedUnderneath();
          plan.erase(plan.begin() + first, plan.begin() + last + 1);
          return plan;
        },
        saved_);
  }

  void MovePages(int32_t first, int32_t last, int32_t dest) override {
    Rewrite(
        [&] {
          std::vector<Entry> plan = Identity();
          if (last >= count_ || dest > count_ - (last - first + 1)) ChangedUnderneath();
          std::vector<Entry> moved(plan.begin() + first, plan.begin() + last + 1);
          plan.erase(plan.begin() + first, plan.begin() + last + 1);
          plan.insert(plan.begin() + dest, moved.begin(), moved.end());
          return plan;
        },
        saved_);
  }

  DocumentData LoadedData() override { return saved_; }

  void Close(const DocumentData& data) override {
    if (writable_ && count_ > 0 && !(data == saved_)) Rewrite([this] { return Identity(); }, data);
    if (writer_) {
      auto writer = std::move(writer_);
      writer->Close();
    }
    if (pending_) {
      stream_.reset();
      auto pending = std::move(pending_);
      pending->Commit();
      return;
    }
    if (stream_ && !stream_->Close()) Fail(ZEL_ERR_CLOSE, "cannot close " + name_);
    stream_.reset();
  }

  bool Writable() const override { return writable_; }

 private:
  struct Entry {
    std::shared_ptr<Stream> stream;
    int32_t index;
    const std::vector<TagValue>* tags;  // null: the page's own
  };

  std::vector<Entry> Identity() const {
    std::vector<Entry> plan;
    for (int32_t i = 0; i < count_; ++i) plan.push_back({stream_, i, nullptr});
    return plan;
  }

  void Inspect() {
    uint8_t header[16] = {};
    const int64_t n = stream_->ReadAt(0, header, sizeof header);
    if (n < 0) Fail(stream_->failureCode, stream_->failureText);
    const bool little = n >= 8 && header[0] == 'I' && header[1] == 'I';
    const bool big = n >= 8 && header[0] == 'M' && header[1] == 'M';
    if (!little && !big) Fail(ZEL_ERR_FBADFMT, name_ + " is not a TIFF file");
    const int version = little ? header[2] | header[3] << 8 : header[2] << 8 | header[3];
    bigTiff_ = version == 43;
    if (version != 42 && version != 43) Fail(ZEL_ERR_FBADFMT, name_ + " is not a TIFF file");
    uint64_t first = 0;
    if (!bigTiff_) {
      for (int i = 0; i < 4; ++i)
        first |= static_cast<uint64_t>(header[little ? 4 + i : 7 - i]) << (8 * i);
    } else {
      if (n < 16) Fail(ZEL_ERR_FBADFMT, name_ + " is truncated");
      for (int i = 0; i < 8; ++i)
        first |= static_cast<uint64_t>(header[little ? 8 + i : 15 - i]) << (8 * i);
    }
    // A header without pages is what an empty document is stored as.
    if (first == 0) {
      count_ = 0;
      return;
    }
    CheckDirectoryChain(first, little);
    Handle tiff(stream_, "r");
    const tdir_t count = TIFFNumberOfDirectories(tiff.get());
    if (count == 0) tiff.Fail(ZEL_ERR_FBADFMT, "no readable page in " + name_);
    count_ = static_cast<int32_t>(std::min<tdir_t>(count, INT32_MAX));
    saved_ = ReadDocumentData(tiff.get());
  }

  // A chain of pages that comes back to itself is a broken file, not a short one.
  void CheckDirectoryChain(uint64_t offset, bool little) {
    auto value = [&](const uint8_t* p, int n) {
      uint64_t v = 0;
      for (int i = 0; i < n; ++i) v |= static_cast<uint64_t>(p[little ? i : n - 1 - i]) << (8 * i);
      return v;
    };
    const int countSize = bigTiff_ ? 8 : 2, entrySize = bigTiff_ ? 20 : 12,
              offsetSize = bigTiff_ ? 8 : 4;
    std::set<uint64_t> seen;
    while (offset != 0) {
      if (!seen.insert(offset).second)
        Fail(ZEL_ERR_FBADFMT, name_ + " is damaged: its pages form a loop");
      if (seen.size() > 1000000) Fail(ZEL_ERR_FBADFMT, name_ + " has too many pages");
      uint8_t buffer[8];
      if (stream_->ReadAt(offset, buffer, countSize) != countSize)
        return;  // libtiff reports what is truncated
      const uint64_t entries = value(buffer, countSize);
      if (entries > 65535) return;
      if (stream_->ReadAt(offset + countSize + entries * entrySize, buffer, offsetSize) !=
          offsetSize)
        return;
      offset = value(buffer, offsetSize);
    }
  }

  // The pages written so far stay; the file gets nothing of the abandoned page.
  void AbandonStreaming() {
    if (writer_) writer_->Discard();
    writer_.reset();
    streaming_ = false;
    // What the page wrote lies after the old end of the file.
    if (sizeBeforeStreaming_ > 0) stream_->Truncate(static_cast<uint64_t>(sizeBeforeStreaming_));
  }

  [[noreturn]] void ChangedUnderneath() {
    Fail(ZEL_ERR_PARAM,
         name_ + " was changed by another writer: it has " + std::to_string(count_) + " pages now");
  }

  // Writes the pages of `makePlan()` (called once the file is locked and current) with `data`
  // as the file's new content.
  template <class MakePlan>
  void Rewrite(MakePlan&& makePlan, const DocumentData& data) {
    if (streaming_) Fail(ZEL_ERR_STILLOPEN, "a new page is being written at the end of " + name_);
    if (writer_) {
      auto writer = std::move(writer_);
      writer->Close();
    }
    // A new file not yet in place is replaced by another new file.
    auto replacement = pending_ ? storage_.BeginCreate(name_) : storage_.BeginRewrite(name_);
    if (!pending_ && !replacement->Reads(*stream_)) {
      stream_->Close();
      Reopen();
    }
    const std::vector<Entry> plan = makePlan();
    const std::shared_ptr<Stream>& out = replacement->sharedStream();
    {
      Handle dst(out, bigTiff_ ? "w8" : "w");
      std::map<Stream*, std::unique_ptr<Handle>> sources;
      for (size_t i = 0; i < plan.size(); ++i) {
        const Entry& e = plan[i];
        auto& src = sources[e.stream.get()];
        if (!src) src = std::make_unique<Handle>(e.stream, "r");
        CopyPage(*src, e.stream, e.index, dst, e.tags, i == 0 ? &data : nullptr);
      }
      dst.Close();
    }
    if (pending_) {
      stream_ = out;
      pending_ = std::move(replacement);
      Inspect();
      saved_ = data;
      return;
    }
    // The file's own stream goes before the new content takes its place.
    stream_->Close();
    try {
      replacement->Commit();
    } catch (const Error&) {
      Reopen();
      throw;
    }
    Reopen();
    saved_ = data;
  }

  void Reopen() {
    stream_ = storage_.Open(name_, writable_);
    Inspect();
  }

  Storage& storage_;
  std::string name_;
  bool writable_;
  bool bigTiff_ = false;
  std::shared_ptr<Stream> stream_;
  std::unique_ptr<Replacement> pending_;  // a new file until it is closed
  std::unique_ptr<Handle> writer_;
  bool streaming_ = false;
  int64_t sizeBeforeStreaming_ = 0;
  int32_t count_ = 0;
  DocumentData saved_;
};

class TiffDriver final : public FormatDriver {
 public:
  std::string_view Name() const override { return "TIFF"; }
  const Packaging& Describe() const override { return kTiffPackaging; }
  bool Recognises(std::span<const uint8_t> head) const override {
    if (head.size() < 8) return false;
    return (head[0] == 'I' && head[1] == 'I' && (head[2] == 42 || head[2] == 43) && head[3] == 0) ||
           (head[0] == 'M' && head[1] == 'M' && head[2] == 0 && (head[3] == 42 || head[3] == 43));
  }
  std::unique_ptr<FormatFile> Open(const OpenRequest& request) const override {
    return std::make_unique<TiffFile>(request);
  }
};

}  // namespace

const FormatDriver& Driver() {
  static const TiffDriver driver;
  return driver;
}

}  // namespace Zelkit::Tiffn::Tiff
