/* The GTK 4 baseline of bench/startup.sh: the least a GTK 4 + WebKitGTK 6.0 program does to show
 * one paragraph in a 300 x 252 window. Prints "load-finished <CLOCK_MONOTONIC microseconds>" when
 * the page has loaded, like the loader's test build. */
#include <stdio.h>
#include <time.h>
#include <webkit/webkit.h>

static void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
  (void)view, (void)data;
  if (event != WEBKIT_LOAD_FINISHED) return;
  struct timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  printf("load-finished %lld\n", (long long)now.tv_sec * 1000000 + now.tv_nsec / 1000);
  fflush(stdout);
}

int main(void) {
  gtk_init();
  GMainLoop* loop = g_main_loop_new(NULL, FALSE);
  GtkWidget* window = gtk_window_new();
  gtk_window_set_default_size(GTK_WINDOW(window), 300, 252);
  g_signal_connect_swapped(window, "destroy", G_CALLBACK(g_main_loop_quit), loop);
  GtkWidget* view = webkit_web_view_new();
  g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), NULL);
  gtk_window_set_child(GTK_WINDOW(window), view);
  webkit_web_view_load_html(WEBKIT_WEB_VIEW(view), "<p>One paragraph.</p>", NULL);
  gtk_window_present(GTK_WINDOW(window));
  g_main_loop_run(loop);
  return 0;
}
