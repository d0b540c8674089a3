/*
 * Decides whether a tag's value meets a condition or falls in an integer range, and builds the
 * text forms, in which a missing tag or item shows as "null".
 */
#include "zelcore/choices.h"

namespace Zelkit::Drivers {

bool ChoiceCondition::IsMet(const ITag& current) const {
  // Without a tag anything meets the condition, and the comparer is not asked.
  if (!m_Tag) return true;
  if (m_Comparer) return m_Comparer(*m_Tag, current);
  return m_Tag->Equals(current);
}

std::string ChoiceCondition::ToString() const {
  return m_Tag ? m_Tag->ToString() : std::string("null");
}

std::string internal::ConditionsText(const std::vector<ChoiceCondition>& conditions) {
  std::string text;
  for (size_t i = 0; i < conditions.size(); ++i) {
    text += i == 0 ? " if " : " and ";
    text += conditions[i].ToString();
  }
  return text;
}

bool IntRangeChoiceItem::Contains(int32_t value) const noexcept {
  if (value < Minimum() || value > Maximum()) return false;
  if (Step() <= 0) return true;
  // Steps count from Minimum: 1..10 step 3 takes 4 but not 3. 64 bits keep the difference from
  // overflowing.
  return (static_cast<int64_t>(value) - Minimum()) % Step() == 0;
}

std::string ChoiceCollection::ToString() const {
  std::string text;
  for (size_t i = 0; i < m_Choices.size(); ++i) {
    if (i != 0) text += '\n';
    text += m_Choices[i] ? m_Choices[i]->ToString() : std::string("null");
  }
  return text;
}

}  // namespace Zelkit::Drivers
