// The managed-state registry: one shared object per type, registered once, fetched by type.
// A lookup may find nothing (the database state before the database is open).
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <typeindex>

namespace tovrinax {

class StateRegistry {
 public:
  // The first registration of a type wins; later ones are ignored and answer false.
  template <class T>
  bool manage(std::shared_ptr<T> value) {
    std::lock_guard lock(mutex_);
    return states_.try_emplace(std::type_index(typeid(T)), std::static_pointer_cast<void>(std::move(value))).second;
  }

  template <class T>
  std::shared_ptr<T> try_get() const {
    std::lock_guard lock(mutex_);
    auto it = states_.find(std::type_index(typeid(T)));
    return it == states_.end() ? nullptr : std::static_pointer_cast<T>(it->second);
  }

  // The registered T, registered now (default-made) when there is none yet. Two first uses at once
  // still share one object: the first registration wins and both answer it. T is made outside the
  // lock, so its constructor may use the registry itself.
  template <class T>
  std::shared_ptr<T> get_or_make() {
    if (auto found = try_get<T>()) return found;
    (void)manage(std::make_shared<T>());
    return try_get<T>();
  }

 private:
  mutable std::mutex mutex_;
  std::map<std::type_index, std::shared_ptr<void>> states_;
};

}  // namespace tovrinax
