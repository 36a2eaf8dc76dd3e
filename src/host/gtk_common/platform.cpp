#include "host/gtk_common/platform.hpp"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <future>

#include "host/gtk_common/dialogs.hpp"
#include "host/gtk_common/footprint.hpp"
#include "host/gtk_common/make_backend.hpp"

namespace ql::host::gtk {

std::unique_ptr<platform::Backend> make_backend() { return std::make_unique<GtkPlatform>(); }

void GtkPlatform::set_engine_environment() { set_lean_engine_environment(); }

Status GtkPlatform::init(int& argc, char**& argv) {
  // Some GPU drivers leave WebKitGTK views blank with the DMA-BUF renderer; a user's own choice wins.
  setenv("WEBKIT_DISABLE_DMABUF_RENDERER", "1", 0);
#if GTK_CHECK_VERSION(4, 0, 0)
  // GTK 4 no longer names the program from argv; its windows' WM_CLASS is made from the name, and a
  // second start knows the first loader's window by it.
  if (!g_get_prgname() && argc > 0 && argv[0]) {
    gchar* name = g_path_get_basename(argv[0]);
    g_set_prgname(name);
    g_free(name);
  }
  const bool opened = gtk_init_check();
#else
  const bool opened = gtk_init_check(&argc, &argv);
#endif
  if (!opened) {
    const char* wayland = std::getenv("WAYLAND_DISPLAY");
    const char* display = std::getenv("DISPLAY");
    if (wayland && *wayland) return fail(std::string("cannot open display ") + wayland);
    return fail(std::string("cannot open display ") + (display ? display : "(DISPLAY is not set)"));
  }
  return {};
}

GtkPlatform::GtkPlatform() : m_main_thread(std::this_thread::get_id()), m_loop(g_main_loop_new(nullptr, FALSE)) {}

GtkPlatform::~GtkPlatform() { g_main_loop_unref(m_loop); }

void GtkPlatform::create_window(const support::WindowSettings& settings, platform::WebViewOptions view,
                                std::function<void()> on_closed) {
  m_windows[settings.label] =
      std::make_unique<MainWindow>(settings, std::make_unique<WebView>(std::move(view)), std::move(on_closed));
}

void GtkPlatform::load(const std::string& label, const std::string& url) {
  if (MainWindow* window = find(label)) window->view().load(url);
}

void GtkPlatform::release_hidden_view(const std::string& label) {
  if (MainWindow* window = find(label)) gtk::release_hidden_view(*window);
}

unsigned long GtkPlatform::x11_id(const std::string& label) const {
  const MainWindow* window = find(label);
  return window ? window->x11_id() : 0;
}

void GtkPlatform::present_foreign_window(unsigned long x11_id, pid_t owner) {
  gtk::present_foreign_window(x11_id, owner);
}

// The default context's loop: GTK 4 has no loop of its own, and GTK 3's is the same.
int GtkPlatform::run() {
  g_main_loop_run(m_loop);
  return 0;
}

void GtkPlatform::end_loop() { g_main_loop_quit(m_loop); }

// Everything posted is kept in one queue and drained by one idle source, so work runs in the
// order it was posted whatever thread posted it.
void GtkPlatform::post_to_main(std::function<void()> work) {
  std::lock_guard lock(m_mutex);
  m_posted.push_back(std::move(work));
  if (m_scheduled) return;
  m_scheduled = true;
  // An idle source, never a direct call: work posted from the main thread runs after what it follows.
  g_idle_add_full(G_PRIORITY_DEFAULT, run_posted, this, nullptr);
}

gboolean GtkPlatform::run_posted(gpointer self) {
  auto* platform = static_cast<GtkPlatform*>(self);
  std::deque<std::function<void()>> batch;
  {
    std::lock_guard lock(platform->m_mutex);
    batch.swap(platform->m_posted);
  }
  for (auto& work : batch) work();
  std::lock_guard lock(platform->m_mutex);
  // Work posted meanwhile runs on the next turn of the loop, after pending input and drawing.
  platform->m_scheduled = !platform->m_posted.empty();
  return platform->m_scheduled ? G_SOURCE_CONTINUE : G_SOURCE_REMOVE;
}

MainWindow* GtkPlatform::find(const std::string& label) const {
  const auto it = m_windows.find(label);
  return it == m_windows.end() ? nullptr : it->second.get();
}

void GtkPlatform::evaluate(const std::string& label, const std::string& script) {
  if (MainWindow* window = find(label)) window->view().evaluate(script);
}

GtkWindow* GtkPlatform::dialog_parent() const {
  for (const auto& [label, window] : m_windows)
    if (gtk_widget_get_visible(GTK_WIDGET(window->gtk_window()))) return window->gtk_window();
  return nullptr;
}

bool GtkPlatform::ask_yes_no(const std::string& title, const std::string& message) {
  // A registered window that is still hidden is about to be shown by its page: the question waits for it.
  const auto ask = [this, &title, &message](std::function<void(bool)> answer) {
    m_questions.ask(dialog_parent(), !m_windows.empty(), title, message, std::move(answer));
  };
  if (on_main_thread()) {
    bool answered = false, yes = false;
    ask([&](bool given) { answered = true, yes = given; });
    while (!answered) g_main_context_iteration(nullptr, TRUE);
    return yes;
  }
  std::promise<bool> answered;
  std::future<bool> answer = answered.get_future();
  post_to_main([&ask, &answered] { ask([&answered](bool yes) { answered.set_value(yes); }); });
  return answer.get();
}

void GtkPlatform::window_show(const std::string& label) {
  if (MainWindow* window = find(label)) {
    window->show();
    m_questions.window_shown(window->gtk_window());
  }
}

void GtkPlatform::window_hide(const std::string& label) {
  if (MainWindow* window = find(label)) window->hide();
}

void GtkPlatform::window_focus(const std::string& label) {
  if (MainWindow* window = find(label)) {
    window->focus();
    m_questions.window_shown(window->gtk_window());
  }
}

void GtkPlatform::window_set_decorations(const std::string& label, bool on) {
  if (MainWindow* window = find(label)) window->set_decorations(on);
}

void GtkPlatform::window_start_drag(const std::string& label) {
  if (MainWindow* window = find(label)) window->start_drag();
}

void GtkPlatform::window_toggle_maximize(const std::string& label) {
  if (MainWindow* window = find(label)) window->toggle_maximize();
}

void GtkPlatform::window_toggle_inspector(const std::string& label) {
  if (MainWindow* window = find(label)) window->view().toggle_inspector();
}

void GtkPlatform::quit(int exit_code) {
  // Ends the process at once from any thread, as a page's exit request must, even while commands
  // run on workers; WebKit's helper processes end when their connection to this process closes.
  // The quick-exit handlers run (what the process published about itself is taken back).
  std::fflush(stdout);
  std::fflush(stderr);
  std::quick_exit(exit_code);
}

}  // namespace ql::host::gtk
