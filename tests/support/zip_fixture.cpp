/*
 * Writes ZIP archives field by field, with faults on request, and inspects what an extraction
 * leaves behind. build_zip appends every entry's local header and body, then the central
 * directory, then the end records. put_local returns the offset, CRC and compressed size that
 * put_central repeats, so the local pass has to come first. write_tiny_entries reuses the same
 * writers but streams local parts to disk and patches the end records afterwards. The other
 * helpers read a tree back, make repeatable text and run an extraction in a child process.
 */
#include "zip_fixture.hpp"

#include <bzlib.h>
#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "support/test_support.hpp"

namespace ql::test {

namespace {

// ZIP fields are little-endian, so 0x0800 is written as the bytes 00 08. Higher bits of the value
// are dropped.
void put16(std::string& out, std::uint32_t value) {
  out += static_cast<char>(value & 0xFF);
  out += static_cast<char>((value >> 8) & 0xFF);
}
void put32(std::string& out, std::uint32_t value) {
  put16(out, value & 0xFFFF);
  put16(out, value >> 16);
}
void put64(std::string& out, std::uint64_t value) {
  put32(out, static_cast<std::uint32_t>(value));
  put32(out, static_cast<std::uint32_t>(value >> 32));
}

std::string compressed(const FixtureEntry& entry) {
  std::string body = entry.data;
  if (!entry.as_is && entry.method == kDeflated) body = deflate_raw(entry.data);
  if (!entry.as_is && entry.method == kBzip2) body = bzip2(entry.data);
  // The cut is applied after compression and limited to the body's length, so cutting 5 bytes from
  // a body of 3 leaves it empty instead of wrapping around.
  body.resize(body.size() - std::min(entry.cut, body.size()));
  // Zero means no flip, so the first byte cannot be chosen, and a position past the shortened body
  // is ignored.
  if (entry.flip && entry.flip < body.size()) body[entry.flip] = static_cast<char>(~body[entry.flip]);
  return body;
}

std::uint64_t recorded_size(const FixtureEntry& entry) {
  return entry.recorded_size ? entry.recorded_size : entry.data.size();
}

struct Written {
  std::uint64_t offset;
  std::uint32_t crc;
  std::uint64_t compressed_size;
};

// Sizes and offset as the 32-bit fields hold them; in a ZIP64 archive they all move to the extra field.
void put_sizes(std::string& out, const FixtureEntry& entry, const Written& w, Zip64 zip64) {
  put32(out, w.crc);
  // All ones in a 32-bit size field tells a reader to look in the ZIP64 extra field. The CRC has
  // no such counterpart and stays here.
  put32(out, zip64 == Zip64::yes ? 0xFFFFFFFFu : static_cast<std::uint32_t>(w.compressed_size));
  put32(out, zip64 == Zip64::yes ? 0xFFFFFFFFu : static_cast<std::uint32_t>(recorded_size(entry)));
}

std::string zip64_extra(const FixtureEntry& entry, const Written& w, bool with_offset) {
  std::string extra;
  put16(extra, 0x0001);
  // The length leaves out the 4 bytes of tag and length: two 8-byte sizes make 16, and the offset
  // brings it to 24. The order of the values is fixed by the format, and only the central
  // directory's copy carries the offset.
  put16(extra, with_offset ? 24 : 16);
  put64(extra, recorded_size(entry));
  put64(extra, w.compressed_size);
  if (with_offset) put64(extra, w.offset);
  return extra;
}

Written put_local(std::string& out, const FixtureEntry& entry, Zip64 zip64) {
  const std::string body = compressed(entry);
  // The CRC covers the uncompressed data, so cut and flip damage the body without changing the
  // recorded checksum.
  std::uint32_t crc = static_cast<std::uint32_t>(
      ::crc32(0, reinterpret_cast<const Bytef*>(entry.data.data()), static_cast<uInt>(entry.data.size())));
  if (entry.recorded_size) crc = entry.recorded_crc;
  // XOR with a non-zero constant guarantees a value different from the one it replaces.
  if (entry.wrong_crc) crc ^= 0x5A5A5A5Au;
  // The offset is taken before the header is appended, so it points at the header's signature and
  // counts whatever already stands in `out`.
  Written w{out.size(), crc, body.size()};
  const std::string extra = zip64 == Zip64::yes ? zip64_extra(entry, w, false) : "";
  put32(out, 0x04034b50);
  // Version needed to extract, times ten: 4.5 for ZIP64, 2.0 otherwise.
  put16(out, zip64 == Zip64::yes ? 45 : 20);
  put16(out, entry.flags);
  put16(out, entry.method);
  put32(out, 0);  // time and date
  put_sizes(out, entry, w, zip64);
  put16(out, static_cast<std::uint32_t>(entry.name.size()));
  put16(out, static_cast<std::uint32_t>(extra.size()));
  out += entry.name + extra + body;
  return w;
}

void put_central(std::string& out, const FixtureEntry& entry, const Written& w, Zip64 zip64) {
  const std::string extra = zip64 == Zip64::yes ? zip64_extra(entry, w, true) : "";
  put32(out, 0x02014b50);
  // The high byte names the host system, 3 being Unix, so that readers interpret the mode stored
  // below; 0 stays there when no mode is given.
  put16(out, entry.unix_mode ? (3u << 8) | 45 : 45);  // made by: Unix when a mode is given
  put16(out, zip64 == Zip64::yes ? 45 : 20);
  put16(out, entry.flags);
  put16(out, entry.method);
  put32(out, 0);
  put_sizes(out, entry, w, zip64);
  put16(out, static_cast<std::uint32_t>(entry.name.size()));
  put16(out, static_cast<std::uint32_t>(extra.size()));
  put16(out, 0);  // comment
  put16(out, 0);  // disk
  put16(out, 0);  // internal attributes
  // Unix modes occupy the upper half of the external attributes: 0100755, which is 0x81ED, becomes
  // 0x81ED0000.
  put32(out, entry.unix_mode << 16);
  put32(out, zip64 == Zip64::yes ? 0xFFFFFFFFu : static_cast<std::uint32_t>(w.offset));
  out += entry.name + extra;
}

void put_end(std::string& out, std::uint64_t count, std::uint64_t directory_offset, Zip64 zip64) {
  // Everything after directory_offset counts as directory, so this must run right after the last
  // put_central and before anything else is appended.
  const std::uint64_t directory_size = out.size() - directory_offset;
  if (zip64 == Zip64::yes) {
    const std::uint64_t record = out.size();
    put32(out, 0x06064b50);
    // The record's size excludes its own signature and this field: 56 bytes in total less 12 gives
    // 44.
    put64(out, 44);
    put16(out, 45);
    put16(out, 45);
    put32(out, 0);
    put32(out, 0);
    put64(out, count);
    put64(out, count);
    put64(out, directory_size);
    put64(out, directory_offset);
    put32(out, 0x07064b50);
    put32(out, 0);
    // The locator points back to the start of the ZIP64 end record, which is why its position was
    // saved before writing.
    put64(out, record);
    put32(out, 1);
  }
  const bool big = zip64 == Zip64::yes;
  put32(out, 0x06054b50);
  put16(out, 0);
  put16(out, 0);
  // In a ZIP64 archive the classic record holds only all-ones markers, sending readers to the
  // larger fields above.
  put16(out, big ? 0xFFFF : static_cast<std::uint32_t>(count));
  put16(out, big ? 0xFFFF : static_cast<std::uint32_t>(count));
  put32(out, big ? 0xFFFFFFFFu : static_cast<std::uint32_t>(directory_size));
  put32(out, big ? 0xFFFFFFFFu : static_cast<std::uint32_t>(directory_offset));
  put16(out, 0);
}

}  // namespace

std::string bzip2(const std::string& data) {
  // Room for the worst case that bzip2 documents, input that grows by one percent plus 600 bytes:
  // 1000 bytes of data get a buffer of 1610.
  std::string out(data.size() + data.size() / 100 + 600, '\0');
  auto length = static_cast<unsigned>(out.size());
  if (BZ2_bzBuffToBuffCompress(out.data(), &length, const_cast<char*>(data.data()), static_cast<unsigned>(data.size()),
                               9, 0, 0) != BZ_OK)
    throw std::runtime_error("bzip2");
  out.resize(length);
  return out;
}

std::string deflate_raw(const std::string& data, int level, int strategy) {
  z_stream z{};
  // Negative window bits make zlib omit its header and trailer, as ZIP entries require.
  if (deflateInit2(&z, level, Z_DEFLATED, -15, 8, strategy) != Z_OK) throw std::runtime_error("deflateInit2");
  // deflateBound gives enough room for the single Z_FINISH call to complete; any other result than
  // Z_STREAM_END is treated as an error.
  std::string out(deflateBound(&z, data.size()) + 16, '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  z.avail_in = static_cast<uInt>(data.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  if (deflate(&z, Z_FINISH) != Z_STREAM_END) throw std::runtime_error("deflate");
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

std::string build_zip(const std::vector<FixtureEntry>& entries, Zip64 zip64, const std::string& before) {
  std::string out = before;
  std::vector<Written> written;
  for (const auto& entry : entries) written.push_back(put_local(out, entry, zip64));
  const std::uint64_t directory_offset = out.size();
  for (std::size_t i = 0; i < entries.size(); ++i) put_central(out, entries[i], written[i], zip64);
  put_end(out, entries.size(), directory_offset, zip64);
  return out;
}

Tree listing(const std::filesystem::path& root) {
  Tree tree;
  // A missing root gives an empty tree, the same as an existing empty folder.
  if (!std::filesystem::exists(root)) return tree;
  for (const auto& item : std::filesystem::recursive_directory_iterator(root)) {
    const std::string name = item.path().lexically_relative(root).string();
    // Links are tested first because is_directory follows them, and a link to a folder would
    // otherwise be listed as a folder.
    if (item.is_symlink())
      tree[name] = "<link>";
    else if (item.is_directory())
      tree[name] = kFolder;
    else
      tree[name] = read_file(item.path());
  }
  return tree;
}

std::string noisy_text(std::size_t size, std::uint32_t seed) {
  std::string text(size, ' ');
  for (auto& c : text) {
    seed = seed * 1664525u + 1013904223u;
    // The top four bits choose one of 16 letters, so each 8-bit character carries about four bits
    // of information. The same seed gives the same text.
    c = "abcdefghijklmnop"[seed >> 28];
  }
  return text;
}

std::size_t staging_folders(const std::filesystem::path& folder) {
  std::size_t count = 0;
  for (const auto& item : std::filesystem::directory_iterator(folder))
    count += item.path().filename().string().starts_with(".out.unzip-");
  return count;
}

void write_zip(const std::filesystem::path& path, const std::vector<FixtureEntry>& entries, Zip64 zip64) {
  std::ofstream(path, std::ios::binary) << build_zip(entries, zip64);
}

void write_tiny_entries(const std::filesystem::path& path, std::size_t count,
                        const std::function<std::string(std::size_t)>& name,
                        const std::function<char(std::size_t)>& data) {
  std::ofstream file(path, std::ios::binary);
  std::string directory, local;
  std::uint64_t offset = 0;
  for (std::size_t i = 0; i < count; ++i) {
    const FixtureEntry entry{.name = name(i), .data = std::string(1, data(i))};
    local.clear();
    // One entry at a time is built in `local`, which keeps the bodies out of memory; only the
    // directory grows with the count.
    Written w = put_local(local, entry, Zip64::no);
    file << local;
    w.offset = offset;  // put_local counts from the start of `local`
    put_central(directory, entry, w, Zip64::no);
    offset += local.size();
  }
  std::string end;
  // The entries use plain 32-bit fields, while the ZIP64 end records can hold a count above 65535.
  put_end(end, count, 0, Zip64::yes);
  // put_end takes the directory for what stands before it in `end`: the real figures go in.
  const auto patch64 = [&end](std::size_t at, std::uint64_t value) {
    for (int b = 0; b < 8; ++b) end[at + b] = static_cast<char>(value >> (8 * b));
  };
  // Positions within `end`: the ZIP64 record has the directory's size at 40 and its offset at 48.
  // It ends at 56, where the locator starts, with its pointer 8 bytes further on at 64.
  patch64(40, directory.size());
  patch64(48, offset);
  patch64(64, offset + directory.size());  // the locator's pointer to the ZIP64 end record
  file << directory << end;
}

ProbeRun run_probe(const std::filesystem::path& archive, const std::filesystem::path& output) {
  const auto probe = binary_dir() / "tests/unit/commands/unzip_probe";
  const std::string command = probe.string() + " '" + archive.string() + "' '" + output.string() + "' --rss 2>&1";
  ProbeRun run;
  FILE* pipe = popen(command.c_str(), "r");
  // If the probe cannot be started, the answer stays empty and the peak 0.
  if (!pipe) return run;
  std::string text;
  char buffer[256];
  while (std::fgets(buffer, sizeof buffer, pipe)) text += buffer;
  const int status = pclose(pipe);
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    if (line.starts_with("peak_rss_kib "))
      run.peak_kib = std::stol(line.substr(13));
    else
      run.answer += line;
  }
  // A zero exit status replaces whatever was printed; otherwise the collected text remains as the
  // failure message.
  if (status == 0) run.answer = "success";
  return run;
}

}  // namespace ql::test
