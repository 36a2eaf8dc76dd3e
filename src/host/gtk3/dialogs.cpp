#include <algorithm>

#include "host/gtk_common/question_window.hpp"

namespace ql::host::gtk {

namespace {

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
  if (const int below = panel.y + panel.height + kQuestionGap; below + size.height <= area.y + area.height)
    return {x, below};
  if (const int over = panel.y - kQuestionGap - size.height; over >= area.y) return {x, over};
  return {x, std::max(area.y, panel.y + (panel.height - size.height) / 2)};
}

// Raises the question above its window again after the window was restacked or moved.
gboolean keep_above_parent(GtkWindow* dialog, GdkEvent*) {
  if (GdkWindow* window = gtk_widget_get_window(GTK_WIDGET(dialog));
      window && gtk_widget_get_visible(GTK_WIDGET(dialog)))
    gdk_window_raise(window);
  return FALSE;
}

}  // namespace

GtkWindow* make_question(const std::string& title, const std::string& message) {
  GtkWidget* dialog = message_question(title, message);
  gtk_window_set_keep_above(GTK_WINDOW(dialog), TRUE);
  // Alone it stands in the screen's middle; attach_question() moves it beside the loader's window.
  gtk_window_set_position(GTK_WINDOW(dialog), GTK_WIN_POS_CENTER);
  return GTK_WINDOW(dialog);
}

void present_alone(GtkWindow* dialog) { gtk_window_present(dialog); }

void attach_question(GtkWindow* dialog, GtkWindow* parent) {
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

void destroy_question(GtkWindow* dialog) { gtk_widget_destroy(GTK_WIDGET(dialog)); }

}  // namespace ql::host::gtk
