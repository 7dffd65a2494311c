// A running instance of the release before the launcher's tokens had a form
// of their own, as far as a later launch can tell: it reads one frame per
// connection, hands over forms 0x607 and 0x606, answers any other form as
// handled without doing anything, and ends the connection.
//
//   older_receiver FOLDER RECORD
//
// Holds the instance lock and serves the socket of "app.ombrelite.desktop"
// in FOLDER. RECORD gets "ready" once it serves, then one line per frame:
// its form in hex, then, for a launch it hands over, a tab before each of
// its arguments.

#include <poll.h>
#include <sys/socket.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <variant>

#include "shell/single_instance.hpp"

namespace {

using namespace ombrelite::shell;

// The frame of one connection, or none when the peer gave up.
bool read_frame(HandOverConnection& connection) {
  for (;;) {
    pollfd readable{connection.fd(), POLLIN, 0};
    if (poll(&readable, 1, 10'000) != 1) return false;
    switch (connection.read_available()) {
      case HandOverConnection::Progress::complete:
        return true;
      case HandOverConnection::Progress::failed:
        return false;
      case HandOverConnection::Progress::waiting:
        break;
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: older_receiver FOLDER RECORD\n");
    return 2;
  }
  const std::filesystem::path folder = argv[1];
  std::ofstream record(argv[2]);
  auto lock = lock_instance(folder / "app.ombrelite.desktop-sim");
  auto listener = listen_hand_over(folder / "app.ombrelite.desktop-siw");
  if (lock.outcome != LockOutcome::acquired || !listener) return 1;
  record << "ready" << std::endl;
  for (;;) {
    FileDescriptor peer(accept4(listener->get(), nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC));
    if (!peer || !peer_is_same_user(peer.get())) continue;
    HandOverConnection connection(std::move(peer));
    if (!read_frame(connection)) continue;
    const auto form = connection.frame().dw_data();
    char hex[32];
    std::snprintf(hex, sizeof hex, "%llx", static_cast<unsigned long long>(form));
    record << hex;
    if (form == hand_over_form || form == legacy_hand_over_form) {
      auto received = decode_hand_over(form, connection.frame().payload());
      if (auto* launch = std::get_if<SecondLaunch>(&received)) {
        for (const auto& arg : launch->args) record << '\t' << arg;
      }
    }
    record << std::endl;
    connection.answer(HandOverAnswer::handled);
  }
}
