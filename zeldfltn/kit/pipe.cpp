// The hooks' defaults, which pass level and data messages on down the pipe, and the tools that
// send tags and data to the next driver.
#include <algorithm>

#include "zeldfltn/kit/kit_internal.h"

namespace Zelkit::DriverKit {

// ---- Hooks' defaults ---------------------------------------------------------------------

ZELRESULT Driver::OnInitialize(ZelDrvHandle*, const char*, intptr_t) {
  return ZEL_SUCCESS;
}
// The new stack's handle travels as the message's second parameter. An override that still wants
// the drivers further down to see the stack has to call PassOn itself, because nothing in this
// default runs then. The page and zone starts below work the same way.
ZELRESULT Driver::OnStartStack(ZelDrvHandle* driver, ZelDrvHandle* stack, intptr_t param1) {
  return PassOn(driver, ZEL_DRV_START_STACK, param1, reinterpret_cast<intptr_t>(stack));
}
ZELRESULT Driver::OnStartPage(ZelDrvHandle* stack, ZelDrvHandle* page, intptr_t param1) {
  return PassOn(stack, ZEL_DRV_START_PAGE, param1, reinterpret_cast<intptr_t>(page));
}
ZELRESULT Driver::OnStartZone(ZelDrvHandle* page, ZelDrvHandle* zone, intptr_t param1) {
  return PassOn(page, ZEL_DRV_START_ZONE, param1, reinterpret_cast<intptr_t>(zone));
}
ZELRESULT Driver::OnEndZone(ZelDrvHandle* zone, intptr_t param1, intptr_t param2) {
  return PassOn(zone, ZEL_DRV_END_ZONE, param1, param2);
}
ZELRESULT Driver::OnEndPage(ZelDrvHandle* page, intptr_t param1, intptr_t param2) {
  return PassOn(page, ZEL_DRV_END_PAGE, param1, param2);
}
ZELRESULT Driver::OnEndStack(ZelDrvHandle* stack, intptr_t param1, intptr_t param2) {
  return PassOn(stack, ZEL_DRV_END_STACK, param1, param2);
}
ZELRESULT Driver::OnStartData(ZelDrvHandle* level, intptr_t param1, intptr_t param2) {
  return PassOn(level, ZEL_DRV_START_DATA, param1, param2);
}
// The order of the arguments changes here: the byte count becomes the first parameter and the data
// pointer the second, the same layout SendData uses.
ZELRESULT Driver::OnData(ZelDrvHandle* level, const uint8_t* data, int32_t size) {
  return PassOn(level, ZEL_DRV_DATA, size, reinterpret_cast<intptr_t>(data));
}
ZELRESULT Driver::OnForwardTags(ZelDrvHandle* level, intptr_t param1, intptr_t param2) {
  return PassOn(level, ZEL_DRV_FORWARD_TAGS, param1, param2);
}
// Answers success without passing the message on, unlike the level hooks around it.
ZELRESULT Driver::OnDialog(ZelDrvHandle*, int32_t, intptr_t, intptr_t) {
  return ZEL_SUCCESS;
}
ZELRESULT Driver::OnPageLoaded(ZelDrvHandle* driver, int32_t flags, int32_t* state) {
  return PassOn(driver, ZEL_DRV_PAGE_LOADED, flags, reinterpret_cast<intptr_t>(state));
}
ZELRESULT Driver::OnCreateIF(ZelDrvHandle*, int32_t, intptr_t*) {
  return Fail(ZEL_ERR_NOFUNC, kDetailNotSupported,
              "The driver " + Name() + " does not take image-file documents.");
}
ZELRESULT Driver::OnLink(ZelDrvHandle*, ZelDrvHandle*) {
  return ZEL_SUCCESS;
}
// TagMessage calls this for a tag that is not in the driver's table when the record is above
// driver level. The message number is forwarded unchanged, so one override sees lengths, single
// values and arrays alike.
ZELRESULT Driver::OnStreamTag(ZelDrvHandle* level, int32_t message, intptr_t param1,
                              intptr_t param2) {
  return PassOn(level, message, param1, param2);
}
ZELRESULT Driver::OnMessage(ZelDrvHandle* driver, int32_t message, intptr_t param1,
                            intptr_t param2) {
  // Above driver level an unknown message may concern a driver further down, so it is passed on.
  // At driver level it is refused here, with the message number in the text.
  if (ZelDrvGetRecordLevel(driver) > ZEL_LEVEL_DRIVER)
    return PassOn(driver, message, param1, param2);
  return Fail(
      ZEL_ERR_NOFUNC, kDetailNotSupported,
      "The driver " + Name() + " does not handle the message " + std::to_string(message) + ".");
}
void Driver::OnTagChanged(uint16_t) {}
// Called once per batch, after dependent tags have been revalidated, and also with an empty list
// when nothing changed. An override that does not call this version no longer gets the single
// OnTagChanged calls.
void Driver::OnTagsChanged(const std::vector<uint16_t>& tags) {
  for (uint16_t tag : tags) OnTagChanged(tag);
}
void Driver::OnChoiceQuery(uint16_t) {}
// Set asks this after the choice checks and before it stores the value; a negative result keeps
// the old value. SetLength and Command store without asking.
ZELRESULT Driver::OnTagSetting(uint16_t, const Value&) {
  return ZEL_SUCCESS;
}

// ---- Sending down the pipe ---------------------------------------------------------------

ZELRESULT Driver::SendNumbers(ZelDrvHandle* level, uint16_t tag, std::span<const int32_t> values) {
  // The length goes first because a receiver built on this kit refuses an index beyond its current
  // count.
  ZELRESULT r =
      ZelDrvSendNext(level, ZEL_TAG_SET_LENGTH, tag, static_cast<intptr_t>(values.size()));
  for (size_t i = 0; r >= 0 && i < values.size(); ++i) {
    // The low 16 bits carry the tag and the bits above them the index: tag 5, index 2 gives
    // 0x20005. The loop condition stops at the first failure, which is returned; values sent
    // before it are not taken back.
    r = ZelDrvSendNext(level, ZEL_TAG_SET_LONG, static_cast<intptr_t>(tag | (i << 16)), values[i]);
  }
  return r;
}

ZELRESULT Driver::SendShortsMany(ZelDrvHandle* level, uint16_t tag,
                                 std::span<const int16_t> values) {
  if (values.size() > INT32_MAX) return ZEL_ERR_PARAM;
  ZELRESULT r =
      ZelDrvSendNext(level, ZEL_TAG_SET_LENGTH, tag, static_cast<intptr_t>(values.size()));
  if (r < 0) return r;
  // The upper bits hold the number of values here, not an index, and the second parameter is the
  // address of the whole array.
  return ZelDrvSendNext(level, ZEL_TAG_SET_SHORT_MANY,
                        static_cast<intptr_t>(tag | (values.size() << 16)),
                        reinterpret_cast<intptr_t>(values.data()));
}

ZELRESULT Driver::SendRationals(ZelDrvHandle* level, uint16_t tag, std::span<const RAT> values) {
  ZELRESULT r =
      ZelDrvSendNext(level, ZEL_TAG_SET_LENGTH, tag, static_cast<intptr_t>(values.size()));
  for (size_t i = 0; r >= 0 && i < values.size(); ++i) {
    // A rational does not travel in the parameter itself; its address in the caller's span does,
    // so the span must stay alive during the call.
    r = ZelDrvSendNext(level, ZEL_TAG_SET_RATIONAL, static_cast<intptr_t>(tag | (i << 16)),
                       reinterpret_cast<intptr_t>(&values[i]));
  }
  return r;
}

ZELRESULT Driver::SendText(ZelDrvHandle* level, uint16_t tag, const std::string& text) {
  // The length announced is the text's bytes; a receiver takes exactly that many.
  ZELRESULT r = ZelDrvSendNext(level, ZEL_TAG_SET_LENGTH, tag, static_cast<intptr_t>(text.size()));
  if (r < 0) return r;
  return ZelDrvSendNext(level, ZEL_TAG_SET_ASCII, tag, reinterpret_cast<intptr_t>(text.c_str()));
}

ZELRESULT Driver::SendData(ZelDrvHandle* level, const uint8_t* data, size_t size, size_t rowBytes,
                           bool* ended) {
  if (ended != nullptr) *ended = false;
  // Blocks hold whole rows, so no row is split between two messages: with a limit of 100 bytes and
  // rows of 30, each full block is 90. Rows of unknown length (0) or longer than the limit are cut
  // at the limit instead.
  size_t block = rowBytes > 0 && rowBytes <= kMaxDataBlock ? (kMaxDataBlock / rowBytes) * rowBytes
                                                           : kMaxDataBlock;
  for (size_t done = 0; done < size;) {
    size_t n = std::min(block, size - done);
    ZELRESULT r = ZelDrvSendNext(level, ZEL_DRV_DATA, static_cast<intptr_t>(n),
                                 reinterpret_cast<intptr_t>(data + done));
    if (r < 0) {
      // A plain negative code such as -1 has 0xFFFF in its upper 16 bits. Only a result with
      // something else there is taken apart for its code; a plain one is returned as a failure.
      bool driverForm = (static_cast<uint32_t>(r) >> 16) != 0xFFFFu;
      if (driverForm && ZEL_RESULT_CODE(r) == ZEL_ERR_ENDZONE) {
        // The next driver wants no more data for this zone. That counts as success, but the rest
        // of the data stays unsent, and only *ended tells the caller so.
        if (ended != nullptr) *ended = true;
        return ZEL_SUCCESS;
      }
      return r;
    }
    done += n;
  }
  return ZEL_SUCCESS;
}

}  // namespace Zelkit::DriverKit
