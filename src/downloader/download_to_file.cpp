#include "downloader/download_to_file.hpp"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <optional>
#include <random>

#include "support/handles.hpp"

namespace ql {

namespace {

namespace fs = std::filesystem;

// Where the bytes finally go: through a symbolic link to the file it names, as writing into an
// opened `path` would.
fs::path final_target(const std::string& path) {
  struct stat info {};
  if (lstat(path.c_str(), &info) == 0 && S_ISLNK(info.st_mode)) {
    if (char* resolved = realpath(path.c_str(), nullptr)) {
      fs::path target(resolved);
      free(resolved);
      return target;
    }
  }
  return fs::path(path);
}

// A new file beside the final target, made with 0666 under the process's umask like any
// created file; a file being replaced passes on its permission bits.
std::optional<std::pair<UniqueFd, fs::path>> create_temporary(const fs::path& target) {
  fs::path folder = target.has_parent_path() ? target.parent_path() : fs::path(".");
  std::random_device entropy;
  for (int attempt = 0; attempt < 16; ++attempt) {
    char suffix[16];
    snprintf(suffix, sizeof suffix, "%08x", entropy());
    fs::path name = folder / ("." + target.filename().string() + ".part-" + suffix);
    UniqueFd fd(open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666));
    if (fd) {
      struct stat old {};
      if (stat(target.c_str(), &old) == 0 && S_ISREG(old.st_mode)) fchmod(fd.get(), old.st_mode & 07777);
      return std::pair{std::move(fd), name};
    }
    if (errno != EEXIST) return std::nullopt;
  }
  return std::nullopt;
}

// Whether the file at `target` may be replaced as opening it for writing would allow: a missing
// file may, a folder or a file without write permission may not.
bool replaceable(const fs::path& target) {
  struct stat info {};
  if (stat(target.c_str(), &info) != 0) return errno == ENOENT;
  return !S_ISDIR(info.st_mode) && access(target.c_str(), W_OK) == 0;
}

bool write_all(int fd, std::span<const char> bytes) {
  while (!bytes.empty()) {
    ssize_t written = write(fd, bytes.data(), bytes.size());
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return false;
    bytes = bytes.subspan(static_cast<std::size_t>(written));
  }
  return true;
}

// One call's transfer state; its methods are the client's handlers.
class FileTransfer {
 public:
  FileTransfer(const std::string& url, const std::string& path, const ProgressSink& progress)
      : m_url(url), m_path(path), m_target(final_target(path)), m_progress(progress) {}

  ~FileTransfer() {
    // Any failure leaves the old file alone and no partial file behind.
    if (!m_temp_path.empty()) {
      m_fd.reset();
      unlink(m_temp_path.c_str());
    }
  }

  bool on_head(const http::ResponseHead& head) {
    if (head.status < 200 || head.status > 299) return stop(status_failure_text(head.status, m_url));
    if (!head.content_length) return stop("Failed to get content length from '" + m_url + "'");
    m_total = *head.content_length;
    emit(0);
    auto temp = replaceable(m_target) ? create_temporary(m_target) : std::nullopt;
    if (!temp) return stop("Failed to create file '" + m_path + "'");
    m_fd = std::move(temp->first);
    m_temp_path = temp->second;
    return true;
  }

  bool on_chunk(std::span<const char> bytes) {
    if (!write_all(m_fd.get(), bytes)) return stop("Error while writing to file");
    m_received += bytes.size();
    write_back();
    m_downloaded = std::min(m_downloaded + bytes.size(), m_total);
    emit(m_total == 0 ? 100 : m_downloaded * 100 / m_total);
    return true;
  }

  Status finish(const std::expected<http::ResponseHead, http::Failure>& result) {
    if (m_failure) return fail(*m_failure);
    if (!result) {
      if (result.error().stage == http::FailureStage::request) return fail("Failed to GET from '" + m_url + "'");
      return fail("Error while downloading file");
    }
    if (m_received < m_total) return fail("Error while downloading file");
    return commit();
  }

 private:
  bool stop(std::string text) {
    m_failure = std::move(text);
    return false;
  }

  // Streams written data to the disk while the body still arrives, so the final fsync has little
  // left to do and dirty pages stay bounded; the fsync reports any error.
  void write_back() {
    constexpr std::uint64_t step = 8 << 20;
    if (m_received - m_started < step) return;
    (void)sync_file_range(m_fd.get(), m_started, m_received - m_started, SYNC_FILE_RANGE_WRITE);
    if (m_started > m_waited)
      (void)sync_file_range(m_fd.get(), m_waited, m_started - m_waited,
                            SYNC_FILE_RANGE_WAIT_BEFORE | SYNC_FILE_RANGE_WRITE | SYNC_FILE_RANGE_WAIT_AFTER);
    m_waited = m_started;
    m_started = m_received;
  }

  void emit(std::uint64_t percent) {
    if (m_progress) m_progress(percent);
  }

  // The complete body reaches the disk before it takes the old file's place.
  Status commit() {
    if (fsync(m_fd.get()) != 0 || close(m_fd.release()) != 0) return fail("Error while writing to file");
    if (rename(m_temp_path.c_str(), m_target.c_str()) != 0) return fail("Failed to create file '" + m_path + "'");
    m_temp_path.clear();
    // Makes the rename itself durable; a folder that cannot be synced changes nothing for the caller.
    fs::path folder = m_target.has_parent_path() ? m_target.parent_path() : fs::path(".");
    UniqueFd dir(open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir) (void)fsync(dir.get());
    return {};
  }

  const std::string& m_url;
  const std::string& m_path;
  fs::path m_target;
  const ProgressSink& m_progress;
  std::uint64_t m_total = 0;
  std::uint64_t m_downloaded = 0;
  std::uint64_t m_received = 0;
  std::uint64_t m_started = 0;  // write-back started up to here
  std::uint64_t m_waited = 0;   // and finished up to here
  UniqueFd m_fd;
  fs::path m_temp_path;
  std::optional<std::string> m_failure;
};

}  // namespace

Status download_to_file(http::Client& client, const std::string& url, const std::string& path,
                        const ProgressSink& progress) {
  FileTransfer transfer(url, path, progress);
  auto result = client.get(url, {.on_head = [&](const http::ResponseHead& head) { return transfer.on_head(head); },
                                 .on_chunk = [&](std::span<const char> bytes) { return transfer.on_chunk(bytes); }});
  return transfer.finish(result);
}

std::string status_failure_text(long status, const std::string& url) {
  std::string reason = http::reason_phrase(status);
  return "Server answered " + std::to_string(status) + (reason.empty() ? "" : " " + reason) + " for '" + url + "'";
}

}  // namespace ql
