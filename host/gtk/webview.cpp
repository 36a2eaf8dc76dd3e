/*
 * Sets up one WebKit view whose pages come from the program's own table instead of the network.
 * The constructor builds a context with the custom schemes, then a content manager with the start
 * scripts and the message channel, and only then the view that joins them. A page request goes
 * from WebKit through serve_page_request to answer_scheme_request and back as a memory stream.
 * Text posted by the page arrives in on_script_message, which hands it to the callback given at
 * construction, while evaluate carries scripts the other way.
 */
#include "host/gtk/webview.hpp"

#include <libsoup/soup.h>
#include <time.h>

#include <cstdio>

#include "host/gtk/footprint.hpp"
#include "host/scheme.hpp"
#include "support/handles.hpp"

namespace ql::gtk {

namespace {

using ErrorPtr = Owned<GError, g_error_free>;
using TextPtr = Owned<gchar, g_free>;
template <class T>
using ObjectPtr = Owned<T, g_object_unref>;

// The error is still owned here after the call and is released when this function returns.
void finish_with_error(WebKitURISchemeRequest* request, GIOErrorEnum code, const std::string& text) {
  ErrorPtr error(g_error_new_literal(G_IO_ERROR, code, text.c_str()));
  webkit_uri_scheme_request_finish_error(request, error.get());
}

// The body moves into the stream without a copy; GLib frees it when WebKit is done.
ObjectPtr<GInputStream> body_stream(std::string body) {
  // The string object goes to the heap before data() is taken. A short string may keep its
  // characters inside the object itself, so the address must come from the object that outlives
  // this call.
  auto* owned = new std::string(std::move(body));
  GBytes* bytes = g_bytes_new_with_free_func(owned->data(), owned->size(),
                                             [](gpointer p) { delete static_cast<std::string*>(p); }, owned);
  ObjectPtr<GInputStream> stream(g_memory_input_stream_new_from_bytes(bytes));
  // The stream holds its own reference to the bytes. Dropping this one leaves the stream in
  // charge, and the string is deleted with the last reference.
  g_bytes_unref(bytes);
  return stream;
}

// `assets` is the table pointer given to register_schemes, so the table must live as long as the
// context can serve requests. Each path finishes the request exactly once, with an error or a
// response.
void serve_page_request(WebKitURISchemeRequest* request, gpointer assets) {
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  std::optional<SchemeResponse> response = answer_scheme_request(*static_cast<const AssetTable*>(assets), uri);
  if (!response) return finish_with_error(request, G_IO_ERROR_NOT_FOUND, std::string("no page file for ") + uri);

  // The size must be read before the next line moves the body away. The content type and headers
  // are untouched by that move and are still used below.
  const gint64 size = static_cast<gint64>(response->body.size());
  ObjectPtr<GInputStream> stream = body_stream(std::move(response->body));
  ObjectPtr<WebKitURISchemeResponse> answer(webkit_uri_scheme_response_new(stream.get(), size));
  webkit_uri_scheme_response_set_status(answer.get(), 200, nullptr);
  webkit_uri_scheme_response_set_content_type(answer.get(), response->content_type.c_str());
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  // Appending keeps repeated names: two entries with the same name both go out.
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

// Scripts run in the top frame only, not in embedded frames. The two null lists set no address
// filter, so a script runs in whatever document the top frame loads. The manager keeps its own
// reference, hence the unref here.
void add_user_script(WebKitUserContentManager* content, const std::string& source,
                     WebKitUserScriptInjectionTime when) {
  WebKitUserScript* script = webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME, when,
                                                    nullptr, nullptr);
  webkit_user_content_manager_add_script(content, script);
  webkit_user_script_unref(script);
}

#ifdef QUILLORE_TEST_BUILD
// Seconds are widened before the multiplication so that it is done in 64 bits. For example, 12 s
// and 345678901 ns give 12000000 + 345678 = 12345678; the rest below a microsecond is cut off.
long long monotonic_microseconds() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<long long>(now.tv_sec) * 1'000'000 + now.tv_nsec / 1000;
}
#endif

// Ephemeral: the page keeps nothing on disk, and the program writes only its install folders.
// WebKit keeps the console of ephemeral sessions private, so test builds, whose console is read
// by the tests, use a regular context (under the tests' temporary home).
WebKitWebContext* new_context() {
#ifdef QUILLORE_TEST_BUILD
  return new_lean_context(SiteData::kept);
#else
  return new_lean_context(SiteData::ephemeral);
#endif
}

}  // namespace

// The order matters: the context and content manager are passed as construction properties and
// cannot be replaced on the view later, so both must exist first. Schemes, scripts and the channel
// are in place before load can be called.
WebView::WebView(WebViewOptions options, PageMessageHandler on_message)
    : m_options(std::move(options)), m_on_message(std::move(on_message)) {
  m_context = new_context();
  register_schemes();
  m_content = webkit_user_content_manager_new();
  add_scripts();
  connect_messages();
  m_view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", m_context, "user-content-manager",
                                        m_content, nullptr));
  // A new widget starts with a floating reference. Sinking it makes this object an owner, so the
  // view stays valid until the destructor even if its container lets go of it earlier.
  g_object_ref_sink(m_view);
  apply_lean_settings(m_view);
  configure_settings();
  const GdkRGBA transparent{0, 0, 0, 0};
  webkit_web_view_set_background_color(m_view, &transparent);
  gtk_widget_set_size_request(GTK_WIDGET(m_view), m_options.width, m_options.height);
  // The handlers receive `this` as a raw pointer, so the object must stay at one address while
  // they are connected.
  m_load_signal = g_signal_connect(m_view, "load-changed", G_CALLBACK(on_load_changed), this);
}

