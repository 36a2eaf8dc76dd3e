#include "commands/extractor.hpp"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <limits>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "commands/entry_decoder.hpp"
#include "commands/extract_plan.hpp"

namespace ql::commands {

namespace {

constexpr unsigned kMaxThreads = 16;

std::string entry_failure(const ZipEntry& entry, const std::string& why) {
  return "entry \"" + entry.name + "\": " + why;
}

struct Failure {
  std::uint64_t index;
  std::string text;
};

// The earliest failure seen so far; entries after it need not be extracted.
class FirstFailure {
 public:
  void record(std::uint64_t index, std::string text) {
    std::lock_guard lock(m_mutex);
    if (m_failure && m_failure->index <= index) return;
    m_failure = Failure{index, std::move(text)};
    m_index.store(index);
  }
  bool before(std::uint64_t index) const { return m_index.load() < index; }
  Status status() const {
    if (!m_failure) return {};
    return fail(m_failure->text);
  }

 private:
  std::mutex m_mutex;
  std::optional<Failure> m_failure;
  std::atomic<std::uint64_t> m_index{std::numeric_limits<std::uint64_t>::max()};
};

struct FileJob {
  const ZipEntry* entry;
  bool write;  // false: a later entry overwrites the target; the data is only checked
};

Status extract_file(const ZipArchive& archive, EntryDecoder& decoder, const OutputTree& tree, const FileJob& job) {
  const ZipEntry& entry = *job.entry;
  auto in = archive.open_raw(entry);
  if (!in) return fail(in.error());
  if (!job.write) {
    DiscardSink sink;
    return decoder.decode(entry, *in, sink);
  }
  auto file = tree.create_file(entry.parts);
  if (!file) return fail(file.error());
  FdSink sink(file->get());
  return decoder.decode(entry, *in, sink);
}

// Hands out jobs largest first, so that the big entries start early and the small ones fill in.
class JobQueue {
 public:
  explicit JobQueue(std::vector<FileJob> jobs) : m_jobs(std::move(jobs)) {
    std::stable_sort(m_jobs.begin(), m_jobs.end(), [](const FileJob& a, const FileJob& b) {
      return a.entry->compressed_size > b.entry->compressed_size;
    });
  }
  const FileJob* next() {
    const std::size_t k = m_next.fetch_add(1);
    return k < m_jobs.size() ? &m_jobs[k] : nullptr;
  }
  std::size_t size() const { return m_jobs.size(); }

 private:
  std::vector<FileJob> m_jobs;
  std::atomic<std::size_t> m_next{0};
};

void work(const ZipArchive& archive, const OutputTree& tree, JobQueue& queue, FirstFailure& failures) {
  EntryDecoder decoder;
  while (const FileJob* job = queue.next()) {
    if (failures.before(job->entry->index)) continue;
    if (auto done = extract_file(archive, decoder, tree, *job); !done)
      failures.record(job->entry->index, entry_failure(*job->entry, done.error()));
  }
}

unsigned thread_count(ExtractOptions options, std::size_t jobs) {
  unsigned threads = options.threads ? options.threads : std::min(std::max(1u, std::thread::hardware_concurrency()), kMaxThreads);
  return static_cast<unsigned>(std::min<std::size_t>(threads, std::max<std::size_t>(jobs, 1)));
}

// Runs the jobs on this thread and on helpers.
void run_jobs(const ZipArchive& archive, const OutputTree& tree, JobQueue& queue,
              FirstFailure& failures, ExtractOptions options) {
  std::vector<std::jthread> helpers;
  const unsigned threads = thread_count(options, queue.size());
  for (unsigned i = 1; i < threads; ++i) {
    try {
      helpers.emplace_back([&] { work(archive, tree, queue, failures); });
    } catch (const std::system_error&) {
      break;  // fewer threads is still correct
    }
  }
  work(archive, tree, queue, failures);
}

// Step 7.1 and the folders of one entry: the entry readable, the folder it names or its file's
// parent created.
Status prepare(const ZipArchive& archive, const ZipEntry& entry, const OutputTree& tree) {
  if (auto readable = EntryDecoder::check_readable(entry); !readable) return readable;
  if (!entry.is_folder) {
    if (entry.parts.size() < 2) return {};
    return tree.make_folders(PathParts(entry.parts).first(entry.parts.size() - 1));
  }
  if (auto opened = archive.open_raw(entry); !opened) return fail(opened.error());
  return tree.make_folders(entry.parts);
}

// Prepares the entries in directory order and stops at the first that fails; the files before
// it are still extracted. Returns where those files end.
std::size_t prepare_all(const ZipArchive& archive, std::span<const ZipEntry> run, const OutputTree& tree,
                        FirstFailure& failures) {
  for (std::size_t i = 0; i < run.size(); ++i) {
    if (auto prepared = prepare(archive, run[i], tree); !prepared) {
      failures.record(run[i].index, entry_failure(run[i], prepared.error()));
      return i;
    }
  }
  return run.size();
}

Status extract_run(const ZipArchive& archive, std::span<const ZipEntry> run, const OutputTree& tree,
                   ExtractOptions options) {
  FirstFailure failures;
  const std::size_t files_end = prepare_all(archive, run, tree, failures);
  const auto files = run.first(files_end);
  const std::vector<bool> last = last_writers(files);
  std::vector<FileJob> jobs;
  for (std::size_t i = 0; i < files.size(); ++i) {
    if (!files[i].is_folder) jobs.push_back({&files[i], last[i]});
  }
  JobQueue queue(std::move(jobs));
  run_jobs(archive, tree, queue, failures, options);
  return failures.status();
}

}  // namespace

Status extract_entries(const ZipArchive& archive, std::span<const ZipEntry> entries,
                       const OutputTree& tree, ExtractOptions options) {
  std::size_t begin = 0;
  while (begin < entries.size()) {
    const std::size_t end = independent_run_end(entries, begin);
    if (auto done = extract_run(archive, entries.subspan(begin, end - begin), tree, options); !done)
      return done;
    begin = end;
  }
  return {};
}

}  // namespace ql::commands
