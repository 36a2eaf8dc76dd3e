#include "host/services/process.hpp"

#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>

#include "host/services/message.hpp"
#include "support/exit_codes.hpp"
#include "support/install_lock.hpp"
#include "support/spawn.hpp"

namespace ql::host::services {

namespace {

namespace stdfs = std::filesystem;

std::string executable_path(const char* argv0) {
  char buffer[PATH_MAX];
  ssize_t length = ::readlink("/proc/self/exe", buffer, sizeof buffer - 1);
  if (length > 0) return std::string(buffer, static_cast<std::size_t>(length));
  return argv0 != nullptr ? argv0 : "";
}

// Platform::quit is declared not to return, but a virtual call does not carry that for the compiler.
[[noreturn]] void end_process(platform::Platform& platform, int exit_code) {
  platform.quit(exit_code);
  std::abort();
}

}  // namespace

LaunchRecord record_launch(int argc, const char* const* argv) {
  LaunchRecord record;
  record.executable = executable_path(argc > 0 ? argv[0] : nullptr);
  for (int i = 1; i < argc; ++i) record.arguments.emplace_back(argv[i]);
  return record;
}

std::string relaunch_program(const std::string& executable) {
  stdfs::path path(executable);
  stdfs::path macos = path.parent_path();
  stdfs::path contents = macos.parent_path();
  if (macos.filename() != "MacOS" || contents.filename() != "Contents") return executable;
  // Without a readable list the recorded executable is the best remaining choice.
  auto name = bundle_executable(contents / "Info.plist");
  return name ? (macos / *name).string() : executable;
}

std::unexpected<std::string> relaunch(const LaunchRecord& launch, platform::Platform& platform) {
  std::string program = relaunch_program(launch.executable);
  // The new loader takes the install lock as it starts, and this one may not have ended by then.
  // Past a relaunch this one does no more file work, so it lets go of the lock first.
  std::optional<support::InstallLock>& lock = support::process_install_lock();
  std::optional<stdfs::path> root = lock ? std::optional(lock->root()) : std::nullopt;
  lock.reset();
  auto started = support::spawn_child(program, launch.arguments);
  // The new loader is left to run: it outlives this one.
  if (started) end_process(platform, 0);
  // Nothing was started: this loader goes on, holding the install again.
  if (root) {
    auto again = support::InstallLock::take(*root);
    if (!again || !*again) {
      // The loader never goes on without its lock.
      std::fprintf(stderr, "install lock %s: not held again after a failed relaunch\n", root->c_str());
      end_process(platform, support::exit_code::kCannotRun);
    }
    lock = std::move(**again);
  }
  return fail("relaunch: " + program + ": " + started.error());
}

Result<Json> process_service(const Json& message, platform::Platform& platform, const LaunchRecord& launch) {
  auto cmd = TRY(operation_of(message, "Process"));
  if (cmd == "exit") {
    auto code = TRY(MessageFields(message, "Process.exit").integer("exitCode", 0));
    end_process(platform, code);
  }
  if (cmd == "relaunch") return relaunch(launch, platform);
  return fail(unknown_operation("Process", cmd));
}

}  // namespace ql::host::services
