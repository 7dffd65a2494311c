/*
 * Each double keeps its state behind its own mutex and hands copies back to the test, so code
 * under test may call it from any thread while the test inspects it. make_call pairs a
 * shell::Invoke with a FakeResponder that the invoke and the returned FakeCall share, so the test
 * can still read the answers after moving the invoke into the code under test. FakeApp looks
 * windows up by label among those given to add_window and logs every emitted event, while its
 * StateStore is a real one. FakeWindow counts each operation and refuses them all once close is
 * called.
 */
#pragma once
// Test doubles for the shell's interfaces: a responder that records its
// answers, a window that records its title, an application handle with a
// real state store. Safe to share between threads.

#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "shell/app_handle.hpp"
#include "shell/invoke.hpp"
#include "shell/state_store.hpp"

namespace ombrelite::testing {

class FakeResponder : public shell::Responder {
 public:
  enum class Kind { json, bytes, rejected };
  // Only the member matching kind is filled, and the others stay empty or null. Because record
  // builds the Answer inside the resolving call, thread holds the thread that answered.
  struct Answer {
    Kind kind;
    std::string json_text;
    shell::Bytes bytes;
    nlohmann::json rejection;
    // The thread that answered.
    std::thread::id thread = std::this_thread::get_id();
  };

  void resolve_json(std::string json_text) override {
    record({Kind::json, std::move(json_text), {}, nullptr});
  }
  void resolve_bytes(std::vector<std::uint8_t> bytes) override {
    record({Kind::bytes, {}, std::move(bytes), nullptr});
  }
  void reject(nlohmann::json value) override { record({Kind::rejected, {}, {}, std::move(value)}); }

  // Every answer given so far (a call must get exactly one).
  std::vector<Answer> answers() const {
    std::lock_guard lock(mutex_);
    return answers_;
  }
  // Blocks until the first answer arrives (for calls answered from a task).
  Answer wait() const {
    // The predicate makes wait return at once when an answer came before the call, and keeps it
    // waiting through spurious wakeups. Later answers are ignored, so use answers() to check there
    // was only one.
    std::unique_lock lock(mutex_);
    answered_.wait(lock, [this] { return !answers_.empty(); });
    return answers_.front();
  }

 private:
  void record(Answer answer) {
    {
      std::lock_guard lock(mutex_);
      answers_.push_back(std::move(answer));
    }
    // Notified after the lock is released, so a woken waiter does not block on it again at once.
    answered_.notify_all();
  }

  // mutable so that the const readers answers and wait can lock and wait.
  mutable std::mutex mutex_;
  mutable std::condition_variable answered_;
  std::vector<Answer> answers_;
};

class FakeWindow : public shell::Window {
 public:
  explicit FakeWindow(std::string label = "main", std::string title = "Ombrelite")
      : label_(std::move(label)), title_(std::move(title)) {}

  std::string label() const override { return label_; }
  // Once closed, set_title and set_cover_color return false and keep their old values.
  bool set_title(const std::string& title) override {
    std::lock_guard lock(mutex_);
    if (gone_) return false;
    title_ = title;
    return true;
  }
  // These only count calls, which are read back through unminimized, shown, focused and
  // covers_drawn.
  bool unminimize() override { return count(unminimized_); }
  bool show() override { return count(shown_); }
  bool set_focus() override { return count(focused_); }
  bool set_cover_color(const std::optional<std::string>& color) override {
    std::lock_guard lock(mutex_);
    if (gone_) return false;
    cover_color_ = color;
    return true;
  }
  bool cover_drawn() override { return count(covers_drawn_); }

  std::string title() const {
    std::lock_guard lock(mutex_);
    return title_;
  }
  // A closed window: every operation fails.
  void close() {
    std::lock_guard lock(mutex_);
    gone_ = true;
  }
  int unminimized() const { return read(unminimized_); }
  int shown() const { return read(shown_); }
  int focused() const { return read(focused_); }
  std::optional<std::string> cover_color() const {
    std::lock_guard lock(mutex_);
    return cover_color_;
  }
  int covers_drawn() const { return read(covers_drawn_); }

 private:
  // Returns false without counting after close, like the title and cover setters.
  bool count(int& counter) {
    std::lock_guard lock(mutex_);
    if (gone_) return false;
    ++counter;
    return true;
  }
  int read(const int& counter) const {
    std::lock_guard lock(mutex_);
    return counter;
  }

  // Const and set at construction, so label reads it without the lock.
  const std::string label_;
  mutable std::mutex mutex_;
  std::string title_;
  bool gone_ = false;
  int unminimized_ = 0;
  int shown_ = 0;
  int focused_ = 0;
  std::optional<std::string> cover_color_;
  int covers_drawn_ = 0;
};

class FakeApp : public shell::AppHandle {
 public:
  struct Event {
    std::string name;
    nlohmann::json payload;
  };

  shell::StateStore& state() override { return store_; }
  // Returns null for a label never added; adding a second window with the same label replaces the
  // first.
  std::shared_ptr<shell::Window> get_window(std::string_view label) override {
    std::lock_guard lock(mutex_);
    auto it = windows_.find(std::string(label));
    return it == windows_.end() ? nullptr : it->second;
  }
  bool emit(std::string_view event, const nlohmann::json& payload) override {
    std::lock_guard lock(mutex_);
    // While set_emit_works(false) is in force, emit fails and records nothing.
    if (!emit_works_) return false;
    events_.push_back({std::string(event), payload});
    return true;
  }

  void add_window(std::shared_ptr<shell::Window> window) {
    std::lock_guard lock(mutex_);
    windows_[window->label()] = std::move(window);
  }
  void set_emit_works(bool works) {
    std::lock_guard lock(mutex_);
    emit_works_ = works;
  }
  std::vector<Event> events() const {
    std::lock_guard lock(mutex_);
    return events_;
  }

 private:
  // Kept outside mutex_; concurrent use rests on StateStore's own locking, which its concurrency
  // test exercises.
  shell::StateStore store_;
  mutable std::mutex mutex_;
  std::map<std::string, std::shared_ptr<shell::Window>> windows_;
  std::vector<Event> events_;
  bool emit_works_ = true;
};

// An answer as text: the JSON, the bytes as they are, or "rejected " and
// the rejection's JSON.
inline std::string answer_text(const FakeResponder::Answer& answer) {
  switch (answer.kind) {
    case FakeResponder::Kind::json:
      return answer.json_text;
    case FakeResponder::Kind::bytes:
      return std::string(answer.bytes.begin(), answer.bytes.end());
    case FakeResponder::Kind::rejected:
      return "rejected " + answer.rejection.dump();
  }
  // Reached only for a kind value outside the three named ones.
  return {};
}

// A call as the bridge hands it over, with a fresh recording responder.
struct FakeCall {
  shell::Invoke invoke;
  std::shared_ptr<FakeResponder> responder;
};

// The payload defaults to an empty JSON object and the window to none. The responder is made here
// so the caller gets it back alongside the invoke.
inline FakeCall make_call(
    std::string command,
    std::variant<nlohmann::json, shell::Bytes> payload = nlohmann::json::object(),
    std::shared_ptr<shell::Window> window = nullptr) {
  auto responder = std::make_shared<FakeResponder>();
  return {shell::Invoke{std::move(command), std::move(payload), std::move(window), responder},
          responder};
}

}  // namespace ombrelite::testing
