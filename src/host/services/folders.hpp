#pragma once
// The user's folders that the services resolve paths against, read once at start-up.
#include <optional>
#include <string>
#include <string_view>

namespace ql::host::services {

// Each folder without an added trailing separator; nullopt when it cannot be determined.
struct Folders {
  std::optional<std::string> home;
  std::optional<std::string> data;
  std::optional<std::string> app;  // the configuration folder joined with the identifier
};

// The folders of the current user from the environment and the account entry; `identifier`
// names the application folder.
Folders detect_folders(std::string_view identifier);

// HOME when set and not empty, else the account entry's home directory, else nullopt.
std::optional<std::string> detect_home_folder();

// Sets the data and application folders from `folders.home` and the environment as this
// platform places them (system_linux.cpp: the XDG base directories).
void place_user_folders(Folders& folders, std::string_view identifier);

// The variable's value, or nullopt when it is unset or empty.
std::optional<std::string> environment_text(const char* name);

// join_path of `base` and `argument`, or nullopt without a base.
std::optional<std::string> joined(const std::optional<std::string>& base, std::string_view argument);

// `base` followed by `argument`: an absolute argument replaces the base; otherwise one separator
// is inserted unless `base` already ends with one, and the argument is added even when empty.
std::string join_path(std::string_view base, std::string_view argument);

}  // namespace ql::host::services
