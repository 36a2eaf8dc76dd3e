#pragma once
// What each backend supplies for a question's window; Questions (dialogs.cpp) does the rest.
// Main thread only.
#include <gtk/gtk.h>

#include <string>

namespace ql::host::gtk {

// Space between the loader's window and a question placed beside it.
inline constexpr int kQuestionGap = 12;

// The modal Yes/No message dialog titled `title` that both toolkits show, not yet shown.
GtkWidget* message_question(const std::string& title, const std::string& message);

// A new question window from message_question(), not yet shown; alone it stands in the screen's middle.
GtkWindow* make_question(const std::string& title, const std::string& message);

// Shows `dialog` alone, above other windows.
void present_alone(GtkWindow* dialog);

// Makes `dialog` transient for `parent`, places it beside it (centred under it, else over it, on
// top of it only when the screen has room for neither), keeps it above it and shows it.
void attach_question(GtkWindow* dialog, GtkWindow* parent);

// Closes and frees `dialog`.
void destroy_question(GtkWindow* dialog);

}  // namespace ql::host::gtk
