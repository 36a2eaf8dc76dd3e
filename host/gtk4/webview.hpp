#pragma once
// The web view of one window: the program's schemes, the injected page scripts, the message
// channel to the bridge and script evaluation. Main thread only.
#include <gtk/gtk.h>
#include <webkit/webkit.h>

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "host/backend.hpp"

namespace ql::gtk4 {

class WebView {
 public:
  explicit WebView(WebViewOptions options);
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

  static void on_script_message(WebKitUserContentManager* manager, JSCValue* value, gpointer self);
  static void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer self);
  static gboolean on_decide_policy(WebKitWebView* view, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                   gpointer self);
  static void on_web_process_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason reason, gpointer self);

  WebViewOptions m_options;
  WebKitWebContext* m_context = nullptr;
  WebKitNetworkSession* m_session = nullptr;
  WebKitUserContentManager* m_content = nullptr;
  WebKitWebView* m_view = nullptr;
  gulong m_message_signal = 0;
  gulong m_load_signal = 0;
  gulong m_policy_signal = 0;
  gulong m_terminated_signal = 0;
};

}  // namespace ql::gtk4
