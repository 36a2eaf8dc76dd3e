#pragma once
// What keeps the loader's web view cheap: the loader lives, hidden, for the launcher's whole run,
// so the engine is set up for one small static page, and lets go of the view once the page has
// hidden it. Main thread only, apart from set_lean_engine_environment.
#include <gtk/gtk.h>
#include <webkit/webkit.h>

#include "host/gtk4/window.hpp"

namespace ql::gtk4 {

enum class SiteData { ephemeral, kept };

// Sets the engine and toolkit options that only the environment carries (a value the user has
// set wins). Call before any other thread reads the environment.
void set_lean_engine_environment();

// A web context whose web process releases memory under its own small limit; never null.
WebKitWebContext* new_lean_context();

// The view's network session: nothing on disk when ephemeral; a new reference, never null.
WebKitNetworkSession* new_network_session(SiteData data);

// Sets `view` up for one small static page: no GPU compositing.
void apply_lean_settings(WebKitWebView* view);

// Takes `window`'s view out of it so WebKit drops what it keeps for drawing, and unmaps the
// window, so nothing of the loader is seen or takes input; the page keeps running. Does nothing
// more if the view is already out.
void release_hidden_view(MainWindow& window);

}  // namespace ql::gtk4
