#pragma once
// One owning alias per C handle kind. Wrap on the line that acquires.
#include <memory>

namespace ql::support {

template <auto Free>
struct CFree {
  template <class T>
  void operator()(T* p) const noexcept {
    if (p) Free(p);
  }
};

template <class T, auto Free>
using Owned = std::unique_ptr<T, CFree<Free>>;

// A file descriptor that closes itself.
class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : m_fd(fd) {}
  UniqueFd(UniqueFd&& other) noexcept : m_fd(other.release()) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept;
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  ~UniqueFd();

  int get() const { return m_fd; }
  explicit operator bool() const { return m_fd >= 0; }
  int release() {
    int fd = m_fd;
    m_fd = -1;
    return fd;
  }
  void reset(int fd = -1);

 private:
  int m_fd = -1;
};

// Runs a function when the scope ends unless dismissed: rollback of multi-step work.
template <class F>
class ScopeGuard {
 public:
  explicit ScopeGuard(F f) : m_f(std::move(f)) {}
  ScopeGuard(const ScopeGuard&) = delete;
  ScopeGuard& operator=(const ScopeGuard&) = delete;
  ~ScopeGuard() {
    if (m_armed) m_f();
  }
  void dismiss() { m_armed = false; }

 private:
  F m_f;
  bool m_armed = true;
};

}  // namespace ql::support
