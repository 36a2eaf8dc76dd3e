/*
 * Table tests for the text that describes a JSON value in type errors. Values built in C++ and
 * values parsed from JSON text both go through describe_json_value, and the last test checks the
 * sentence that invalid_type_text wraps around such a description. Scalars show their value in the
 * text, while containers show just their kind, whether empty or filled.
 */
#include "support/json_text.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

#include "support/json.hpp"

namespace ql::support {
namespace {

using ql::Json;

TEST(DescribeJsonValue, NamesEachKindAsArgumentErrorsShowIt) {
  const struct {
    Json value;
    const char* expected;
  } cases[] = {
      {Json(nullptr), "null"},
      {Json(true), "boolean `true`"},
      {Json(false), "boolean `false`"},
      {Json(5), "integer `5`"},
      {Json(-3), "integer `-3`"},
      {Json(std::numeric_limits<std::int64_t>::min()), "integer `-9223372036854775808`"},
      {Json(std::numeric_limits<std::uint64_t>::max()), "integer `18446744073709551615`"},
      {Json(1.5), "floating point `1.5`"},
      {Json(-0.25), "floating point `-0.25`"},
      {Json(1000.0), "floating point `1000.0`"},  // a whole float keeps ".0"
      {Json(0.0), "floating point `0.0`"},
      {Json(1e21), "floating point `1000000000000000000000.0`"},  // never in exponent form
      {Json(0.1), "floating point `0.1`"},                        // the shortest text that reads back the same
      {Json("x"), "string \"x\""},
      {Json(""), "string \"\""},
      {Json("a\"b\n"), "string \"a\\\"b\\n\""},                // quoted as JSON
      {Json(std::string("\xFF")), "string \"\xEF\xBF\xBD\""},  // invalid UTF-8 replaced, never thrown
      {Json::array(), "sequence"},
      {Json::array({1, 2}), "sequence"},
      {Json::object(), "map"},
      {Json::object({{"a", 1}}), "map"},
      {Json(Json::value_t::discarded), "unknown value"},
  };
  for (const auto& c : cases) EXPECT_EQ(describe_json_value(c.value), c.expected);
}

// The spelling decides the number kind at parse time: `1e3` becomes a float and reads `1000.0`
// although its value is whole, while `5` stays an integer. The two 64-bit limits would lose digits
// if they passed through a double.
TEST(DescribeJsonValue, ParsedNumbersKeepTheirKind) {
  const struct {
    const char* text;
    const char* expected;
  } cases[] = {
      {"1e3", "floating point `1000.0`"},
      {"-0.0", "floating point `-0.0`"},
      {"18446744073709551615", "integer `18446744073709551615`"},
      {"-9223372036854775808", "integer `-9223372036854775808`"},
      {"5", "integer `5`"},
  };
  for (const auto& c : cases) EXPECT_EQ(describe_json_value(Json::parse(c.text)), c.expected) << c.text;
}

TEST(InvalidTypeText, NamesWhatCameAndWhatWasExpected) {
  // The description carries no contents of the array, and the expectation is put in word for word.
  EXPECT_EQ(invalid_type_text(Json::parse("[1]"), "a string or null"),
            "invalid type: sequence, expected a string or null");
}

}  // namespace
}  // namespace ql::support
