// What differs on a Linux desktop: the system's name and where a user's data and settings live.
// Another platform adds its own file.
#include "host/services/folders.hpp"
#include "host/services/os.hpp"

namespace ql::host::services {

namespace {

// An XDG folder variable; relative values are ignored, as the base-directory rules require.
std::optional<std::string> xdg_folder(const char* variable, const std::optional<std::string>& home,
                                      std::string_view fallback) {
  auto value = environment_text(variable);
  if (value && value->front() == '/') return value;
  return joined(home, fallback);
}

}  // namespace

void place_user_folders(Folders& folders, std::string_view identifier) {
  folders.data = xdg_folder("XDG_DATA_HOME", folders.home, ".local/share");
  folders.app = joined(xdg_folder("XDG_CONFIG_HOME", folders.home, ".config"), identifier);
}

std::string_view os_type() { return "Linux"; }

}  // namespace ql::host::services
