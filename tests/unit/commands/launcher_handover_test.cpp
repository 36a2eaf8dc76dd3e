/*
 * Runs a table of states and launcher process ids through the decision whether to hand over or to
 * wait here, and compares both the choice and its reason. The reason is empty just for the
 * handover.
 */
#include "commands/launcher_handover.hpp"

#include <gtest/gtest.h>

namespace ql::commands {
namespace {

TEST(DecideHandover, HandsOverOnlyTheOneLauncherCallWithNothingElseRunning) {
  using Choice = HandoverDecision::Choice;
  // When several conditions fail, the launcher reason goes before the open-call one: two open
  // calls with launchers 42 and 43 report the launchers, while two open calls with launcher 42
  // alone report the open call. A sole_launcher of false gives the launcher reason even though one
  // process id is listed.
  const struct {
    HandoverState state;
    std::vector<pid_t> launchers;
    Choice choice;
    std::string reason;
  } cases[] = {
      {{.open_calls = 1, .sole_launcher = true}, {42}, Choice::hand_over, ""},
      {{.open_calls = 1, .sole_launcher = true, .update_busy = true},
       {42},
       Choice::wait_here,
       "an update task is still running"},
      {{.open_calls = 2, .sole_launcher = true}, {42, 43}, Choice::wait_here, "not exactly one launcher runs"},
      {{.open_calls = 1, .sole_launcher = false}, {42}, Choice::wait_here, "not exactly one launcher runs"},
      {{.open_calls = 0, .sole_launcher = true}, {}, Choice::wait_here, "not exactly one launcher runs"},
      {{.open_calls = 2, .sole_launcher = true}, {42}, Choice::wait_here, "another page call is still open"},
  };
  for (const auto& c : cases) {
    const HandoverDecision decision = decide_handover(c.state, c.launchers);
    EXPECT_EQ(decision.choice, c.choice) << c.reason;
    EXPECT_EQ(decision.reason, c.reason);
  }
}

}  // namespace
}  // namespace ql::commands
