/*
 * Decodes the services' JSON messages field by field. operation_of reads the `cmd` that selects a
 * handler, which then wraps the message in MessageFields. The typed getters all go through find,
 * so absent and null are one case for them, and a wrong type is an error, not a reason to use the
 * fallback. A MessageFields only points at its JSON, so the message must outlive it.
 */
#include "host/services/message.hpp"

#include <limits>

namespace ql::host::services {

namespace {

// Static because MessageFields keeps a pointer: a temporary would be gone once object() returns.
const Json& empty_object() {
  static const Json empty = Json::object();
  return empty;
}

std::string field_fault(const std::string& where, std::string_view key, std::string_view kind) {
  return where + ": `" + std::string(key) + "` must be " + std::string(kind);
}

}  // namespace

MessageFields::MessageFields(const Json& object, std::string where) : m_object(&object), m_where(std::move(where)) {}

const Json* MessageFields::find(std::string_view key) const {
  if (!m_object->is_object()) return nullptr;
  auto it = m_object->find(key);
  if (it == m_object->end() || it->is_null()) return nullptr;
  return &*it;
}

Result<std::string> MessageFields::text(std::string_view key) const {
  const Json* value = find(key);
  if (value == nullptr || !value->is_string()) return fail(field_fault(m_where, key, "a string"));
  return value->get<std::string>();
}

Result<bool> MessageFields::flag(std::string_view key, bool fallback) const {
  const Json* value = find(key);
  if (value == nullptr) return fallback;
  if (!value->is_boolean()) return fail(field_fault(m_where, key, "a boolean"));
  return value->get<bool>();
}

Result<int> MessageFields::integer(std::string_view key, int fallback) const {
  const Json* value = find(key);
  if (value == nullptr) return fallback;
  constexpr auto low = std::numeric_limits<int>::min();
  constexpr auto high = std::numeric_limits<int>::max();
  // Unsigned and signed values are range-checked apart, so 3000000000 is refused instead of
  // wrapped by the cast. A number stored as floating point, such as 1.5, passes neither test and
  // is refused.
  if (value->is_number_unsigned() && value->get<std::uint64_t>() <= static_cast<std::uint64_t>(high)) {
    return static_cast<int>(value->get<std::uint64_t>());
  }
  if (value->is_number_integer() && !value->is_number_unsigned()) {
    auto number = value->get<std::int64_t>();
    if (number >= low && number <= high) return static_cast<int>(number);
  }
  return fail(field_fault(m_where, key, "an integer"));
}

Result<MessageFields> MessageFields::object(std::string_view key) const {
  const Json* value = find(key);
  if (value == nullptr) return MessageFields(empty_object(), m_where);
  if (!value->is_object()) return fail(field_fault(m_where, key, "an object"));
  // The nested object keeps the same `where`, so a failure inside the options still names the
  // operation.
  return MessageFields(*value, m_where);
}

Result<std::string> operation_of(const Json& message, std::string_view group) {
  if (message.is_object()) {
    auto it = message.find("cmd");
    if (it != message.end() && it->is_string()) return it->get<std::string>();
  }
  return fail(std::string(group) + ": the message has no `cmd` string");
}

std::string unknown_operation(std::string_view group, std::string_view cmd) {
  return std::string(group) + ": unknown operation `" + std::string(cmd) + "`";
}

}  // namespace ql::host::services
