#pragma once
// The user's folders that the services resolve paths against, read once at start-up.
#include <optional>
#include <string>
#include <string_view>

namespace ql {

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

// `base` followed by `argument`: an absolute argument replaces the base; otherwise one separator
// is inserted unless `base` already ends with one, and the argument is added even when empty.
std::string join_path(std::string_view base, std::string_view argument);

}  // namespace ql
