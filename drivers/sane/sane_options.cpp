/*
 * Turns what a SANE backend says of its options into the kit's types, choices and values, and kit
 * values back into the bytes a backend takes. ReadOptions takes a snapshot of the descriptors;
 * KitType, ChoiceOf and ReadValue then work from such a copy, and NothingApplies follows KitType.
 * Fixed-point words pass through FixedToRational on the way in and RationalToFixed on the way out.
 * No state is kept here, but a snapshot still points at the backend's constraints, so it must be
 * read anew once the options may have changed.
 */
#include "drivers/sane/sane_options.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstring>
#include <numeric>

#include "drivers/sane/sane_tags.h"

namespace SaneDriver {
namespace {

// Plain division would cut toward zero: -5 / 2 gives -2, here -((5 + 1) / 2) = -3.
int64_t RoundDiv(int64_t numerator, int64_t denominator) {
  // Nearest, halves away from zero; denominator > 0.
  return numerator >= 0 ? (numerator + denominator / 2) / denominator
                        : -((-numerator + denominator / 2) / denominator);
}

// Saturates, since a bare cast would wrap a large value round to the other sign.
int32_t Clamp32(int64_t v) {
  return static_cast<int32_t>(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX));
}

}  // namespace

size_t Option::Count() const {
  if (descriptor.type == SANE_TYPE_STRING || descriptor.type == SANE_TYPE_BUTTON ||
      descriptor.type == SANE_TYPE_GROUP) {
    return 1;
  }
  // The size is in bytes, so 16 bytes are four words; a size of 0 still counts as one value.
  return std::max<size_t>(1, static_cast<size_t>(descriptor.size) / sizeof(SANE_Word));
}

