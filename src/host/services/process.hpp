#pragma once
// The Process group: ending the process and starting the program anew.
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "host/platform/platform.hpp"
#include "support/json.hpp"
#include "support/result.hpp"

namespace ql::host::services {

// How this process was started, recorded once at start-up (before an update can replace the
// executable on disk).
struct LaunchRecord {
  std::string executable;              // absolute path of the running program
  std::vector<std::string> arguments;  // the command-line arguments after the program name
};

// The running program's path (from /proc/self/exe, else argv[0]) and argv[1...].
LaunchRecord record_launch(int argc, const char* const* argv);

// The CFBundleExecutable of the XML or binary property list at `info_plist`, when it is a plain file
// name; nothing when the list cannot be read, and always nothing in a build without the self-updater
// (bundle_executable_off.cpp): only an update changes a bundle's executable, and leaving the list
// unread keeps the property-list library out of that build.
std::optional<std::string> bundle_executable(const std::filesystem::path& info_plist);

// The program a relaunch starts: inside a bundle's "Contents/MacOS" folder, the executable that
// the bundle's "Contents/Info.plist" names by CFBundleExecutable; otherwise, or when the list
// cannot be read, `executable` itself.
std::string relaunch_program(const std::string& executable);

// Starts relaunch_program(launch.executable) with the same arguments, then ends this process
// with exit code 0. Returns only on failure: "relaunch: <program>: <os error>".
[[nodiscard]] std::unexpected<std::string> relaunch(const LaunchRecord& launch, platform::Platform& platform);

// {cmd: "exit", exitCode} (default 0) ends the process; {cmd: "relaunch"} relaunches. Neither
// answers on success.
Result<Json> process_service(const Json& message, platform::Platform& platform, const LaunchRecord& launch);

}  // namespace ql::host::services
