#include "unzip/zip_archive.hpp"

#include <sys/stat.h>

#include "support/os_error.hpp"
#include "support/text.hpp"
#include "unzip/zip_name.hpp"

namespace ql::commands {

namespace {

constexpr std::uint16_t kUtf8Flag = 0x0800;
constexpr std::uint16_t kEncryptionFlags = 0x0041;  // traditional and strong encryption
constexpr std::uint32_t kLocalSignature = 0x04034b50;
constexpr std::size_t kLocalHeaderSize = 30;

std::uint32_t le16(const std::uint8_t* p) { return p[0] | (p[1] << 8); }
std::uint32_t le32(const std::uint8_t* p) { return le16(p) | (le16(p + 2) << 16); }

std::string archive_failure(const std::string& label, const std::string& why) {
  return "cannot read the archive \"" + label + "\": " + why;
}

}  // namespace

Result<std::size_t> RawEntryReader::read_at(std::uint64_t position, std::uint8_t* buffer, std::size_t capacity) const {
  if (position >= m_size) return 0;
  const std::size_t wanted = static_cast<std::size_t>(std::min<std::uint64_t>(capacity, m_size - position));
  if (!read_exact(m_fd, m_start + position, buffer, wanted))
    return fail("cannot read the archive: " + last_os_error_text());
  return wanted;
}

Result<std::size_t> RawEntryReader::read(std::uint8_t* buffer, std::size_t capacity) {
  auto n = read_at(m_position, buffer, capacity);
  if (n) m_position += *n;
  return n;
}

Result<bool> EntryCursor::next(ZipEntry& entry) {
  auto read = m_records.next(m_record);
  if (!read) return fail(archive_failure(m_label, read.error()));
  if (!*read) return false;
  const bool utf8 = (m_record.flags & kUtf8Flag) != 0;
  // A name flagged as UTF-8 that is not is a damaged record, not a name to guess at.
  if (utf8 && utf8_lossy(m_record.name) != m_record.name) return fail(archive_failure(m_label, kInconsistent));
  entry.index = m_index++;
  entry.name = decode_entry_name(m_record.name, utf8 ? NameEncoding::utf8 : NameEncoding::cp437);
  entry.parts = sanitized_components(entry.name);
  entry.is_folder = !entry.name.empty() && entry.name.back() == '/';
  entry.method = m_record.method;
  entry.encrypted = (m_record.flags & kEncryptionFlags) != 0;
  entry.size = m_record.size;
  entry.compressed_size = m_record.compressed_size;
  entry.crc = m_record.crc;
  entry.local_offset = m_record.local_offset;
  return true;
}

Result<ZipArchive> ZipArchive::open(int fd, const std::string& label) {
  struct stat st {};
  if (fstat(fd, &st) != 0) return fail(archive_failure(label, last_os_error_text()));
  const auto size = static_cast<std::uint64_t>(st.st_size);
  auto place = find_directory(fd, size);
  if (!place) return fail(archive_failure(label, place.error()));
  return ZipArchive(fd, size, *place, label);
}

Result<std::vector<ZipEntry>> ZipArchive::entries() const {
  std::vector<ZipEntry> list;
  EntryCursor entries = cursor();
  for (ZipEntry entry;;) {
    auto read = entries.next(entry);
    if (!read) return fail(read.error());
    if (!*read) return list;
    list.push_back(std::move(entry));
  }
}

Result<RawEntryReader> ZipArchive::open_raw(const ZipEntry& entry) const {
  std::uint8_t header[kLocalHeaderSize];
  if (!read_exact(m_fd, entry.local_offset, header, sizeof header) || le32(header) != kLocalSignature)
    return fail("the local header is missing");
  const std::uint64_t data = entry.local_offset + kLocalHeaderSize + le16(header + 26) + le16(header + 28);
  if (data > m_size || entry.compressed_size > m_size - data) return fail("the data runs past the end of the archive");
  return RawEntryReader(m_fd, data, entry.compressed_size);
}

}  // namespace ql::commands
