// The choice messages: the allowed values of a tag under the current values of the tags its
// choices depend on, as a list or as a range (minimum, maximum, step).
#include "zeldfltn/kit/kit_internal.h"

namespace Zelkit::DriverKit {
namespace {

// The position of a range's minimum, maximum or step among its three numbers (the three
// indexes count down from ZEL_CHOICE_RANGE_MIN); -1 for any other index.
int RangeIndex(int index) {
  // The subtraction below works only while the three constants stay consecutive and count down, so
  // a change to their values stops the build here instead of picking the wrong number.
  static_assert(ZEL_CHOICE_RANGE_MAX == ZEL_CHOICE_RANGE_MIN - 1 &&
                ZEL_CHOICE_RANGE_STEP == ZEL_CHOICE_RANGE_MIN - 2);
  // The minimum gives 0, the maximum 1 and the step 2, the order in which a range choice stores
  // its three values.
  return index >= ZEL_CHOICE_RANGE_STEP && index <= ZEL_CHOICE_RANGE_MIN
             ? ZEL_CHOICE_RANGE_MIN - index
             : -1;
}

// Gives the bound that indexes are checked against, so it must measure the same vector the answer
// is read from: the tag's type picks it, and types other than text and rational use the integers.
// No choice counts as 0.
size_t ChoiceCount(const TagSpec& spec, const Choice* choice) {
  if (choice == nullptr) return 0;
  if (choice->kind == Choice::Kind::kRange) return 3;
  return spec.type == ZELTAG_ASCII      ? choice->texts.size()
         : spec.type == ZELTAG_RATIONAL ? choice->rationals.size()
                                        : choice->numbers.size();
}

ZELRESULT BadChoice(Driver& d, const TagSpec& spec, int index) {
  return d.Fail(ZEL_ERR_PARAM, kDetailBadIndex,
                TagLabel(spec) + " has no choice " + std::to_string(index) + ".");
}

}  // namespace

// The first parameter packs the tag and the choice index, and the second is the address the answer
// is written to. Both are checked before the hook runs.
ZELRESULT Driver::Messages::ChoiceMessage(Driver& d, int32_t message, intptr_t param1,
                                          intptr_t param2) {
  const int tag = ZelTagParamTag(param1);
  const int index = ZelTagParamIndex(param1);
  if (param2 == 0)
    return d.Fail(ZEL_ERR_PARAM, kDetailBadArgument, "The message has no place for the answer.");
  const TagState* t = d.state_->Find(static_cast<uint16_t>(tag));
  if (t == nullptr)
    return d.Fail(ZEL_ERR_BADTAG, kDetailNoTag,
                  "The driver " + d.Name() + " has no tag " + std::to_string(tag) + ".");
  // The hook may call SetChoice, which overwrites the tag's stored choice, so it has to run before
  // the effective choice is looked up below.
  d.OnChoiceQuery(static_cast<uint16_t>(tag));
  const TagSpec& spec = t->spec;
  const Choice* choice = d.EffectiveChoice(static_cast<uint16_t>(tag));
  const bool range = choice != nullptr && choice->kind == Choice::Kind::kRange;
  const size_t count = ChoiceCount(spec, choice);
  // The value asked for: a range's minimum, maximum or step, or a list's entry; -1 for none.
  const int at = choice == nullptr ? -1
                 : range           ? RangeIndex(index)
                                   : (static_cast<size_t>(index) < count ? index : -1);
  switch (message) {
    // A tag without restriction answers 0 with success, and a range answers 3, so a caller needs
    // the flags to tell a range from a list of three.
    case ZEL_CHOICE_GET_COUNT:
      *reinterpret_cast<int32_t*>(param2) = static_cast<int32_t>(count);
      return ZEL_SUCCESS;
    case ZEL_CHOICE_GET_FLAGS: {
      int32_t flags = choice == nullptr ? 0 : (range ? ZELCHOICEFLAG_RANGE : ZELCHOICEFLAG_LIST);
      // This flag is added even when there is no choice at all, so nonzero flags alone do not
      // prove that there is a list or range.
      if (spec.options & kAnyChoice) flags |= ZELTAG_ANYCHOICE;
      *reinterpret_cast<int32_t*>(param2) = flags;
      return ZEL_SUCCESS;
    }
    case ZEL_CHOICE_GET_LONG:
      // The type is checked before the index, because an index valid for one vector says nothing
      // about the others.
      if (!IsNumberType(spec.type)) return WrongType(d, spec);
      // A null choice also leaves the position at -1, so this test guards the dereference below as
      // well as the index.
      if (at < 0) return BadChoice(d, spec, index);
      *reinterpret_cast<int32_t*>(param2) = choice->numbers[static_cast<size_t>(at)];
      return ZEL_SUCCESS;
    case ZEL_CHOICE_GET_RATIONAL:
      if (spec.type != ZELTAG_RATIONAL) return WrongType(d, spec);
      if (at < 0) return BadChoice(d, spec, index);
      *reinterpret_cast<RAT*>(param2) = choice->rationals[static_cast<size_t>(at)];
      return ZEL_SUCCESS;
    case ZEL_CHOICE_GET_ASCIILEN:
      if (spec.type != ZELTAG_ASCII) return WrongType(d, spec);
      // The cast turns a negative index into a huge number, so -1 fails the same comparison as an
      // index past the end.
      if (choice == nullptr || static_cast<size_t>(index) >= count)
        return BadChoice(d, spec, index);
      *reinterpret_cast<int32_t*>(param2) =
          static_cast<int32_t>(choice->texts[static_cast<size_t>(index)].size() + 1);
      return ZEL_SUCCESS;
    case ZEL_CHOICE_GET_ASCII:
      if (spec.type != ZELTAG_ASCII) return WrongType(d, spec);
      // Here the second parameter is the address of a request with its own index, buffer and size,
      // not of a plain result.
      return ChoiceText(d, spec, choice, index, param2);
    default:
      return d.Fail(ZEL_ERR_NOFUNC, kDetailNotSupported, "Unknown choice message.");
  }
}

// One text of a list of texts, into the caller's request.
ZELRESULT Driver::Messages::ChoiceText(Driver& d, const TagSpec& spec, const Choice* choice,
                                       int index, intptr_t param2) {
  auto* request = reinterpret_cast<ZelTextRequest*>(param2);
  if (choice == nullptr || request->index < 0 ||
      static_cast<size_t>(request->index) >= ChoiceCount(spec, choice)) {
    return BadChoice(d, spec, index);
  }
  bool cut;
  if (CopyOut(choice->texts[static_cast<size_t>(request->index)], request->text, request->size,
              &cut) < 0) {
    return d.Fail(ZEL_ERR_PARAM, kDetailBadArgument, "The text buffer is not valid.");
  }
  // The shortened, terminated text is already in the buffer when this failure is answered.
  return cut ? d.Fail(ZEL_ERR_TOOSMALL, kDetailTooSmall, "The buffer is too small for the choice.")
             : ZEL_SUCCESS;
}

}  // namespace Zelkit::DriverKit
