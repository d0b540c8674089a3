// Handles the toolkit gives out for its scanner services (selections, iterations, monitors,
// installations): numbers looked up in a table, so a stale or forged handle is refused
// instead of being followed.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <type_traits>

namespace Zelkit::Toolkit {

template <class T, class Id = intptr_t>
class HandleTable {
 public:
  // A new handle for `object`; never 0.
  Id Add(std::shared_ptr<T> object) {
    std::lock_guard lock(mutex_);
    do {
      // Unsigned steps wrap without overflow; non-positive ids are skipped.
      next_ = static_cast<Id>(static_cast<std::make_unsigned_t<Id>>(next_) + 1u);
    } while (next_ <= 0 || objects_.count(next_) != 0);
    objects_[next_] = std::move(object);
    return next_;
  }
  std::shared_ptr<T> Find(Id id) const {
    std::lock_guard lock(mutex_);
    auto it = objects_.find(id);
    return it == objects_.end() ? nullptr : it->second;
  }
  // Removes and returns the object (null for an unknown handle).
  std::shared_ptr<T> Remove(Id id) {
    std::lock_guard lock(mutex_);
    auto it = objects_.find(id);
    if (it == objects_.end()) return nullptr;
    std::shared_ptr<T> object = std::move(it->second);
    objects_.erase(it);
    return object;
  }

 private:
  mutable std::mutex mutex_;
  std::map<Id, std::shared_ptr<T>> objects_;
  Id next_ = 0;
};

}  // namespace Zelkit::Toolkit