WebView::~WebView() {
  // Disconnect before releasing: another holder may keep the view or the content manager alive
  // past this point, and a later signal would then reach a destroyed object.
  g_signal_handler_disconnect(m_view, m_load_signal);
  g_signal_handler_disconnect(m_content, m_message_signal);
  g_object_unref(m_view);
  g_object_unref(m_content);
  g_object_unref(m_context);
}

void WebView::register_schemes() {
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(m_context);
  // Marks the scheme as secure, so its pages are treated like those of other secure origins; the
  // next call lets cross-origin requests to it take part in CORS checks.
  webkit_security_manager_register_uri_scheme_as_secure(security, kSchemeName);
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kSchemeName);
  // The cast only fits the table through the untyped user data pointer; serve_page_request turns
  // it back into a const table.
  webkit_web_context_register_uri_scheme(m_context, kSchemeName, serve_page_request,
                                         const_cast<AssetTable*>(m_options.assets), nullptr);
  webkit_web_context_register_uri_scheme(m_context, kLocalFileSchemeName, refuse_local_file_request, nullptr,
                                         nullptr);
}

void WebView::add_scripts() {
  for (const std::string& source : m_options.document_start_scripts)
    add_user_script(m_content, source, WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START);
#ifdef QUILLORE_TEST_BUILD
  if (m_options.test_build && !m_options.test_script.empty())
    add_user_script(m_content, m_options.test_script, WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START);
#endif
}

void WebView::connect_messages() {
  // Connected before the channel exists, so no early message is missed.
  m_message_signal = g_signal_connect(m_content, "script-message-received::quillore",
                                      G_CALLBACK(on_script_message), this);
  // The name must match the detail after "::" in the signal above, or the handler would not be
  // called for this channel.
  webkit_user_content_manager_register_script_message_handler(m_content, "quillore");
}

void WebView::configure_settings() {
#ifdef QUILLORE_TEST_BUILD
  WebKitSettings* settings = webkit_web_view_get_settings(m_view);
  if (m_options.test_build) webkit_settings_set_enable_write_console_messages_to_stdout(settings, TRUE);
#endif
}

void WebView::load(const std::string& url) { webkit_web_view_load_uri(m_view, url.c_str()); }

// The length is passed explicitly, so the script does not rely on a terminating zero. With no
// callback, neither its result nor an error it throws is reported.
void WebView::evaluate(const std::string& script) {
  webkit_web_view_evaluate_javascript(m_view, script.data(), static_cast<gssize>(script.size()), nullptr, nullptr,
                                      nullptr, nullptr, nullptr);
}

void WebView::toggle_inspector() {
  WebKitWebInspector* inspector = webkit_web_view_get_inspector(m_view);
  // The inspector has a web view of its own only while it is open, which makes this the test for
  // closing it.
  if (webkit_web_inspector_get_web_view(inspector)) {
    webkit_web_inspector_close(inspector);
    return;
  }
  // Developer tools are switched on only when first asked for, so the page never offers them.
  webkit_settings_set_enable_developer_extras(webkit_web_view_get_settings(m_view), TRUE);
  webkit_web_inspector_show(inspector);
}

void WebView::on_script_message(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer self) {
  auto* view = static_cast<WebView*>(self);
  // The value belongs to `result` and is not released here, unlike the text made from it below,
  // which is a new allocation.
  JSCValue* value = webkit_javascript_result_get_js_value(result);
  // The page posts JSON text; anything else is handed on as its JSON form for the bridge to refuse.
  TextPtr text(jsc_value_is_string(value) ? jsc_value_to_string(value) : jsc_value_to_json(value, 0));
  // The address is null until something has been loaded; the handler then gets an empty string. It
  // is the view's current address, not one carried by the message.
  const char* uri = webkit_web_view_get_uri(view->m_view);
  view->m_on_message(view->m_options.label, uri ? uri : "", text ? text.get() : "");
}

// Test builds print when each document has loaded, with the monotonic clock, for the start-up benchmark.
void WebView::on_load_changed(WebKitWebView* web_view, WebKitLoadEvent event, gpointer self) {
#ifdef QUILLORE_TEST_BUILD
  auto* view = static_cast<WebView*>(self);
  // The signal fires for several stages of one load; only the last one is printed.
  if (event != WEBKIT_LOAD_FINISHED || !view->m_options.test_build) return;
  const char* uri = webkit_web_view_get_uri(web_view);
  std::printf("load-finished %s %lld\n", uri ? uri : "", monotonic_microseconds());
  // Flushed at once, because output to a pipe is buffered and a reader would otherwise see the
  // line late.
  std::fflush(stdout);
#else
  (void)web_view, (void)event, (void)self;
#endif
}

}  // namespace ql::gtk
