#include "host/gtk_common/footprint.hpp"

#include <cstdlib>

#include "support/handles.hpp"

namespace ql::host::gtk {

namespace {

// The web process's own memory-pressure handler: past half of this limit it releases what it can
// (caches, decoded images, collected script objects) at each poll. The page's working set is far
// above it, so releases keep coming while the loader waits for the launcher; each costs a few
// milliseconds of one idle process. No kill threshold: the process is never ended for its size.
constexpr unsigned kWebProcessMemoryLimitMiB = 32;
constexpr double kPressurePollSeconds = 5;

using PressurePtr = support::Owned<WebKitMemoryPressureSettings, webkit_memory_pressure_settings_free>;
using DataManagerPtr = support::Owned<WebKitWebsiteDataManager, g_object_unref>;

PressurePtr web_process_pressure() {
  PressurePtr pressure(webkit_memory_pressure_settings_new());
  webkit_memory_pressure_settings_set_memory_limit(pressure.get(), kWebProcessMemoryLimitMiB);
  webkit_memory_pressure_settings_set_poll_interval(pressure.get(), kPressurePollSeconds);
  return pressure;
}

}  // namespace

void set_lean_engine_environment() {
  // The page runs a few small scripts: the interpreter serves them, and the compilers' code and
  // memory are never brought in. Only the environment reaches the web process's script engine.
  setenv("JSC_useJIT", "false", 0);
}

WebKitWebContext* new_lean_context(SiteData data) {
  DataManagerPtr manager(data == SiteData::ephemeral ? webkit_website_data_manager_new_ephemeral()
                                                     : webkit_website_data_manager_new(nullptr));
  PressurePtr pressure = web_process_pressure();
  return WEBKIT_WEB_CONTEXT(g_object_new(WEBKIT_TYPE_WEB_CONTEXT, "website-data-manager", manager.get(),
                                         "memory-pressure-settings", pressure.get(), nullptr));
}

WebKitWebView* new_lean_view(WebKitWebContext* context, WebKitUserContentManager* content, SiteData) {
  auto* view = WEBKIT_WEB_VIEW(
      g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager", content, nullptr));
  g_object_ref_sink(view);
  // The page is static and small: painted in the web process's memory, never composited on
  // the GPU, whatever the environment says.
  webkit_settings_set_hardware_acceleration_policy(webkit_web_view_get_settings(view),
                                                   WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  // The cache model stays the default: under the document-viewer model the memory-pressure
  // releases free far less of a hidden page (measured: 12 MiB more for the whole evening).
  return view;
}

void release_hidden_view(MainWindow& window) {
  // An empty window is still a window: without a compositor it is a black box on the screen, and
  // with one it still takes the pointer. Unmapped, it is neither.
  window.hide();
  GtkWidget* view = window.view().widget();
  GtkWidget* parent = gtk_widget_get_parent(view);
  if (!parent) return;
  // Out of the window, the view has nothing to draw and WebKit drops its drawing buffers; the
  // page keeps running and receiving answers. The WebView keeps its own reference, so the view
  // lives on. Measured and left out: the page emptying its document (images, fonts) and a
  // smaller pressure limit each freed under 0.5 MiB. What a hidden loader still holds is mostly
  // mapped library code (bench/breakdown.py), not memory the page or the host could drop.
  gtk_container_remove(GTK_CONTAINER(parent), view);
}

}  // namespace ql::host::gtk