std::string Lower(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

uint16_t TagOfOption(SANE_Int index) {
  return static_cast<uint16_t>(kSaneTagFirstOption + index);
}

std::vector<Option> ReadOptions(SANE_Handle handle) {
  std::vector<Option> options;
  SANE_Int count = 0;
  SANE_Int info = 0;
  // Option 0 holds the number of options, itself included, which is why the loop starts at 1. If
  // it can't be read the list is empty.
  if (sane_control_option(handle, 0, SANE_ACTION_GET_VALUE, &count, &info) != SANE_STATUS_GOOD)
    return options;
  // Keeps the highest index at kSaneTagLastOption - kSaneTagFirstOption, so TagOfOption stays
  // within the option tags.
  count = std::min<SANE_Int>(count, kSaneTagLastOption - kSaneTagFirstOption + 1);
  for (SANE_Int i = 1; i < count; ++i) {
    const SANE_Option_Descriptor* d = sane_get_option_descriptor(handle, i);
    if (d == nullptr) continue;
    Option option;
    option.index = i;
    option.descriptor = *d;
    option.name = d->name != nullptr ? d->name : "";
    option.descriptor.name = nullptr;  // the backend's texts may move; the copy keeps none
    option.descriptor.title = nullptr;
    option.descriptor.desc = nullptr;
    // Inactive options stay in the list, marked as such, and can't be settable.
    option.active = SANE_OPTION_IS_ACTIVE(d->cap);
    option.settable = option.active && SANE_OPTION_IS_SETTABLE(d->cap);
    // The constraint stays the backend's until the next look at the options.
    options.push_back(std::move(option));
  }
  return options;
}

int32_t KitType(const SANE_Option_Descriptor& d) {
  switch (d.type) {
    case SANE_TYPE_BOOL:
    case SANE_TYPE_BUTTON:
      return ZELTAG_SHORT;
    case SANE_TYPE_FIXED:
      return ZELTAG_RATIONAL;
    case SANE_TYPE_STRING:
      return ZELTAG_ASCII;
    default:
      return ZELTAG_LONG;
  }
}

// For example 98304 (1.5) shares the divisor 32768 with 65536 and becomes 3/2; 0 becomes 0/1.
RAT FixedToRational(SANE_Word fixed) {
  int64_t n = fixed, d = 65536;
  int64_t g = std::gcd(n < 0 ? -n : n, d);
  if (g == 0) g = 1;
  return RAT{static_cast<int32_t>(n / g), static_cast<int32_t>(d / g)};
}

// A zero denominator gives 0. The sign moves to the numerator because RoundDiv needs a positive
// divisor; 1/3 becomes 21845.
SANE_Word RationalToFixed(RAT value) {
  if (value.denominator == 0) return 0;
  int64_t n = static_cast<int64_t>(value.numerator) * 65536, d = value.denominator;
  if (d < 0) {
    n = -n;
    d = -d;
  }
  return Clamp32(RoundDiv(n, d));
}

// Both factors are ten times larger to stay in whole numbers: 1664614 (25.4 mm) gives 1000.
int64_t MillimetresToMils(SANE_Word fixed) {
  // mm * 1000 / 25.4 with mm = fixed / 65536.
  return RoundDiv(static_cast<int64_t>(fixed) * 10000, 254LL * 65536);
}

SANE_Word MilsToMillimetres(int64_t mils) {
  return Clamp32(RoundDiv(mils * 254 * 65536, 10000));
}

// 150 pixels at 300 dpi are 500 mils. Without a usable dpi the number passes through unchanged,
// here and in MilsToPixels.
int64_t PixelsToMils(int64_t pixels, int64_t dpi) {
  return dpi > 0 ? RoundDiv(pixels * 1000, dpi) : pixels;
}

int64_t MilsToPixels(int64_t mils, int64_t dpi) {
  return dpi > 0 ? RoundDiv(mils * dpi, 1000) : mils;
}

Choice ChoiceOf(const SANE_Option_Descriptor& d) {
  if (d.type == SANE_TYPE_BOOL) return Choice::List({0, 1});
  if (d.type == SANE_TYPE_BUTTON) return Choice::List({0, 1});
  switch (d.constraint_type) {
    case SANE_CONSTRAINT_RANGE: {
      const SANE_Range* r = d.constraint.range;
      if (r == nullptr) return Choice::None();
      if (d.type == SANE_TYPE_FIXED) {
        // A quantum of 0 means no fixed step, so the finest one is used: 1/65536 here, 1 for whole
        // numbers.
        return Choice::RationalRange(FixedToRational(r->min), FixedToRational(r->max),
                                     FixedToRational(r->quant > 0 ? r->quant : 1));
      }
      return Choice::Range(r->min, r->max, r->quant > 0 ? r->quant : 1);
    }
    case SANE_CONSTRAINT_WORD_LIST: {
      const SANE_Word* list = d.constraint.word_list;
      if (list == nullptr) return Choice::None();
      if (d.type == SANE_TYPE_FIXED) {
        std::vector<RAT> values;
        // The first word of the list is its length; the values start at index 1.
        for (SANE_Word i = 1; i <= list[0]; ++i) values.push_back(FixedToRational(list[i]));
        return Choice::Rationals(std::move(values));
      }
      return Choice::List(std::vector<int32_t>(list + 1, list + 1 + std::max(0, list[0])));
    }
    case SANE_CONSTRAINT_STRING_LIST: {
      std::vector<std::string> texts;
      for (const SANE_String_Const* s = d.constraint.string_list; s != nullptr && *s != nullptr;
           ++s) {
        texts.emplace_back(*s);
      }
      return Choice::Texts(std::move(texts));
    }
    default:
      return Choice::None();
  }
}

// An empty list, unlike the Choice::None() that ChoiceOf returns for an option without a
// constraint.
Choice NothingApplies(const SANE_Option_Descriptor& d) {
  switch (KitType(d)) {
    case ZELTAG_ASCII:
      return Choice::Texts({});
    case ZELTAG_RATIONAL:
      return Choice::Rationals({});
    default:
      return Choice::List({});
  }
}

std::optional<Value> ReadValue(SANE_Handle handle, const Option& option) {
  const SANE_Option_Descriptor& d = option.descriptor;
  Value value;
  // A button holds no value, so the device isn't asked and 0 is reported.
  if (d.type == SANE_TYPE_BUTTON) {
    value.numbers = {0};
    return value;
  }
  if (!option.active || !(d.cap & SANE_CAP_SOFT_DETECT) || d.size <= 0) return std::nullopt;
  std::vector<uint8_t> buffer(static_cast<size_t>(d.size) + 1, 0);
  // Backends may write the info word on a get too (the test backend refuses a get without it).
  SANE_Int info = 0;
  if (sane_control_option(handle, option.index, SANE_ACTION_GET_VALUE, buffer.data(), &info) !=
      SANE_STATUS_GOOD) {
    return std::nullopt;
  }
  if (d.type == SANE_TYPE_STRING) {
    // Ends the text even if the backend filled the whole buffer.
    buffer.back() = 0;
    value.text = reinterpret_cast<const char*>(buffer.data());
    return value;
  }
  const size_t count = option.Count();
  for (size_t i = 0; i < count; ++i) {
    SANE_Word w;
    std::memcpy(&w, buffer.data() + i * sizeof w, sizeof w);
    if (d.type == SANE_TYPE_FIXED) {
      value.rationals.push_back(FixedToRational(w));
    } else {
      value.numbers.push_back(w);
    }
  }
  return value;
}

// Sized by the descriptor, not the value: longer texts are cut and missing numbers are 0, so the
// single number 5 for an 8-byte option becomes the words 5 and 0.
std::vector<uint8_t> DeviceValue(const SANE_Option_Descriptor& d, const Value& value) {
  std::vector<uint8_t> bytes(static_cast<size_t>(std::max<SANE_Int>(d.size, 0)) + 1, 0);
  if (d.type == SANE_TYPE_STRING) {
    size_t n = std::min(value.text.size(), bytes.size() - 1);
    std::memcpy(bytes.data(), value.text.data(), n);
    return bytes;
  }
  // Count() isn't used here: it returns at least 1, and a word would overrun the one-byte buffer
  // of an option of size 0.
  const size_t count = static_cast<size_t>(std::max<SANE_Int>(d.size, 0)) / sizeof(SANE_Word);
  for (size_t i = 0; i < count; ++i) {
    SANE_Word w = 0;
    if (d.type == SANE_TYPE_FIXED) {
      if (i < value.rationals.size()) w = RationalToFixed(value.rationals[i]);
    } else if (i < value.numbers.size()) {
      w = Clamp32(value.numbers[i]);
    }
    std::memcpy(bytes.data() + i * sizeof w, &w, sizeof w);
  }
  return bytes;
}

}  // namespace SaneDriver
