/*
 * Sends messages to the window and system services and checks their answers. A window operation is
 * answered with null, and its effect is read from the list the recording platform keeps. A refused
 * message must give the exact error text and leave that list empty.
 */
#include <gtest/gtest.h>

#include "host/services/os.hpp"
#include "host/services/window.hpp"
#include "support/json.hpp"
#include "support/recording_platform.hpp"

namespace ql::host::services {
namespace {

// Its window label stands in when a message names no window, as in the bare `show` case.
const bridge::CallOrigin kOrigin{.window_label = "QuilloreLoader", .document_url = "quillore://localhost/index.html"};

TEST(WindowService, PostsEachOperationForTheLabelledWindow) {
  struct {
    Json message;
    std::string expected;
  } cases[] = {
      {{{"cmd", "show"}, {"label", "QuilloreLoader"}}, "show QuilloreLoader"},
      {{{"cmd", "hide"}, {"label", "QuilloreLoader"}}, "hide QuilloreLoader"},
      {{{"cmd", "setFocus"}, {"label", "QuilloreLoader"}}, "focus QuilloreLoader"},
      {{{"cmd", "startDragging"}, {"label", "QuilloreLoader"}}, "drag QuilloreLoader"},
      {{{"cmd", "toggleMaximize"}, {"label", "QuilloreLoader"}}, "maximize QuilloreLoader"},
      {{{"cmd", "toggleDevtools"}, {"label", "QuilloreLoader"}}, "inspector QuilloreLoader"},
      {{{"cmd", "setDecorations"}, {"label", "QuilloreLoader"}, {"value", false}}, "decorations off QuilloreLoader"},
      {{{"cmd", "setDecorations"}, {"label", "Other"}, {"value", true}}, "decorations on Other"},
      {{{"cmd", "show"}}, "show QuilloreLoader"},
  };
  for (const auto& c : cases) {
    // A new platform for each case, so the list holds only what this message caused.
    test::RecordingPlatform platform;
    auto answer = window_service(c.message, kOrigin, platform);
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_EQ(*answer, Json(nullptr));
    // Comparing the whole list also catches an operation posted twice. The `Other` case shows that
    // a label in the message wins over the origin's.
    EXPECT_EQ(platform.window_ops(), std::vector<std::string>{c.expected}) << c.message.dump();
  }
}

// `value` has no default: leaving it out is refused just like the text `off`. A label of the wrong
// type is refused too, instead of falling back to the origin.
TEST(WindowService, RefusesBadMessagesWithoutActing) {
  struct {
    Json message;
    std::string expected;
  } cases[] = {
      {{{"cmd", "close"}, {"label", "QuilloreLoader"}}, "Window: unknown operation `close`"},
      {{{"cmd", "setDecorations"}, {"label", "QuilloreLoader"}}, "Window.setDecorations: `value` must be a boolean"},
      {{{"cmd", "setDecorations"}, {"value", "off"}}, "Window.setDecorations: `value` must be a boolean"},
      {{{"cmd", "show"}, {"label", 1}}, "Window.show: `label` must be a string"},
      {Json::array(), "Window: the message has no `cmd` string"},
  };
  for (const auto& c : cases) {
    test::RecordingPlatform platform;
    auto answer = window_service(c.message, kOrigin, platform);
    ASSERT_FALSE(answer) << c.message.dump();
    EXPECT_EQ(answer.error(), c.expected);
    // An error text alone would not show that the window was left untouched.
    EXPECT_TRUE(platform.window_ops().empty());
  }
}

TEST(OsService, AnswersTheSystemType) {
  auto type = os_service(Json{{"cmd", "osType"}});
  ASSERT_TRUE(type);
  EXPECT_EQ(*type, Json("Linux"));
  EXPECT_EQ(os_service(Json{{"cmd", "arch"}}).error(), "Os: unknown operation `arch`");
  // A `cmd` that is a number gets the same answer as a missing one.
  EXPECT_EQ(os_service(Json{{"cmd", 1}}).error(), "Os: the message has no `cmd` string");
}

}  // namespace
}  // namespace ql::host::services
