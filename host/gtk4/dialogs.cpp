#include "host/gtk_common/dialogs.hpp"

#include "host/gtk/x11.hpp"

namespace ql::gtk {

namespace {

// GTK 4.8 has no alert dialog yet; the message dialog is its question window.
GtkWidget* question_dialog(GtkWindow* parent, const std::string& title, const std::string& message) {
  GtkWidget* dialog =
      gtk_message_dialog_new(parent, GTK_DIALOG_MODAL, GTK_MESSAGE_QUESTION, GTK_BUTTONS_YES_NO, "%s", title.c_str());
  gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(dialog), "%s", message.c_str());
  gtk_window_set_title(GTK_WINDOW(dialog), title.c_str());
  gtk_window_set_destroy_with_parent(GTK_WINDOW(dialog), TRUE);
  // GTK 4 places no window itself: on X11 the question goes over the middle of the loader's
  // window, or, while that is hidden, of the screen.
  gtk_widget_realize(dialog);
  int width = 0, height = 0;
  gtk_widget_measure(dialog, GTK_ORIENTATION_HORIZONTAL, -1, nullptr, &width, nullptr, nullptr);
  gtk_widget_measure(dialog, GTK_ORIENTATION_VERTICAL, width, nullptr, &height, nullptr, nullptr);
  if (parent && gtk_widget_get_mapped(GTK_WIDGET(parent)))
    center_on_parent(GTK_WINDOW(dialog), parent, width, height);
  else
    center_on_monitor(GTK_WINDOW(dialog), width, height);
  return dialog;
}

void present(GtkWidget* dialog) {
  gtk_window_present(GTK_WINDOW(dialog));
  keep_above(GTK_WINDOW(dialog));
}

void on_response(GtkDialog* dialog, gint response, gpointer data) {
  auto* answer = static_cast<std::function<void(bool)>*>(data);
  (*answer)(response == GTK_RESPONSE_YES);
  delete answer;
  gtk_window_destroy(GTK_WINDOW(dialog));
}

}  // namespace

void ask_yes_no_async(GtkWindow* parent, const std::string& title, const std::string& message,
                      std::function<void(bool)> answer) {
  GtkWidget* dialog = question_dialog(parent, title, message);
  // Closing the dialog by other means answers GTK_RESPONSE_DELETE_EVENT, i.e. No, exactly once.
  g_signal_connect(dialog, "response", G_CALLBACK(on_response), new std::function<void(bool)>(std::move(answer)));
  present(dialog);
}

bool ask_yes_no_now(GtkWindow* parent, const std::string& title, const std::string& message) {
  GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
  bool yes = false;
  ask_yes_no_async(parent, title, message, [loop, &yes](bool answer) {
    yes = answer;
    g_main_loop_quit(loop);
  });
  g_main_loop_run(loop);
  g_main_loop_unref(loop);
  return yes;
}

}  // namespace ql::gtk
