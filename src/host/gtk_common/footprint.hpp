#pragma once
// What keeps the loader's web view cheap: the loader lives, hidden, for the launcher's whole run,
// so the engine is set up for one small static page, and lets go of the view once the page has
// hidden it. Main thread only, apart from set_lean_engine_environment.
#include <gtk/gtk.h>

#include "host/gtk/window.hpp"
#include "host/gtk_common/webview.hpp"

namespace ql::host::gtk {

enum class SiteData { ephemeral, kept };

// Sets the engine and toolkit options that only the environment carries (a value the user has
// set wins). Call before any other thread reads the environment.
void set_lean_engine_environment();

// A web context whose web process releases memory under its own small limit; never null.
// WebKitGTK 4.1 keeps the site data here, 6.0 in the view's network session.
WebKitWebContext* new_lean_context(SiteData data);

// A view in `context` with `content`'s scripts, keeping nothing on disk when ephemeral, set up for
// one small static page (no GPU compositing); owned by the caller.
WebKitWebView* new_lean_view(WebKitWebContext* context, WebKitUserContentManager* content, SiteData data);

// Takes `window`'s view out of it so WebKit drops what it keeps for drawing, and unmaps the
// window, so nothing of the loader is seen or takes input; the page keeps running. Does nothing
// more if the view is already out.
void release_hidden_view(MainWindow& window);

}  // namespace ql::host::gtk
