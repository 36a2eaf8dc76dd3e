/*
 * Tests a window's process id first and, only when that matches, fetches its class hint and
 * compares both strings exactly.
 */
#include "host/gtk_common/x11_owner.hpp"

#include <X11/Xatom.h>
#include <X11/Xutil.h>

#include <cstring>

namespace ql::host::gtk {

bool made_by(Display* display, Window id, pid_t owner, const char* name, const char* klass) {
  if (owner <= 0 || !name || !klass) return false;
  Atom type = None;
  int format = 0;
  unsigned long count = 0, left = 0;
  unsigned char* data = nullptr;
  const Atom pid_atom = XInternAtom(display, "_NET_WM_PID", False);
  // Xlib returns format 32 items as C longs, even where those are 64 bits wide, hence the cast;
  // the checks before it guard the read.
  bool ok = XGetWindowProperty(display, id, pid_atom, 0, 1, False, XA_CARDINAL, &type, &format, &count, &left, &data) ==
                Success &&
            type == XA_CARDINAL && format == 32 && count == 1 &&
            *reinterpret_cast<unsigned long*>(data) == static_cast<unsigned long>(owner);
  // A property that fails the checks can still have allocated data.
  if (data) XFree(data);
  XClassHint hint{};
  if (!ok || !XGetClassHint(display, id, &hint)) return false;
  ok = hint.res_name && hint.res_class && std::strcmp(hint.res_name, name) == 0 &&
       std::strcmp(hint.res_class, klass) == 0;
  XFree(hint.res_name);
  XFree(hint.res_class);
  return ok;
}

}  // namespace ql::host::gtk
