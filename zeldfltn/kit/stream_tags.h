// The image tags a filter receives from the driver in front (set-length and value messages
// at a level record, in any of their forms), collected so that the filter can read them and
// send changed ones on in their place.
//
//   ZELRESULT OnStreamTag(ZelDrvHandle* level, int32_t message, intptr_t p1, intptr_t p2) {
//     int32_t tag = tags_.Record(message, p1, p2);
//     if (tag == kTagImageWidth) return ZEL_SUCCESS;  // held back, sent later changed
//     return PassOn(level, message, p1, p2);
//   }
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "zeldfltn/zeldfltn.h"

namespace Zelkit::DriverKit {

class StreamTags {
 public:
  // Records a tag message; answers its tag number, or -1 for a message that is not a tag
  // value (or malformed).
  int32_t Record(int32_t message, intptr_t param1, intptr_t param2) {
    const int32_t tag = ZelTagParamTag(param1);
    const size_t high = static_cast<size_t>(ZelTagParamIndex(param1));
    switch (message) {
      case ZEL_TAG_SET_LENGTH:
        values_[tag] = {};
        return tag;
      case ZEL_TAG_SET_LONG:
        Put(tag, high).number = param2;
        return tag;
      case ZEL_TAG_SET_RATIONAL:
        if (param2 == 0) return -1;
        Put(tag, high).rational = *reinterpret_cast<const RAT*>(param2);
        return tag;
      case ZEL_TAG_SET_ASCII:
        if (param2 == 0) return -1;
        values_[tag].text = reinterpret_cast<const char*>(param2);
        return tag;
      case ZEL_TAG_SET_LONG_MANY:
      case ZEL_TAG_SET_SHORT_MANY:
      case ZEL_TAG_SET_BYTE_MANY: {
        if (param2 == 0 && high > 0) return -1;
        Values& v = values_[tag];
        v.items.assign(high, {});
        for (size_t i = 0; i < high; ++i) {
          v.items[i].number =
              message == ZEL_TAG_SET_LONG_MANY    ? reinterpret_cast<const int32_t*>(param2)[i]
              : message == ZEL_TAG_SET_SHORT_MANY ? reinterpret_cast<const int16_t*>(param2)[i]
                                                  : reinterpret_cast<const uint8_t*>(param2)[i];
        }
        return tag;
      }
      default:
        return -1;
    }
  }

  bool Has(int32_t tag) const {
    auto it = values_.find(tag);
    return it != values_.end() && (!it->second.items.empty() || !it->second.text.empty());
  }
  // The first value as a number: an integer, or a rational's whole part.
  int64_t Number(int32_t tag, int64_t otherwise = 0) const {
    auto it = values_.find(tag);
    if (it == values_.end() || it->second.items.empty()) return otherwise;
    const Item& item = it->second.items[0];
    if (item.rational.denominator != 0) return item.rational.numerator / item.rational.denominator;
    return item.number;
  }
  std::vector<int64_t> Numbers(int32_t tag) const {
    std::vector<int64_t> numbers;
    auto it = values_.find(tag);
    if (it != values_.end())
      for (const Item& item : it->second.items) numbers.push_back(item.number);
    return numbers;
  }
  RAT Rational(int32_t tag) const {
    auto it = values_.find(tag);
    if (it == values_.end() || it->second.items.empty()) return RAT{0, 0};
    return it->second.items[0].rational;
  }
  size_t Count(int32_t tag) const {
    auto it = values_.find(tag);
    return it == values_.end() ? 0 : it->second.items.size();
  }
  void Clear() { values_.clear(); }

 private:
  struct Item {
    int64_t number = 0;
    RAT rational{0, 0};
  };
  struct Values {
    std::vector<Item> items;
    std::string text;
  };
  // Indices come from the sender; a page tag has a handful of values.
  Item& Put(int32_t tag, size_t index) {
    Values& v = values_[tag];
    if (index >= 4096) index = 4095;
    if (v.items.size() <= index) v.items.resize(index + 1);
    return v.items[index];
  }
  std::map<int32_t, Values> values_;
};

}  // namespace Zelkit::DriverKit
