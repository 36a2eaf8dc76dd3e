/*
 * Helpers for download tests: they start Python server and proxy scripts as child processes, fetch
 * a body through the downloader's own client, signal through gate files and change environment
 * variables for a limited time. ScopedEnv saves a variable when built and puts it back when
 * destroyed; NoProxyEnv holds a group of them to clear proxy settings.
 */
#include "download_fixture.hpp"

#include <algorithm>
#include <cstdlib>
#include <fstream>

#include "downloader/http_client.hpp"

namespace ql::test {

namespace {

std::string script(const char* name) { return (source_dir() / "tests/support" / name).string(); }

// Keeps an unset variable (nullopt) apart from one set to an empty string, so that ScopedEnv can
// restore either state.
std::optional<std::string> getenv_text(const std::string& name) {
  const char* value = std::getenv(name.c_str());
  return value ? std::optional<std::string>(value) : std::nullopt;
}

}  // namespace

// An empty `keys` selects the shared test keys folder.
std::unique_ptr<ServerProcess> start_download_server(Tls tls, std::string keys) {
  if (keys.empty()) keys = test_keys_dir().string();
  std::vector<std::string> argv{"python3", script("download_server.py"), "--keys", keys};
  if (tls == Tls::v1_2_only) argv.push_back("--tls12");
  return std::make_unique<ServerProcess>(argv);
}

std::unique_ptr<ServerProcess> start_connect_proxy() {
  return std::make_unique<ServerProcess>(std::vector<std::string>{"python3", script("connect_proxy.py")});
}

std::vector<std::string> folder_entries(const std::filesystem::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) names.push_back(entry.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

// A failed request gives an empty string even when some chunks had arrived, so the caller cannot
// tell it from an empty body.
std::string fetch_body(const std::string& url) {
  downloader::ClientOptions options;
  options.user_agent = "QlTestReport/1";
  downloader::Client client(options);
  std::string body;
  auto result = client.get(url, {.on_head = {}, .on_chunk = [&](std::span<const char> bytes) {
                                   body.append(bytes.data(), bytes.size());
                                   return true;
                                 }});
  return result ? body : std::string();
}

// Starts with "&", so it must follow an earlier query parameter; the path is added without
// percent-encoding.
std::string gate_query(const std::filesystem::path& gate) { return "&gate=" + gate.string(); }

// Appends, so repeated calls add up: two calls leave two "event" lines. The temporary stream
// closes at the end of the statement, which writes the line out before the function returns.
void open_gate(const std::filesystem::path& gate) { std::ofstream(gate, std::ios::app) << "event\n"; }

// The old value is looked up through m_name, so m_name must be declared before m_old. A `value` of
// nullopt removes the variable.
ScopedEnv::ScopedEnv(std::string name, std::optional<std::string> value)
    : m_name(std::move(name)), m_old(getenv_text(m_name)) {
  if (value)
    setenv(m_name.c_str(), value->c_str(), 1);
  else
    unsetenv(m_name.c_str());
}

// Scopes for the same variable must end in reverse order, or an outer value is overwritten by an
// inner one.
ScopedEnv::~ScopedEnv() {
  if (m_old)
    setenv(m_name.c_str(), m_old->c_str(), 1);
  else
    unsetenv(m_name.c_str());
}

// The variables stay unset for as long as m_vars holds their ScopedEnv objects.
NoProxyEnv::NoProxyEnv() {
  for (const char* name :
       {"http_proxy", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY", "no_proxy", "NO_PROXY"})
    m_vars.push_back(std::make_unique<ScopedEnv>(name, std::nullopt));
}

}  // namespace ql::test
