// The window systems' tables of windows by label and tray icons by id, which any thread may read
// while the loop's thread changes them.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace tovrinax::platform {

template <class T>
class NamedTable {
 public:
  // False when the name is taken; the table then keeps what it had.
  bool add(const std::string& name, std::shared_ptr<T> item) {
    std::lock_guard lock(mutex_);
    return items_.try_emplace(name, std::move(item)).second;
  }

  void erase(const std::string& name) {
    std::lock_guard lock(mutex_);
    items_.erase(name);
  }

  std::shared_ptr<T> find(const std::string& name) const {
    std::lock_guard lock(mutex_);
    auto it = items_.find(name);
    return it == items_.end() ? nullptr : it->second;
  }

  // By name, as a list of `Base` (the interface the callers see).
  template <class Base = T>
  std::vector<std::shared_ptr<Base>> all() const {
    std::lock_guard lock(mutex_);
    std::vector<std::shared_ptr<Base>> out;
    for (const auto& [_, item] : items_) out.push_back(item);
    return out;
  }

 private:
  mutable std::mutex mutex_;
  std::map<std::string, std::shared_ptr<T>> items_;
};

}  // namespace tovrinax::platform
