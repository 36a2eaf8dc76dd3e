#include "host/gtk_common/webview.hpp"

#include <libsoup/soup.h>
#include <time.h>

#include <cstdio>

#include "host/assets/scheme.hpp"
#include "host/gtk_common/footprint.hpp"
#include "support/handles.hpp"
#include "support/spawn.hpp"

namespace ql::host::gtk {

namespace {

using ErrorPtr = support::Owned<GError, g_error_free>;
using TextPtr = support::Owned<gchar, g_free>;
template <class T>
using ObjectPtr = support::Owned<T, g_object_unref>;

void finish_with_error(WebKitURISchemeRequest* request, GIOErrorEnum code, const std::string& text) {
  ErrorPtr error(g_error_new_literal(G_IO_ERROR, code, text.c_str()));
  webkit_uri_scheme_request_finish_error(request, error.get());
}

// The body moves into the stream without a copy; GLib frees it when WebKit is done.
ObjectPtr<GInputStream> body_stream(std::string body) {
  auto* owned = new std::string(std::move(body));
  GBytes* bytes = g_bytes_new_with_free_func(
      owned->data(), owned->size(), [](gpointer p) { delete static_cast<std::string*>(p); }, owned);
  ObjectPtr<GInputStream> stream(g_memory_input_stream_new_from_bytes(bytes));
  g_bytes_unref(bytes);
  return stream;
}

void serve_page_request(WebKitURISchemeRequest* request, gpointer assets) {
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  std::optional<assets::SchemeResponse> response =
      assets::answer_scheme_request(*static_cast<const assets::AssetTable*>(assets), uri);
  if (!response) return finish_with_error(request, G_IO_ERROR_NOT_FOUND, std::string("no page file for ") + uri);

  const gint64 size = static_cast<gint64>(response->body.size());
  ObjectPtr<GInputStream> stream = body_stream(std::move(response->body));
  ObjectPtr<WebKitURISchemeResponse> answer(webkit_uri_scheme_response_new(stream.get(), size));
  webkit_uri_scheme_response_set_status(answer.get(), 200, nullptr);
  webkit_uri_scheme_response_set_content_type(answer.get(), response->content_type.c_str());
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  for (const auto& [name, value] : response->headers) soup_message_headers_append(headers, name.c_str(), value.c_str());
  webkit_uri_scheme_response_set_http_headers(answer.get(), headers);  // takes the headers
  webkit_uri_scheme_request_finish_with_response(request, answer.get());
}

// The local-file scheme's scope admits no path, so every request is refused.
void refuse_local_file_request(WebKitURISchemeRequest* request, gpointer) {
  finish_with_error(request, G_IO_ERROR_PERMISSION_DENIED,
                    std::string("access to ") + webkit_uri_scheme_request_get_uri(request) +
                        " is not allowed: the local-file scope admits no path");
}

// The program's own documents, as a user-content pattern.
const std::string kOwnDocuments = std::string(assets::kSchemeOrigin) + "/*";

// `allow` limits the script to documents of the program's origin; nullptr runs it everywhere.
void add_user_script(WebKitUserContentManager* content, const std::string& source, WebKitUserScriptInjectionTime when,
                     const char* const* allow) {
  WebKitUserScript* script =
      webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME, when, allow, nullptr);
  webkit_user_content_manager_add_script(content, script);
  webkit_user_script_unref(script);
}

#ifdef QUILLORE_TEST_BUILD
long long monotonic_microseconds() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<long long>(now.tv_sec) * 1'000'000 + now.tv_nsec / 1000;
}
#endif

// Ephemeral: the page keeps nothing on disk, and the program writes only its install folders.
// WebKit keeps the console of ephemeral sessions private, so test builds, whose console is read
// by the tests, keep site data (under the tests' temporary home).
#ifdef QUILLORE_TEST_BUILD
constexpr SiteData kSiteData = SiteData::kept;
#else
constexpr SiteData kSiteData = SiteData::ephemeral;
#endif

bool is_own_document(const char* uri) {
  const std::string origin = std::string(assets::kSchemeOrigin) + "/";
  return uri && std::string_view(uri).starts_with(origin);
}

