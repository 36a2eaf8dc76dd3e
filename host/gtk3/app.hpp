#pragma once
// The GTK main loop as the host's Platform: ordered work from any thread, window operations by
// label, Yes/No questions and the end of the process.
#include <gtk/gtk.h>

#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>

#include "host/gtk/window.hpp"
#include "host/platform.hpp"
#include "support/result.hpp"

namespace ql::gtk {

// Prepares the process environment for WebKit and initialises GTK; the reason on failure.
Status init_toolkit(int& argc, char**& argv);

class GtkPlatform final : public Platform {
 public:
  // Main thread, after init_toolkit.
  GtkPlatform();
  ~GtkPlatform() override;
  GtkPlatform(const GtkPlatform&) = delete;
  GtkPlatform& operator=(const GtkPlatform&) = delete;

  // Makes `window` reachable by its label; it must live as long as the loop runs.
  void add_window(MainWindow& window);
  // Runs the loop until a window is closed; returns the process exit code.
  int run();

  void post_to_main(std::function<void()> work) override;
  void evaluate(const std::string& label, const std::string& script) override;
  bool ask_yes_no(const std::string& title, const std::string& message) override;
  void window_show(const std::string& label) override;
  void window_hide(const std::string& label) override;
  void window_focus(const std::string& label) override;
  void window_set_decorations(const std::string& label, bool on) override;
  void window_start_drag(const std::string& label) override;
  void window_toggle_maximize(const std::string& label) override;
  void window_toggle_inspector(const std::string& label) override;
  [[noreturn]] void quit(int exit_code) override;

  // Main thread: ends the loop; run() then returns 0. Called when the window is closed.
  void end_loop();

 private:
  static gboolean run_posted(gpointer self);
  MainWindow* find(const std::string& label) const;
  GtkWindow* dialog_parent() const;
  bool on_main_thread() const { return std::this_thread::get_id() == m_main_thread; }

  std::thread::id m_main_thread;
  std::mutex m_mutex;
  std::deque<std::function<void()>> m_posted;
  bool m_scheduled = false;
  bool m_running = false;
  std::map<std::string, MainWindow*> m_windows;
};

}  // namespace ql::gtk
