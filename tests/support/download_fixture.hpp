#pragma once
// The local servers of the download tests and a way to keep the caller's proxy settings out.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "downloader/resume.hpp"
#include "support/test_support.hpp"

namespace ql::test {

// The product's retry policy with pauses of a millisecond and a quiet budget of a second.
inline constexpr downloader::RetryPolicy kQuickRetry{.first_pause = std::chrono::milliseconds(1),
                                                     .quiet_budget = std::chrono::milliseconds(1000),
                                                     .unreachable_pause = std::chrono::milliseconds(1)};
// A single attempt, whatever it brings: what it fetched is left for the next call.
inline constexpr downloader::RetryPolicy kOneAttempt{
    .progress_bytes = UINT64_MAX, .no_progress_attempts = 1, .quiet_budget = std::chrono::milliseconds(1000)};

enum class Tls { v1_3, v1_2_only };

// tests/support/download_server.py with the certificate in `keys` (default: the build's test keys).
std::unique_ptr<ServerProcess> start_download_server(Tls tls = Tls::v1_3, std::string keys = {});

// tests/support/connect_proxy.py: a plain-HTTP CONNECT proxy; GET /log lists the targets it tunnelled.
std::unique_ptr<ServerProcess> start_connect_proxy();

// The names in `folder`, sorted.
std::vector<std::string> folder_entries(const std::filesystem::path& folder);

// The body of a GET of `url` (test servers' reports), empty on failure.
std::string fetch_body(const std::string& url);

// A progress gate for /chunks?...&gate=FILE: one line per event lets the server send the next piece.
std::string gate_query(const std::filesystem::path& gate);
void open_gate(const std::filesystem::path& gate);

// Sets an environment variable for the scope (unset when `value` is none), restoring it afterwards.
class ScopedEnv {
 public:
  ScopedEnv(std::string name, std::optional<std::string> value);
  ~ScopedEnv();
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::string m_name;
  std::optional<std::string> m_old;
};

// Unsets every proxy variable libcurl reads, for the scope.
class NoProxyEnv {
 public:
  NoProxyEnv();

 private:
  std::vector<std::unique_ptr<ScopedEnv>> m_vars;
};

}  // namespace ql::test
