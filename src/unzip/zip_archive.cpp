/*
 * Reads a ZIP archive's directory through libzip, and the entries' compressed bytes directly with
 * pread. ZipArchive::open first checks the claimed entry count and directory size, then wraps the
 * descriptor in a PreadSource whose callback answers the library's requests. entries pairs each
 * entry the library reports with the directory record at the same index, and fails as a whole when
 * a pair's names differ. open_raw takes such an entry, follows its local_offset to the local
 * header and returns a RawEntryReader limited to the data behind it. All of these share the one
 * descriptor, and none of them closes it.
 */
#include "unzip/zip_archive.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>

#include "support/os_error.hpp"
#include "unzip/zip_directory.hpp"
#include "unzip/zip_name.hpp"

namespace ql::unzip {

namespace {

// A libzip source over a descriptor that reads with pread: the descriptor's offset is never used,
// so entry data can be read through the same descriptor from any thread at the same time.
struct PreadSource {
  int fd;
  std::uint64_t size;
  std::uint64_t position = 0;
  zip_error_t error{};
};

// Loops over partial reads and EINTR, so the count falls below `length` only where the data ends.
// A failed pread returns -1 and leaves position unmoved, even when earlier rounds had already
// delivered bytes.
zip_int64_t read_at(PreadSource& source, void* data, zip_uint64_t length) {
  // Taking the smaller of position and size keeps the unsigned subtraction from wrapping: a
  // position past the end leaves 0 bytes.
  const std::uint64_t left = source.size - std::min(source.position, source.size);
  const std::size_t wanted = static_cast<std::size_t>(std::min<std::uint64_t>(length, left));
  std::size_t done = 0;
  while (done < wanted) {
    const ssize_t n =
        pread(source.fd, static_cast<char*>(data) + done, wanted - done, static_cast<off_t>(source.position + done));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      zip_error_set(&source.error, ZIP_ER_READ, errno);
      return -1;
    }
    if (n == 0) break;
    done += static_cast<std::size_t>(n);
  }
  source.position += done;
  return static_cast<zip_int64_t>(done);
}

zip_int64_t stat_of(PreadSource& source, void* data, zip_uint64_t length) {
  auto* st = ZIP_SOURCE_GET_ARGS(zip_stat_t, data, length, &source.error);
  if (!st) return -1;
  zip_stat_init(st);
  st->size = source.size;
  // Marks the size as the one field filled in; the library treats the rest as unknown.
  st->valid |= ZIP_STAT_SIZE;
  return sizeof(zip_stat_t);
}

zip_int64_t pread_source(void* user, void* data, zip_uint64_t length, zip_source_cmd_t command) {
  auto& source = *static_cast<PreadSource*>(user);
  switch (command) {
    case ZIP_SOURCE_OPEN: source.position = 0; return 0;
    case ZIP_SOURCE_READ: return read_at(source, data, length);
    case ZIP_SOURCE_CLOSE: return 0;
    case ZIP_SOURCE_STAT: return stat_of(source, data, length);
    case ZIP_SOURCE_ERROR: return zip_error_to_data(&source.error, data, length);
    // Ends the life of the PreadSource that open handed over, so nothing may use it after this
    // command.
    case ZIP_SOURCE_FREE:
      zip_error_fini(&source.error);
      delete &source;
      return 0;
    case ZIP_SOURCE_TELL: return static_cast<zip_int64_t>(source.position);
    case ZIP_SOURCE_SEEK: {
      const zip_int64_t to = zip_source_seek_compute_offset(source.position, source.size, data, length, &source.error);
      if (to < 0) return -1;
      source.position = static_cast<std::uint64_t>(to);
      return 0;
    }
    case ZIP_SOURCE_SUPPORTS:
      return zip_source_make_command_bitmap(ZIP_SOURCE_OPEN, ZIP_SOURCE_READ, ZIP_SOURCE_CLOSE, ZIP_SOURCE_STAT,
                                            ZIP_SOURCE_ERROR, ZIP_SOURCE_FREE, ZIP_SOURCE_SEEK, ZIP_SOURCE_TELL,
                                            ZIP_SOURCE_SUPPORTS, -1);
    default: zip_error_set(&source.error, ZIP_ER_OPNOTSUPP, 0); return -1;
  }
}

constexpr std::uint16_t kUtf8Flag = 0x0800;
constexpr std::uint16_t kEncryptionFlags = 0x0041;  // traditional and strong encryption
constexpr std::uint32_t kLocalSignature = 0x04034b50;
constexpr std::size_t kLocalHeaderSize = 30;

// Assembled byte by byte, so the machine's byte order does not matter: 50 4b 03 04 gives 0x4b50
// and 0x0403, which le32 joins to 0x04034b50.
std::uint32_t le16(const std::uint8_t* p) { return p[0] | (p[1] << 8); }
std::uint32_t le32(const std::uint8_t* p) { return le16(p) | (le16(p + 2) << 16); }

std::string error_text(zip_error_t& error) {
  // The text is copied before zip_error_fini, which may free the buffer it lies in.
  std::string text = zip_error_strerror(&error);
  zip_error_fini(&error);
  return text;
}

// The library's own wording of `code`.
std::string library_text(int code) {
  zip_error_t error;
  zip_error_init_with_code(&error, code);
  return error_text(error);
}

// Whether the library's entry and our record describe the same directory entry: an archive may
// hold more than one directory, and the library's sizes and CRC go with our offset and name bytes
// only when both readings chose the same one. The library shows a NUL in a name as a blank.
bool same_name(const zip_stat_t& st, std::string_view raw_name) {
  if ((st.valid & ZIP_STAT_NAME) == 0 || st.name == nullptr) return false;
  std::string shown(raw_name);
  std::replace(shown.begin(), shown.end(), '\0', ' ');
  return shown == st.name;
}

std::string archive_failure(const std::string& label, const std::string& why) {
  return "cannot read the archive \"" + label + "\": " + why;
}

}  // namespace

