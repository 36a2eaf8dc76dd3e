/*
 * Makes the invoke key by drawing 16 bytes from a random source and encoding them as text.
 */
#include "host/bridge/invoke_key.hpp"

#include <sys/random.h>

#include <array>
#include <cerrno>

#include "host/bridge/bridge.hpp"
#include "host/bridge/z85.hpp"

namespace ql::host::bridge {

bool system_random_fill(std::span<std::uint8_t> out) {
  std::size_t done = 0;
  while (done < out.size()) {
    // May deliver fewer bytes than asked, so each round requests only the rest.
    ssize_t got = getrandom(out.data() + done, out.size() - done, 0);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;
    done += static_cast<std::size_t>(got);
  }
  return true;
}

Result<std::string> generate_invoke_key(const RandomFill& fill) {
  std::array<std::uint8_t, 16> bytes{};
  if (!fill(bytes)) return fail("failed to generate invoke key");
  // Dereferenced unchecked because 16 is a multiple of 4, the one condition z85_encode sets.
  return *z85_encode(bytes);
}

Result<std::string> generate_invoke_key() { return generate_invoke_key(system_random_fill); }

}  // namespace ql::host::bridge
