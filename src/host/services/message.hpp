#pragma once
// Field access for the page-side services: every decoding failure names the operation and field.
#include <optional>
#include <string>
#include <string_view>

#include "support/json.hpp"
#include "support/result.hpp"

namespace ql::host::services {

// The fields of one message object (or of a nested options object) of operation `where`
// ("Fs.createDir"). A field that is absent or null counts as not given.
class MessageFields {
 public:
  MessageFields(const Json& object, std::string where);

  // The field, or nullptr when it is absent, null, or the message is not an object.
  const Json* find(std::string_view key) const;

  // A required string, or "<where>: `key` must be a string".
  Result<std::string> text(std::string_view key) const;
  // An optional boolean (`fallback` when not given), or "<where>: `key` must be a boolean".
  Result<bool> flag(std::string_view key, bool fallback) const;
  // An optional 32-bit integer (`fallback` when not given), or "<where>: `key` must be an integer".
  Result<int> integer(std::string_view key, int fallback) const;
  // A nested object (empty when not given), or "<where>: `key` must be an object".
  Result<MessageFields> object(std::string_view key) const;

  // The operation named in failure texts.
  const std::string& where() const { return m_where; }

 private:
  const Json* m_object;
  std::string m_where;
};

// The message's "cmd" string, or "<group>: the message has no `cmd` string".
Result<std::string> operation_of(const Json& message, std::string_view group);

// "<group>: unknown operation `<cmd>`".
std::string unknown_operation(std::string_view group, std::string_view cmd);

}  // namespace ql::host::services
