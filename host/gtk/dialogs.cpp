#include "host/gtk/dialogs.hpp"

#include <algorithm>

namespace ql::gtk {

namespace {

// Space between the window and a question placed beside it.
constexpr int kGap = 12;

struct Pending {
  std::function<void(bool)> answer;
  std::vector<GtkWindow*>* open;
};

GtkWindow* question_dialog(const std::string& title, const std::string& message) {
  GtkWidget* dialog =
      gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, GTK_MESSAGE_QUESTION, GTK_BUTTONS_YES_NO, "%s", title.c_str());
  gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(dialog), "%s", message.c_str());
  gtk_window_set_title(GTK_WINDOW(dialog), title.c_str());
  gtk_window_set_keep_above(GTK_WINDOW(dialog), TRUE);
  // Alone it stands in the screen's middle; attach() moves it beside the loader's window.
  gtk_window_set_position(GTK_WINDOW(dialog), GTK_WIN_POS_CENTER);
  return GTK_WINDOW(dialog);
}

// Where `dialog` goes beside `parent`: centred under it, else over it, so the page stays in view;
// on top of it only when the work area has room for neither.
GdkPoint beside(GtkWindow* dialog, GtkWindow* parent) {
  GdkWindow* window = gtk_widget_get_window(GTK_WIDGET(parent));
  GdkRectangle panel{}, area{};
  gdk_window_get_frame_extents(window, &panel);
  gdk_monitor_get_workarea(gdk_display_get_monitor_at_window(gdk_window_get_display(window), window), &area);
  GtkRequisition size{};
  gtk_widget_get_preferred_size(GTK_WIDGET(dialog), nullptr, &size);
  const int x =
      std::clamp(panel.x + (panel.width - size.width) / 2, area.x, std::max(area.x, area.x + area.width - size.width));
  if (const int below = panel.y + panel.height + kGap; below + size.height <= area.y + area.height) return {x, below};
  if (const int over = panel.y - kGap - size.height; over >= area.y) return {x, over};
  return {x, std::max(area.y, panel.y + (panel.height - size.height) / 2)};
}

// Raises the question above its window again after the window was restacked or moved.
gboolean keep_above_parent(GtkWindow* dialog, GdkEvent*) {
  if (GdkWindow* window = gtk_widget_get_window(GTK_WIDGET(dialog));
      window && gtk_widget_get_visible(GTK_WIDGET(dialog)))
    gdk_window_raise(window);
  return FALSE;
}

void attach(GtkWindow* dialog, GtkWindow* parent) {
  if (gtk_window_get_transient_for(dialog) != parent) {
    gtk_window_set_transient_for(dialog, parent);
    // Disconnected with the dialog. Without a window manager nothing else keeps it above a window
    // that is raised later, by this process or by a second start's raise.
    g_signal_connect_object(parent, "configure-event", G_CALLBACK(keep_above_parent), dialog, G_CONNECT_SWAPPED);
  }
  gtk_window_set_position(dialog, GTK_WIN_POS_NONE);
  const GdkPoint place = beside(dialog, parent);
  gtk_window_move(dialog, place.x, place.y);
  gtk_window_present(dialog);
}

}  // namespace

void Questions::ask(GtkWindow* parent, bool window_coming, const std::string& title, const std::string& message,
                    std::function<void(bool)> answer) {
  Waiting question{title, message, std::move(answer)};
  if (parent || !window_coming) return show(parent, std::move(question));
  m_waiting.push_back(std::move(question));
  if (m_wait_timer == 0) m_wait_timer = g_timeout_add_seconds(kQuestionWaitSeconds, on_wait_over, this);
}

void Questions::window_shown(GtkWindow* window) {
  show_waiting(window);
  for (GtkWindow* dialog : m_open) attach(dialog, window);
}

gboolean Questions::on_wait_over(gpointer self) {
  auto* questions = static_cast<Questions*>(self);
  questions->m_wait_timer = 0;
  questions->show_waiting(nullptr);
  return G_SOURCE_REMOVE;
}

void Questions::show_waiting(GtkWindow* parent) {
  if (m_wait_timer != 0) g_source_remove(m_wait_timer);
  m_wait_timer = 0;
  std::vector<Waiting> waiting;
  waiting.swap(m_waiting);
  for (Waiting& question : waiting) show(parent, std::move(question));
}

void Questions::show(GtkWindow* parent, Waiting question) {
  GtkWindow* dialog = question_dialog(question.title, question.message);
  m_open.push_back(dialog);
  // Closing the dialog by other means answers GTK_RESPONSE_DELETE_EVENT, i.e. No, exactly once.
  auto* pending = new Pending{std::move(question.answer), &m_open};
  g_signal_connect(dialog, "response", G_CALLBACK(on_response), pending);
  if (parent)
    attach(dialog, parent);
  else
    gtk_window_present(dialog);
}

void Questions::on_response(GtkDialog* dialog, gint response, gpointer data) {
  auto* pending = static_cast<Pending*>(data);
  std::erase(*pending->open, GTK_WINDOW(dialog));
  pending->answer(response == GTK_RESPONSE_YES);
  delete pending;
  gtk_widget_destroy(GTK_WIDGET(dialog));
}

}  // namespace ql::gtk
