// The administrator move of the Linux build: there is no administrator prompt to ask through.
#include <cerrno>

#include "support/os_error.hpp"
#include "updater/admin_move.hpp"

namespace ql::updater {

AdminMoveResult run_admin_move(const AdminMovePaths&) {
  // The installation ends as if the script runner were missing.
  return {AdminMoveResult::Outcome::not_started, support::os_error_text(ENOTSUP)};
}

}  // namespace ql::updater
