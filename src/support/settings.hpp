#pragma once
// AppSettings: the settings compiled into the program, one immutable record.
#include <string>
#include <vector>

namespace ql::support {

struct WindowSettings {
  std::string label = "QuilloreLoader";
  double width = 300, height = 252;
  double min_width = 300, min_height = 252;
  double max_width = 300, max_height = 252;
  bool center = true;
  bool resizable = false;
  bool focus = true;
  bool transparent = true;
  bool decorations = false;
  bool always_on_top = false;
  bool skip_taskbar = true;
};

struct UpdateSettings {
  bool enabled = true;
  bool dialog = true;
  // Percent-encoded template URLs, as stored: base + "/update/%7B%7Btarget%7D%7D/%7B%7Bcurrent_version%7D%7D".
  std::vector<std::string> endpoints;
  std::string pubkey;  // Base64 of a minisign public key file, 152 characters.
};

struct AppSettings {
  std::string product_name = "Quillore Loader";
  std::string version;
  std::string identifier = "Quillore";
  std::vector<WindowSettings> windows;
  UpdateSettings update;
  std::vector<std::string> fs_scope_allow;
  std::vector<std::string> fs_scope_deny;
  bool system_java = false;  // the system's java from PATH; no private runtime is installed
  bool test_build = false;   // console to stderr and the test-script hook; never in a release
};

// The one shared read-only instance.
const AppSettings& app_settings();

}  // namespace ql::support
