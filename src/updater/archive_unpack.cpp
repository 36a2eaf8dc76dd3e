#include "updater/archive_unpack.hpp"

#include <archive.h>
#include <archive_entry.h>

#include <optional>
#include <string_view>

#include "support/handles.hpp"

namespace ql::updater {

namespace {

using ArchiveReader = support::Owned<archive, archive_read_free>;
using ArchiveWriter = support::Owned<archive, archive_write_free>;

// Owners, ACLs, extended attributes (file capabilities among them) and file flags are never
// restored. Absolute paths cannot be refused by libarchive: relocate() makes every path absolute.
constexpr int kExtractFlags =
    ARCHIVE_EXTRACT_TIME | ARCHIVE_EXTRACT_PERM | ARCHIVE_EXTRACT_SECURE_NODOTDOT | ARCHIVE_EXTRACT_SECURE_SYMLINKS;

std::string message_of(archive* handle) {
  const char* text = archive_error_string(handle);
  return text ? text : "unknown archive error";
}

// `stored` as a path beneath `target`: leading "/" and "." components dropped, none when a
// component is "..". An entry naming the archive's root gives `target` itself.
std::optional<std::string> place_beneath(const std::filesystem::path& target, std::string_view stored) {
  std::string placed = target.string();
  while (!stored.empty()) {
    const auto end = stored.find('/');
    const auto part = stored.substr(0, end);
    if (part == "..") return std::nullopt;
    if (!part.empty() && part != ".") {
      placed += '/';
      placed += part;
    }
    if (end == std::string_view::npos) break;
    stored.remove_prefix(end + 1);
  }
  return placed;
}

// Rewrites the entry's own path, and a hard link's target, beneath `target`; false when either
// must not be written.
bool relocate(archive_entry* entry, const std::filesystem::path& target) {
  const char* stored = archive_entry_pathname(entry);
  auto placed = place_beneath(target, stored ? stored : "");
  if (!placed) return false;
  if (const char* link = archive_entry_hardlink(entry)) {
    auto link_placed = place_beneath(target, link);
    if (!link_placed) return false;
    archive_entry_copy_hardlink(entry, link_placed->c_str());
  }
  archive_entry_copy_pathname(entry, placed->c_str());
  return true;
}

// A bundle holds files, folders and links only: a device node, FIFO or socket in an update is
// refused, and setuid, setgid and sticky bits are dropped (the loader may run as root). A hard
// link's entry may carry no type: it names a file written before it.
Status admit(archive_entry* entry) {
  const auto type = archive_entry_filetype(entry);
  if (type != AE_IFREG && type != AE_IFDIR && type != AE_IFLNK && !archive_entry_hardlink(entry)) {
    const char* path = archive_entry_pathname(entry);
    return fail(std::string("Refusing `") + (path ? path : "") + "`: not a file, folder or link");
  }
  archive_entry_set_perm(entry, archive_entry_perm(entry) & 0777);
  return {};
}

Status copy_data(archive* reader, archive* writer) {
  const void* block = nullptr;
  size_t size = 0;
  la_int64_t offset = 0;
  while (true) {
    const int rc = archive_read_data_block(reader, &block, &size, &offset);
    if (rc == ARCHIVE_EOF) return {};
    if (rc < ARCHIVE_WARN) return fail(message_of(reader));
    if (archive_write_data_block(writer, block, size, offset) < ARCHIVE_WARN) return fail(message_of(writer));
  }
}

Status unpack_entries(archive* reader, archive* writer, const std::filesystem::path& target) {
  archive_entry* entry = nullptr;
  while (true) {
    const int rc = archive_read_next_header(reader, &entry);
    if (rc == ARCHIVE_EOF) return {};
    if (rc < ARCHIVE_WARN) return fail(message_of(reader));
    TRY(admit(entry));
    if (!relocate(entry, target)) continue;
    if (archive_write_header(writer, entry) < ARCHIVE_WARN) return fail(message_of(writer));
    if (archive_entry_size(entry) > 0) {
      TRY(copy_data(reader, writer));
    }
    if (archive_write_finish_entry(writer) < ARCHIVE_WARN) return fail(message_of(writer));
  }
}

}  // namespace

Status unpack_archive(std::span<const unsigned char> data, const std::filesystem::path& target) {
  ArchiveReader reader(archive_read_new());
  ArchiveWriter writer(archive_write_disk_new());
  if (!reader || !writer) return fail("out of memory");
  archive_read_support_filter_gzip(reader.get());
  archive_read_support_format_tar(reader.get());
  archive_write_disk_set_options(writer.get(), kExtractFlags);
  if (archive_read_open_memory(reader.get(), data.data(), data.size()) != ARCHIVE_OK)
    return fail(message_of(reader.get()));
  TRY(unpack_entries(reader.get(), writer.get(), target));
  // Folder modes and times are applied here, after their contents were written.
  if (archive_write_close(writer.get()) < ARCHIVE_WARN) return fail(message_of(writer.get()));
  return {};
}

}  // namespace ql::updater
