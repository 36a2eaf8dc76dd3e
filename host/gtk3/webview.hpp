#pragma once
// The web view of one window: the program's schemes, the injected page scripts, the message
// channel to the bridge and script evaluation. Main thread only.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "host/assets.hpp"

namespace ql::gtk {

// Receives every text the page posts, with the window label and the sending document's address.
using PageMessageHandler =
    std::function<void(const std::string& label, const std::string& document_url, std::string_view text)>;

struct WebViewOptions {
  std::string label;
  const AssetTable* assets = nullptr;               // serves the program's scheme
  std::vector<std::string> document_start_scripts;  // run in this order before the page's own
  int width = 0, height = 0;                        // the view's fixed size in logical pixels
  // The web process ended (crashed, killed, out of memory): the reason in English. Optional.
  std::function<void(const std::string& reason)> on_web_process_ended;
  // Test builds only: the web engine writes console messages to standard output, `test_script`
  // (when not empty) runs at the start of every document, the program's and any other, and a
  // "load-finished" line is printed on standard output when each document has loaded.
  bool test_build = false;
  std::string test_script;
};

class WebView {
 public:
  WebView(WebViewOptions options, PageMessageHandler on_message);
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

  static void on_script_message(WebKitUserContentManager* manager, WebKitJavascriptResult* result, gpointer self);
  static void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer self);
  static gboolean on_decide_policy(WebKitWebView* view, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                   gpointer self);
  static void on_web_process_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason reason, gpointer self);

  WebViewOptions m_options;
  PageMessageHandler m_on_message;
  WebKitWebContext* m_context = nullptr;
  WebKitUserContentManager* m_content = nullptr;
  WebKitWebView* m_view = nullptr;
  gulong m_message_signal = 0;
  gulong m_load_signal = 0;
  gulong m_policy_signal = 0;
  gulong m_terminated_signal = 0;
};

}  // namespace ql::gtk
