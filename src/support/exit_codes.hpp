#pragma once
// The loader's exit codes (the README's "Exit codes" lists them; the page uses 0, 3, 4 and 5).
namespace ql::support::exit_code {

inline constexpr int kDone = 0;            // the launcher ran and ended, an update relaunched, or the window closed
inline constexpr int kCannotRun = 1;       // no display, or the page's web process ended
inline constexpr int kAlreadyRunning = 2;  // another loader works on this install
inline constexpr int kStepFailed = 4;      // as the page: a step failed, or the launcher died by a signal

}  // namespace ql::support::exit_code
