/*
 * Opens Yes/No questions without blocking and hands each result to its callback. A question with
 * no window to stand over yet is queued, and either window_shown() or the timer drains the queue
 * through show_waiting(). Open dialogs stay listed until their response, so a window shown later
 * can take them over.
 */
#include "host/gtk_common/dialogs.hpp"

#include <algorithm>

#include "host/gtk_common/question_window.hpp"

namespace ql::host::gtk {

namespace {

// Travels with one dialog until its response frees it. `open` points into the Questions object,
// which must therefore outlive its dialogs.
struct Pending {
  std::function<void(bool)> answer;
  std::vector<GtkWindow*>* open;
};

}  // namespace

GtkWidget* message_question(const std::string& title, const std::string& message) {
  // The text goes through "%s", so a title such as "100% done" is not read as a format.
  GtkWidget* dialog =
      gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, GTK_MESSAGE_QUESTION, GTK_BUTTONS_YES_NO, "%s", title.c_str());
  gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(dialog), "%s", message.c_str());
  gtk_window_set_title(GTK_WINDOW(dialog), title.c_str());
  return dialog;
}

void Questions::ask(GtkWindow* parent, bool window_coming, const std::string& title, const std::string& message,
                    std::function<void(bool)> answer) {
  Waiting question{title, message, std::move(answer)};
  if (parent || !window_coming) return show(parent, std::move(question));
  m_waiting.push_back(std::move(question));
  // One timer serves the whole queue: a question added 3 seconds after the first waits at most 2
  // more.
  if (m_wait_timer == 0) m_wait_timer = g_timeout_add_seconds(kQuestionWaitSeconds, on_wait_over, this);
}

void Questions::window_shown(GtkWindow* window) {
  show_waiting(window);
  for (GtkWindow* dialog : m_open) attach_question(dialog, window);
}

gboolean Questions::on_wait_over(gpointer self) {
  auto* questions = static_cast<Questions*>(self);
  // Cleared first so show_waiting() does not remove the source that is now running; the return
  // value ends it.
  questions->m_wait_timer = 0;
  questions->show_waiting(nullptr);
  return G_SOURCE_REMOVE;
}

void Questions::show_waiting(GtkWindow* parent) {
  if (m_wait_timer != 0) g_source_remove(m_wait_timer);
  m_wait_timer = 0;
  std::vector<Waiting> waiting;
  // Emptying the member first keeps the loop clear of questions queued meanwhile.
  waiting.swap(m_waiting);
  for (Waiting& question : waiting) show(parent, std::move(question));
}

void Questions::show(GtkWindow* parent, Waiting question) {
  GtkWindow* dialog = make_question(question.title, question.message);
  m_open.push_back(dialog);
  // Closing the dialog by other means answers GTK_RESPONSE_DELETE_EVENT, i.e. No, exactly once.
  auto* pending = new Pending{std::move(question.answer), &m_open};
  g_signal_connect(dialog, "response", G_CALLBACK(on_response), pending);
  if (parent)
    attach_question(dialog, parent);
  else
    present_alone(dialog);
}

void Questions::on_response(GtkDialog* dialog, gint response, gpointer data) {
  auto* pending = static_cast<Pending*>(data);
  // Delisted before the answer runs, as the callback may itself ask another question.
  std::erase(*pending->open, GTK_WINDOW(dialog));
  pending->answer(response == GTK_RESPONSE_YES);
  delete pending;
  destroy_question(GTK_WINDOW(dialog));
}

}  // namespace ql::host::gtk
