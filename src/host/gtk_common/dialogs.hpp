#pragma once
// Native Yes/No questions, kept over the loader's window. Main thread only.
#include <gtk/gtk.h>

#include <functional>
#include <string>
#include <vector>

namespace ql::host::gtk {

// How long a question waits for the loader's window to be shown before it stands alone.
inline constexpr guint kQuestionWaitSeconds = 5;

// The open and waiting questions of the process. A question belongs to the loader's window: it is
// transient for it, placed beside it so the page's status stays in view, and kept above it in the
// stacking order (where no window manager does that, by raising it again after the window).
class Questions {
 public:
  Questions() = default;
  Questions(const Questions&) = delete;
  Questions& operator=(const Questions&) = delete;

  // Shows a modal Yes/No question and returns at once; `answer` runs once with true for Yes, false
  // for No or a dismissed dialog. Over `parent` when it is shown; else, when `window_coming`, it
  // waits at most kQuestionWaitSeconds for window_shown; else it stands alone in the screen's middle.
  void ask(GtkWindow* parent, bool window_coming, const std::string& title, const std::string& message,
           std::function<void(bool)> answer);
  // The loader's window was shown or raised: waiting questions appear over it, open ones move to it.
  void window_shown(GtkWindow* window);

 private:
  struct Waiting {
    std::string title, message;
    std::function<void(bool)> answer;
  };
  static gboolean on_wait_over(gpointer self);
  static void on_response(GtkDialog* dialog, gint response, gpointer data);
  void show(GtkWindow* parent, Waiting question);
  void show_waiting(GtkWindow* parent);

  std::vector<Waiting> m_waiting;
  guint m_wait_timer = 0;
  std::vector<GtkWindow*> m_open;
};

}  // namespace ql::host::gtk
