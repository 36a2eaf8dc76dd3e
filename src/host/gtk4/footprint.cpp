#include "host/gtk_common/footprint.hpp"

#include <cstdlib>

#include "support/handles.hpp"

namespace ql::host::gtk {

namespace {

// The web process's own memory-pressure handler: past half of this limit it releases what it can
// at each poll; no kill threshold, the process is never ended for its size (as with GTK 3).
constexpr unsigned kWebProcessMemoryLimitMiB = 32;
constexpr double kPressurePollSeconds = 5;

using PressurePtr = support::Owned<WebKitMemoryPressureSettings, webkit_memory_pressure_settings_free>;

}  // namespace

void set_lean_engine_environment() {
  // The page runs a few small scripts: the interpreter serves them, and the compilers' code and
  // memory are never brought in. Only the environment reaches the web process's script engine.
  setenv("JSC_useJIT", "false", 0);
  // One small window of static pixels: GTK 4's software renderer draws it without bringing in a
  // GL driver and its buffers.
  setenv("GSK_RENDERER", "cairo", 0);
}

WebKitWebContext* new_lean_context(SiteData) {
  PressurePtr pressure(webkit_memory_pressure_settings_new());
  webkit_memory_pressure_settings_set_memory_limit(pressure.get(), kWebProcessMemoryLimitMiB);
  webkit_memory_pressure_settings_set_poll_interval(pressure.get(), kPressurePollSeconds);
  return WEBKIT_WEB_CONTEXT(g_object_new(WEBKIT_TYPE_WEB_CONTEXT, "memory-pressure-settings", pressure.get(), nullptr));
}

WebKitWebView* new_lean_view(WebKitWebContext* context, WebKitUserContentManager* content, SiteData data) {
  using SessionPtr = support::Owned<WebKitNetworkSession, g_object_unref>;
  SessionPtr session(data == SiteData::ephemeral
                         ? webkit_network_session_new_ephemeral()
                         : WEBKIT_NETWORK_SESSION(g_object_ref(webkit_network_session_get_default())));
  auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "network-session",
                                            session.get(), "user-content-manager", content, nullptr));
  g_object_ref_sink(view);
  // The page is static and small: painted in the web process's memory, never composited on
  // the GPU, whatever the environment says.
  webkit_settings_set_hardware_acceleration_policy(webkit_web_view_get_settings(view),
                                                   WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  return view;
}

void release_hidden_view(MainWindow& window) {
  // An empty window is still a window: unmapped, it is neither seen nor takes the pointer. Out of
  // the window, the view has nothing to draw and WebKit drops its drawing buffers; the page keeps
  // running and receiving answers, and the WebView keeps its own reference.
  window.hide();
  window.remove_view();
}

}  // namespace ql::host::gtk
