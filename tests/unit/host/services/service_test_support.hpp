#pragma once
// Shared by the service tests: environment variables set for one test and restored after it.
#include <cstdlib>
#include <map>
#include <optional>
#include <string>

namespace ql::test {

class EnvironmentGuard {
 public:
  EnvironmentGuard() = default;
  EnvironmentGuard(const EnvironmentGuard&) = delete;
  EnvironmentGuard& operator=(const EnvironmentGuard&) = delete;
  ~EnvironmentGuard() {
    for (const auto& [name, value] : m_saved) apply(name, value);
  }

  // Sets `name` to `value`, or unsets it for nullopt; the first value seen is restored later.
  void set(const std::string& name, const std::optional<std::string>& value) {
    if (!m_saved.contains(name)) {
      const char* old = std::getenv(name.c_str());
      m_saved[name] = old ? std::optional<std::string>(old) : std::nullopt;
    }
    apply(name, value);
  }

 private:
  static void apply(const std::string& name, const std::optional<std::string>& value) {
    if (value) {
      ::setenv(name.c_str(), value->c_str(), 1);
    } else {
      ::unsetenv(name.c_str());
    }
  }
  std::map<std::string, std::optional<std::string>> m_saved;
};

}  // namespace ql::test
