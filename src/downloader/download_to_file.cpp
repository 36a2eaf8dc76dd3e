#include "downloader/download_to_file.hpp"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <algorithm>
#include <cctype>
#include <charconv>
#include <optional>
#include <string_view>

#include "support/handles.hpp"

namespace ql::downloader {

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

fs::path folder_of(const fs::path& target) { return target.has_parent_path() ? target.parent_path() : fs::path("."); }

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

// Earlier versions named each call's partial file ".{name}.part-" and eight hex digits; a kill
// left them behind for good.
void remove_stale_partials(const fs::path& target) {
  std::string prefix = "." + target.filename().string() + ".part-";
  std::error_code error;
  for (const auto& entry : fs::directory_iterator(folder_of(target), error)) {
    std::string name = entry.path().filename().string();
    if (name.size() != prefix.size() + 8 || !name.starts_with(prefix)) continue;
    if (std::all_of(name.begin() + static_cast<long>(prefix.size()), name.end(),
                    [](unsigned char c) { return std::isxdigit(c); }))
      unlink(entry.path().c_str());
  }
}

// The state file: which URL and version the partial file's bytes belong to. Written whole
// before any body byte lands, so a partial file is never newer than its state.
struct KeptState {
  std::string url;
  std::uint64_t total = 0;
  Validator validator;
};

constexpr std::string_view kStateHeader = "quillore-partial 1\n";

std::optional<std::string> state_text(const KeptState& state) {
  std::string text(kStateHeader);
  text += "url " + state.url + "\nlength " + std::to_string(state.total) + "\netag " + state.validator.etag +
          "\nlast-modified " + state.validator.last_modified + "\nend\n";
  // A line break inside a value would make the file read back differently.
  auto fields = state.url + state.validator.etag + state.validator.last_modified;
  if (fields.find_first_of("\r\n") != std::string::npos) return std::nullopt;
  return text;
}

std::optional<KeptState> parse_state(std::string_view text) {
  if (!text.starts_with(kStateHeader)) return std::nullopt;
  text.remove_prefix(kStateHeader.size());
  auto field = [&text](std::string_view key) -> std::optional<std::string> {
    if (!text.starts_with(key) || text.size() <= key.size() || text[key.size()] != ' ') return std::nullopt;
    auto end = text.find('\n');
    if (end == std::string_view::npos) return std::nullopt;
    std::string value(text.substr(key.size() + 1, end - key.size() - 1));
    text.remove_prefix(end + 1);
    return value;
  };
  KeptState state;
  auto url = field("url");
  auto length = field("length");
  auto etag = field("etag");
  auto modified = field("last-modified");
  if (!url || !length || !etag || !modified || text != "end\n") return std::nullopt;
  auto [end, ec] = std::from_chars(length->data(), length->data() + length->size(), state.total);
  if (ec != std::errc{} || end != length->data() + length->size()) return std::nullopt;
  state.url = std::move(*url);
  state.validator = {std::move(*etag), std::move(*modified)};
  return state;
}

// Opens `path` without following a link and without waiting on a FIFO; only a regular file with
// one link is used: writing through a hard link would change a file elsewhere.
support::UniqueFd open_own_file(const fs::path& path, int flags) {
  support::UniqueFd fd(open(path.c_str(), flags | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  struct stat info {};
  if (fd && (fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode) || info.st_nlink != 1)) fd.reset();
  return fd;
}

std::optional<std::string> read_small_file(const fs::path& path) {
  support::UniqueFd fd = open_own_file(path, O_RDONLY);
  if (!fd) return std::nullopt;
  std::string text(16384, '\0');
  ssize_t got = read(fd.get(), text.data(), text.size());
  if (got < 0 || static_cast<std::size_t>(got) == text.size()) return std::nullopt;
  text.resize(static_cast<std::size_t>(got));
  return text;
}

// One call's transfer state across its attempts; its methods are the client's handlers.
class FileTransfer {
 public:
  FileTransfer(const std::string& url, const std::string& path, const ProgressSink& progress)
      : m_url(url),
        m_path(path),
        m_target(final_target(path)),
        m_partial(folder_of(m_target) / ("." + m_target.filename().string() + ".part")),
        m_state(folder_of(m_target) / ("." + m_target.filename().string() + ".part.state")),
        m_progress(progress) {}

  ~FileTransfer() {
    // Bytes that a later call can resume from stay; anything else goes.
    m_fd.reset();
    if (!m_keep) discard();
  }

  // Takes up the partial file an earlier call left, if it belongs to this URL and is not complete.
  void take_up_kept() {
    remove_stale_partials(m_target);
    auto text = read_small_file(m_state);
    auto state = text ? parse_state(*text) : std::nullopt;
    if (state && state->url == m_url && !state->validator.empty() && replaceable(m_target)) {
      m_fd = open_own_file(m_partial, O_WRONLY | O_APPEND);
      struct stat info {};
      if (m_fd && fstat(m_fd.get(), &info) == 0 && info.st_size > 0 &&
          static_cast<std::uint64_t>(info.st_size) < state->total) {
        m_held = {static_cast<std::uint64_t>(info.st_size), state->total, state->validator};
        m_total = state->total;
        m_received = m_started = m_waited = m_held->offset;
        return;
      }
    }
    discard();
  }

  // The headers of the next attempt: a range request when there is something to go on from.
  std::vector<Header> next_request() {
    m_failure.reset();
    m_final = false;
    m_asked = m_held && m_fd && m_received > 0 ? m_held : std::nullopt;
    if (m_asked) m_asked->offset = m_received;
    return m_asked ? range_request(*m_asked) : std::vector<Header>{};
  }

  bool on_head(const ResponseHead& head) {
    if (!is_success_status(head.status)) {
      // A 416 says the held bytes do not fit the server's copy: the next call starts over.
      if (head.status == 416) m_keep_held = false;
      return stop(status_failure_text(head.status, m_url), !worth_retrying(head.status));
    }
    switch (range_answer(head, m_asked)) {
      case RangeAnswer::unfitting:
        // Whatever the answer holds cannot be placed: ask for the whole body next time.
        return stop("Error while downloading file", false, true);
      case RangeAnswer::continues: emit_first(); return true;
      case RangeAnswer::whole: break;
    }
    if (!head.content_length) return stop("Failed to get content length from '" + m_url + "'", true);
    m_total = *head.content_length;
    m_received = m_started = m_waited = 0;
    m_held.reset();
    emit_first();
    if (!start_partial(validator_of(head))) return stop("Failed to create file '" + m_path + "'", true);
    return true;
  }

  bool on_chunk(std::span<const char> bytes) {
    // Past the length the answer named: none of it is the file's.
    if (bytes.size() > m_total - m_received) return stop("Error while downloading file", false, true);
    if (!write_all(m_fd.get(), bytes)) return stop("Error while writing to file", true);
    m_received += bytes.size();
    write_back();
    emit(m_total == 0 ? 100 : std::min(m_received, m_total) * 100 / m_total);
    return true;
  }

  std::uint64_t held_bytes() const { return m_received; }

  // The attempt's outcome, and its failure text when it failed.
  AttemptEnd finish(const std::expected<ResponseHead, Failure>& result) {
    auto failed = [](std::string text, bool retryable, bool unreachable = false) {
      return AttemptEnd{.outcome = {.retryable = retryable, .unreachable = unreachable}, .failure = std::move(text)};
    };
    if (m_failure) return failed(*m_failure, !m_final);
    if (!result) {
      const auto& failure = result.error();
      if (failure.stage == FailureStage::insecure_redirect)
        return failed("Failed to GET from '" + m_url + "': redirected to an address that is not https", false);
      if (failure.stage == FailureStage::request)
        return failed("Failed to GET from '" + m_url + "'", failure.transient, failure.unreachable);
      return failed("Error while downloading file", true);
    }
    if (m_received < m_total) return failed("Error while downloading file", true);
    return {.outcome = {.done = true}, .failure = {}};
  }

  // After the last failed attempt: bytes a later call can resume from are kept, unless the
  // failure was one another attempt cannot mend (a full disk, a refusal).
  void give_up(bool mendable) {
    m_keep = mendable && m_keep_held && m_held && m_fd && m_received > 0 && m_received < m_total;
  }

  // The complete body reaches the disk before it takes the old file's place.
  Status commit() {
    if (fsync(m_fd.get()) != 0 || close(m_fd.release()) != 0) return fail("Error while writing to file");
    if (rename(m_partial.c_str(), m_target.c_str()) != 0) return fail("Failed to create file '" + m_path + "'");
    unlink(m_state.c_str());
    // Makes the rename itself durable; a folder that cannot be synced changes nothing for the caller.
    support::UniqueFd dir(open(folder_of(m_target).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir) (void)fsync(dir.get());
    return {};
  }

 private:
  // `untrusted`: the answer broke its own word, so the bytes held cannot be told apart from its.
  bool stop(std::string text, bool final, bool untrusted = false) {
    m_failure = std::move(text);
    m_final = final;
    if (untrusted) {
      m_held.reset();
      m_fd.reset();
    }
    return false;
  }

  void discard() {
    m_fd.reset();
    m_held.reset();
    unlink(m_state.c_str());
    unlink(m_partial.c_str());
  }

  // An empty partial file made with 0666 under the process's umask like any created file (a
  // file being replaced passes on its permission bits), and the state that lets a later call
  // resume it; without a validator nothing could prove a later answer continues these bytes.
  bool start_partial(const Validator& validator) {
    m_fd.reset();
    unlink(m_state.c_str());
    if (!replaceable(m_target)) return false;
    // Whatever holds the name (an old partial file, a link) goes: the bytes land in a new file.
    unlink(m_partial.c_str());
    m_fd = support::UniqueFd(
        open(m_partial.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_APPEND | O_NOFOLLOW | O_CLOEXEC, 0666));
    if (!m_fd) return false;
    struct stat old {};
    if (stat(m_target.c_str(), &old) == 0 && S_ISREG(old.st_mode)) fchmod(m_fd.get(), old.st_mode & 07777);
    if (validator.empty()) return true;
    auto text = state_text({m_url, m_total, validator});
    if (!text) return true;
    support::UniqueFd state(open(m_state.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
    if (state && write_all(state.get(), *text)) m_held = ResumePoint{0, m_total, validator};
    return true;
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

  // The call's first event: 0, or where a kept partial file lets it resume.
  void emit_first() {
    if (!m_emitted) emit(m_total == 0 ? 0 : std::min(m_received, m_total) * 100 / m_total);
  }

  // Progress never goes back, also when a changed file starts over, and reaches 100 once.
  void emit(std::uint64_t percent) {
    if (m_emitted && (percent < m_last_percent)) percent = m_last_percent;
    if (m_emitted && m_last_percent == 100) return;
    m_emitted = true;
    m_last_percent = percent;
    if (m_progress) m_progress(percent);
  }

  const std::string& m_url;
  const std::string& m_path;
  fs::path m_target;
  fs::path m_partial;
  fs::path m_state;
  const ProgressSink& m_progress;
  std::uint64_t m_total = 0;
  std::uint64_t m_received = 0;        // bytes in the partial file
  std::uint64_t m_started = 0;         // write-back started up to here
  std::uint64_t m_waited = 0;          // and finished up to here
  std::optional<ResumePoint> m_held;   // the partial file's version, when it can be resumed
  std::optional<ResumePoint> m_asked;  // what this attempt's request asked to resume
  bool m_keep_held = true;
  bool m_keep = false;
  bool m_emitted = false;
  std::uint64_t m_last_percent = 0;
  support::UniqueFd m_fd;
  std::optional<std::string> m_failure;
  bool m_final = false;
};

}  // namespace

Status download_to_file(Client& client, const std::string& url, const std::string& path, const ProgressSink& progress,
                        const RetryPolicy& retry) {
  FileTransfer transfer(url, path, progress);
  transfer.take_up_kept();
  RetryLoop attempts(retry, transfer.held_bytes());
  Handlers handlers{.on_head = [&](const ResponseHead& head) { return transfer.on_head(head); },
                    .on_chunk =
                        [&](std::span<const char> bytes) {
                          bool more = transfer.on_chunk(bytes);
                          attempts.reached(transfer.held_bytes());
                          return more;
                        }};
  while (true) {
    auto headers = transfer.next_request();
    AttemptEnd end = transfer.finish(client.get(url, handlers, headers, attempts.quiet()));
    if (end.outcome.done) return transfer.commit();
    if (attempts.again(end.outcome)) continue;
    transfer.give_up(end.outcome.retryable);
    return fail(std::move(end.failure));
  }
}

std::string status_failure_text(long status, const std::string& url) {
  std::string reason = reason_phrase(status);
  return "Server answered " + std::to_string(status) + (reason.empty() ? "" : " " + reason) + " for '" + url + "'";
}

}  // namespace ql::downloader
