#pragma once
// Failures are values: the error string is the exact text a user or the page will read.
#include <expected>
#include <string>

namespace ql::support {

template <class T>
using Result = std::expected<T, std::string>;

using Status = std::expected<void, std::string>;

inline std::unexpected<std::string> fail(std::string text) { return std::unexpected(std::move(text)); }

// The failure of `result` with `prefix` in front, its value unchanged: the context a caller adds
// on the way up (TRY(prefixed("--version: ", parse(text)))).
template <class T>
std::expected<T, std::string> prefixed(const std::string& prefix, std::expected<T, std::string> result) {
  if (!result) return fail(prefix + result.error());
  return result;
}

}  // namespace ql::support

// The failure vocabulary is every folder's: all of ql writes it unqualified.
namespace ql {
using support::fail;
using support::prefixed;
using support::Result;
using support::Status;
}  // namespace ql

// TRY(expr): the value of the Result `expr` (nothing for a Status), or its failure returned
// unchanged from the enclosing function. A GNU statement expression, as g++ and clang have them.
#define TRY(expr)                                                                                                   \
  ({                                                                                                                \
    auto&& ql_try_result_ = (expr);                                                                                 \
    if (!ql_try_result_) return ::std::unexpected(static_cast<decltype(ql_try_result_)&&>(ql_try_result_).error()); \
    *static_cast<decltype(ql_try_result_)&&>(ql_try_result_);                                                       \
  })
