#pragma once
// A bridge over the recording platform, a small pool and stand-in commands, with helpers to post
// calls and read back what was evaluated in the page.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "host/bridge/bridge.hpp"
#include "host/bridge/bridge_scripts.hpp"
#include "support/command_dispatcher.hpp"
#include "support/json.hpp"
#include "support/recording_platform.hpp"
#include "support/task_runner.hpp"

namespace ql::test {

// Stands in for the command table: hands each call to `on_call`, which by default never answers.
class FakeCommands final : public support::CommandDispatcher {
 public:
  using OnCall =
      std::function<void(std::string_view name, Json args, support::CallContext& context, support::Responder respond)>;
  void dispatch(std::string_view name, Json args, support::CallContext context, support::Responder respond) override {
    on_call(name, std::move(args), context, std::move(respond));
  }
  OnCall on_call = [](std::string_view, Json, support::CallContext&, support::Responder) {};
};

inline constexpr const char* kTestKey = "rK7+xW.2bQ9!mZ0^aT4s";
inline constexpr const char* kWindow = "QuilloreLoader";
inline constexpr const char* kPageUrl = "quillore://localhost/";

class BridgeTest : public ::testing::Test {
 protected:
  // A call as the page's bridge function posts it: callback 1, error 2 and the key.
  static Json call(const std::string& cmd, Json extra = Json::object()) {
    Json message = {{"cmd", cmd}, {"callback", 1}, {"error", 2}, {"__key", kTestKey}};
    message.update(extra);
    return message;
  }
  static Json service(const std::string& group, Json message) {
    return call("__service", {{"__module", group}, {"message", std::move(message)}});
  }

  void post(const Json& message, const std::string& url = kPageUrl) { bridge.receive(kWindow, url, message.dump()); }

  // Everything evaluated once the pool and the main loop are idle, without the window prefix.
  std::vector<std::string> scripts() {
    pool.wait_idle();
    std::vector<std::string> out;
    for (auto& entry : platform.scripts()) out.push_back(entry.substr(entry.find(": ") + 2));
    return out;
  }

  static std::string resolved(const Json& value) { return host::bridge::reply_script(1, value); }
  static std::string rejected(const std::string& text) { return host::bridge::reply_script(2, Json(text)); }

  RecordingPlatform platform;
  support::ThreadPool pool{{.core_threads = 2}};
  FakeCommands commands;
  host::bridge::Bridge bridge{platform, pool, commands, kTestKey, "quillore://localhost"};
};

}  // namespace ql::test
