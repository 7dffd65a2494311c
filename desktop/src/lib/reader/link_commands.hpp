#pragma once
// The link and title commands, after the dispatcher has read their
// arguments.

#include <optional>
#include <string>
#include <string_view>

#include "app/app_state.hpp"
#include "app/link.hpp"
#include "shell/invoke.hpp"

namespace ombrelite::reader {

// Answers the call with the link as compact JSON ({"base":…,"token":…}), or
// with null.
void respond_link(shell::Responder& responder, const std::optional<app::Link>& link);
// The same, with "screen" added when the link is to be shown on one of the
// page's screens rather than opened.
void respond_link(shell::Responder& responder, const std::optional<app::PendingLink>& link);

// The link waiting in the state, taken out of it.
std::optional<app::PendingLink> take_link(app::AppState& state);

// The link that the parser makes of `input`; never stored as pending.
std::optional<app::Link> check_link(const std::string& input);

// `name` as a window title can carry it: well-formed UTF-8 (U+FFFD for
// what is not), each line break or tab a space, no other control character
// (a NUL would end the title) and no bidirectional embedding, override or
// isolate.
std::string title_text(std::string_view name);

// "{name} — Ombrelite" with the name as title_text gives it, or "Ombrelite"
// when that leaves nothing.
std::string document_title(const std::optional<std::string>& name);

// Sets the title on `window`; a failure is ignored.
void set_document_title(shell::Window& window, const std::optional<std::string>& name);

}  // namespace ombrelite::reader
