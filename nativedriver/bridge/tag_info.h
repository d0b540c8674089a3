// TagInfo: a multi-value tag that a native driver is passing on, between its set-length
// message and the last of its values.
#pragma once

#include <any>
#include <cstdint>
#include <vector>

namespace Zelkit::Drivers {

class TagInfo {
 public:
  TagInfo(int32_t tagID, int32_t Length) : m_TagId(tagID), m_Length(Length) {}

  // Appends val (values stay in arrival order; the index is not used) and answers whether
  // all announced values have arrived.
  bool AddValue(int32_t /*Index*/, std::any val) {
    m_Vals.push_back(std::move(val));
    return static_cast<int64_t>(m_Vals.size()) == m_Length;
  }

  int32_t TagId() const { return m_TagId; }
  int32_t Length() const { return m_Length; }
  const std::vector<std::any>& Values() const { return m_Vals; }

 private:
  int32_t m_TagId;
  int32_t m_Length;
  std::vector<std::any> m_Vals;
};

}  // namespace Zelkit::Drivers
