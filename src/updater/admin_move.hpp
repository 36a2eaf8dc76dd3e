#pragma once
// The administrator move: when the bundle cannot be moved for want of rights (its parent folder,
// where the working folders go, is writable), both moves of the bundle swap run as one shell
// command with administrator rights, asked for through AppleScript.
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "support/result.hpp"

namespace ql::updater {

struct AdminMovePaths {
  std::filesystem::path bundle;    // the running bundle; receives the unpacked tree
  std::filesystem::path backup;    // an existing empty folder; receives the running bundle
  std::filesystem::path unpacked;  // the unpacked new bundle
};

// `text` as one sh word: in single quotes, each ' written as '\''.
std::string shell_quote(std::string_view text);

// The sh command that moves the bundle into the backup folder and then, only if that worked, the
// unpacked tree onto the bundle path; when the second move fails it puts the bundle back and fails.
std::string admin_move_shell_command(const AdminMovePaths& paths);

// `text` as an AppleScript string literal: in double quotes, with \ and " escaped.
std::string applescript_string(std::string_view text);

// The AppleScript that runs the shell command with administrator privileges.
std::string admin_move_applescript(const AdminMovePaths& paths);

struct AdminMoveResult {
  enum class Outcome {
    moved,        // both moves were done
    refused,      // the script ended with a non-zero status (cancelled, or a move failed)
    not_started,  // the script runner could not be started; `error` holds the system's text
  };
  Outcome outcome = Outcome::moved;
  std::string error;
};

// Runs the administrator move and waits for it. Only macOS has one (admin_move_macos.cpp); the
// Linux build's (admin_move_linux.cpp) does not start.
AdminMoveResult run_admin_move(const AdminMovePaths& paths);

// Starts `argv[0]` (a path if it holds "/", else looked up in PATH) with `argv`, no shell, as every
// child of the loader starts (support/spawn.hpp), and waits; its exit status (128 + signal number
// when killed), or the system's text when it cannot be started or waited for.
Result<int> run_program(const std::vector<std::string>& argv);

}  // namespace ql::updater
