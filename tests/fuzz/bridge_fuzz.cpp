// Feeds arbitrary text to the bridge's message handling and to the command argument decoding.
// Everything runs on the fuzzing thread: posted work and pool tasks run at once, evaluated
// scripts are dropped, and commands are decoded but never run.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "commands/command_table.hpp"
#include "host/bridge/bridge.hpp"
#include "host/bridge/command_call.hpp"
#include "support/json.hpp"

namespace {

constexpr const char* kKey = "fuzzKey0fuzzKey1fuzz";
constexpr const char* kWindow = "QuilloreLoader";

class InlinePlatform final : public ql::host::platform::Platform {
 public:
  void post_to_main(std::function<void()> work) override { work(); }
  void evaluate(const std::string&, const std::string& script) override { m_bytes += script.size(); }
  bool ask_yes_no(const std::string&, const std::string&) override { return false; }
  void window_show(const std::string&) override {}
  void window_hide(const std::string&) override {}
  void window_focus(const std::string&) override {}
  void window_set_decorations(const std::string&, bool) override {}
  void window_start_drag(const std::string&) override {}
  void window_toggle_maximize(const std::string&) override {}
  void window_toggle_inspector(const std::string&) override {}
  [[noreturn]] void quit(int) override { std::abort(); }

 private:
  std::size_t m_bytes = 0;
};

class InlinePool final : public ql::support::TaskRunner {
 public:
  void spawn(std::function<void()> task) override { task(); }
};

// Decodes a call's arguments as its table entry says and answers how many there were.
class DecodeOnly final : public ql::support::CommandDispatcher {
 public:
  void dispatch(std::string_view name, ql::Json args, ql::support::CallContext,
                ql::support::Responder respond) override {
    const auto* spec = ql::commands::find_command(name);
    if (!spec) return respond(ql::fail("command " + std::string(name) + " not found"));
    auto values = ql::commands::decode_arguments(*spec, args);
    if (!values) return respond(ql::fail(values.error()));
    respond(ql::Json(values->size()));
  }
};

void decode_for_every_command(const ql::Json& args) {
  for (auto name :
       {"download", "executelauncher", "unzip", "archfinder", "checkfilesize", "getfilesize", "chmod", "java_check"}) {
    if (const auto* spec = ql::commands::find_command(name)) (void)ql::commands::decode_arguments(*spec, args);
  }
}

void receive(std::string_view text, const char* document_url) {
  static InlinePlatform platform;
  static InlinePool pool;
  static DecodeOnly commands;
  // A fresh bridge per input, so listener records do not pile up across runs.
  ql::host::bridge::Bridge bridge(platform, pool, commands, kKey, "quillore://localhost");
  bridge.register_service(
      "Os",
      [](const ql::Json& message, const ql::host::bridge::CallOrigin&) -> ql::Result<ql::Json> { return message; });
  bridge.receive(kWindow, document_url, text);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  receive(text, "quillore://localhost/");

  auto call = ql::host::bridge::parse_command_call(text);
  if (!call) return 0;
  decode_for_every_command(ql::host::bridge::call_arguments(*call));
  // Again with the right key, so that the input reaches routing, services and events.
  auto keyed = call->fields;
  keyed["__key"] = kKey;
  auto keyed_text = keyed.dump(-1, ' ', false, ql::Json::error_handler_t::replace);
  receive(keyed_text, "quillore://localhost/index.html");
  receive(keyed_text, "https://elsewhere.test/");
  return 0;
}
