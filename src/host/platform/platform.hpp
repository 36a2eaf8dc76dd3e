#pragma once
// What the host needs of a desktop toolkit. Each backend implements it (as part of Backend,
// host/platform/backend.hpp); tests use a recording implementation without a display.
#include <functional>
#include <string>

namespace ql::host::platform {

class Platform {
 public:
  virtual ~Platform() = default;

  // From any thread: runs `work` on the main thread; work posted from one thread runs in order.
  virtual void post_to_main(std::function<void()> work) = 0;

  // Main thread only: evaluates `script` in the page of the window `label` (ignored if gone).
  virtual void evaluate(const std::string& label, const std::string& script) = 0;

  // From a worker thread only: shows a Yes/No question on the main thread and blocks until answered.
  virtual bool ask_yes_no(const std::string& title, const std::string& message) = 0;

  // Window operations, main thread only.
  virtual void window_show(const std::string& label) = 0;
  virtual void window_hide(const std::string& label) = 0;
  virtual void window_focus(const std::string& label) = 0;
  virtual void window_set_decorations(const std::string& label, bool on) = 0;
  virtual void window_start_drag(const std::string& label) = 0;
  virtual void window_toggle_maximize(const std::string& label) = 0;
  virtual void window_toggle_inspector(const std::string& label) = 0;

  // From any thread: ends the process with `exit_code`.
  [[noreturn]] virtual void quit(int exit_code) = 0;
};

}  // namespace ql::host::platform
