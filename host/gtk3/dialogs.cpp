/*
 * Asks a Yes/No question in a GTK 3 message dialog, in one of two ways. ask_yes_no_async returns
 * at once and passes the answer to a callback; ask_yes_no_now waits and returns it. In both, any
 * response other than Yes counts as No.
 */
#include "host/gtk_common/dialogs.hpp"

namespace ql::gtk {

namespace {

GtkWidget* question_dialog(GtkWindow* parent, const std::string& title, const std::string& message) {
  // The texts go through "%s", so a percent sign in them is shown rather than read as a format.
  GtkWidget* dialog =
      gtk_message_dialog_new(parent, GTK_DIALOG_MODAL, GTK_MESSAGE_QUESTION, GTK_BUTTONS_YES_NO, "%s", title.c_str());
  gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(dialog), "%s", message.c_str());
  gtk_window_set_title(GTK_WINDOW(dialog), title.c_str());
  gtk_window_set_keep_above(GTK_WINDOW(dialog), TRUE);
  // The loader's window may still be hidden: then the question stands alone in the screen's middle.
  gtk_window_set_position(GTK_WINDOW(dialog), parent ? GTK_WIN_POS_CENTER_ON_PARENT : GTK_WIN_POS_CENTER);
  return dialog;
}

void on_response(GtkDialog* dialog, gint response, gpointer data) {
  auto* answer = static_cast<std::function<void(bool)>*>(data);
  (*answer)(response == GTK_RESPONSE_YES);
  // The callback was allocated for this one response, so it is freed right after its call.
  delete answer;
  gtk_widget_destroy(GTK_WIDGET(dialog));
}

}  // namespace

void ask_yes_no_async(GtkWindow* parent, const std::string& title, const std::string& message,
                      std::function<void(bool)> answer) {
  GtkWidget* dialog = question_dialog(parent, title, message);
  // Closing the dialog by other means answers GTK_RESPONSE_DELETE_EVENT, i.e. No, exactly once.
  g_signal_connect(dialog, "response", G_CALLBACK(on_response), new std::function<void(bool)>(std::move(answer)));
  gtk_window_present(GTK_WINDOW(dialog));
}

bool ask_yes_no_now(GtkWindow* parent, const std::string& title, const std::string& message) {
  GtkWidget* dialog = question_dialog(parent, title, message);
  // Runs a nested main loop, so other handlers can run before this returns. It does not destroy
  // the dialog, hence the next line.
  const gint response = gtk_dialog_run(GTK_DIALOG(dialog));
  gtk_widget_destroy(dialog);
  return response == GTK_RESPONSE_YES;
}

}  // namespace ql::gtk
