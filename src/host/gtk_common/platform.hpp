#pragma once
// The GLib main loop as the host's Backend, for either GTK: ordered work from any thread, the
// window and its web view, window operations by label, Yes/No questions and the end of the process.
// The configured backend folder supplies the window, the dialogs and the footprint ("host/gtk/").
#include <gtk/gtk.h>

#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "host/gtk/window.hpp"
#include "host/gtk_common/dialogs.hpp"
#include "host/platform/backend.hpp"
#include "support/result.hpp"

namespace ql::host::gtk {

class GtkPlatform final : public platform::Backend {
 public:
  // Main thread.
  GtkPlatform();
  ~GtkPlatform() override;
  GtkPlatform(const GtkPlatform&) = delete;
  GtkPlatform& operator=(const GtkPlatform&) = delete;

  void set_engine_environment() override;
  Status init(int& argc, char**& argv) override;
  void create_window(const support::WindowSettings& settings, platform::WebViewOptions view,
                     std::function<void()> on_closed) override;
  void load(const std::string& label, const std::string& url) override;
  void release_hidden_view(const std::string& label) override;
  unsigned long x11_id(const std::string& label) const override;
  void present_foreign_window(unsigned long x11_id, pid_t owner) override;
  int run() override;
  void end_loop() override;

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

 private:
  static gboolean run_posted(gpointer self);
  MainWindow* find(const std::string& label) const;
  GtkWindow* dialog_parent() const;
  bool on_main_thread() const { return std::this_thread::get_id() == m_main_thread; }

  std::thread::id m_main_thread;
  std::mutex m_mutex;
  std::deque<std::function<void()>> m_posted;
  bool m_scheduled = false;
  GMainLoop* m_loop = nullptr;
  std::map<std::string, std::unique_ptr<MainWindow>> m_windows;
  Questions m_questions;
};

}  // namespace ql::host::gtk
