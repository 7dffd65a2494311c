/*
 * Turns the link and title commands' arguments into answers and window titles. A link goes to the
 * page as compact JSON, and a pending link taken from the state also carries its screen. A
 * document name is filtered character by character into a title ending in the program's name.
 */
#include "reader/link_commands.hpp"

#include "reader/json_text.hpp"
#include "text/utf8.hpp"

namespace ombrelite::reader {
namespace {

// Covers tab, line feed, vertical tab, form feed and carriage return (0x09 to 0x0D), plus
// next-line and the line and paragraph separators. title_text tests these before the control test,
// so they become spaces rather than being dropped.
bool line_break_or_tab(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x85 || c == 0x2028 || c == 0x2029;
}

bool control(char32_t c) {
  return c <= 0x1F || (c >= 0x7F && c <= 0x9F);
}

// Embeddings, overrides and isolates: one left open in the name would carry
// on into the program's name after it.
bool bidi_control(char32_t c) {
  return (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069);
}

}  // namespace

void respond_link(shell::Responder& responder, const std::optional<app::Link>& link) {
  responder.resolve_json(json_text(app::link_to_json(link)));
}

void respond_link(shell::Responder& responder, const std::optional<app::PendingLink>& link) {
  // With no pending link the answer is plain null, with no "screen" member.
  if (!link) return respond_link(responder, std::optional<app::Link>());
  nlohmann::json answer = app::link_to_json(link->link);
  if (!link->screen.empty()) answer["screen"] = link->screen;
  responder.resolve_json(json_text(answer));
}

std::optional<app::PendingLink> take_link(app::AppState& state) {
  return state.take_pending_link();
}

std::optional<app::Link> check_link(const std::string& input) {
  return app::parse_link(input);
}

std::string title_text(std::string_view name) {
  std::string text;
  text::decode_utf8(name, [&](char32_t c) {
    if (line_break_or_tab(c)) {
      text += ' ';
    } else if (!control(c) && !bidi_control(c)) {
      text::utf8_append(text, c);
    }
  });
  return text;
}

std::string document_title(const std::optional<std::string>& name) {
  const std::string text = name ? title_text(*name) : std::string();
  // A name made only of dropped characters, such as "\x01\x02", leaves empty text and so gives the
  // bare name.
  if (text.empty()) return "Ombrelite";
  return text + " \u2014 Ombrelite";
}

void set_document_title(shell::Window& window, const std::optional<std::string>& name) {
  window.set_title(document_title(name));
}

}  // namespace ombrelite::reader
