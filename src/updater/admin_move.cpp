/*
 * Builds the bundle swap as one shell command, wraps it in an AppleScript that requests
 * administrator rights, and runs programs without a shell. Quoting goes in two layers: paths are
 * quoted for sh first, then the whole command for AppleScript, which undoes its layer before sh
 * sees the text.
 */
#include "updater/admin_move.hpp"

#include <cerrno>

#include "support/os_error.hpp"
#include "support/spawn.hpp"

namespace ql::updater {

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
  // The `exit 1` keeps a successful put-back from ending the command with status 0, which would
  // read as a completed swap.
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
  return "do shell script " + applescript_string(admin_move_shell_command(paths)) + " with administrator privileges";
}

Result<int> run_program(const std::vector<std::string>& argv) {
  // Checked first because front() and begin() + 1 need an element.
  if (argv.empty()) return fail(support::os_error_text(EINVAL));
  return support::run_child(argv.front(), std::vector<std::string>(argv.begin() + 1, argv.end()));
}

}  // namespace ql::updater
