#pragma once
// Small fixtures shared by the unit tests: a temporary folder and a local test server process.
#include <filesystem>
#include <string>
#include <vector>

namespace ql::test {

// A fresh folder under the system's temporary directory, removed with everything in it.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return m_path; }
  std::filesystem::path operator/(const std::string& name) const { return m_path / name; }

 private:
  std::filesystem::path m_path;
};

// Writes `content` to `path`, creating parent folders.
void write_file(const std::filesystem::path& path, const std::string& content);
std::string read_file(const std::filesystem::path& path);

// A child process (a Python test server) that prints "PORT <n>" on its first output line and is
// killed when this object goes away.
class ServerProcess {
 public:
  explicit ServerProcess(std::vector<std::string> argv);
  ~ServerProcess();
  ServerProcess(const ServerProcess&) = delete;
  ServerProcess& operator=(const ServerProcess&) = delete;
  int port() const { return m_port; }
  // "https://localhost:<port>"
  std::string base_url() const;

 private:
  int m_pid = -1;
  int m_port = 0;
};

// Paths of the build's test material.
std::filesystem::path source_dir();
std::filesystem::path binary_dir();
std::filesystem::path test_keys_dir();  // ca.pem, server.pem, server.key, update.{pub,key}

// This process's peak resident set size so far, in KiB (for the memory probes).
long peak_rss_kib();

}  // namespace ql::test
