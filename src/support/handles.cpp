/*
 * Closes the descriptor a UniqueFd holds when it is reset, assigned over or destroyed; negative
 * means none.
 */
#include "support/handles.hpp"

#include <unistd.h>

namespace ql::support {

UniqueFd& UniqueFd::operator=(UniqueFd&& other) noexcept {
  if (this != &other) reset(other.release());
  return *this;
}

UniqueFd::~UniqueFd() { reset(); }

void UniqueFd::reset(int fd) {
  if (m_fd >= 0) ::close(m_fd);
  m_fd = fd;
}

}  // namespace ql::support
