/*
 * Backs StateStore's templates: every insertion and lookup takes the one mutex, and a type never
 * stored ends the program through platform::fatal.
 */
#include "shell/state_store.hpp"

#include "platform/fatal.hpp"

namespace ombrelite::shell {

bool StateStore::insert(std::type_index type, std::shared_ptr<void> value) {
  std::lock_guard lock(mutex_);
  // try_emplace leaves an existing entry untouched, so `.second` is false then.
  return values_.try_emplace(type, std::move(value)).second;
}

void* StateStore::find(std::type_index type) {
  std::lock_guard lock(mutex_);
  auto it = values_.find(type);
  return it == values_.end() ? nullptr : it->second.get();
}

void StateStore::missing(std::type_index type) {
  platform::fatal(std::string("state not managed for type ") + type.name());
}

}  // namespace ombrelite::shell
