// Fuzzes the scope's glob matcher. Input: a pattern, a newline, a path. Besides crashes it checks
// that normalisation is idempotent and that an escaped text matches exactly its own text.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "host/services/scope.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  std::size_t newline = input.find('\n');
  std::string_view pattern_text = input.substr(0, newline);
  std::string_view path = newline == std::string_view::npos ? std::string_view() : input.substr(newline + 1);

  if (auto pattern = ql::host::services::GlobPattern::compile(pattern_text)) (void)pattern->matches(path);

  std::string normalized = ql::host::services::normalize_components(path);
  if (ql::host::services::normalize_components(normalized) != normalized) __builtin_trap();

  auto literal = ql::host::services::GlobPattern::compile(ql::host::services::escape_glob(path));
  if (!literal || !literal->matches(path)) __builtin_trap();
  return 0;
}
