#pragma once
// What GTK 4 no longer offers for a window and X11 still does: a position, a stacking state, a role
// and raising another client's window. Each call does nothing off X11 (on Wayland the compositor
// alone places and stacks windows, and no client may raise another's). Main thread only.
#include <gtk/gtk.h>
#include <sys/types.h>

#include <string>

namespace ql::host::gtk {

// Whether `window`'s surface is an X11 window (realized, under the X11 backend).
bool on_x11(GtkWindow* window);

// The X11 id of `window`'s surface, or 0.
unsigned long x11_id(GtkWindow* window);

// Places the realized, unmapped `window` of `width` × `height` in the middle of its monitor, and
// tells the window manager the position is the program's own.
void center_on_monitor(GtkWindow* window, int width, int height);

// Places `window` of `width` × `height` beside `parent`: centred under it `gap` pixels apart, else
// over it, on top of it only when the screen has room for neither.
void place_beside(GtkWindow* window, GtkWindow* parent, int width, int height, int gap);

// Raises `window` to the top where no window manager keeps the stacking; false where one does, or
// off X11.
bool raise_where_unmanaged(GtkWindow* window);

// Keeps `window` above others: asks the window manager, and records the state itself where none
// runs. Call after the window is mapped.
void keep_above(GtkWindow* window);

// Sets the X11 window role, by which a session manager tells the program's windows apart.
void set_role(GtkWindow* window, const std::string& role);

// Raises and focuses window `x11_id` of process `owner` if it is shown and is this program's; does
// nothing for an unmapped, vanished or foreign window, an `owner` of 0, or without X11.
void present_foreign_window(unsigned long x11_id, pid_t owner);

}  // namespace ql::host::gtk
