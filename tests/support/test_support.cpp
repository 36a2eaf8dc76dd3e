/*
 * Supplies unit tests with scratch folders, whole-file reads and writes, child server processes
 * and a memory reading. TempDir and ServerProcess tie a folder and a process to an object's
 * lifetime: the constructors throw when set-up fails, and the destructors clean up. A server is
 * usable as soon as its constructor returns, because that waits for the line naming the port.
 */
#include "support/test_support.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

extern char** environ;

namespace ql::test {

namespace fs = std::filesystem;

TempDir::TempDir() {
  std::string pattern = (fs::temp_directory_path() / "ql-test-XXXXXX").string();
  // mkdtemp overwrites the six X characters in place, so the pattern holds the real path
  // afterwards.
  if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
  m_path = pattern;
}

TempDir::~TempDir() {
  std::error_code ignored;
  // Tests may leave read-only folders behind; make them writable before removal.
  for (auto it = fs::recursive_directory_iterator(m_path, ignored); it != fs::recursive_directory_iterator();
       it.increment(ignored)) {
    // Permissions are widened before the iterator advances into the folder, so it can then be
    // entered. Links are skipped because changing permissions through one would alter its target.
    if (it->is_directory(ignored) && !it->is_symlink(ignored))
      fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ignored);
  }
  // The iteration covers only what lies below the root, so the root itself is handled here.
  fs::permissions(m_path, fs::perms::owner_all, fs::perm_options::add, ignored);
  fs::remove_all(m_path, ignored);
}

void write_file(const fs::path& path, const std::string& content) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << content;
}

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

ServerProcess::ServerProcess(std::vector<std::string> argv) {
  int pipe_fds[2];
  if (pipe(pipe_fds) != 0) throw std::runtime_error("pipe failed");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], STDOUT_FILENO);
  posix_spawn_file_actions_addclose(&actions, pipe_fds[0]);
  std::vector<char*> args;
  for (auto& a : argv) args.push_back(a.data());
  args.push_back(nullptr);
  int rc = posix_spawnp(&m_pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // The parent must drop its copy of the write end; otherwise a child that exits without reporting
  // would leave the read loop below waiting forever instead of reaching end of file.
  close(pipe_fds[1]);
  if (rc != 0) {
    close(pipe_fds[0]);
    throw std::runtime_error("could not start " + argv[0]);
  }
  std::string line;
  char c;
  while (read(pipe_fds[0], &c, 1) == 1 && c != '\n') line += c;
  close(pipe_fds[0]);
  // An early exit of the child ends up here too, with an empty or partial line in the message.
  if (line.rfind("PORT ", 0) != 0) throw std::runtime_error("test server did not report its port: " + line);
  m_port = std::stoi(line.substr(5));
}

ServerProcess::~ServerProcess() {
  if (m_pid > 0) {
    kill(m_pid, SIGTERM);
    int status;
    // Waiting reaps the child, so no zombie remains and the server has ended before the test goes
    // on.
    waitpid(m_pid, &status, 0);
  }
}

std::string ServerProcess::base_url() const { return "https://localhost:" + std::to_string(m_port); }

fs::path source_dir() { return QL_SOURCE_DIR; }
fs::path binary_dir() { return QL_BINARY_DIR; }
fs::path test_keys_dir() { return QL_TEST_KEYS_DIR; }

long peak_rss_kib() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

}  // namespace ql::test
