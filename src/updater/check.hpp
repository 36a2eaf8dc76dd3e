#pragma once
// The update check: asks each endpoint in turn for a release announcement and judges it against
// the running version.
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/result.hpp"
#include "updater/rfc3339.hpp"
#include "updater/transport.hpp"
#include "updater/user_agent_and_error_prefix.hpp"

namespace ql::updater {

// check_for_update's text for a 204 answer (no update for this build); never sent to the page.
inline constexpr std::string_view kNoUpdates = "No updates available";

struct CheckOptions {
  std::vector<std::string> endpoints{};  // stored (percent-encoded) templates
  std::string current_version{};
  std::string user_agent{};                      // of each request (user_agent_for)
  std::optional<std::string> target_override{};  // replaces the target and the platform key
  std::vector<Header> headers{};                 // extra request headers
  std::optional<std::chrono::milliseconds> time_limit{};
  std::chrono::milliseconds answer_deadline = kAnswerDeadline;  // each endpoint's whole answer
  std::filesystem::path executable{};                           // the running program, as recorded at start-up
};

struct PendingUpdate {
  bool should_install = false;
  std::string version{};  // published, without leading "v"s
  std::string current_version{};
  std::optional<DateTime> date{};
  std::optional<std::string> notes{};
  std::string download_url{};
  std::string signature{};
  std::string target{};
  std::filesystem::path bundle_path{};
  std::filesystem::path executable{};  // the running program the bundle must hold
  std::optional<std::chrono::milliseconds> time_limit{};
  std::vector<Header> headers{};  // the extra headers, never an Accept header
};

// Runs the check: the announced release as a PendingUpdate (should_install says whether it is
// newer), none when the server has no update for this build (it answered 204), or the text the
// page is sent.
Result<std::optional<PendingUpdate>> find_update(const CheckOptions& options, const Transport& transport);

// find_update with the 204 answer as the failure text kNoUpdates: a PendingUpdate, or a text. A
// test seam: the loader itself calls find_update.
Result<PendingUpdate> check_for_update(const CheckOptions& options, const Transport& transport);

// The stored endpoint percent-decoded as a whole; non-UTF-8 bytes become U+FFFD.
std::string prepare_endpoint(std::string_view stored);

// `prepared` with {{current_version}} (percent-encoded), then {{target}}, then {{arch}} replaced.
std::string endpoint_url(std::string prepared, std::string_view version, std::string_view target,
                         std::string_view arch);

// The folder that holds `executable`, or two levels above it when its path contains "Contents/MacOS".
std::filesystem::path bundle_path_for(const std::filesystem::path& executable);

// The target the endpoints name: "linux".
std::string build_target();

// The processor name the program runs on ("x86_64"), from uname.
std::string machine_architecture();

}  // namespace ql::updater
