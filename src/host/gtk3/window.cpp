/*
 * Builds a GTK 3 top-level window around a web view and realizes it without mapping it, so its
 * system window and id exist before show() makes it visible. A close request goes to the owner's
 * callback and leaves the window standing; the destructor is what takes it down. Apart from that
 * class, a free function brings another process's X11 window forward after checking that it is
 * viewable and belongs to the given owner.
 */
#include "host/gtk/window.hpp"

#include <gdk/gdkx.h>

#include "host/gtk_common/x11_owner.hpp"

namespace ql::host::gtk {

MainWindow::MainWindow(const support::WindowSettings& settings, std::unique_ptr<WebView> view,
                       std::function<void()> on_closed)
    : m_label(settings.label),
      m_focus_on_show(settings.focus),
      m_view(std::move(view)),
      m_on_closed(std::move(on_closed)) {
  m_window = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
  // GTK holds its own reference to a top-level window; this one keeps m_window valid until the
  // destructor's unref, even after the widget is destroyed.
  g_object_ref_sink(m_window);
  // The settings carry no title and none is ever shown; the product name names it for the system.
  gtk_window_set_title(m_window, "Quillore Loader");
  gtk_window_set_role(m_window, m_label.c_str());
  gtk_window_set_decorated(m_window, settings.decorations);
  gtk_window_set_skip_taskbar_hint(m_window, settings.skip_taskbar);
  gtk_window_set_skip_pager_hint(m_window, settings.skip_taskbar);
  gtk_window_set_keep_above(m_window, settings.always_on_top);
  gtk_window_set_focus_on_map(m_window, settings.focus);
  gtk_window_set_accept_focus(m_window, TRUE);
  if (settings.center) gtk_window_set_position(m_window, GTK_WIN_POS_CENTER);
  // Has to come before the realize below, because the visual is fixed once the system window is
  // created.
  if (settings.transparent) make_transparent();
  apply_size(settings);
  gtk_container_add(GTK_CONTAINER(m_window), m_view->widget());
  // show() shows the top-level alone and not its children, so the view is made visible here.
  gtk_widget_show(m_view->widget());
  m_delete_signal = g_signal_connect(m_window, "delete-event", G_CALLBACK(on_delete), this);
  // The system window exists from the start, unmapped, so it is created hidden rather than late.
  gtk_widget_realize(GTK_WIDGET(m_window));
}

MainWindow::~MainWindow() {
  // The handler carries a plain `this`, so it goes first. Destroying the window then takes the
  // view's widget out of it before m_view, a member, is released after this body.
  g_signal_handler_disconnect(m_window, m_delete_signal);
  gtk_widget_destroy(GTK_WIDGET(m_window));
  g_object_unref(m_window);
}

void MainWindow::apply_size(const support::WindowSettings& settings) {
  const int width = static_cast<int>(settings.width), height = static_cast<int>(settings.height);
  gtk_window_set_default_size(m_window, width, height);
  GdkGeometry limits{};
  limits.min_width = static_cast<int>(settings.min_width);
  limits.min_height = static_cast<int>(settings.min_height);
  limits.max_width = static_cast<int>(settings.max_width);
  limits.max_height = static_cast<int>(settings.max_height);
  // The two mask bits make GTK read just the four limits set above; the zeroed rest of the struct
  // is ignored.
  gtk_window_set_geometry_hints(m_window, nullptr, &limits,
                                static_cast<GdkWindowHints>(GDK_HINT_MIN_SIZE | GDK_HINT_MAX_SIZE));
  gtk_window_set_resizable(m_window, settings.resizable);
}

// An RGBA visual and no painted background: only the page's own pixels are drawn.
void MainWindow::make_transparent() {
  GdkScreen* screen = gtk_widget_get_screen(GTK_WIDGET(m_window));
  // Without an RGBA visual on the screen the default one stays, and the window is opaque.
  if (GdkVisual* visual = gdk_screen_get_rgba_visual(screen)) gtk_widget_set_visual(GTK_WIDGET(m_window), visual);
  gtk_widget_set_app_paintable(GTK_WIDGET(m_window), TRUE);
}

void MainWindow::show() {
  gtk_widget_show(GTK_WIDGET(m_window));
  if (m_focus_on_show) gtk_window_present(m_window);
}

void MainWindow::hide() { gtk_widget_hide(GTK_WIDGET(m_window)); }

unsigned long MainWindow::x11_id() const {
  // The GdkWindow exists from realization on, so the id is already available while the window is
  // hidden.
  GdkWindow* window = gtk_widget_get_window(GTK_WIDGET(m_window));
  return window && GDK_IS_X11_WINDOW(window) ? gdk_x11_window_get_xid(window) : 0;
}

void present_foreign_window(unsigned long x11_id, pid_t owner) {
  GdkDisplay* display = gdk_display_get_default();
  if (x11_id == 0 || owner <= 0 || !display || !GDK_IS_X11_DISPLAY(display)) return;
  Display* xdisplay = gdk_x11_display_get_xdisplay(display);
  // The window may be gone by now; its X errors are expected and dropped.
  gdk_x11_display_error_trap_push(display);
  XWindowAttributes attributes{};
  // The order counts: the attributes mean something only after the call succeeds, and ownership is
  // checked last, on a window known to be viewable.
  if (XGetWindowAttributes(xdisplay, x11_id, &attributes) && attributes.map_state == IsViewable &&
      made_by(xdisplay, x11_id, owner, g_get_prgname(), gdk_get_program_class())) {
    // Null when the window vanished after the checks above.
    if (GdkWindow* window = gdk_x11_window_foreign_new_for_display(display, x11_id)) {
      gdk_window_raise(window);
      gdk_window_focus(window, GDK_CURRENT_TIME);
      g_object_unref(window);
    }
  }
  gdk_display_flush(display);
  // Errors that arrive later for requests made inside the trap are still ignored, so no round trip
  // to the server is needed.
  gdk_x11_display_error_trap_pop_ignored(display);
}

void MainWindow::focus() { gtk_window_present(m_window); }

void MainWindow::set_decorations(bool on) { gtk_window_set_decorated(m_window, on); }

void MainWindow::start_drag() {
  GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(m_window));
  GdkDevice* pointer = gdk_seat_get_pointer(gdk_display_get_default_seat(display));
  int x = 0, y = 0;
  // These are root-window coordinates, which the move drag expects.
  gdk_device_get_position(pointer, nullptr, &x, &y);
  gtk_window_begin_move_drag(m_window, GDK_BUTTON_PRIMARY, x, y, GDK_CURRENT_TIME);
}

void MainWindow::toggle_maximize() {
  if (gtk_window_is_maximized(m_window))
    gtk_window_unmaximize(m_window);
  else
    gtk_window_maximize(m_window);
}

gboolean MainWindow::on_delete(GtkWidget*, GdkEvent*, gpointer self) {
  auto* window = static_cast<MainWindow*>(self);
  // Calling an empty std::function would throw, so a missing callback is skipped.
  if (window->m_on_closed) window->m_on_closed();
  return TRUE;  // the owner decides when the window goes away
}

}  // namespace ql::host::gtk
