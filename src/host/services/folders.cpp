/*
 * Finds the user's home folder and joins folder texts by plain string work. Detection sets the
 * home first, since the other folders are placed from it, and an unknown base stays nullopt
 * through the join instead of turning into a path.
 */
#include "host/services/folders.hpp"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

namespace ql::host::services {

namespace {

std::optional<std::string> account_home() {
  long hint = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buffer(hint > 0 ? static_cast<std::size_t>(hint) : 16384);
  passwd entry{};
  passwd* found = nullptr;
  // getpwuid_r returns 0 with a null result when the user has no entry, so both outcomes are
  // tested.
  if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) != 0 || found == nullptr) {
    return std::nullopt;
  }
  if (found->pw_dir == nullptr || *found->pw_dir == '\0') return std::nullopt;
  return std::string(found->pw_dir);
}

}  // namespace

std::optional<std::string> environment_text(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || *value == '\0') return std::nullopt;
  return std::string(value);
}

std::optional<std::string> joined(const std::optional<std::string>& base, std::string_view argument) {
  if (!base) return std::nullopt;
  return join_path(*base, argument);
}

std::optional<std::string> detect_home_folder() {
  if (auto home = environment_text("HOME")) return home;
  return account_home();
}

std::string join_path(std::string_view base, std::string_view argument) {
  if (!argument.empty() && argument.front() == '/') return std::string(argument);
  std::string out(base);
  // An empty base gets the separator too: "" and "a" give "/a", while "/x" and "" give "/x/".
  if (out.empty() || out.back() != '/') out += '/';
  out += argument;
  return out;
}

Folders detect_folders(std::string_view identifier) {
  Folders folders;
  folders.home = detect_home_folder();
  place_user_folders(folders, identifier);
  return folders;
}

}  // namespace ql::host::services
