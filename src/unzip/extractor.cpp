#include "unzip/extractor.hpp"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <limits>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include <sched.h>
#include <unistd.h>

#include "support/os_error.hpp"
#include "unzip/bzip2_parallel.hpp"
#include "unzip/deflate_parallel.hpp"
#include "unzip/entry_decoder.hpp"
#include "unzip/extract_plan.hpp"
#include "unzip/task_pool.hpp"

namespace ql::unzip {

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
  std::optional<std::uint64_t> index() const { return m_failure ? std::optional(m_failure->index) : std::nullopt; }

 private:
  std::mutex m_mutex;
  std::optional<Failure> m_failure;
  std::atomic<std::uint64_t> m_index{std::numeric_limits<std::uint64_t>::max()};
};

struct FileJob {
  const ZipEntry* entry;
  bool write;  // false: a later entry overwrites the target; the data is only checked
};

// The data of large BZIP2 entries is split across threads by block, that of large deflated
// entries by pieces of compressed data.
constexpr std::uint64_t kBlockSplitSize = 2u << 20;
constexpr std::uint64_t kPieceSplitSize = 4u << 20;
constexpr std::uint64_t kMinPieceSize = 1u << 20;
// Splitting a deflated entry costs about three times the work of decoding it in one go; it only
// pays with many cores, and not for data that hardly compressed (it decodes fast anyway).
constexpr unsigned kPieceSplitThreads = 8;
// A BZIP2 decoder with its block's data holds about 4.5 MB (its 3.6 MB array stays mapped in its
// slot between blocks), and speed grows with their number up to the core count: 11 keep the
// whole extraction under 64 MB (measured 56–59 MB peak). A decoded block waiting for its turn to
// be written holds about 1 MB: two suffice.
constexpr unsigned kBzip2Decoders = 11;
constexpr unsigned kBlockSlots = kBzip2Decoders + 2;

// What the file phase of one run shares between its tasks.
class FileTasks {
 public:
  FileTasks(const ZipArchive& archive, const OutputTree& tree, FirstFailure& failures, unsigned threads)
      : m_archive(archive),
        m_tree(tree),
        m_failures(failures),
        m_pool(threads),
        m_feeder(m_pool, kBlockSlots),
        m_gate(kBzip2Decoders),
        m_decoders(threads) {}

  void run(std::vector<FileJob> jobs) {
    // Largest first, so that the big entries start early and the small ones fill in.
    std::stable_sort(jobs.begin(), jobs.end(), [](const FileJob& a, const FileJob& b) {
      return a.entry->compressed_size > b.entry->compressed_size;
    });
    for (const FileJob& job : jobs) m_pool.submit([this, job](unsigned thread) { guarded(thread, job); });
    m_pool.run();
  }

 private:
  Status decode(unsigned thread, const ZipEntry& entry, RawEntryReader& in, ByteSink& out) {
    if (!m_decoders[thread]) m_decoders[thread] = std::make_unique<EntryDecoder>();
    if (entry.method != static_cast<std::uint16_t>(ZipMethod::bzip2)) return m_decoders[thread]->decode(entry, in, out);
    DecoderGate::Pass pass(m_gate);
    return m_decoders[thread]->decode(entry, in, out, &pass.arena());
  }

  void record(const ZipEntry& entry, const std::string& why) {
    m_failures.record(entry.index, entry_failure(entry, why));
  }

  void guarded(unsigned thread, const FileJob& job) {
    if (m_failures.before(job.entry->index)) return;
    try {
      if (auto done = extract(thread, job); !done) record(*job.entry, done.error());
    } catch (const std::exception& error) {
      record(*job.entry, error.what());
    }
  }

  Status extract(unsigned thread, const FileJob& job) {
    const ZipEntry& entry = *job.entry;
    auto in = TRY(m_archive.open_raw(entry));
    if (!job.write) {
      DiscardSink sink;
      return decode(thread, entry, in, sink);
    }
    auto file = TRY(m_tree.create_file(entry.parts));
    if (split_by_block(entry)) {
      if (auto level = bzip2_level(in)) {
        split_blocks(thread, entry, in, *level, std::move(file));
        return {};
      }
    }
    if (split_by_piece(entry)) {
      const std::uint64_t piece = std::max(kMinPieceSize, entry.compressed_size / (2 * m_pool.threads()));
      std::make_shared<DeflateParallel>(entry, in, std::move(file), piece, redo_if_needed(entry))->start(m_pool);
      return {};
    }
    FdSink sink(file.get());
    return decode(thread, entry, in, sink);
  }

  bool split_by_block(const ZipEntry& entry) const {
    return entry.method == static_cast<std::uint16_t>(ZipMethod::bzip2) && entry.size >= kBlockSplitSize &&
           m_pool.threads() > 1;
  }

