/*
 * Holds back each page and zone of a stream until a filter has judged it, then sends it on,
 * changed or not, or leaves it out. Start messages, tags and data are stored as they arrive; at
 * the end of a zone they become a PageImage for Process, whose Verdict steers PassZone. The driver
 * behind sees a page only when its first kept zone opens it, or at its end if it had no zones. The
 * stored state covers one page and one zone at a time and is reset by their start messages, so the
 * calls must come in stream order. Messages for other levels pass straight through.
 */
#include "drivers/filterkit/page_filter.h"

#include <cstring>
#include <exception>

namespace Zelkit::Filters {
namespace {

// The largest page a filter holds: 2^31 bytes (A3 at 1200 dpi in colour is 1.4 GB).
constexpr size_t kMaxPageBytes = size_t{1} << 31;
constexpr size_t kMaxText = size_t{1} << 20;
constexpr size_t kMaxReserve = size_t{1} << 26;  // an A4 page at 600 dpi in grey

// These are the five tags PassZone sends itself for a changed image. The two lists must stay in
// step, or a tag would be sent twice or not at all.
bool IsSizeOrForm(int32_t tag) {
  return tag == ZEL_TAG_IMAGEWIDTH || tag == ZEL_TAG_IMAGELENGTH || tag == ZEL_TAG_BITSPERSAMPLE ||
         tag == ZEL_TAG_SAMPLESPERPIXEL || tag == ZEL_TAG_PHOTOMETRIC;
}

// The message for the other resolution tag (a page turned by a quarter swaps them).
intptr_t SwappedResolution(intptr_t param1) {
  // Only the low 16 bits name the tag; the bits above, where Copy finds the count, are kept.
  const int32_t tag = static_cast<int32_t>(param1 & 0xFFFF);
  if (tag != ZEL_TAG_XRESOLUTION && tag != ZEL_TAG_YRESOLUTION) return param1;
  return (param1 & ~intptr_t{0xFFFF}) |
         (tag == ZEL_TAG_XRESOLUTION ? ZEL_TAG_YRESOLUTION : ZEL_TAG_XRESOLUTION);
}

int32_t TagOf(const intptr_t param1) {
  return static_cast<int32_t>(param1 & 0xFFFF);
}

// A rational with a positive denominator is divided out, 3000/10 to 300; otherwise the tag's plain
// number is used, with 0 as the default.
double Resolution(const DriverKit::StreamTags& tags, int32_t tag) {
  const RAT r = tags.Rational(tag);
  if (r.denominator > 0) return static_cast<double>(r.numerator) / r.denominator;
  return static_cast<double>(tags.Number(tag, 0));
}

}  // namespace

// The data behind param2 belongs to the sender and may be gone when the message is replayed, so it
// is copied into the message. The count is in bits 16 to 31 of param1: three shorts copy 6 bytes.
// Messages with a plain value, or a null pointer, keep param2 as it is.
PageFilter::Message PageFilter::Copy(int32_t message, intptr_t param1, intptr_t param2) {
  Message m{message, param1, param2, {}, false};
  const size_t count = static_cast<size_t>((param1 >> 16) & 0xFFFF);
  const auto* p = reinterpret_cast<const uint8_t*>(param2);
  size_t bytes = 0;
  switch (message) {
    case ZEL_TAG_SET_RATIONAL:
      bytes = sizeof(RAT);
      break;
    case ZEL_TAG_SET_ASCII:
      if (p != nullptr) bytes = strnlen(reinterpret_cast<const char*>(p), kMaxText) + 1;
      break;
    case ZEL_TAG_SET_LONG_MANY:
      bytes = count * 4;
      break;
    case ZEL_TAG_SET_SHORT_MANY:
      bytes = count * 2;
      break;
    case ZEL_TAG_SET_BYTE_MANY:
      bytes = count;
      break;
    default:
      return m;
  }
  if (p == nullptr) return m;
  m.payload.assign(p, p + bytes);
  // Text cut off at kMaxText has no terminator of its own, so the last byte is set to zero.
  if (message == ZEL_TAG_SET_ASCII) m.payload.back() = 0;
  m.address = true;
  return m;
}

ZELRESULT PageFilter::Replay(ZelDrvHandle* level, const Message& m) {
  return PassOn(level, m.message, m.param1,
                m.address ? reinterpret_cast<intptr_t>(m.payload.data()) : m.param2);
}

// An override has to call this one, as Blank does, or the count is not reset and the stack's start
// does not go on.
ZELRESULT PageFilter::OnStartStack(ZelDrvHandle* driver, ZelDrvHandle* stack, intptr_t param1) {
  dropped_ = 0;
  return PassOn(driver, ZEL_DRV_START_STACK, param1, reinterpret_cast<intptr_t>(stack));
}

ZELRESULT PageFilter::OnStartPage(ZelDrvHandle* stack, ZelDrvHandle* page, intptr_t param1) {
  // The page is opened behind this filter only once a zone of it is kept.
  stack_ = stack;
  page_ = page;
  pageParam_ = param1;
  pageOpen_ = false;
  // OnEndPage tells a dropped page from a failed or an empty one by these counts.
  zones_ = keptZones_ = failedZones_ = 0;
  pageMessages_.clear();
  pageTags_.Clear();
  return ZEL_SUCCESS;
}

// Sends the stored page start and then its messages in order of arrival. Only the first call for a
// page does anything, so the zone that opens the page decides whether the page's resolutions are
// swapped.
ZELRESULT PageFilter::OpenPage(bool swapResolutions) {
  if (pageOpen_) return ZEL_SUCCESS;
  pageOpen_ = true;
  ZELRESULT r = PassOn(stack_, ZEL_DRV_START_PAGE, pageParam_, reinterpret_cast<intptr_t>(page_));
  for (size_t i = 0; r >= 0 && i < pageMessages_.size(); ++i) {
    if (swapResolutions) pageMessages_[i].param1 = SwappedResolution(pageMessages_[i].param1);
    r = Replay(page_, pageMessages_[i]);
  }
  pageMessages_.clear();
  return r;
}

// A dropped or failed zone leaves its messages and data behind, so everything is cleared here.
ZELRESULT PageFilter::OnStartZone(ZelDrvHandle*, ZelDrvHandle* zone, intptr_t param1) {
  zone_ = zone;
  zoneParam_ = param1;
  ++zones_;
  dataStarted_ = false;
  zoneMessages_.clear();
  zoneTags_.Clear();
  data_.clear();
  expected_ = 0;
  return ZEL_SUCCESS;
}

// Zone tags are held until the zone ends, page tags until the page is opened; after that, page
// tags go straight on. Each is stored twice: by number for lookup, and as a message for replay.
ZELRESULT PageFilter::OnStreamTag(ZelDrvHandle* level, int32_t message, intptr_t param1,
                                  intptr_t param2) {
  if (level == zone_ && zone_ != nullptr) {
    zoneTags_.Record(message, param1, param2);
    zoneMessages_.push_back(Copy(message, param1, param2));
    return ZEL_SUCCESS;
  }
  if (level == page_ && !pageOpen_) {
    pageTags_.Record(message, param1, param2);
    pageMessages_.push_back(Copy(message, param1, param2));
    return ZEL_SUCCESS;
  }
  return PassOn(level, message, param1, param2);
}

// Stored among the zone's tags so that it keeps its place in their order.
ZELRESULT PageFilter::OnForwardTags(ZelDrvHandle* level, intptr_t param1, intptr_t param2) {
  if (level == zone_ && zone_ != nullptr) {
    zoneMessages_.push_back({ZEL_DRV_FORWARD_TAGS, param1, param2, {}, false});
    return ZEL_SUCCESS;
  }
  return PassOn(level, ZEL_DRV_FORWARD_TAGS, param1, param2);
}

ZELRESULT PageFilter::OnStartData(ZelDrvHandle* level, intptr_t param1, intptr_t param2) {
  if (level != zone_ || zone_ == nullptr) return PassOn(level, ZEL_DRV_START_DATA, param1, param2);
  dataStarted_ = true;
  dataParam1_ = param1;
  dataParam2_ = param2;
  return ZEL_SUCCESS;
}

ZELRESULT PageFilter::OnData(ZelDrvHandle* level, const uint8_t* data, int32_t size) {
  if (level != zone_ || zone_ == nullptr)
    return PassOn(level, ZEL_DRV_DATA, size, reinterpret_cast<intptr_t>(data));
  if (size <= 0 || data == nullptr) return ZEL_SUCCESS;
  // Zero marks the first data of a zone. Only the zone's own tags are read here; if they give no
  // usable size, the limit is kMaxPageBytes.
  if (expected_ == 0) {
    // What the page's tags promise; more than that is not kept.
    PageImage image;
    image.width = static_cast<int32_t>(zoneTags_.Number(ZEL_TAG_IMAGEWIDTH, 0));
    image.height = static_cast<int32_t>(zoneTags_.Number(ZEL_TAG_IMAGELENGTH, 0));
    image.bits = static_cast<int32_t>(zoneTags_.Number(ZEL_TAG_BITSPERSAMPLE, 1));
    image.samples = static_cast<int32_t>(zoneTags_.Number(ZEL_TAG_SAMPLESPERPIXEL, 1));
    const bool sane = image.width > 0 && image.height > 0 && image.bits > 0 && image.samples > 0 &&
                      image.bits * image.samples <= 64;
    expected_ = sane ? std::min(kMaxPageBytes, image.RowBytes() * static_cast<size_t>(image.height))
                     : kMaxPageBytes;
    // Room for the whole page at once, as far as the tags can be believed before rows come.
    if (sane) data_.reserve(std::min(expected_, kMaxReserve));
  }
  // With 1000 bytes expected and 900 held, a block of 300 adds 100. The inner min keeps the
  // unsigned subtraction from wrapping.
  const size_t take =
      std::min(static_cast<size_t>(size), expected_ - std::min(expected_, data_.size()));
  data_.insert(data_.end(), data, data + take);
  return ZEL_SUCCESS;
}

ZELRESULT PageFilter::OnEndZone(ZelDrvHandle* zone, intptr_t param1, intptr_t param2) {
  if (zone != zone_ || zone_ == nullptr) return PassOn(zone, ZEL_DRV_END_ZONE, param1, param2);
  // Cleared before the work, so that the zone is no longer current whichever way this method
  // returns.
  zone_ = nullptr;
  // The page as the filter sees it: the zone's tags over the page's.
  auto number = [&](int32_t tag, int64_t otherwise) {
    return zoneTags_.Has(tag) ? zoneTags_.Number(tag, otherwise) : pageTags_.Number(tag, otherwise);
  };
  PageImage image;
  image.width = static_cast<int32_t>(number(ZEL_TAG_IMAGEWIDTH, 0));
  image.height = static_cast<int32_t>(number(ZEL_TAG_IMAGELENGTH, 0));
  image.bits = static_cast<int32_t>(number(ZEL_TAG_BITSPERSAMPLE, 1));
  image.samples = static_cast<int32_t>(number(ZEL_TAG_SAMPLESPERPIXEL, 1));
  image.photometric =
      static_cast<int32_t>(number(ZEL_TAG_PHOTOMETRIC, image.samples == 3 ? kRgb : kBlackIsZero));
  image.xDpi =
      Resolution(zoneTags_.Has(ZEL_TAG_XRESOLUTION) ? zoneTags_ : pageTags_, ZEL_TAG_XRESOLUTION);
  image.yDpi =
      Resolution(zoneTags_.Has(ZEL_TAG_YRESOLUTION) ? zoneTags_ : pageTags_, ZEL_TAG_YRESOLUTION);
  // Process gets only uncompressed pages in one of the three forms, with exactly the bytes their
  // size calls for. Anything else skips it and goes on as it came.
  const bool complete = dataStarted_ && image.width > 0 && image.height > 0 &&
                        (image.IsBilevel() || image.IsGray8() || image.IsRgb24()) &&
                        number(ZEL_TAG_COMPRESSION, 1) == 1 &&
                        data_.size() == image.RowBytes() * static_cast<size_t>(image.height);
  Verdict verdict;
  if (complete) {
    // The rows are moved, not copied, as a page can be very large. If the image is unchanged they
    // move back below, because PassZone then sends data_. A Process that alters the rows must
    // therefore set imageChanged, or they would go out under the old tags.
    image.rows = std::move(data_);
    try {
      Process(image, zoneTags_, verdict);
    } catch (const std::bad_alloc&) {
      // bad_alloc is a std::exception too, so it has to be caught first to be reported as lack of
      // memory.
      ++failedZones_;
      return Fail(ZEL_ERR_NOMEM, DriverKit::kDetailNoMemory, "No memory for the page.");
    } catch (const std::exception& e) {
      ++failedZones_;
      return Fail(ZEL_ERR_ERROR, DriverKit::kDetailInternal, e.what());
    }
    if (!verdict.imageChanged) data_ = std::move(image.rows);
  }
  if (verdict.drop) return ZEL_SUCCESS;
  ++keptZones_;
  return PassZone(zone, verdict.imageChanged ? &image : nullptr, verdict, param1, param2);
}

// Sends the zone in the order start, tags, data, end, and stops at the first negative result. A
// null image means the data goes on as received.
ZELRESULT PageFilter::PassZone(ZelDrvHandle* zone, const PageImage* image, const Verdict& verdict,
                               intptr_t endParam1, intptr_t endParam2) {
  ZELRESULT r = OpenPage(verdict.resolutionsSwapped);
  if (r < 0) return r;
  if ((r = PassOn(page_, ZEL_DRV_START_ZONE, zoneParam_, reinterpret_cast<intptr_t>(zone))) < 0)
    return r;
  // Original tags that the filter replaces are left out, so the driver behind gets each of them
  // once, with the new value.
  auto replaced = [&](int32_t tag) {
    if (image != nullptr && IsSizeOrForm(tag)) return true;
    for (const ResultTag& t : verdict.tags)
      if (t.number == tag) return true;
    return false;
  };
  for (Message& m : zoneMessages_) {
    if (m.message != ZEL_DRV_FORWARD_TAGS) {
      if (replaced(TagOf(m.param1))) continue;
      if (verdict.resolutionsSwapped) m.param1 = SwappedResolution(m.param1);
    }
    if ((r = Replay(zone, m)) < 0) return r;
  }
  if (image != nullptr) {
    const int32_t width = image->width, height = image->height, samples = image->samples;
    const int32_t photometric = image->photometric;
    // One value for each sample: 8, 8, 8 for 24-bit colour, a single 8 for grey.
    const std::vector<int16_t> bits(static_cast<size_t>(samples),
                                    static_cast<int16_t>(image->bits));
    if ((r = SendNumbers(zone, ZEL_TAG_IMAGEWIDTH, {&width, 1})) < 0 ||
        (r = SendNumbers(zone, ZEL_TAG_IMAGELENGTH, {&height, 1})) < 0 ||
        (r = SendShortsMany(zone, ZEL_TAG_BITSPERSAMPLE, bits)) < 0 ||
        (r = SendNumbers(zone, ZEL_TAG_SAMPLESPERPIXEL, {&samples, 1})) < 0 ||
        (r = SendNumbers(zone, ZEL_TAG_PHOTOMETRIC, {&photometric, 1})) < 0)
      return r;
  }
  for (const ResultTag& t : verdict.tags) {
    // Empty text means the tag carries numbers, so an empty string cannot be sent as text.
    r = t.text.empty() ? SendNumbers(zone, t.number, t.numbers) : SendText(zone, t.number, t.text);
    if (r < 0) return r;
  }
  zoneMessages_.clear();
  if (dataStarted_) {
    if ((r = PassOn(zone, ZEL_DRV_START_DATA, dataParam1_, dataParam2_)) < 0) return r;
    const std::vector<uint8_t>& rows = image != nullptr ? image->rows : data_;
    // Data passed on as received may be compressed or incomplete, so no row length is given for
    // it.
    const size_t rowBytes = image != nullptr ? image->RowBytes() : 0;
    bool ended = false;
    if (!rows.empty() && (r = SendData(zone, rows.data(), rows.size(), rowBytes, &ended)) < 0)
      return r;
  }
  data_.clear();
  return PassOn(zone, ZEL_DRV_END_ZONE, endParam1, endParam2);
}

// An unopened page ends in one of three ways. With a failed zone it just ends, since its start was
// never sent. If all its zones were dropped, it counts as dropped. With no zones at all, it is
// opened now and passed on with its tags.
ZELRESULT PageFilter::OnEndPage(ZelDrvHandle* page, intptr_t param1, intptr_t param2) {
  if (page != page_ || page_ == nullptr) return PassOn(page, ZEL_DRV_END_PAGE, param1, param2);
  page_ = nullptr;
  if (!pageOpen_ && failedZones_ > 0) return ZEL_SUCCESS;  // failed, not left out
  if (!pageOpen_ && zones_ > 0 && keptZones_ == 0) {
    // Counted before the hook runs, so that an override can report a total that includes this
    // page.
    ++dropped_;
    OnPageDropped();
    return ZEL_SUCCESS;
  }
  // OpenPage sends to page_, so the handle is put back for the call. If a zone has already opened
  // the page, the call does nothing.
  page_ = page;
  ZELRESULT r = OpenPage(false);
  page_ = nullptr;
  if (r < 0) return r;
  return PassOn(page, ZEL_DRV_END_PAGE, param1, param2);
}

}  // namespace Zelkit::Filters
