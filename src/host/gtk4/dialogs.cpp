#include "host/gtk/x11.hpp"
#include "host/gtk_common/question_window.hpp"

namespace ql::host::gtk {

namespace {

// How often an open question is raised again where no window manager keeps it above its window:
// GTK 4 tells a window nothing of a restacking.
constexpr guint kRaiseIntervalMs = 250;
constexpr char kRaiseTimer[] = "ql-raise-timer";

void measure(GtkWindow* dialog, int& width, int& height) {
  gtk_widget_measure(GTK_WIDGET(dialog), GTK_ORIENTATION_HORIZONTAL, -1, nullptr, &width, nullptr, nullptr);
  gtk_widget_measure(GTK_WIDGET(dialog), GTK_ORIENTATION_VERTICAL, width, nullptr, &height, nullptr, nullptr);
}

gboolean raise_again(gpointer dialog) {
  raise_where_unmanaged(GTK_WINDOW(dialog));
  return G_SOURCE_CONTINUE;
}

void stop_raising(gpointer timer) { g_source_remove(GPOINTER_TO_UINT(timer)); }

}  // namespace

GtkWindow* make_question(const std::string& title, const std::string& message) {
  // GTK 4.8 has no alert dialog yet; the message dialog is its question window.
  GtkWidget* dialog = message_question(title, message);
  // GTK 4 places no window itself: on X11 the question stands in the screen's middle until
  // attach_question() moves it beside the loader's window.
  gtk_widget_realize(dialog);
  int width = 0, height = 0;
  measure(GTK_WINDOW(dialog), width, height);
  center_on_monitor(GTK_WINDOW(dialog), width, height);
  return GTK_WINDOW(dialog);
}

void present_alone(GtkWindow* dialog) {
  gtk_window_present(dialog);
  keep_above(dialog);
}

namespace {

// The question's surface got its size: it goes beside its window again, as GTK 4 may size (and
// place) a mapped surface anew after it was moved.
void on_layout(GdkSurface*, int width, int height, gpointer dialog) {
  if (GtkWindow* parent = gtk_window_get_transient_for(GTK_WINDOW(dialog)))
    place_beside(GTK_WINDOW(dialog), parent, width, height, kQuestionGap);
}

}  // namespace

void attach_question(GtkWindow* dialog, GtkWindow* parent) {
  gtk_window_set_transient_for(dialog, parent);
  GdkSurface* surface = gtk_native_get_surface(GTK_NATIVE(dialog));
  int width = surface ? gdk_surface_get_width(surface) : 0, height = surface ? gdk_surface_get_height(surface) : 0;
  if (width <= 1 || height <= 1) measure(dialog, width, height);
  place_beside(dialog, parent, width, height, kQuestionGap);
  if (surface && !g_object_get_data(G_OBJECT(dialog), "ql-placed")) {
    g_object_set_data(G_OBJECT(dialog), "ql-placed", GINT_TO_POINTER(1));
    g_signal_connect_object(surface, "layout", G_CALLBACK(on_layout), dialog, GConnectFlags(0));
  }
  gtk_window_present(dialog);
  keep_above(dialog);
  if (!g_object_get_data(G_OBJECT(dialog), kRaiseTimer) && raise_where_unmanaged(dialog)) {
    const guint timer = g_timeout_add(kRaiseIntervalMs, raise_again, dialog);
    g_object_set_data_full(G_OBJECT(dialog), kRaiseTimer, GUINT_TO_POINTER(timer), stop_raising);
  }
}

void destroy_question(GtkWindow* dialog) {
  g_object_set_data(G_OBJECT(dialog), kRaiseTimer, nullptr);  // stops the raising first
  gtk_window_destroy(dialog);
}

}  // namespace ql::host::gtk
