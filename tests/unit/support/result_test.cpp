/*
 * Tests how failures travel through Result and Status. Small helpers succeed or fail on demand,
 * chain strings them together with TRY, and a step counter shows where it stopped. The last test
 * checks that a prefix changes the failure text and leaves a value alone.
 */
#include "support/result.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace ql::support {
namespace {

Result<int> number(bool ok) { return ok ? Result<int>(7) : fail("no number"); }

Result<std::unique_ptr<int>> owned(bool ok) {
  if (!ok) return fail("nothing owned");
  return std::make_unique<int>(5);
}

Status check(bool ok) { return ok ? Status{} : fail("check failed"); }

// Each step runs only when the one before it succeeded; `steps` counts how far it got.
Result<int> chain(bool first, bool second, bool third, int& steps) {
  int value = TRY(number(first));
  ++steps;
  // A unique_ptr cannot be copied, so this line compiles only if TRY moves the value out.
  std::unique_ptr<int> held = TRY(owned(second));
  ++steps;
  TRY(check(third));
  ++steps;
  return value + *held;
}

TEST(Try, YieldsTheValueOrReturnsTheFirstFailureUnchanged) {
  struct {
    bool first, second, third;
    int steps;
    Result<int> expected;
  } cases[] = {
      {true, true, true, 3, 12},
      {false, true, true, 0, fail("no number")},
      {true, false, true, 1, fail("nothing owned")},
      {true, true, false, 2, fail("check failed")},
  };
  for (const auto& c : cases) {
    int steps = 0;
    // With the second flag false the counter stops at 1: number succeeded, owned failed, and check
    // was not reached.
    EXPECT_EQ(chain(c.first, c.second, c.third, steps), c.expected);
    EXPECT_EQ(steps, c.steps);
  }
}

TEST(Try, PropagatesIntoAStatus) {
  auto run = [](bool ok) -> Status {
    TRY(number(ok));
    return {};
  };
  EXPECT_TRUE(run(true));
  EXPECT_EQ(run(false), fail("no number"));
}

TEST(Prefixed, AddsContextToAFailureOnly) {
  EXPECT_EQ(ql::prefixed("--version: ", number(true)), 7);
  EXPECT_EQ(ql::prefixed("--version: ", number(false)), fail("--version: no number"));
}

}  // namespace
}  // namespace ql::support
