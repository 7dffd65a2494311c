#pragma once
// The link and title commands, after the dispatcher has read their
// arguments.

#include <optional>
#include <string>

#include "app/app_state.hpp"
#include "app/link.hpp"
#include "shell/invoke.hpp"

namespace ombrelite::reader {

// Answers the call with the link as compact JSON ({"base":…,"token":…}), or
// with null.
void respond_link(shell::Responder& responder, const std::optional<app::Link>& link);

// The link waiting in the state, taken out of it.
std::optional<app::Link> take_link(app::AppState& state);

// The link that the parser makes of `input`; never stored as pending.
std::optional<app::Link> check_link(const std::string& input);

// "{name} — Ombrelite", or "Ombrelite" without a name or with an empty one.
std::string document_title(const std::optional<std::string>& name);

// Sets the title on `window`; a failure is ignored.
void set_document_title(shell::Window& window, const std::optional<std::string>& name);

}  // namespace ombrelite::reader