bool is_web_link(const char* uri) {
  const std::string_view text = uri ? uri : "";
  return text.starts_with("https://") || text.starts_with("http://");
}

// The browser starts as the player's other programs do: with the environment the loader was
// started with, not the engine variables the loader sets for itself.
ObjectPtr<GAppLaunchContext> player_launch_context() {
  ObjectPtr<GAppLaunchContext> context(g_app_launch_context_new());
  gchar** current = g_get_environ();
  for (gchar** entry = current; *entry; ++entry) {
    const std::string_view text(*entry);
    g_app_launch_context_unsetenv(context.get(), std::string(text.substr(0, text.find('='))).c_str());
  }
  g_strfreev(current);
  for (const std::string& entry : support::start_environment()) {
    const auto equals = entry.find('=');
    if (equals == std::string::npos) continue;
    g_app_launch_context_setenv(context.get(), entry.substr(0, equals).c_str(), entry.c_str() + equals + 1);
  }
  return context;
}

void open_in_browser(const char* uri) {
  GError* raw = nullptr;
  if (!g_app_info_launch_default_for_uri(uri, player_launch_context().get(), &raw)) {
    ErrorPtr error(raw);
    std::fprintf(stderr, "cannot open %s in the browser: %s\n", uri, error ? error->message : "unknown error");
  }
}

const char* termination_reason(WebKitWebProcessTerminationReason reason) {
  switch (reason) {
    case WEBKIT_WEB_PROCESS_CRASHED: return "crashed";
    case WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT: return "exceeded its memory limit";
    case WEBKIT_WEB_PROCESS_TERMINATED_BY_API: return "terminated by the program";
  }
  return "ended";
}

}  // namespace

WebView::WebView(platform::WebViewOptions options) : m_options(std::move(options)) {
  m_context = new_lean_context(kSiteData);
  register_schemes();
  m_content = webkit_user_content_manager_new();
  add_scripts();
  connect_messages();
  m_view = new_lean_view(m_context, m_content, kSiteData);
  configure_settings();
  const GdkRGBA transparent{0, 0, 0, 0};
  webkit_web_view_set_background_color(m_view, &transparent);
  gtk_widget_set_size_request(GTK_WIDGET(m_view), m_options.width, m_options.height);
  m_load_signal = g_signal_connect(m_view, "load-changed", G_CALLBACK(on_load_changed), this);
  m_policy_signal = g_signal_connect(m_view, "decide-policy", G_CALLBACK(on_decide_policy), this);
  m_terminated_signal = g_signal_connect(m_view, "web-process-terminated", G_CALLBACK(on_web_process_terminated), this);
}

WebView::~WebView() {
  g_signal_handler_disconnect(m_view, m_load_signal);
  g_signal_handler_disconnect(m_view, m_policy_signal);
  g_signal_handler_disconnect(m_view, m_terminated_signal);
  g_signal_handler_disconnect(m_content, m_message_signal);
  g_object_unref(m_view);
  g_object_unref(m_content);
  g_object_unref(m_context);
}

void WebView::register_schemes() {
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(m_context);
  webkit_security_manager_register_uri_scheme_as_secure(security, assets::kSchemeName);
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, assets::kSchemeName);
  webkit_web_context_register_uri_scheme(m_context, assets::kSchemeName, serve_page_request,
                                         const_cast<assets::AssetTable*>(m_options.assets), nullptr);
  webkit_web_context_register_uri_scheme(m_context, assets::kLocalFileSchemeName, refuse_local_file_request, nullptr,
                                         nullptr);
}

void WebView::add_scripts() {
  const char* const own_documents[] = {kOwnDocuments.c_str(), nullptr};
  for (const std::string& source : m_options.document_start_scripts)
    add_user_script(m_content, source, WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, own_documents);
#ifdef QUILLORE_TEST_BUILD
  // Everywhere, so a test can also observe a document that is not the program's.
  if (m_options.test_build && !m_options.test_script.empty())
    add_user_script(m_content, m_options.test_script, WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr);
#endif
}

