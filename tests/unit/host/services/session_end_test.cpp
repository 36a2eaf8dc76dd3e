#include "host/services/session_end.hpp"

#include <gtest/gtest.h>

#include <optional>

#include "support/json.hpp"
#include "support/recording_platform.hpp"

namespace ql::host::services {
namespace {

using ql::Json;
using ql::Result;
using test::RecordingPlatform;

// The exit code the process would end with, or nullopt when `step` returns without ending it.
template <class Step>
std::optional<int> exit_of(Step step) {
  try {
    step();
  } catch (const RecordingPlatform::QuitCalled& quit) {
    return quit.exit_code;
  }
  return std::nullopt;
}

TEST(SessionEnd, APageLostWithNoLauncherRunningEndsTheLoaderAtOnce) {
  RecordingPlatform platform;
  SessionEnd session(platform);
  // A launcher that already ended does not hold the loader.
  auto respond = session.watch_long_call([](Result<Json>) {});
  EXPECT_EQ(exit_of([&] { respond(Json(0)); }), std::nullopt);
  EXPECT_EQ(exit_of([&] { session.page_lost("crashed"); }), 1);
}

TEST(SessionEnd, APageLostWhileLaunchersRunEndsTheLoaderWhenTheLastEnds) {
  RecordingPlatform platform;
  SessionEnd session(platform);
  std::vector<Json> answers;
  auto first = session.watch_long_call([&](Result<Json> answer) { answers.push_back(*answer); });
  auto second = session.watch_long_call([&](Result<Json> answer) { answers.push_back(*answer); });
  EXPECT_EQ(exit_of([&] { session.page_lost("killed"); }), std::nullopt);
  EXPECT_EQ(exit_of([&] { first(Json(3)); }), std::nullopt);
  // The answer still goes its way before the process ends.
  EXPECT_EQ(exit_of([&] { second(Json(0)); }), 1);
  EXPECT_EQ(answers, (std::vector<Json>{3, 0}));
}

TEST(SessionEnd, LaunchersEndingWithThePageAliveEndNothing) {
  RecordingPlatform platform;
  SessionEnd session(platform);
  auto respond = session.watch_long_call([](Result<Json>) {});
  EXPECT_EQ(exit_of([&] { respond(ql::fail("Ошибка при запуске: x")); }), std::nullopt);
}

}  // namespace
}  // namespace ql::host::services
