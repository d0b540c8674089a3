// A filter that holds some image tags of each zone back until the zone's data starts (or its
// tags are forwarded), and then sends them on, changed or as they came. Filters that change
// the page's form or size (threshold, scale) are written on it:
//
//   bool HoldsBack(int32_t tag) const override { return tag == 256 || tag == 257; }
//   ZELRESULT SendHeldTags(ZelDrvHandle* zone) override { ... ZoneTags().Number(256) ... }
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

#include "zeldfltn/kit/driver_kit.h"
#include "zeldfltn/kit/stream_tags.h"

namespace Zelkit::DriverKit {

class TagRewritingFilter : public Driver {
 public:
  explicit TagRewritingFilter(std::vector<TagSpec> tags) : Driver(std::move(tags)) {}

  ZELRESULT OnStartZone(ZelDrvHandle* page, ZelDrvHandle* zone, intptr_t param1) final {
    tags_.Clear();
    heldSent_ = false;
    OnZoneStarts();
    return PassOn(page, ZEL_DRV_START_ZONE, param1, reinterpret_cast<intptr_t>(zone));
  }

  ZELRESULT OnStreamTag(ZelDrvHandle* level, int32_t message, intptr_t param1,
                        intptr_t param2) final {
    const int32_t tag = tags_.Record(message, param1, param2);
    if (!heldSent_ && HoldsBack(tag)) return ZEL_SUCCESS;
    return PassOn(level, message, param1, param2);
  }

  ZELRESULT OnForwardTags(ZelDrvHandle* zone, intptr_t param1, intptr_t param2) final {
    ZELRESULT r = SendHeldOnce(zone);
    if (r < 0) return r;
    return PassOn(zone, ZEL_DRV_FORWARD_TAGS, param1, param2);
  }

  ZELRESULT OnStartData(ZelDrvHandle* zone, intptr_t param1, intptr_t param2) final {
    ZELRESULT r = SendHeldOnce(zone);
    if (r < 0) return r;
    return PassOn(zone, ZEL_DRV_START_DATA, param1, param2);
  }

 protected:
  // Whether the filter keeps this tag of the zone back (it was recorded either way).
  virtual bool HoldsBack(int32_t tag) const = 0;
  // Sends the held tags down the pipe; runs once per zone, before its data or forwarded tags.
  virtual ZELRESULT SendHeldTags(ZelDrvHandle* zone) = 0;
  // A new zone starts: the filter forgets what it knew of the previous one.
  virtual void OnZoneStarts() {}

  // Every image tag of the current zone received so far.
  const StreamTags& ZoneTags() const { return tags_; }

 private:
  ZELRESULT SendHeldOnce(ZelDrvHandle* zone) {
    if (heldSent_) return ZEL_SUCCESS;
    heldSent_ = true;
    return SendHeldTags(zone);
  }

  StreamTags tags_;
  bool heldSent_ = false;
};

}  // namespace Zelkit::DriverKit