Result<std::size_t> RawEntryReader::read_at(std::uint64_t position, std::uint8_t* buffer, std::size_t capacity) const {
  if (position >= m_size) return 0;
  // For an entry of 100 bytes, position 90 and capacity 64 give 10. The check above keeps the
  // subtraction from wrapping.
  const std::size_t wanted = static_cast<std::size_t>(std::min<std::uint64_t>(capacity, m_size - position));
  if (!read_exact(m_fd, m_start + position, buffer, wanted))
    return fail("cannot read the archive: " + support::last_os_error_text());
  return wanted;
}

Result<std::size_t> RawEntryReader::read(std::uint8_t* buffer, std::size_t capacity) {
  auto n = read_at(m_position, buffer, capacity);
  // Only a successful read moves the position, so a failed one can be repeated from the same
  // place.
  if (n) m_position += *n;
  return n;
}

Result<ZipArchive> ZipArchive::open(int fd, const std::string& label) {
  struct stat st {};
  if (fstat(fd, &st) != 0) return fail(archive_failure(label, support::last_os_error_text()));
  const DirectoryClaim claim = largest_directory_claim(fd, static_cast<std::uint64_t>(st.st_size));
  if (claim.entries > kMaxEntries)
    return fail("archive has " + std::to_string(claim.entries) + " entries; at most " + std::to_string(kMaxEntries) +
                " are unpacked");
  if (claim.bytes > kMaxDirectoryBytes)
    return fail("archive's directory has " + std::to_string(claim.bytes) + " bytes; at most " +
                std::to_string(kMaxDirectoryBytes) + " are read");
  zip_error_t error;
  zip_error_init(&error);
  auto state = std::make_unique<PreadSource>(fd, static_cast<std::uint64_t>(st.st_size));
  // Must come before the source is created, since the library may call pread_source from then on.
  zip_error_init(&state->error);
  zip_source_t* source = zip_source_function_create(pread_source, state.get(), &error);
  // On this path `state` still owns the PreadSource and deletes it.
  if (!source) return fail(archive_failure(label, error_text(error)));
  state.release();  // the source frees it (ZIP_SOURCE_FREE)
  ZipHandle zip(zip_open_from_source(source, ZIP_RDONLY, &error));
  if (!zip) {
    // A failed open leaves the source with the caller. Freeing it sends ZIP_SOURCE_FREE, which
    // deletes the PreadSource; `error` is a separate object, so its text can still be read
    // afterwards.
    zip_source_free(source);
    return fail(archive_failure(label, error_text(error)));
  }
  zip_error_fini(&error);
  return ZipArchive(std::move(zip), fd, static_cast<std::uint64_t>(st.st_size), label);
}