void WebView::connect_messages() {
  // Connected before the channel exists, so no early message is missed.
  m_message_signal =
      g_signal_connect(m_content, "script-message-received::quillore", G_CALLBACK(on_script_message), this);
#if GTK_CHECK_VERSION(4, 0, 0)
  webkit_user_content_manager_register_script_message_handler(m_content, "quillore", nullptr);
#else
  webkit_user_content_manager_register_script_message_handler(m_content, "quillore");
#endif
}

void WebView::configure_settings() {
#ifdef QUILLORE_TEST_BUILD
  WebKitSettings* settings = webkit_web_view_get_settings(m_view);
  // Despite the setting's name, the web process writes the messages to the standard error it shares with the loader.
  if (m_options.test_build) webkit_settings_set_enable_write_console_messages_to_stdout(settings, TRUE);
#endif
}

void WebView::load(const std::string& url) { webkit_web_view_load_uri(m_view, url.c_str()); }

void WebView::evaluate(const std::string& script) {
  webkit_web_view_evaluate_javascript(m_view, script.data(), static_cast<gssize>(script.size()), nullptr, nullptr,
                                      nullptr, nullptr, nullptr);
}

void WebView::toggle_inspector() {
  WebKitWebInspector* inspector = webkit_web_view_get_inspector(m_view);
  if (webkit_web_inspector_get_web_view(inspector)) {
    webkit_web_inspector_close(inspector);
    return;
  }
  // Developer tools are switched on only when first asked for, so the page never offers them.
  webkit_settings_set_enable_developer_extras(webkit_web_view_get_settings(m_view), TRUE);
  webkit_web_inspector_show(inspector);
}

#if GTK_CHECK_VERSION(4, 0, 0)
void WebView::on_script_message(WebKitUserContentManager*, JSCValue* value, gpointer self) {
#else
void WebView::on_script_message(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer self) {
  JSCValue* value = webkit_javascript_result_get_js_value(result);
#endif
  auto* view = static_cast<WebView*>(self);
  // The page posts JSON text; anything else is handed on as its JSON form for the bridge to refuse.
  TextPtr text(jsc_value_is_string(value) ? jsc_value_to_string(value) : jsc_value_to_json(value, 0));
  const char* uri = webkit_web_view_get_uri(view->m_view);
  view->m_options.on_message(view->m_options.label, uri ? uri : "", text ? text.get() : "");
}

// The view shows the program's own documents only. A web link the player follows opens in the
// browser; every other way out (a script, a form, a redirect, a new window) goes nowhere.
gboolean WebView::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                   gpointer) {
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION)
    return FALSE;
  WebKitNavigationAction* action =
      webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && is_own_document(uri)) return FALSE;
  webkit_policy_decision_ignore(decision);
  const bool clicked = webkit_navigation_action_get_navigation_type(action) == WEBKIT_NAVIGATION_TYPE_LINK_CLICKED;
  if (clicked && is_web_link(uri)) {
    open_in_browser(uri);
  } else if (!is_own_document(uri)) {
    std::fprintf(stderr, "refused to show %s: the window shows the program's own page only\n", uri ? uri : "");
  }
  return TRUE;
}

void WebView::on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer self) {
  auto* view = static_cast<WebView*>(self);
  if (view->m_options.on_web_process_ended) view->m_options.on_web_process_ended(termination_reason(reason));
}

// Test builds print when each document has loaded, with the monotonic clock, for the start-up benchmark.
void WebView::on_load_changed(WebKitWebView* web_view, WebKitLoadEvent event, gpointer self) {
#ifdef QUILLORE_TEST_BUILD
  auto* view = static_cast<WebView*>(self);
  if (event != WEBKIT_LOAD_FINISHED || !view->m_options.test_build) return;
  const char* uri = webkit_web_view_get_uri(web_view);
  std::printf("load-finished %s %lld\n", uri ? uri : "", monotonic_microseconds());
  std::fflush(stdout);
#else
  (void)web_view, (void)event, (void)self;
#endif
}

}  // namespace ql::host::gtk
