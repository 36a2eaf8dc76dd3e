#pragma once
// What the composition root needs from a desktop toolkit beyond the Platform the host uses: start
// the toolkit, build the one window and its page, run the loop. Each backend folder (host/gtk3,
// host/gtk4) implements it and its make_backend() (host/gtk_common/make_backend.hpp); only those
// folders include toolkit headers.
#include <sys/types.h>

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "host/assets/assets.hpp"
#include "host/platform/platform.hpp"
#include "support/result.hpp"
#include "support/settings.hpp"

namespace ql::host::platform {

// Receives every text the page posts, with the window label and the sending document's address.
using PageMessageHandler =
    std::function<void(const std::string& label, const std::string& document_url, std::string_view text)>;

struct WebViewOptions {
  std::string label;
  const assets::AssetTable* assets = nullptr;       // serves the program's scheme
  std::vector<std::string> document_start_scripts;  // run in this order before the page's own
  int width = 0, height = 0;                        // the view's fixed size in logical pixels
  PageMessageHandler on_message;
  // The web process ended (crashed, killed, out of memory): the reason in English. Optional.
  std::function<void(const std::string& reason)> on_web_process_ended;
  // Test builds only: the web engine writes console messages to standard output, `test_script`
  // (when not empty) runs at the start of every document, the program's and any other, and a
  // "load-finished" line is printed on standard output when each document has loaded.
  bool test_build = false;
  std::string test_script;
};

class Backend : public Platform {
 public:
  // Sets the engine options only the environment carries to the web engine's helper processes (a
  // value the user has set wins). Call before any other thread reads the environment.
  virtual void set_engine_environment() = 0;
  // Opens the display; the reason on failure.
  virtual Status init(int& argc, char**& argv) = 0;

  // Main thread, once the loop runs: creates the window `settings` describe with its web view,
  // hidden until shown; `on_closed` runs once when the user or the system closes it.
  virtual void create_window(const support::WindowSettings& settings, WebViewOptions view,
                             std::function<void()> on_closed) = 0;
  virtual void load(const std::string& label, const std::string& url) = 0;
  // Unmaps the window and takes its view out of it, so the engine drops what it keeps for drawing;
  // the page keeps running. Does nothing more once done.
  virtual void release_hidden_view(const std::string& label) = 0;
  // The window's X11 id, or 0 on another windowing system or before it exists.
  virtual unsigned long x11_id(const std::string& label) const = 0;
  // Raises and focuses window `x11_id` of process `owner` if it is shown and is this program's (on
  // X11, through the window manager where one runs); does nothing for an unmapped, vanished or
  // foreign window, an `owner` of 0, or without X11.
  virtual void present_foreign_window(unsigned long x11_id, pid_t owner) = 0;

  // Runs the loop until end_loop(); returns the process exit code.
  virtual int run() = 0;
  // Main thread: ends the loop; run() then returns 0.
  virtual void end_loop() = 0;
};

}  // namespace ql::host::platform
