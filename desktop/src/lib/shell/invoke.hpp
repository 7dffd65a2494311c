#pragma once
// A command call from the page, as the script bridge hands it to the
// command handler: name, arguments (or raw bytes), calling window, responder.
// The GTK shell implements these interfaces; tests fake them.

#include <cstdint>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace ombrelite::shell {

// A window of the shell as native code sees it. Every operation may fail
// without harm; the result says whether it took effect.
class Window {
 public:
  virtual ~Window() = default;
  virtual std::string label() const = 0;
  virtual bool set_title(const std::string& title) = 0;
  virtual bool unminimize() = 0;
  virtual bool show() = 0;
  virtual bool set_focus() = 0;
  // The colour ("#rrggbb") of an opaque layer that the window raises over
  // its content the moment it is left (loses the focus or is minimised),
  // until its content's own covering is on screen or the focus comes back;
  // none: nothing to cover.
  virtual bool set_cover_color(const std::optional<std::string>& color) = 0;
  // The content's own covering is on screen: the layer may go.
  virtual bool cover_drawn() = 0;
};

// Answers one call, once, in one of three forms. May be called from any
// thread: the shell carries the answer to the page from the main thread.
class Responder {
 public:
  virtual ~Responder() = default;
  // Success with JSON text: the page receives the value the text denotes.
  virtual void resolve_json(std::string json_text) = 0;
  // Success with raw bytes: the page receives an ArrayBuffer.
  virtual void resolve_bytes(std::vector<std::uint8_t> bytes) = 0;
  // Failure with a JSON value: the page's call is rejected with it.
  virtual void reject(nlohmann::json value) = 0;
};

using Bytes = std::vector<std::uint8_t>;

struct Invoke {
  std::string command;
  // The argument object the page passed, or raw bytes.
  std::variant<nlohmann::json, Bytes> payload;
  // The window whose web view made the call; null when the caller is not a
  // web-view window.
  std::shared_ptr<Window> window;
  std::shared_ptr<Responder> responder;
};

}  // namespace ombrelite::shell
