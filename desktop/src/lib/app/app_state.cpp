#include "app/app_state.hpp"

#include "platform/fatal.hpp"

namespace ombrelite::app {

void lock_failed() {
  platform::fatal("a lock of the application state cannot be taken");
}

AppState::AppState(std::shared_ptr<net::HttpClient> http_client, std::string device_id)
    : http_client(std::move(http_client)), device_id(std::move(device_id)) {}

void AppState::replace_pending_link(Link link) {
  pending_link_.set(std::move(link));
}

std::optional<Link> AppState::take_pending_link() {
  return pending_link_.exchange(std::nullopt);
}

void AppState::note_open_link(Link link) {
  open_link_.set(std::move(link));
}

void AppState::forget_open_link() {
  open_link_.set(std::nullopt);
}

void AppState::reopen_open_link() {
  auto open = open_link_.copy();
  if (!open) return;
  pending_link_.update([&](std::optional<Link>& pending) {
    if (!pending) pending = std::move(open);
  });
}

void AppState::store_display_affinity(std::optional<std::uint32_t> affinity) {
  display_affinity_.set(affinity);
}

std::optional<std::uint32_t> AppState::display_affinity() const {
  return display_affinity_.copy();
}

}  // namespace ombrelite::app
