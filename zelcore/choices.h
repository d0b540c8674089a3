// What values a driver's tags accept.
//
// A ChoiceCollection lists the choices of one tag. Each choice is an item: a list of values
// (ChoiceItem<T>) or a range (IntRangeChoiceItem, RationalRangeChoiceItem). An item may carry
// conditions: it applies only while other tags have given values. Every type has a text form
// for showing and tracing.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <typeindex>
#include <typeinfo>
#include <vector>

#include "zelcore/rational.h"
#include "zelcore/tags.h"
#include "zelcore/text_format.h"

namespace Zelkit::Drivers {

// A condition: the tag Tag() must have the value it holds. A comparer, when given, decides
// instead: it is called with the condition's tag and the tag's current value.
class ChoiceCondition {
 public:
  using Comparer = std::function<bool(const ITag& condition, const ITag& current)>;

  explicit ChoiceCondition(std::shared_ptr<ITag> tag, Comparer comparer = nullptr)
      : m_Tag(std::move(tag)), m_Comparer(std::move(comparer)) {}

  const std::shared_ptr<ITag>& Tag() const noexcept { return m_Tag; }
  const Comparer& GetComparer() const noexcept { return m_Comparer; }

  // Whether `current` (the tag's current value) meets the condition. Without a comparer the
  // values must be equal (same number, type and values).
  bool IsMet(const ITag& current) const;

  // "Tag(300: 10)".
  std::string ToString() const;

 private:
  std::shared_ptr<ITag> m_Tag;
  Comparer m_Comparer;
};

class IChoiceItem {
 public:
  virtual ~IChoiceItem() = default;
  // The type of the item's values.
  virtual std::type_index ValueType() const = 0;
  virtual std::vector<ChoiceCondition>& Conditions() = 0;
  virtual const std::vector<ChoiceCondition>& Conditions() const = 0;
  // "{1, 2, 3}", "[1..10 step 1]", each followed by " if Tag(300: 10) and ..." for its
  // conditions.
  virtual std::string ToString() const = 0;
};

// The choices of one tag (or their container).
class IChoice {
 public:
  virtual ~IChoice() = default;
  virtual std::string ToString() const = 0;
};

namespace internal {
std::string ConditionsText(const std::vector<ChoiceCondition>& conditions);
}

// A list of the values a tag accepts.
template <typename T>
class ChoiceItem : public IChoiceItem {
 public:
  ChoiceItem() = default;
  explicit ChoiceItem(std::vector<T> values) : m_Values(std::move(values)) {}

  std::vector<T>& Values() noexcept { return m_Values; }
  const std::vector<T>& Values() const noexcept { return m_Values; }

  std::type_index ValueType() const override { return std::type_index(typeid(T)); }
  std::vector<ChoiceCondition>& Conditions() override { return m_Conditions; }
  const std::vector<ChoiceCondition>& Conditions() const override { return m_Conditions; }

  std::string ToString() const override {
    std::string text = "{";
    for (size_t i = 0; i < m_Values.size(); ++i) {
      if (i != 0) text += ", ";
      if constexpr (std::is_convertible_v<const T&, std::string_view>) {
        text += "\"" + ToText(m_Values[i]) + "\"";
      } else {
        text += ToText(m_Values[i]);
      }
    }
    return text + "}" + internal::ConditionsText(m_Conditions);
  }

 private:
  std::vector<T> m_Values;
  std::vector<ChoiceCondition> m_Conditions;
};

// A range of values from Minimum to Maximum (both included) in steps of Step.
template <typename T>
class RangeChoiceItem : public IChoiceItem {
 public:
  RangeChoiceItem(T minimum, T maximum, T step)
      : m_Minimum(minimum), m_Maximum(maximum), m_Step(step) {}

  const T& Minimum() const noexcept { return m_Minimum; }
  const T& Maximum() const noexcept { return m_Maximum; }
  const T& Step() const noexcept { return m_Step; }

  std::type_index ValueType() const override { return std::type_index(typeid(T)); }
  std::vector<ChoiceCondition>& Conditions() override { return m_Conditions; }
  const std::vector<ChoiceCondition>& Conditions() const override { return m_Conditions; }

  std::string ToString() const override {
    return "[" + ToText(m_Minimum) + ".." + ToText(m_Maximum) + " step " + ToText(m_Step) + "]" +
           internal::ConditionsText(m_Conditions);
  }

 private:
  T m_Minimum;
  T m_Maximum;
  T m_Step;
  std::vector<ChoiceCondition> m_Conditions;
};

// A range of 32-bit integers.
class IntRangeChoiceItem : public RangeChoiceItem<int32_t> {
 public:
  IntRangeChoiceItem(int32_t minimum, int32_t maximum, int32_t step)
      : RangeChoiceItem(minimum, maximum, step) {}
  // Whether `value` lies in the range and on a step (a step of 0 or less allows every value
  // of the range).
  bool Contains(int32_t value) const noexcept;
};

// A range of rationals.
class RationalRangeChoiceItem : public RangeChoiceItem<Rational> {
 public:
  RationalRangeChoiceItem(Rational minimum, Rational maximum, Rational step)
      : RangeChoiceItem(minimum, maximum, step) {}
};

// The choices of one tag: its items in order.
class ChoiceCollection : public IChoice {
 public:
  ChoiceCollection() = default;
  explicit ChoiceCollection(std::vector<std::shared_ptr<IChoiceItem>> choices)
      : m_Choices(std::move(choices)) {}

  std::vector<std::shared_ptr<IChoiceItem>>& Choices() noexcept { return m_Choices; }
  const std::vector<std::shared_ptr<IChoiceItem>>& Choices() const noexcept { return m_Choices; }

  // One item per line.
  std::string ToString() const override;

 private:
  std::vector<std::shared_ptr<IChoiceItem>> m_Choices;
};

}  // namespace Zelkit::Drivers
