#include "host/gtk/window.hpp"

#include <gdk/x11/gdkx.h>

#include "host/gtk/x11.hpp"

namespace ql::host::gtk {

MainWindow::MainWindow(const support::WindowSettings& settings, std::unique_ptr<WebView> view,
                       std::function<void()> on_closed)
    : m_label(settings.label),
      m_focus_on_show(settings.focus),
      m_center(settings.center),
      m_keep_above(settings.always_on_top),
      m_skip_taskbar(settings.skip_taskbar),
      m_width(static_cast<int>(settings.width)),
      m_height(static_cast<int>(settings.height)),
      m_view(std::move(view)),
      m_on_closed(std::move(on_closed)) {
  m_window = GTK_WINDOW(gtk_window_new());
  g_object_ref_sink(m_window);
  // The settings carry no title and none is ever shown; the product name names it for the system.
  gtk_window_set_title(m_window, "Quillore Loader");
  gtk_window_set_decorated(m_window, settings.decorations);
  // GTK 4 has no size hints of its own: a window that cannot be resized is held at its child's
  // size, which the view fixes, and the system is told that size as both minimum and maximum.
  gtk_window_set_default_size(m_window, m_width, m_height);
  gtk_window_set_resizable(m_window, settings.resizable);
  if (settings.transparent) make_transparent();
  gtk_window_set_child(m_window, m_view->widget());
  m_close_signal = g_signal_connect(m_window, "close-request", G_CALLBACK(on_close_request), this);
  // The system window exists from the start, unmapped, so it is created hidden rather than late.
  gtk_widget_realize(GTK_WIDGET(m_window));
  set_system_hints();
}

MainWindow::~MainWindow() {
  g_signal_handler_disconnect(m_window, m_close_signal);
  gtk_window_destroy(m_window);
  g_object_unref(m_window);
}

// No painted background: only the page's own pixels are drawn. GTK 4 picks an RGBA visual itself.
void MainWindow::make_transparent() {
  GtkCssProvider* css = gtk_css_provider_new();
  gtk_css_provider_load_from_data(css, "window.ql-transparent { background: none; box-shadow: none; }", -1);
  gtk_style_context_add_provider_for_display(gtk_widget_get_display(GTK_WIDGET(m_window)), GTK_STYLE_PROVIDER(css),
                                             GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  g_object_unref(css);
  gtk_widget_add_css_class(GTK_WIDGET(m_window), "ql-transparent");
}

// GTK 4 dropped the window role, the taskbar and pager hints, keep-above and the centred position:
// on X11 they are set on the system window directly; elsewhere the compositor decides.
void MainWindow::set_system_hints() {
  if (!on_x11(m_window)) return;
  GdkSurface* surface = gtk_native_get_surface(GTK_NATIVE(m_window));
  set_role(m_window, m_label);
  gdk_x11_surface_set_skip_taskbar_hint(GDK_X11_SURFACE(surface), m_skip_taskbar);
  gdk_x11_surface_set_skip_pager_hint(GDK_X11_SURFACE(surface), m_skip_taskbar);
  if (m_center) center_on_monitor(m_window, m_width, m_height);
}

void MainWindow::show() {
  gtk_widget_set_visible(GTK_WIDGET(m_window), TRUE);
  // The stacking state goes to the window manager once the window is mapped: GTK 4 writes the
  // window's initial states itself as it maps it, and would drop one set before.
  if (m_keep_above) keep_above(m_window);
  if (m_focus_on_show) gtk_window_present(m_window);
}

void MainWindow::hide() { gtk_widget_set_visible(GTK_WIDGET(m_window), FALSE); }

unsigned long MainWindow::x11_id() const { return gtk::x11_id(m_window); }

void MainWindow::focus() { gtk_window_present(m_window); }

void MainWindow::set_decorations(bool on) { gtk_window_set_decorated(m_window, on); }

void MainWindow::start_drag() {
  GdkSurface* surface = gtk_native_get_surface(GTK_NATIVE(m_window));
  if (!surface || !GDK_IS_TOPLEVEL(surface)) return;
  GdkDevice* pointer = gdk_seat_get_pointer(gdk_display_get_default_seat(gdk_surface_get_display(surface)));
  double x = 0, y = 0;
  gdk_surface_get_device_position(surface, pointer, &x, &y, nullptr);
  gdk_toplevel_begin_move(GDK_TOPLEVEL(surface), pointer, GDK_BUTTON_PRIMARY, x, y, GDK_CURRENT_TIME);
}

void MainWindow::toggle_maximize() {
  if (gtk_window_is_maximized(m_window))
    gtk_window_unmaximize(m_window);
  else
    gtk_window_maximize(m_window);
}

void MainWindow::remove_view() {
  if (gtk_widget_get_parent(m_view->widget())) gtk_window_set_child(m_window, nullptr);
}

gboolean MainWindow::on_close_request(GtkWindow*, gpointer self) {
  auto* window = static_cast<MainWindow*>(self);
  if (window->m_on_closed) window->m_on_closed();
  return TRUE;  // the owner decides when the window goes away
}

}  // namespace ql::host::gtk
