#include "reader/link_commands.hpp"

#include "reader/json_text.hpp"

namespace ombrelite::reader {

void respond_link(shell::Responder& responder, const std::optional<app::Link>& link) {
  responder.resolve_json(json_text(app::link_to_json(link)));
}

std::optional<app::Link> take_link(app::AppState& state) {
  auto link = state.take_pending_link();
  if (link) state.note_open_link(*link);
  return link;
}

std::optional<app::Link> check_link(const std::string& input) {
  return app::parse_link(input);
}

void note_checked_link(shell::AppHandle& app, const std::optional<app::Link>& link) {
  if (!link) return;
  if (auto* state = app.state().try_get<app::AppState>()) state->note_open_link(*link);
}

std::string document_title(const std::optional<std::string>& name) {
  if (!name || name->empty()) return "Ombrelite";
  return *name + " \u2014 Ombrelite";
}

void set_document_title(shell::Window& window, const std::optional<std::string>& name) {
  window.set_title(document_title(name));
}

}  // namespace ombrelite::reader
