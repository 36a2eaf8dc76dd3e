#pragma once
// Small ZIP archives written byte by byte, so that tests control every field a reader looks at.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace ql::test {

constexpr std::uint16_t kStored = 0;
constexpr std::uint16_t kDeflated = 8;
constexpr std::uint16_t kBzip2 = 12;
constexpr std::uint16_t kUtf8Flag = 0x0800;
constexpr std::uint16_t kEncryptedFlag = 0x0001;

struct FixtureEntry {
  std::string name;                 // the name's bytes as stored
  std::string data;                 // uncompressed; compressed with `method` when it is 0, 8 or 12
  std::uint16_t method = kStored;   // any other value stores `data` as it is under that method
  std::uint16_t flags = 0;          // general-purpose bits
  std::uint32_t unix_mode = 0;      // placed in the external attributes when set
  bool wrong_crc = false;           // the directory records a CRC-32 that does not match
  std::size_t cut = 0;              // bytes dropped from the end of the compressed data
  bool as_is = false;               // `data` is stored unchanged whatever `method` says
  std::size_t flip = 0;             // when set, this byte of the compressed data is inverted
  std::uint64_t recorded_size = 0;  // when set, the directory records this size and
  std::uint32_t recorded_crc = 0;   // this CRC-32 instead of those of `data` (with `as_is` data)
};

enum class Zip64 { no, yes };

// `data` as a raw deflate stream (no zlib header), at `level` with zlib's `strategy`.
std::string deflate_raw(const std::string& data, int level = 9, int strategy = 0);

// `data` as a BZIP2 stream, at level 9.
std::string bzip2(const std::string& data);

// The bytes of an archive with `entries` in this order, placed after `before` (another archive, say)
// with its offsets counted from the start of `before`.
std::string build_zip(const std::vector<FixtureEntry>& entries, Zip64 zip64 = Zip64::no,
                      const std::string& before = "");

// Everything below `root`: folders as kFolder, links as "<link>", files with their content.
using Tree = std::map<std::string, std::string>;
inline const std::string kFolder = "<folder>";
Tree listing(const std::filesystem::path& root);

// Text that compresses about two to one, so that large entries stay large when compressed.
std::string noisy_text(std::size_t size, std::uint32_t seed);

// How many staging folders of an output named "out" stand in `folder`.
std::size_t staging_folders(const std::filesystem::path& folder);

void write_zip(const std::filesystem::path& path, const std::vector<FixtureEntry>& entries, Zip64 zip64 = Zip64::no);

// Writes, straight to `path`, a ZIP64 archive of `count` stored entries of one byte: entry i is
// named `name(i)` and holds `data(i)`.
void write_tiny_entries(const std::filesystem::path& path, std::size_t count,
                        const std::function<std::string(std::size_t)>& name,
                        const std::function<char(std::size_t)>& data);

struct ProbeRun {
  std::string answer;  // "success" or the failure text
  long peak_kib = 0;
};

// Extracts `archive` into `output` in a child process (the bench's unzip driver); its answer and
// peak RSS.
ProbeRun run_probe(const std::filesystem::path& archive, const std::filesystem::path& output);

}  // namespace ql::test
