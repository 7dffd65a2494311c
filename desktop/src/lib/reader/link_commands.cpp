#include "reader/link_commands.hpp"

#include "reader/json_text.hpp"

namespace ombrelite::reader {

void respond_link(shell::Responder& responder, const std::optional<app::Link>& link) {
  responder.resolve_json(json_text(app::link_to_json(link)));
}

std::optional<app::Link> take_link(app::AppState& state) {
  return state.take_pending_link();
}

std::optional<app::Link> check_link(const std::string& input) {
  return app::parse_link(input);
}

std::string document_title(const std::optional<std::string>& name) {
  if (!name || name->empty()) return "Ombrelite";
  return *name + " \u2014 Ombrelite";
}

void set_document_title(shell::Window& window, const std::optional<std::string>& name) {
  window.set_title(document_title(name));
}

}  // namespace ombrelite::reader
