// The tag messages a driver answers from its table of tags: the tag list (tag 0), the
// commands on one tag or all (default, save, restore, flush), the value queries and the sets.
#include <algorithm>
#include <cstring>

#include "zeldfltn/kit/kit_internal.h"

namespace Zelkit::DriverKit {
namespace {

// Decides in Get whether the answer comes from the specification's defaults or from the current
// value.
bool AsksForDefault(int32_t message) {
  return message == ZEL_TAG_GET_LONG_DEFAULT || message == ZEL_TAG_GET_RATIONAL_DEFAULT ||
         message == ZEL_TAG_GET_ASCII_DEFAULT || message == ZEL_TAG_GET_LENGTH_DEFAULT;
}
// Every one of these is answered by Messages::Get.
bool IsGet(int32_t message) {
  // The range test relies on the numbering of the query messages in the toolkit's header; the
  // default queries are listed by name in addition.
  return (message >= ZEL_TAG_GET_LONG && message <= ZEL_TAG_GET_POINTER) || AsksForDefault(message);
}
bool IsSet(int32_t message) {
  // Used for the read-only test only. A message that is no query, command or set still ends up in
  // Set, which hands it to OnMessage.
  return (message >= ZEL_TAG_SET_ASCII && message <= ZEL_TAG_SET_LENGTH) ||
         (message >= ZEL_TAG_SET_LONG_MANY && message <= ZEL_TAG_SET_BYTE_MANY);
}
bool IsCommand(int32_t message) {
  return message == ZEL_TAG_SET_DEFAULT || message == ZEL_TAG_SAVE_VALUE ||
         message == ZEL_TAG_RESTORE_VALUE || message == ZEL_TAG_FLUSH_VALUE;
}

// Index and count are both reported, so asking for index 2 of a two-value tag shows at once that
// counting starts at 0.
ZELRESULT BadIndex(Driver& d, const TagSpec& spec, size_t count, int index) {
  return d.Fail(ZEL_ERR_PARAM, kDetailBadIndex,
                TagLabel(spec) + " has " + std::to_string(count) + " values, no value " +
                    std::to_string(index) + ".");
}
ZELRESULT Refused(Driver& d, const Problem& problem) {
  return d.Fail(problem.code, problem.detail, problem.text);
}

}  // namespace

// Takes the list by value because Revalidate appends to it while the loop runs. The index and the
// repeated size() call make the loop reach the appended tags too: if 10 invalidates 20 and 20
// invalidates 30, the list grows from {10} to {10, 20, 30}. The driver hears of the changes once,
// when all values have settled.
void Driver::Messages::Propagate(Driver& d, std::vector<uint16_t> changed) {
  for (size_t i = 0; i < changed.size(); ++i) Revalidate(d, d.state_->tags, changed[i], &changed);
  d.OnTagsChanged(changed);
}

ZELRESULT Driver::Messages::TagMessage(Driver& d, ZelDrvHandle* driver, int32_t message,
                                       intptr_t param1, intptr_t param2) {
  const int tag = ZelTagParamTag(param1);
  // Checked first because TagList, Get and GetText write through param2 without testing it again.
  if (IsGet(message) && param2 == 0)
    return d.Fail(ZEL_ERR_PARAM, kDetailBadArgument, "The message has no place for the answer.");
  // Commands on tag 0 are let through, since there the number means all tags and not the list.
  if (tag == ZEL_TAG_LIST && !IsCommand(message))
    return TagList(d, message, ZelTagParamIndex(param1), param2);

  TagState* t = d.state_->Find(static_cast<uint16_t>(tag));
  if (t == nullptr && tag != ZEL_TAG_LIST) {
    // Above driver level an unlisted number is taken for a tag of the image stream and goes to the
    // hook, which by default passes it on. At driver level it is an error.
    if (ZelDrvGetRecordLevel(driver) > ZEL_LEVEL_DRIVER)
      return d.OnStreamTag(driver, message, param1, param2);
    return d.Fail(ZEL_ERR_BADTAG, kDetailNoTag,
                  "The driver " + d.Name() + " has no tag " + std::to_string(tag) + ".");
  }
  // Past the lookup, t is null only for a command on tag 0. Handling commands here means the lines
  // below can use t without a test. It also puts commands ahead of the read-only check, so default
  // and restore work on read-only tags as well.
  if (IsCommand(message)) return Command(d, t, message);
  if (IsSet(message) && (t->spec.options & kReadOnly)) {
    return d.Fail(ZEL_ERR_BADACCESS, kDetailReadOnly,
                  TagLabel(t->spec) + " is set by the driver only.");
  }
  if (IsGet(message)) return Get(d, *t, message, ZelTagParamIndex(param1), param2);
  if (message == ZEL_TAG_SET_LENGTH) return SetLength(d, *t, param2);
  return Set(d, driver, *t, message, param1, param2);
}

// Tag 0: the numbers of the listed tags, read only.
ZELRESULT Driver::Messages::TagList(Driver& d, int32_t message, int index, intptr_t param2) {
  // Built anew for each message from the current table, so a driver that replaces its tags changes
  // the list too. Hidden and address tags are left out.
  std::vector<uint16_t> listed = d.state_->Listed();
  switch (message) {
    case ZEL_TAG_GET_TYPE:
      *reinterpret_cast<int32_t*>(param2) = ZELTAG_LONG;
      return ZEL_SUCCESS;
    case ZEL_TAG_GET_LENGTH:
    case ZEL_TAG_GET_LENGTH_DEFAULT:
      *reinterpret_cast<int32_t*>(param2) = static_cast<int32_t>(listed.size());
      return ZEL_SUCCESS;
    case ZEL_TAG_GET_LONG:
    case ZEL_TAG_GET_LONG_DEFAULT:
      // The cast turns a negative index into a very large number, so one comparison covers both
      // ends of the range. Get and Set use the same test.
      if (static_cast<size_t>(index) >= listed.size()) {
        return d.Fail(ZEL_ERR_PARAM, kDetailBadIndex,
                      "The tag list has " + std::to_string(listed.size()) + " entries.");
      }
      *reinterpret_cast<int32_t*>(param2) = listed[static_cast<size_t>(index)];
      return ZEL_SUCCESS;
    // Sets arrive here too, possibly with a null param2, which this branch does not touch.
    default:
      return d.Fail(ZEL_ERR_BADACCESS, kDetailReadOnly, "The tag list is read only.");
  }
}

// Set default, save, restore and flush, on one tag or (t null, tag 0) on all of them.
ZELRESULT Driver::Messages::Command(Driver& d, TagState* t, int32_t message) {
  std::vector<TagState*> targets;
  if (t != nullptr) {
    targets.push_back(t);
  } else {
    // The pointers lead into the tag vector, so the table must not be replaced while the loop
    // below uses them. The hooks run only afterwards, from Propagate.
    for (TagState& each : d.state_->tags) targets.push_back(&each);
  }
  // Only a restore of one named tag fails for lack of a saved value. A restore of all tags leaves
  // those without one as they are.
  if (message == ZEL_TAG_RESTORE_VALUE && t != nullptr && !t->saved) {
    return d.Fail(ZEL_ERR_NOTFOUND, kDetailNothingSaved,
                  TagLabel(t->spec) + " has no saved value.");
  }
  std::vector<uint16_t> changed;
  for (TagState* each : targets) {
    if (message == ZEL_TAG_SAVE_VALUE) {
      each->saved = each->value;
    } else if (message == ZEL_TAG_FLUSH_VALUE) {
      each->saved.reset();
    } else {
      // A copy, not a reference: the saved value is reset two lines further on, and the defaults
      // must survive the move into the tag.
      Value next = message == ZEL_TAG_SET_DEFAULT ? each->spec.defaults
                                                  : (each->saved ? *each->saved : each->value);
      // Restoring uses up the saved value, so a second restore of the same tag is answered with
      // ZEL_ERR_NOTFOUND until it is saved again.
      if (message == ZEL_TAG_RESTORE_VALUE) each->saved.reset();
      if (!(next == each->value)) {
        each->value = std::move(next);
        changed.push_back(each->spec.number);
      }
    }
  }
  // Runs after all targets have their new values, so dependent tags are judged against the
  // finished set and not a half-restored one. Save and flush arrive here with an empty list.
  Propagate(d, std::move(changed));
  return ZEL_SUCCESS;
}

// The type, length and values of a tag, current or default.
ZELRESULT Driver::Messages::Get(Driver& d, const TagState& t, int32_t message, int index,
                                intptr_t param2) {
  const TagSpec& spec = t.spec;
  const Value& current = AsksForDefault(message) ? spec.defaults : t.value;
  switch (message) {
    case ZEL_TAG_GET_TYPE:
      *reinterpret_cast<int32_t*>(param2) = spec.type;
      return ZEL_SUCCESS;
    case ZEL_TAG_GET_LENGTH:
    case ZEL_TAG_GET_LENGTH_DEFAULT: {
      // A text's length counts its terminating null: "abc" gives 4. For other types it is the
      // number of values.
      size_t count = spec.type == ZELTAG_ASCII      ? current.text.size() + 1
                     : spec.type == ZELTAG_RATIONAL ? current.rationals.size()
                                                    : current.numbers.size();
      *reinterpret_cast<int32_t*>(param2) = static_cast<int32_t>(count);
      return ZEL_SUCCESS;
    }
    case ZEL_TAG_GET_ASCIILEN:
      if (spec.type != ZELTAG_ASCII) return WrongType(d, spec);
      *reinterpret_cast<int32_t*>(param2) = static_cast<int32_t>(current.text.size() + 1);
      return ZEL_SUCCESS;
    case ZEL_TAG_GET_LONG:
    case ZEL_TAG_GET_LONG_DEFAULT:
    case ZEL_TAG_GET_POINTER: {
      if (!IsNumberType(spec.type)) return WrongType(d, spec);
      if (static_cast<size_t>(index) >= current.numbers.size())
        return BadIndex(d, spec, current.numbers.size(), index);
      int64_t v = current.numbers[static_cast<size_t>(index)];
      if (message == ZEL_TAG_GET_POINTER) {
        *reinterpret_cast<intptr_t*>(param2) = static_cast<intptr_t>(v);
      } else {
        // Numbers are kept in 64 bits but this answer has room for 32. A value such as 2147483648,
        // one above INT32_MAX, is refused rather than cut; ZEL_TAG_GET_POINTER returns it at
        // pointer width.
        if (v < INT32_MIN || v > INT32_MAX) {
          return d.Fail(ZEL_ERR_BADTYPE, kDetailWrongType,
                        TagLabel(spec) + " holds an address; read it with ZelTagGetPointer.");
        }
        *reinterpret_cast<int32_t*>(param2) = static_cast<int32_t>(v);
      }
      return ZEL_SUCCESS;
    }
    case ZEL_TAG_GET_RATIONAL:
    case ZEL_TAG_GET_RATIONAL_DEFAULT:
      if (spec.type != ZELTAG_RATIONAL) return WrongType(d, spec);
      if (static_cast<size_t>(index) >= current.rationals.size())
        return BadIndex(d, spec, current.rationals.size(), index);
      *reinterpret_cast<RAT*>(param2) = current.rationals[static_cast<size_t>(index)];
      return ZEL_SUCCESS;
    default:  // ZEL_TAG_GET_ASCII, ZEL_TAG_GET_ASCII_DEFAULT
      return GetText(d, spec, current, param2);
  }
}

ZELRESULT Driver::Messages::GetText(Driver& d, const TagSpec& spec, const Value& current,
                                    intptr_t param2) {
  if (spec.type != ZELTAG_ASCII) return WrongType(d, spec);
  auto* request = reinterpret_cast<ZelTextRequest*>(param2);
  bool cut;
  // A buffer CopyOut rejects is a bad argument, whereas one that is merely too small is reported
  // below with the size needed. For a text of 8 bytes that is 9, with the terminating null.
  if (CopyOut(current.text, request->text, request->size, &cut) < 0)
    return d.Fail(ZEL_ERR_PARAM, kDetailBadArgument, "The text buffer is not valid.");
  if (cut) {
    return d.Fail(ZEL_ERR_TOOSMALL, kDetailTooSmall,
                  TagLabel(spec) + " needs " + std::to_string(current.text.size() + 1) + " bytes.");
  }
  return ZEL_SUCCESS;
}

// The number of values: values beyond the old count take the defaults (or the last default).
// A text's announced length is a byte count only; the text itself decides.
ZELRESULT Driver::Messages::SetLength(Driver& d, TagState& t, intptr_t param2) {
  const TagSpec& spec = t.spec;
  // Bounds the value before it is narrowed to 32 bits; otherwise 0x100000002 would pass as a count
  // of 2.
  if (param2 < 0 || param2 > 0xFFFF)
    return d.Fail(ZEL_ERR_PARAM, kDetailBadCount, TagLabel(spec) + ": not a number of values.");
  if (spec.type == ZELTAG_ASCII) {
    // The extra byte admits senders that count the terminating null. With a limit of 31 bytes, 32
    // is accepted and 33 refused. The length is not stored.
    if (param2 > spec.maxTextBytes + 1)
      return d.Fail(ZEL_ERR_PARAM, kDetailTextTooLong,
                    TagLabel(spec) + ": the text would be too long.");
    return ZEL_SUCCESS;
  }
  int32_t count = static_cast<int32_t>(param2);
  if (count < spec.minCount || count > spec.maxCount) {
    return d.Fail(
        ZEL_ERR_PARAM, kDetailBadCount,
        TagLabel(spec) + " takes " + std::to_string(spec.minCount) +
            (spec.minCount == spec.maxCount ? "" : " to " + std::to_string(spec.maxCount)) +
            " values, not " + std::to_string(count) + ".");
  }
  // Works on a copy, so that the result can be compared with the current value and an unchanged
  // count stores and reports nothing.
  Value v = t.value;
  // A smaller count drops values from the end. A larger one fills only the new places: value {7},
  // defaults {1, 2} and a count of 4 give {7, 2, 2, 2}. With no defaults at all the given zero is
  // used, for rationals 0/1 so that the denominator is not 0.
  auto fill = [&](auto& values, const auto& defaults, auto zero) {
    size_t old = values.size();
    values.resize(static_cast<size_t>(count));
    for (size_t i = old; i < values.size(); ++i)
      values[i] = i < defaults.size() ? defaults[i] : (defaults.empty() ? zero : defaults.back());
  };
  if (spec.type == ZELTAG_RATIONAL) {
    fill(v.rationals, spec.defaults.rationals, RAT{0, 1});
  } else {
    fill(v.numbers, spec.defaults.numbers, int64_t{0});
  }
  if (!(v == t.value)) {
    t.value = std::move(v);
    Propagate(d, {spec.number});
  }
  return ZEL_SUCCESS;
}

// The value sets: one number, one rational, a text, or many numbers at once. The new value
// passes the choices, then the driver's OnTagSetting, before it is kept.
ZELRESULT Driver::Messages::Set(Driver& d, ZelDrvHandle* driver, TagState& t, int32_t message,
                                intptr_t param1, intptr_t param2) {
  const TagSpec& spec = t.spec;
  const Choice* choice = d.EffectiveChoice(spec.number);
  // An index for the single-value messages, but the number of values for the array messages handed
  // to SetMany.
  const int index = ZelTagParamIndex(param1);
  // All edits go into this copy, so a failed check or a refusal by the hook leaves the stored
  // value untouched.
  Value v = t.value;
  if (message == ZEL_TAG_SET_LONG) {
    if (!IsNumberType(spec.type)) return WrongType(d, spec);
    // Setting a value does not extend the list. A sender that needs more values has to send
    // ZEL_TAG_SET_LENGTH first.
    if (static_cast<size_t>(index) >= v.numbers.size())
      return BadIndex(d, spec, v.numbers.size(), index);
    // Address tags hold whatever pointer-sized value the sender gives, so no range or choice check
    // applies to them.
    if ((spec.options & kAddress) == 0) {
      if (auto problem = CheckNumber(spec, choice, param2)) return Refused(d, *problem);
    }
    v.numbers[static_cast<size_t>(index)] = param2;
  } else if (message == ZEL_TAG_SET_RATIONAL) {
    if (spec.type != ZELTAG_RATIONAL) return WrongType(d, spec);
    if (param2 == 0)
      return d.Fail(ZEL_ERR_PARAM, kDetailBadArgument, "The message carries no rational.");
    if (static_cast<size_t>(index) >= v.rationals.size())
      return BadIndex(d, spec, v.rationals.size(), index);
    RAT r = *reinterpret_cast<const RAT*>(param2);
    if (auto problem = CheckRational(spec, choice, r)) return Refused(d, *problem);
    v.rationals[static_cast<size_t>(index)] = r;
  } else if (message == ZEL_TAG_SET_ASCII) {
    if (spec.type != ZELTAG_ASCII) return WrongType(d, spec);
    if (param2 == 0)
      return d.Fail(ZEL_ERR_PARAM, kDetailBadArgument, "The message carries no text.");
    const char* text = reinterpret_cast<const char*>(param2);
    // Reads at most one byte past the limit. With a limit of 31, a text of 100 bytes becomes 32
    // here, enough for CheckText to see that it is too long without scanning the rest.
    std::string value(text, ::strnlen(text, static_cast<size_t>(spec.maxTextBytes) + 1));
    if (auto problem = CheckText(spec, choice, value)) return Refused(d, *problem);
    v.text = std::move(value);
  } else if (message >= ZEL_TAG_SET_LONG_MANY && message <= ZEL_TAG_SET_BYTE_MANY) {
    if (ZELRESULT r = SetMany(d, spec, choice, message, index, param2, &v); r < 0) return r;
  } else {
    return d.OnMessage(driver, message, param1, param2);
  }
  // Setting the value a tag already has succeeds without calling OnTagSetting or notifying anyone.
  if (v == t.value) return ZEL_SUCCESS;
  // Copied before the hook runs, because spec and t refer into the table and may dangle
  // afterwards. Neither may be used below this point.
  const uint16_t number = spec.number;
  if (ZELRESULT r = d.OnTagSetting(number, v); r < 0) return r;
  // The hook may have replaced the tag table.
  TagState* kept = d.state_->Find(number);
  // If the hook's new table no longer has the tag, there is nowhere to keep the value, and the set
  // still counts as done.
  if (kept == nullptr) return ZEL_SUCCESS;
  kept->value = std::move(v);
  Propagate(d, {number});
  return ZEL_SUCCESS;
}

// Many numbers at once, from an array of 32-, 16- or 8-bit values; `count` is the number.
ZELRESULT Driver::Messages::SetMany(Driver& d, const TagSpec& spec, const Choice* choice,
                                    int32_t message, int32_t count, intptr_t param2, Value* v) {
  // Address tags are refused because the array elements have at most 32 bits.
  if (!IsNumberType(spec.type) || (spec.options & kAddress)) return WrongType(d, spec);
  if (count == 0 || param2 == 0)
    return d.Fail(ZEL_ERR_PARAM, kDetailBadArgument, "The message carries no values.");
  // The array replaces all values and so sets the count itself; no length message is needed before
  // it.
  if (count < spec.minCount || count > spec.maxCount) {
    return d.Fail(ZEL_ERR_PARAM, kDetailBadCount,
                  TagLabel(spec) + " does not take " + std::to_string(count) + " values.");
  }
  // Collected apart from *v, so an element refused halfway leaves the caller's copy as it was.
  std::vector<int64_t> values(static_cast<size_t>(count));
  for (size_t i = 0; i < values.size(); ++i) {
    // The message selects the element width and sign: 16-bit elements are signed, so 0xFFFF is
    // read as -1, while bytes are unsigned and 0xFF is 255. Each element is checked as soon as it
    // is read, and the first refused one ends the set.
    if (message == ZEL_TAG_SET_LONG_MANY) values[i] = reinterpret_cast<const int32_t*>(param2)[i];
    if (message == ZEL_TAG_SET_SHORT_MANY) values[i] = reinterpret_cast<const int16_t*>(param2)[i];
    if (message == ZEL_TAG_SET_BYTE_MANY) values[i] = reinterpret_cast<const uint8_t*>(param2)[i];
    if (auto problem = CheckNumber(spec, choice, values[i])) return Refused(d, *problem);
  }
  v->numbers = std::move(values);
  return ZEL_SUCCESS;
}

}  // namespace Zelkit::DriverKit
