#include "host/gtk/x11.hpp"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <gdk/x11/gdkx.h>

#include <algorithm>

#include "host/gtk_common/x11_owner.hpp"

namespace ql::host::gtk {

namespace {

constexpr long kNetWmStateAdd = 1;
constexpr long kSourcePager = 2;  // a request on the user's behalf, not an application's own

GdkSurface* surface_of(GtkWindow* window) { return gtk_native_get_surface(GTK_NATIVE(window)); }

Display* xdisplay_of(GdkDisplay* display) {
  return display && GDK_IS_X11_DISPLAY(display) ? gdk_x11_display_get_xdisplay(display) : nullptr;
}

Atom atom(Display* display, const char* name) { return XInternAtom(display, name, False); }

// Whether an EWMH window manager runs: it then owns the states and the stacking of windows.
bool window_manager_runs(Display* display) {
  Atom type = None;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  const int status = XGetWindowProperty(display, DefaultRootWindow(display), atom(display, "_NET_SUPPORTING_WM_CHECK"),
                                        0, 1, False, XA_WINDOW, &type, &format, &count, &after, &data);
  const bool found = status == Success && type == XA_WINDOW && count == 1;
  if (data) XFree(data);
  return found;
}

void send_to_root(Display* display, Window window, Atom message, long a, long b, long c) {
  XEvent event{};
  event.xclient.type = ClientMessage;
  event.xclient.window = window;
  event.xclient.message_type = message;
  event.xclient.format = 32;
  event.xclient.data.l[0] = a;
  event.xclient.data.l[1] = b;
  event.xclient.data.l[2] = c;
  XSendEvent(display, DefaultRootWindow(display), False, SubstructureRedirectMask | SubstructureNotifyMask, &event);
}

// Moves the unmapped window and marks the position as the program's in its size hints, which a
// window manager honours when it maps the window.
void place(GtkWindow* window, int x, int y) {
  GdkSurface* surface = surface_of(window);
  Display* display = surface ? xdisplay_of(gdk_surface_get_display(surface)) : nullptr;
  if (!display || !GDK_IS_X11_SURFACE(surface)) return;
  const Window id = gdk_x11_surface_get_xid(surface);
  XSizeHints* hints = XAllocSizeHints();
  long supplied = 0;
  XGetWMNormalHints(display, id, hints, &supplied);
  hints->flags |= PPosition | USPosition;
  hints->x = x;
  hints->y = y;
  XSetWMNormalHints(display, id, hints);
  XFree(hints);
  XMoveWindow(display, id, x, y);
  XFlush(display);
}

}  // namespace

bool on_x11(GtkWindow* window) {
  GdkSurface* surface = surface_of(window);
  return surface && GDK_IS_X11_SURFACE(surface);
}

unsigned long x11_id(GtkWindow* window) { return on_x11(window) ? gdk_x11_surface_get_xid(surface_of(window)) : 0; }

void center_on_monitor(GtkWindow* window, int width, int height) {
  GdkSurface* surface = surface_of(window);
  if (!surface || !GDK_IS_X11_SURFACE(surface)) return;
  GdkDisplay* display = gdk_surface_get_display(surface);
  // The surface is not on a monitor before it is mapped: the first monitor stands for the screen.
  GListModel* monitors = gdk_display_get_monitors(display);
  GdkMonitor* monitor = GDK_MONITOR(g_list_model_get_item(monitors, 0));
  if (!monitor) return;
  GdkRectangle area{};
  gdk_monitor_get_geometry(monitor, &area);
  g_object_unref(monitor);
  place(window, area.x + (area.width - width) / 2, area.y + (area.height - height) / 2);
}

void place_beside(GtkWindow* window, GtkWindow* parent, int width, int height, int gap) {
  Display* display = on_x11(parent) ? xdisplay_of(gtk_widget_get_display(GTK_WIDGET(parent))) : nullptr;
  if (!display) return;
  Window child = 0;
  int x = 0, y = 0;
  XTranslateCoordinates(display, x11_id(parent), DefaultRootWindow(display), 0, 0, &x, &y, &child);
  const int parent_width = gtk_widget_get_width(GTK_WIDGET(parent));
  const int parent_height = gtk_widget_get_height(GTK_WIDGET(parent));
  const int screen_width = DisplayWidth(display, DefaultScreen(display));
  const int screen_height = DisplayHeight(display, DefaultScreen(display));
  const int left = std::clamp(x + (parent_width - width) / 2, 0, std::max(0, screen_width - width));
  if (const int below = y + parent_height + gap; below + height <= screen_height) return place(window, left, below);
  if (const int over = y - gap - height; over >= 0) return place(window, left, over);
  place(window, left, std::max(0, y + (parent_height - height) / 2));
}

bool raise_where_unmanaged(GtkWindow* window) {
  GdkSurface* surface = surface_of(window);
  Display* display = surface ? xdisplay_of(gdk_surface_get_display(surface)) : nullptr;
  if (!display || !GDK_IS_X11_SURFACE(surface) || window_manager_runs(display)) return false;
  XRaiseWindow(display, gdk_x11_surface_get_xid(surface));
  XFlush(display);
  return true;
}

void keep_above(GtkWindow* window) {
  GdkSurface* surface = surface_of(window);
  Display* display = surface ? xdisplay_of(gdk_surface_get_display(surface)) : nullptr;
  if (!display || !GDK_IS_X11_SURFACE(surface)) return;
  const Window id = gdk_x11_surface_get_xid(surface);
  const Atom state = atom(display, "_NET_WM_STATE"), above = atom(display, "_NET_WM_STATE_ABOVE");
  if (window_manager_runs(display)) {
    send_to_root(display, id, state, kNetWmStateAdd, static_cast<long>(above), kSourcePager);
  } else {
    // Nothing manages the stacking: the window goes on top itself and says so, as a manager would.
    XChangeProperty(display, id, state, XA_ATOM, 32, PropModeAppend, reinterpret_cast<const unsigned char*>(&above), 1);
    XRaiseWindow(display, id);
  }
  XFlush(display);
}

void set_role(GtkWindow* window, const std::string& role) {
  if (on_x11(window)) gdk_x11_surface_set_utf8_property(surface_of(window), "WM_WINDOW_ROLE", role.c_str());
}

void present_foreign_window(unsigned long x11_id, pid_t owner) {
  GdkDisplay* gdk_display = gdk_display_get_default();
  Display* display = xdisplay_of(gdk_display);
  if (x11_id == 0 || owner <= 0 || !display) return;
  // GTK 4 sets both parts of a window's WM_CLASS to the program's name (it offers no class getter).
  const char* name = g_get_prgname();
  // The window may be gone by now; its X errors are expected and dropped.
  gdk_x11_display_error_trap_push(gdk_display);
  XWindowAttributes attributes{};
  if (XGetWindowAttributes(display, x11_id, &attributes) && attributes.map_state == IsViewable &&
      made_by(display, x11_id, owner, name, name)) {
    if (window_manager_runs(display)) {
      send_to_root(display, x11_id, atom(display, "_NET_ACTIVE_WINDOW"), kSourcePager, CurrentTime, 0);
    } else {
      XRaiseWindow(display, x11_id);
      XSetInputFocus(display, x11_id, RevertToParent, CurrentTime);
    }
  }
  XSync(display, False);
  gdk_x11_display_error_trap_pop_ignored(gdk_display);
}

}  // namespace ql::host::gtk
