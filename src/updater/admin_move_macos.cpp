// The administrator move of a macOS build: the AppleScript runner asks for administrator rights.
#include "updater/admin_move.hpp"

namespace ql::updater {

AdminMoveResult run_admin_move(const AdminMovePaths& paths) {
  using Outcome = AdminMoveResult::Outcome;
  auto status = run_program({"osascript", "-e", admin_move_applescript(paths)});
  if (!status) return {Outcome::not_started, status.error()};
  return {*status == 0 ? Outcome::moved : Outcome::refused, {}};
}

}  // namespace ql::updater
