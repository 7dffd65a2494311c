#pragma once
// Application-wide values kept by type for the life of the application: one
// value per type, the first one stored wins. Safe to use from any thread;
// a stored value is never moved or destroyed while the store lives, so the
// references handed out stay valid.

#include <memory>
#include <mutex>
#include <string>
#include <typeindex>
#include <typeinfo>
#include <unordered_map>
#include <utility>

namespace ombrelite::shell {

class StateStore {
 public:
  // Stores `value` unless a value of type T is already stored; then `value`
  // is discarded and the old one kept. True when `value` was stored.
  template <class T>
  bool manage(T value) {
    return insert(typeid(T), std::make_shared<T>(std::move(value)));
  }

  // The stored value of type T, or null.
  template <class T>
  T* try_get() {
    return static_cast<T*>(find(typeid(T)));
  }

  // The stored value of type T; none stored is fatal.
  template <class T>
  T& get() {
    void* value = find(typeid(T));
    if (value == nullptr) missing(typeid(T));
    return *static_cast<T*>(value);
  }

 private:
  bool insert(std::type_index type, std::shared_ptr<void> value);
  void* find(std::type_index type);
  [[noreturn]] static void missing(std::type_index type);

  std::mutex mutex_;
  std::unordered_map<std::type_index, std::shared_ptr<void>> values_;
};

}  // namespace ombrelite::shell
