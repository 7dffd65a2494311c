/*
 * Implements AppState with each operation going through one Locked member, so only one of its
 * mutexes is held at a time. Links reach the page through replace_pending_link and
 * take_pending_link; note_open_link and note_phase record what the page has open, and
 * page_process_ended turns that record back into a waiting link. A mutex that cannot be taken ends
 * the process through lock_failed.
 */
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

std::optional<PendingLink> AppState::take_pending_link() {
  return pending_link_.exchange(std::nullopt);
}

void AppState::note_open_link(PendingLink link) {
  open_.update([&](OpenDocument& open) {
    open.link = std::move(link.link);
    open.phase = link.screen.empty() ? "loading" : std::move(link.screen);
  });
}

void AppState::note_phase(std::string_view phase) {
  if (phase == "home") return forget_open_link();
  open_.update([&](OpenDocument& open) {
    if (open.link) open.phase = phase;
  });
}

void AppState::forget_open_link() {
  open_.update([](OpenDocument& open) {
    open.link.reset();
    open.phase.clear();
  });
}

void AppState::page_process_ended(Clock::time_point now) {
  std::optional<PendingLink> again;
  open_.update([&](OpenDocument& open) {
    auto& ends = open.process_ends;
    ends.push_back(now);
    while (now - ends.front() >= crash_window) ends.pop_front();
    if (!open.link || open.phase == "unavailable") return;
    // Reading, or waiting for the document or for the sender's decision:
    // what the page asked for when its process ended.
    const bool waited_for =
        open.phase == "loading" || open.phase == "reading" || open.phase == "pending";
    if (!waited_for) {
      again.emplace(*open.link, open.phase);
    } else if (ends.size() >= crash_limit) {
      again.emplace(*open.link, "error");
    } else {
      again.emplace(*open.link);
    }
  });
  if (!again) return;
  pending_link_.update([&](std::optional<PendingLink>& pending) {
    // A link queued since the page last took one is kept over the reopened document.
    if (!pending) pending = std::move(again);
  });
}

void AppState::store_display_affinity(std::optional<std::uint32_t> affinity) {
  display_affinity_.set(affinity);
}

std::optional<std::uint32_t> AppState::display_affinity() const {
  return display_affinity_.copy();
}

}  // namespace ombrelite::app
