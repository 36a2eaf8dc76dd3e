/*
 * Works out the user's home, data and application folders from environment variables, with the
 * account entry as the fallback for home. The home folder is found first because default locations
 * are built on it. A missing base passes through as nullopt instead of becoming a path relative to
 * nothing.
 */
#include "host/services/folders.hpp"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

namespace ql {

namespace {

std::optional<std::string> environment_text(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || *value == '\0') return std::nullopt;
  return std::string(value);
}

std::optional<std::string> account_home() {
  long hint = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  // sysconf may give -1 for no fixed limit; 16384 bytes are used then.
  std::vector<char> buffer(hint > 0 ? static_cast<std::size_t>(hint) : 16384);
  passwd entry{};
  passwd* found = nullptr;
  // A user without an entry yields 0 with a null result, so both are checked.
  if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) != 0 || found == nullptr) {
    return std::nullopt;
  }
  if (found->pw_dir == nullptr || *found->pw_dir == '\0') return std::nullopt;
  // Copied because pw_dir points into the local buffer.
  return std::string(found->pw_dir);
}

std::optional<std::string> joined(const std::optional<std::string>& base, std::string_view argument) {
  if (!base) return std::nullopt;
  return join_path(*base, argument);
}

#if !defined(__APPLE__) && !defined(_WIN32)
// An XDG folder variable; relative values are ignored, as the base-directory rules require.
std::optional<std::string> xdg_folder(const char* variable, const std::optional<std::string>& home,
                                      std::string_view fallback) {
  auto value = environment_text(variable);
  // front() needs a non-empty string, which environment_text ensures by turning empty values into
  // nullopt.
  if (value && value->front() == '/') return value;
  return joined(home, fallback);
}
#endif

}  // namespace

std::optional<std::string> detect_home_folder() {
  if (auto home = environment_text("HOME")) return home;
  return account_home();
}

std::string join_path(std::string_view base, std::string_view argument) {
  if (!argument.empty() && argument.front() == '/') return std::string(argument);
  std::string out(base);
  // "/home/a" and "x" give "/home/a/x"; an empty base gives "/x".
  if (out.empty() || out.back() != '/') out += '/';
  out += argument;
  return out;
}

Folders detect_folders(std::string_view identifier) {
  Folders folders;
  folders.home = detect_home_folder();
#if defined(__APPLE__)
  // Configuration and data coincide here.
  folders.data = joined(folders.home, "Library/Application Support");
  folders.app = joined(folders.data, identifier);
#elif defined(_WIN32)
  folders.data = environment_text("APPDATA");
  folders.app = joined(folders.data, identifier);
#else
  folders.data = xdg_folder("XDG_DATA_HOME", folders.home, ".local/share");
  folders.app = joined(xdg_folder("XDG_CONFIG_HOME", folders.home, ".config"), identifier);
#endif
  return folders;
}

}  // namespace ql