Result<ZipEntry> ZipArchive::entry(std::uint64_t index, const DirectoryRecord& record) const {
  zip_stat_t st;
  if (zip_stat_index(m_zip.get(), index, ZIP_FL_ENC_RAW, &st) != 0)
    return fail(archive_failure(m_label, zip_strerror(m_zip.get())));
  if (!same_name(st, record.name)) return fail(archive_failure(m_label, library_text(ZIP_ER_INCONS)));
  ZipEntry entry;
  entry.index = index;
  entry.name = decode_entry_name(record.name, record.flags & kUtf8Flag ? NameEncoding::utf8 : NameEncoding::cp437);
  entry.parts = sanitized_components(entry.name);
  // Judged on the decoded name, after the cut at the first NUL: raw bytes "a/", NUL, "b" make a
  // folder "a/".
  entry.is_folder = !entry.name.empty() && entry.name.back() == '/';
  entry.method = st.comp_method;
  // Either reading is enough: the method the library reports or a flag bit in the directory
  // record.
  entry.encrypted = st.encryption_method != ZIP_EM_NONE || (record.flags & kEncryptionFlags) != 0;
  entry.size = st.size;
  entry.compressed_size = st.comp_size;
  entry.crc = st.crc;
  entry.local_offset = record.local_offset;
  return entry;
}

Result<std::vector<ZipEntry>> ZipArchive::entries() const {
  // A negative count becomes 0 before the cast, which would otherwise make it huge.
  // read_directory_records succeeds only with exactly `count` records, so the index in the loop
  // below stays in range.
  const auto count = static_cast<std::uint64_t>(std::max<zip_int64_t>(zip_get_num_entries(m_zip.get(), 0), 0));
  auto records = read_directory_records(m_fd, m_size, count);
  if (!records) return fail(archive_failure(m_label, records.error()));
  std::vector<ZipEntry> list;
  list.reserve(records->size());
  for (std::uint64_t i = 0; i < count; ++i) {
    auto entry = TRY(this->entry(i, (*records)[i]));
    list.push_back(std::move(entry));
  }
  return list;
}

Result<RawEntryReader> ZipArchive::open_raw(const ZipEntry& entry) const {
  std::uint8_t header[kLocalHeaderSize];
  if (!read_exact(m_fd, entry.local_offset, header, sizeof header) || le32(header) != kLocalSignature)
    return fail("the local header is missing");
  // The name and extra lengths come from the local header, because its extra field may differ in
  // length from the directory's. A header at 100 with a 5-byte name and no extra field puts the
  // data at 135.
  const std::uint64_t data = entry.local_offset + kLocalHeaderSize + le16(header + 26) + le16(header + 28);
  // Compared by subtraction, so that a huge compressed_size cannot overflow a sum and pass.
  if (data > m_size || entry.compressed_size > m_size - data) return fail("the data runs past the end of the archive");
  return RawEntryReader(m_fd, data, entry.compressed_size);
}

}  // namespace ql::unzip
