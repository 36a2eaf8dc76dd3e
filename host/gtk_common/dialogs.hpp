#pragma once
// Native question dialogs. Main thread only.
#include <gtk/gtk.h>

#include <functional>
#include <string>

namespace ql::gtk {

// Shows a modal Yes/No question titled `title`, transient for `parent` (may be null) and above it,
// and returns at once; `answer` runs once with true for Yes, false for No or a dismissed dialog.
void ask_yes_no_async(GtkWindow* parent, const std::string& title, const std::string& message,
                      std::function<void(bool)> answer);

// The same question, answered before returning (runs a nested loop).
bool ask_yes_no_now(GtkWindow* parent, const std::string& title, const std::string& message);

}  // namespace ql::gtk
