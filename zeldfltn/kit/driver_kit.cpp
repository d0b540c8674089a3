// The driver's entry point: loading and unloading the driver object, the one guard that keeps
// exceptions inside the driver file, and the dispatch of every message to its handler or hook.
#include <algorithm>
#include <cstring>
#include <memory>

#include "platform/cabi/boundary.h"
#include "zeldfltn/kit/kit_internal.h"

namespace Zelkit::DriverKit {
namespace {

// General wording for the kit's own details. An empty result tells DriverQuery to ask
// DescribeDetail instead.
std::string KitDetailText(int32_t detail) {
  switch (detail) {
    case kDetailNoTag:
      return "The driver does not have this tag.";
    case kDetailWrongType:
      return "The tag holds values of another type.";
    case kDetailNotAllowed:
      return "The value is not one of the tag's choices.";
    case kDetailBelowMinimum:
      return "The value is below the tag's smallest value.";
    case kDetailAboveMaximum:
      return "The value is above the tag's largest value.";
    case kDetailBadIndex:
      return "The tag has no value at this index.";
    case kDetailBadCount:
      return "The tag does not take this number of values.";
    case kDetailTooSmall:
      return "The buffer is too small for the text.";
    case kDetailNothingSaved:
      return "No value of the tag was saved.";
    case kDetailNotSupported:
      return "The driver does not handle this message.";
    case kDetailTextTooLong:
      return "The text is longer than the tag allows.";
    case kDetailInternal:
      return "The driver failed internally.";
    case kDetailNoMemory:
      return "The driver ran out of memory.";
    case kDetailReadOnly:
      return "The tag is set by the driver only.";
    case kDetailBadArgument:
      return "A parameter of the message is not valid.";
    default:
      return std::string();
  }
}

}  // namespace

ZELRESULT CopyOut(const std::string& text, char* buffer, int32_t size, bool* cut) {
  *cut = false;
  // A size of 0 has no room even for the terminator, so it is refused and the buffer stays
  // untouched.
  if (buffer == nullptr || size <= 0) return ZEL_ERR_PARAM;
  // One byte is kept for the terminator. With size 4, "ABC" fits whole, while "ABCD" is stored as
  // "ABC" and reported as cut.
  size_t room = static_cast<size_t>(size) - 1;
  size_t count = std::min(room, text.size());
  std::memcpy(buffer, text.data(), count);
  buffer[count] = '\0';
  *cut = count < text.size();
  return ZEL_SUCCESS;
}

// Only the latest failure is remembered, and the next one overwrites it. DriverQuery gives this
// text out when asked for the same detail number.
ZELRESULT Driver::Fail(int32_t code, uint16_t detail, std::string text) {
  state_->lastDetail = detail;
  state_->lastText = std::move(text);
  return ZEL_DRIVER_RESULT(code, detail);
}

std::optional<std::string> Driver::String(int32_t id) const {
  switch (id) {
    case ZEL_STRING_NAME:
      return Name();
    case ZEL_STRING_SETTINGS_SECTION:
      return SettingsSection();
    default:
      // Ids above ZEL_STRING_TAG_NAME carry a tag number as their offset, so ZEL_STRING_TAG_NAME +
      // 282 asks for the name of tag 282. The upper bound keeps the offset within 16 bits, so the
      // cast below loses nothing.
      if (id > ZEL_STRING_TAG_NAME && id <= ZEL_STRING_TAG_NAME + 0xFFFF) {
        const TagState* t = state_->Find(static_cast<uint16_t>(id - ZEL_STRING_TAG_NAME));
        // A tag declared with an empty name is answered like an unknown id.
        if (t != nullptr && !t->spec.name.empty()) return t->spec.name;
      }
      return std::nullopt;
  }
}

// The last resort for an error text: it is used when neither the remembered failure nor the kit's
// own wording applies.
std::string Driver::DescribeDetail(int32_t detail) const {
  return "Error " + std::to_string(detail) + " of the driver " + Name() + ".";
}

std::pair<intptr_t, intptr_t> Driver::AreaCallback() const {
  intptr_t callback = 0, param = 0;
  if (main_ != nullptr) ZelDrvGetAreaCallback(main_, &callback, &param);
  // The callback set by message takes precedence. The toolkit's parameter goes with it only if the
  // toolkit holds the same callback; otherwise it belongs to a different function and 0 is given.
  if (state_->paintCallback != 0)
    return {state_->paintCallback, callback == state_->paintCallback ? param : 0};
  return {callback, param};
}

// Single messages are matched first, then the ranges of tag and choice messages, and whatever
// remains goes to OnMessage.
ZELRESULT Driver::Dispatch(ZelDrvHandle* driver, int32_t message, intptr_t param1,
                           intptr_t param2) {
  switch (message) {
    case ZEL_DRV_INITIALIZE:
      return OnInitialize(driver, reinterpret_cast<const char*>(param1), param2);
    case ZEL_DRV_GET_LEVEL:
    case ZEL_DRV_GET_STRING:
    case ZEL_DRV_GET_ERROR_TEXT:
      return DriverQuery(message, param1, param2);
    case ZEL_DRV_PAGE_LOADED:
      // The hook receives this address as the place for its answer, so null is refused before any
      // driver code runs.
      if (param2 == 0) return Fail(ZEL_ERR_PARAM, kDetailBadArgument, "No place for the answer.");
      return OnPageLoaded(driver, static_cast<int32_t>(param1), reinterpret_cast<int32_t*>(param2));
    case ZEL_DRV_CREATE_IF:
      return OnCreateIF(driver, static_cast<int32_t>(param1), reinterpret_cast<intptr_t*>(param2));
    case ZEL_DRV_SETNEXT:
      return OnLink(driver, reinterpret_cast<ZelDrvHandle*>(param2));
    case ZEL_DRV_SET_DIALOG:
    case ZEL_DRV_ABOUT:
    case ZEL_DRV_CONFIGURE:
    case ZEL_DRV_SET_MORE:
    case ZEL_DRV_AREA_DIALOG:
    case ZEL_DRV_EXTENDED_DIALOG:
    case ZEL_DRV_WIA_DIALOG:
      return OnDialog(driver, message, param1, param2);
    case ZEL_DRV_SET_PAINT_CALLBACK:
      // Storing 0 removes the callback, after which AreaCallback falls back to the toolkit's one.
      state_->paintCallback = param1;
      return ZEL_SUCCESS;
    case ZEL_TAG_SAVE_FILE:
    case ZEL_TAG_RESTORE_FILE:
      if (param1 == 0) return Fail(ZEL_ERR_PARAM, kDetailBadArgument, "No settings callback.");
      return Messages::SettingsFile(*this, message, param1, param2);
    case ZEL_DRV_START_STACK:
      // The new level's record arrives in the second parameter but is the hook's second argument,
      // so the parameters change places here and in the two cases that follow.
      return OnStartStack(driver, reinterpret_cast<ZelDrvHandle*>(param2), param1);
    case ZEL_DRV_START_PAGE:
      return OnStartPage(driver, reinterpret_cast<ZelDrvHandle*>(param2), param1);
    case ZEL_DRV_START_ZONE:
      return OnStartZone(driver, reinterpret_cast<ZelDrvHandle*>(param2), param1);
    case ZEL_DRV_END_ZONE:
      return OnEndZone(driver, param1, param2);
    case ZEL_DRV_END_PAGE:
      return OnEndPage(driver, param1, param2);
    case ZEL_DRV_END_STACK:
      return OnEndStack(driver, param1, param2);
    case ZEL_DRV_START_DATA:
      return OnStartData(driver, param1, param2);
    case ZEL_DRV_DATA:
      // The size arrives pointer-wide but is passed on as 32 bits, so larger values are refused
      // rather than shortened. An empty block may have a null address, so OnData must accept null
      // with size 0.
      if (param1 < 0 || param1 > INT32_MAX || (param1 > 0 && param2 == 0)) {
        return Fail(ZEL_ERR_PARAM, kDetailBadArgument, "The data block is not valid.");
      }
      return OnData(driver, reinterpret_cast<const uint8_t*>(param2), static_cast<int32_t>(param1));
    case ZEL_DRV_FORWARD_TAGS:
      return OnForwardTags(driver, param1, param2);
    default:
      break;
  }
  // The tests rely on the numeric order of the message constants: a new message numbered inside
  // one of these ranges goes to TagMessage, not to OnMessage.
  if ((message >= ZEL_TAG_GET_LONG && message <= ZEL_TAG_GET_POINTER) ||
      (message >= ZEL_TAG_SET_ASCII && message <= ZEL_TAG_SET_LENGTH) ||
      (message >= ZEL_TAG_GET_LONG_DEFAULT && message <= ZEL_TAG_GET_LENGTH_DEFAULT) ||
      (message >= ZEL_TAG_SET_DEFAULT && message <= ZEL_TAG_FLUSH_VALUE) ||
      (message >= ZEL_TAG_SET_LONG_MANY && message <= ZEL_TAG_SET_BYTE_MANY)) {
    return Messages::TagMessage(*this, driver, message, param1, param2);
  }
  if (message >= ZEL_CHOICE_GET_COUNT && message <= ZEL_CHOICE_GET_ASCII) {
    // A level record also carries tags of the image stream that this driver does not declare, and
    // those go to OnStreamTag. At the driver's main record the same query reaches ChoiceMessage,
    // which answers that the tag does not exist.
    if (!HasTag(static_cast<uint16_t>(ZelTagParamTag(param1))) &&
        ZelDrvGetRecordLevel(driver) > ZEL_LEVEL_DRIVER) {
      return OnStreamTag(driver, message, param1, param2);
    }
    return Messages::ChoiceMessage(*this, message, param1, param2);
  }
  return OnMessage(driver, message, param1, param2);
}

// What the toolkit asks of the driver itself: its level, its texts, the text of an error.
ZELRESULT Driver::DriverQuery(int32_t message, intptr_t param1, intptr_t param2) {
  switch (message) {
    case ZEL_DRV_GET_LEVEL:
      if (param2 == 0) return Fail(ZEL_ERR_PARAM, kDetailBadArgument, "No place for the level.");
      *reinterpret_cast<int32_t*>(param2) = Level();
      return ZEL_SUCCESS;
    case ZEL_DRV_GET_STRING: {
      if (param2 == 0) return Fail(ZEL_ERR_PARAM, kDetailBadArgument, "No buffer for the text.");
      std::optional<std::string> text = String(static_cast<int32_t>(param1));
      // Only a missing text is a failure; an empty one is a valid answer.
      if (!text)
        return Fail(ZEL_ERR_NOTFOUND, kDetailBadArgument,
                    "The driver " + Name() + " has no text " + std::to_string(param1) + ".");
      bool cut;
      // The message carries no size, so the caller's buffer must hold ZEL_DRV_STRING_SIZE bytes. A
      // longer text is shortened and still answered with success.
      CopyOut(*text, reinterpret_cast<char*>(param2), ZEL_DRV_STRING_SIZE, &cut);
      return ZEL_SUCCESS;
    }
    default: {  // ZEL_DRV_GET_ERROR_TEXT
      auto* request = reinterpret_cast<ZelTextRequest*>(param2);
      // The failures of this query are returned directly and not through Fail, which would
      // overwrite the very text being asked for.
      if (request == nullptr) return ZEL_ERR_PARAM;
      int32_t detail = static_cast<int32_t>(param1);
      std::string text;
      // The remembered text is the most specific, so it is tried first, but only for its own
      // detail number. For an older failure below kFirstDriverDetail the kit's general wording is
      // used.
      if (detail == state_->lastDetail && !state_->lastText.empty()) {
        text = state_->lastText;
      } else if (detail < kFirstDriverDetail) {
        text = KitDetailText(detail);
      }
      if (text.empty()) text = DescribeDetail(detail);
      bool cut;
      // A caller told that the buffer is too small can ask again with a larger one, since the
      // remembered text is unchanged.
      return CopyOut(text, request->text, request->size, &cut) < 0
                 ? ZEL_ERR_PARAM
                 : (cut ? ZEL_ERR_TOOSMALL : ZEL_SUCCESS);
    }
  }
}

ZELRESULT Driver::Main(ZelDrvHandle* driver, int32_t message, intptr_t param1, intptr_t param2,
                       Driver* (*make)()) {
  // Declared outside the guarded code so that the failure handler can see whether a driver object
  // was found. It stays null during load.
  Driver* self = nullptr;
  // A failure is remembered on the driver, so its text can be asked for; before the driver
  // object exists (or for a failure of no known kind) only the result is answered.
  auto onFailure = [&](const CAbi::Failure& failure) -> ZELRESULT {
    const uint16_t detail =
        failure.kind == CAbi::FailureKind::kOutOfMemory ? kDetailNoMemory : kDetailInternal;
    if (self == nullptr || failure.kind == CAbi::FailureKind::kUnknown)
      return ZEL_DRIVER_RESULT(failure.code, detail);
    if (failure.kind == CAbi::FailureKind::kOutOfMemory)
      return self->Fail(failure.code, detail, "The driver ran out of memory.");
    return self->Fail(failure.code, detail, std::string("The driver failed: ") + failure.text);
  };
  return CAbi::Guard(
      [&]() -> ZELRESULT {
        if (message == ZEL_DRV_LOAD) {
          // The pointer owns the new driver until the toolkit has accepted it, so an exception or
          // a refused context destroys the object.
          std::unique_ptr<Driver> made(make());
          made->Attach(driver);
          ZELRESULT r = ZelDrvSetContext(driver, made.get());
          if (r < 0) return r;
          // From here on the driver record's context is the only owner, and the unload message
          // deletes the object.
          made.release();
          return ZEL_SUCCESS;
        }
        self = static_cast<Driver*>(ZelDrvGetContext(driver));
        // This answers messages that arrive before a successful load or after an unload, when the
        // record has no driver object.
        if (self == nullptr) return ZEL_ERR_HANDLE;
        if (message == ZEL_DRV_UNLOAD) {
          // The choice table belongs to the driver object, so the toolkit's pointers to the table
          // and the object are cleared before the delete.
          ZelDrvSetChoiceTable(driver, nullptr, 0);
          ZelDrvSetContext(driver, nullptr);
          delete self;
          return ZEL_SUCCESS;
        }
        return self->Dispatch(driver, message, param1, param2);
      },
      onFailure, CAbi::FailureCodes{ZEL_ERR_NOMEM, ZEL_ERR_SOFTWARE});
}

}  // namespace Zelkit::DriverKit