  bool split_by_piece(const ZipEntry& entry) const {
    return entry.method == static_cast<std::uint16_t>(ZipMethod::deflated) &&
           entry.compressed_size >= kPieceSplitSize && entry.size / 3 >= entry.compressed_size / 2 &&
           m_pool.threads() >= kPieceSplitThreads;
  }

  // What to do when an entry split across threads is done: if anything did not fit, decoding it
  // in order from the start gives the exact answer.
  std::function<void(unsigned, int, Status)> redo_if_needed(const ZipEntry& entry) {
    return [this, &entry](unsigned thread, int fd, Status split) {
      if (split) return;
      try {
        if (auto done = decode_again(thread, entry, fd); !done) record(entry, done.error());
      } catch (const std::exception& error) {
        record(entry, error.what());
      }
    };
  }

  // Blocks go to other threads as soon as the search finds where each ends.
  void split_blocks(unsigned thread, const ZipEntry& entry, RawEntryReader raw, char level, support::UniqueFd file) {
    auto split = std::make_shared<Bzip2Parallel>(entry, raw, level, std::move(file), m_gate, redo_if_needed(entry));
    bool complete = false;
    try {
      complete = find_bzip2_blocks(raw, level, [&](Bzip2Block block) {
        m_feeder.add(split, split->add_block(), block);
        return !split->failed();
      });
    } catch (const std::exception&) {
      complete = false;  // out of memory: the entry is decoded again in order
    }
    split->close(thread, complete);
  }

  Status decode_again(unsigned thread, const ZipEntry& entry, int fd) {
    if (ftruncate(fd, 0) != 0 || lseek(fd, 0, SEEK_SET) != 0)
      return fail("cannot write: " + support::last_os_error_text());
    auto in = TRY(m_archive.open_raw(entry));
    FdSink sink(fd);
    return decode(thread, entry, in, sink);
  }

  const ZipArchive& m_archive;
  const OutputTree& m_tree;
  FirstFailure& m_failures;
  TaskPool m_pool;
  BlockFeeder m_feeder;
  DecoderGate m_gate;
  std::vector<std::unique_ptr<EntryDecoder>> m_decoders;
};

// The cores this process may run on (an affinity mask may allow fewer than the machine has).
unsigned usable_cores() {
  cpu_set_t set;
  if (sched_getaffinity(0, sizeof set, &set) == 0) return static_cast<unsigned>(std::max(1, CPU_COUNT(&set)));
  return std::max(1u, std::thread::hardware_concurrency());
}

unsigned thread_count(ExtractOptions options, std::size_t jobs) {
  unsigned threads = options.threads ? options.threads : std::min(usable_cores(), kMaxThreads);
  return static_cast<unsigned>(std::min<std::size_t>(threads, std::max<std::size_t>(jobs, 1)));
}

// Step 7.1 and the folders of one entry: the entry readable, the folder it names or its file's
// parent created.
Status prepare(const ZipArchive& archive, const ZipEntry& entry, const OutputTree& tree) {
  TRY(EntryDecoder::check_readable(entry));
  if (!entry.is_folder) {
    if (entry.parts.size() < 2) return {};
    return tree.make_folders(PathParts(entry.parts).first(entry.parts.size() - 1));
  }
  TRY(archive.open_raw(entry));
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

void extract_run(const ZipArchive& archive, std::span<const ZipEntry> run, const OutputTree& tree,
                 ExtractOptions options, FirstFailure& failures) {
  const std::size_t files_end = prepare_all(archive, run, tree, failures);
  const auto files = run.first(files_end);
  const std::vector<bool> last = last_writers(files);
  std::vector<FileJob> jobs;
  for (std::size_t i = 0; i < files.size(); ++i) {
    if (!files[i].is_folder) jobs.push_back({&files[i], last[i]});
  }
  const bool any_split =
      std::any_of(jobs.begin(), jobs.end(), [](const FileJob& job) { return job.entry->size >= kBlockSplitSize; });
  FileTasks tasks(archive, tree, failures, thread_count(options, any_split ? kMaxThreads : jobs.size()));
  tasks.run(std::move(jobs));
}

}  // namespace

Extracted extract_entries(const ZipArchive& archive, std::span<const ZipEntry> entries, const OutputTree& tree,
                          ExtractOptions options) {
  FirstFailure failures;
  for (std::size_t begin = 0; begin < entries.size() && !failures.index();) {
    const std::size_t end = independent_run_end(entries, begin);
    extract_run(archive, entries.subspan(begin, end - begin), tree, options, failures);
    begin = end;
  }
  const auto failed = failures.index();
  return {failed ? static_cast<std::size_t>(*failed) : entries.size(), failures.status()};
}

}  // namespace ql::unzip
