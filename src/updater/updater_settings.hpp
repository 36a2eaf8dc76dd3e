#pragma once
// The updater's own slice of the program's settings: what it is told about the program it updates
// and how to update it. The composition root (src/app/main.cpp) fills it in.
#include <filesystem>
#include <string>
#include <vector>

namespace ql::updater {

struct UpdaterSettings {
  std::string product_name{};          // named in the install question
  std::string version{};               // the running build's: the check compares the announced one with it
  std::string user_agent{};            // of every updater request, the check and the download: user_agent_for(version)
  std::filesystem::path executable{};  // the running program, as recorded at start-up
  bool enabled = true;                 // off: no check runs and the page's requests go unanswered
  bool dialog = true;                  // the built-in questions; off: notification mode
  // Percent-encoded template URLs, as stored: base + "/update/%7B%7Btarget%7D%7D/%7B%7Bcurrent_version%7D%7D".
  std::vector<std::string> endpoints{};
  std::string pubkey{};  // Base64 of the minisign public key file the archive's signature must match
};

}  // namespace ql::updater
