#pragma once
// The program's one top-level window around its web view. Main thread only.
#include <gtk/gtk.h>
#include <sys/types.h>

#include <functional>
#include <memory>
#include <string>

#include "host/gtk_common/webview.hpp"
#include "support/settings.hpp"

namespace ql::host::gtk {

// Raises and focuses window `x11_id` of process `owner` if it is shown and is this program's (on
// X11, through the window manager where one runs); does nothing for an unmapped, vanished or
// foreign window, an `owner` of 0, or without X11.
void present_foreign_window(unsigned long x11_id, pid_t owner);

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

 private:
  static gboolean on_delete(GtkWidget* widget, GdkEvent* event, gpointer self);
  void apply_size(const support::WindowSettings& settings);
  void make_transparent();

  std::string m_label;
  bool m_focus_on_show;
  std::unique_ptr<WebView> m_view;
  std::function<void()> m_on_closed;
  GtkWindow* m_window = nullptr;
  gulong m_delete_signal = 0;
};

}  // namespace ql::host::gtk
