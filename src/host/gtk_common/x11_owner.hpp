#pragma once
// Whose an X11 window is, as the toolkit marks every window it makes: _NET_WM_PID and WM_CLASS.
#include <X11/Xlib.h>
#include <sys/types.h>

namespace ql::host::gtk {

// Whether window `id` was made by process `owner` (> 0) under the program name `name` and class
// `klass`; false for another process's or another program's window, or one without the marks.
bool made_by(Display* display, Window id, pid_t owner, const char* name, const char* klass);

}  // namespace ql::host::gtk
