/*
 * Fills the buffer from getrandom, looping because a call can return fewer bytes than asked or be
 * interrupted. Any other error ends the process through fatal.
 */
#include "platform/random.hpp"

#include <sys/random.h>

#include <cerrno>

#include "platform/fatal.hpp"

namespace ombrelite::platform {

void system_random(std::span<std::uint8_t> out) {
  std::size_t filled = 0;
  while (filled < out.size()) {
    ssize_t got = getrandom(out.data() + filled, out.size() - filled, 0);
    if (got < 0) {
      if (errno == EINTR) continue;
      fatal("the system's random source failed");
    }
    filled += static_cast<std::size_t>(got);
  }
}

}  // namespace ombrelite::platform
