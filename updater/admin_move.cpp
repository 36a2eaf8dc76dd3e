/*
 * Swaps an application bundle with administrator rights by way of a shell command run from
 * AppleScript. The paths are quoted for the shell first, and the finished command is then quoted
 * again as an AppleScript string; that order must match the order in which the two layers are
 * unwrapped. run_program starts osascript and waits, and its exit status decides between moved and
 * refused.
 */
#include "updater/admin_move.hpp"

#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>

#include "support/os_error.hpp"

extern char** environ;

namespace ql::updater {

// A single quote cannot be escaped inside single quotes, so each one closes the string, adds an
// escaped quote and reopens it: it's becomes 'it'\''s'.
std::string shell_quote(std::string_view text) {
  std::string out = "'";
  for (char c : text) {
    if (c == '\'')
      out += "'\\''";
    else
      out += c;
  }
  out += '\'';
  return out;
}

std::string admin_move_shell_command(const AdminMovePaths& paths) {
  // mv into an existing folder puts the bundle at backup/<bundle's name>: that is where it is
  // brought back from.
  const auto bundle = shell_quote(paths.bundle.string());
  const auto moved_bundle = shell_quote((paths.backup / paths.bundle.filename()).string());
  // If the first mv fails, && skips the rest and the bundle stays. If the second fails, the third
  // brings the bundle back, and exit 1 keeps that successful mv from reporting success.
  return "mv -f " + bundle + " " + shell_quote(paths.backup.string()) + " && { mv -f " +
         shell_quote(paths.unpacked.string()) + " " + bundle + " || { mv -f " + moved_bundle + " " + bundle +
         "; exit 1; }; }";
}

std::string applescript_string(std::string_view text) {
  std::string out = "\"";
  for (char c : text) {
    if (c == '\\' || c == '"') out += '\\';
    out += c;
  }
  out += '"';
  return out;
}

std::string admin_move_applescript(const AdminMovePaths& paths) {
  return "do shell script " + applescript_string(admin_move_shell_command(paths)) +
         " with administrator privileges";
}

Result<int> run_program(const std::vector<std::string>& argv) {
  // The pointers borrow from argv, which outlives the call; the closing null ends the list.
  std::vector<char*> args;
  for (const auto& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);
  pid_t pid = 0;
  // posix_spawnp returns the error code itself, so errno is not consulted.
  if (int rc = posix_spawnp(&pid, args[0], nullptr, nullptr, args.data(), environ); rc != 0)
    return fail(os_error_text(rc));
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return fail(last_os_error_text());
  }
  // Follows the shell's convention: a program killed by signal 9 gives 137.
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return WEXITSTATUS(status);
}

AdminMoveResult run_admin_move([[maybe_unused]] const AdminMovePaths& paths) {
  using Outcome = AdminMoveResult::Outcome;
#if defined(__APPLE__)
  auto status = run_program({"osascript", "-e", admin_move_applescript(paths)});
  if (!status) return {Outcome::not_started, status.error()};
  return {*status == 0 ? Outcome::moved : Outcome::refused, {}};
#else
  // No administrator prompt exists here; the installation ends as if the runner were missing.
  return {Outcome::not_started, os_error_text(ENOTSUP)};
#endif
}

}  // namespace ql::updater
