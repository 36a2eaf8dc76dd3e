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
#include "updater/agent.hpp"
#include "updater/rfc3339.hpp"
#include "updater/transport.hpp"

namespace ql::updater {

// Put before the underlying message of failures in the host's own calls (an invalid request URL,
// an answer that is not JSON, the installation's transport and unpacking failures).
inline constexpr std::string_view k_host_error_prefix = kHostErrorPrefix;

// The check's outcome when the server answered 204; reported like an up-to-date build.
inline constexpr std::string_view k_no_updates = "No updates available";

struct CheckOptions {
  std::vector<std::string> endpoints{};  // stored (percent-encoded) templates
  std::string current_version{};
  std::optional<std::string> target_override{};  // replaces the target and the platform key
  std::vector<Header> headers{};                 // extra request headers
  std::optional<std::chrono::milliseconds> time_limit{};
  std::chrono::milliseconds answer_deadline = k_answer_deadline;  // each endpoint's whole answer
  std::optional<std::filesystem::path> executable{};  // none: the running program's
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

// Runs the check; a PendingUpdate (should_install says whether it is newer), or the text the page
// is sent (k_no_updates for a 204 answer).
Result<PendingUpdate> check_for_update(const CheckOptions& options, const Transport& transport);

// The stored endpoint percent-decoded as a whole; non-UTF-8 bytes become U+FFFD.
std::string prepare_endpoint(std::string_view stored);

// `prepared` with {{current_version}} (percent-encoded), then {{target}}, then {{arch}} replaced.
std::string endpoint_url(std::string prepared, std::string_view version, std::string_view target,
                         std::string_view arch);

// The folder that holds `executable`, or two levels above it when its path contains "Contents/MacOS".
std::filesystem::path bundle_path_for(const std::filesystem::path& executable);

// "darwin" on macOS builds, "linux" elsewhere.
std::string build_target();

// The processor name the program runs on ("x86_64"), from uname.
std::string machine_architecture();

}  // namespace ql::updater
