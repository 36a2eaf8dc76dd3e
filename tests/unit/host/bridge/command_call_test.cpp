/*
 * Parses the text of a message into a command call and compares the fields or the exact error
 * text. The command name and the two reply numbers are read out, the whole object is kept beside
 * them, and call_arguments derives from it what the command gets. The remaining cases probe the
 * edges: malformed JSON, wrong types, the range of a u32 and the nesting depth.
 */
#include <gtest/gtest.h>

#include "host/bridge/command_call.hpp"

#include "support/json.hpp"

namespace ql::host::bridge {
namespace {

// A text accepted by mistake yields `<parsed>`, which matches no expected error, so the case fails
// without reading an error that is not there.
std::string error_of(const Result<CommandCall>& call) { return call ? "<parsed>" : call.error(); }

TEST(CommandCall, ParsesTheBookkeepingAndKeepsEveryField) {
  // The two numbers are the ends of the u32 range, 0 and 4294967295.
  auto call = parse_command_call(R"({"cmd":"download","callback":4294967295,"error":0,"__key":"k","url":"u"})");
  ASSERT_TRUE(call.has_value()) << call.error();
  EXPECT_EQ(call->cmd, "download");
  EXPECT_EQ(call->callback, 4294967295u);
  EXPECT_EQ(call->error, 0u);
  // The key stays among the fields, but call_arguments leaves it out together with cmd, callback
  // and error, so only `url` remains.
  EXPECT_EQ(call->fields["__key"], "k");
  EXPECT_EQ(call_arguments(*call), Json::parse(R"({"url":"u"})"));
}

// The unclosed object has 33 characters, so its error is placed at column 34, just past the end.
// 4294967296 is one more than a u32 holds. The overflowing `size` fails the whole call although it
// is only an argument, and 200 nested arrays hit the depth limit before their type is judged.
TEST(CommandCall, RejectsMalformedCallsWithTheirParseError) {
  struct Case {
    std::string text;
    std::string error;
  } cases[] = {
      {"", "parse error at line 1, column 1: syntax error while parsing value - unexpected end of input; expected "
           "'[', '{', or a literal"},
      {"nope", "parse error at line 1, column 2: syntax error while parsing value - invalid literal; last read: 'no'"},
      {R"({"cmd":"a","callback":1,"error":2)",
       "parse error at line 1, column 34: syntax error while parsing object - unexpected end of input; expected '}'"},
      {"[1,2]", "invalid type: sequence, expected a command call object"},
      {R"("text")", R"(invalid type: string "text", expected a command call object)"},
      {R"({"callback":1,"error":2})", "missing field `cmd`"},
      {R"({"cmd":null,"callback":1,"error":2})", "invalid type: null, expected a string"},
      {R"({"cmd":5,"callback":1,"error":2})", "invalid type: integer `5`, expected a string"},
      {R"({"cmd":"a","error":2})", "missing field `callback`"},
      {R"({"cmd":"a","callback":1})", "missing field `error`"},
      {R"({"cmd":"a","callback":-1,"error":2})", "invalid value: integer `-1`, expected u32"},
      {R"({"cmd":"a","callback":4294967296,"error":2})", "invalid value: integer `4294967296`, expected u32"},
      {R"({"cmd":"a","callback":1.5,"error":2})", "invalid type: floating point `1.5`, expected u32"},
      {R"({"cmd":"a","callback":1,"error":"2"})", R"(invalid type: string "2", expected u32)"},
      {R"({"cmd":"a","callback":1,"error":true})", "invalid type: boolean `true`, expected u32"},
      {"{\"cmd\":\"\xff\",\"callback\":1,\"error\":2}",
       "parse error at line 1, column 9: syntax error while parsing value - invalid string: ill-formed UTF-8 byte; "
       "last read: '\"\xff'"},
      {R"({"cmd":"a","callback":1,"error":2,"size":5E11111})", "number overflow parsing '5E11111'"},
      {std::string(200, '[') + std::string(200, ']'), "recursion limit exceeded"},
  };
  for (const auto& c : cases) EXPECT_EQ(error_of(parse_command_call(c.text)), c.error) << c.text;
}

// The 100 arrays sit inside the call object, which makes 101 levels. Together with the refused 200
// this brackets the limit without fixing its exact value.
TEST(CommandCall, AcceptsNestingUpToTheLimit) {
  std::string args = std::string(100, '[') + std::string(100, ']');
  auto call = parse_command_call(R"({"cmd":"a","callback":1,"error":2,"x":)" + args + "}");
  EXPECT_TRUE(call.has_value()) << call.error();
}

}  // namespace
}  // namespace ql::host::bridge
