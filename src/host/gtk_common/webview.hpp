#pragma once
// The web view of one window: the program's schemes, the injected page scripts, the message
// channel to the bridge and script evaluation. Main thread only. One source for both backends:
// WebKitGTK 4.1 (GTK 3) and 6.0 (GTK 4) differ here only in how a posted message arrives.
#include <gtk/gtk.h>

#if GTK_CHECK_VERSION(4, 0, 0)
#include <webkit/webkit.h>
#else
#include <webkit2/webkit2.h>
#endif

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "host/platform/backend.hpp"

namespace ql::host::gtk {

class WebView {
 public:
  explicit WebView(platform::WebViewOptions options);
  ~WebView();
  WebView(const WebView&) = delete;
  WebView& operator=(const WebView&) = delete;

  GtkWidget* widget() const { return GTK_WIDGET(m_view); }
  const std::string& label() const { return m_options.label; }

  void load(const std::string& url);
  // Runs `script` in the current document; its result is not used.
  void evaluate(const std::string& script);
  // Opens the page inspector, or closes it if it is open.
  void toggle_inspector();

 private:
  void register_schemes();
  void add_scripts();
  void connect_messages();
  void configure_settings();

#if GTK_CHECK_VERSION(4, 0, 0)
  static void on_script_message(WebKitUserContentManager* manager, JSCValue* value, gpointer self);
#else
  static void on_script_message(WebKitUserContentManager* manager, WebKitJavascriptResult* result, gpointer self);
#endif
  static void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer self);
  static gboolean on_decide_policy(WebKitWebView* view, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                   gpointer self);
  static void on_web_process_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason reason, gpointer self);

  platform::WebViewOptions m_options;
  WebKitWebContext* m_context = nullptr;
  WebKitUserContentManager* m_content = nullptr;
  WebKitWebView* m_view = nullptr;
  gulong m_message_signal = 0;
  gulong m_load_signal = 0;
  gulong m_policy_signal = 0;
  gulong m_terminated_signal = 0;
};

}  // namespace ql::host::gtk
