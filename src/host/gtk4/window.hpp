#pragma once
// The program's one top-level window around its web view. Main thread only.
#include <gtk/gtk.h>

#include <functional>
#include <memory>
#include <string>

#include "host/gtk/x11.hpp"
#include "host/gtk_common/webview.hpp"
#include "support/settings.hpp"

namespace ql::host::gtk {

class MainWindow {
 public:
  // Creates the window described by `settings`, hidden until show(); `on_closed` runs once when
  // the user or the system closes it.
  MainWindow(const support::WindowSettings& settings, std::unique_ptr<WebView> view, std::function<void()> on_closed);
  ~MainWindow();
  MainWindow(const MainWindow&) = delete;
  MainWindow& operator=(const MainWindow&) = delete;

  const std::string& label() const { return m_label; }
  WebView& view() { return *m_view; }
  GtkWindow* gtk_window() const { return m_window; }

  void show();
  // Unmaps the window: nothing of it is drawn or takes input until show().
  void hide();
  // The X11 window id, or 0 on another windowing system.
  unsigned long x11_id() const;
  void focus();
  void set_decorations(bool on);
  // Moves the window with the pointer while the primary button is held.
  void start_drag();
  void toggle_maximize();
  // Takes the view out of the window; the WebView keeps it. Does nothing once done.
  void remove_view();

 private:
  static gboolean on_close_request(GtkWindow* window, gpointer self);
  void make_transparent();
  void set_system_hints();

  std::string m_label;
  bool m_focus_on_show, m_center, m_keep_above, m_skip_taskbar;
  int m_width, m_height;
  std::unique_ptr<WebView> m_view;
  std::function<void()> m_on_closed;
  GtkWindow* m_window = nullptr;
  gulong m_close_signal = 0;
};

}  // namespace ql::host::gtk
