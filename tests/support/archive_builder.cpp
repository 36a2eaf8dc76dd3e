/*
 * Builds gzip-compressed tar archives in memory with libarchive. make_tar_gz sets up a writer
 * whose callback appends to a vector, passes the entries in order to add, and returns the vector
 * once the writer is closed. make_build_archive is a fixed entry list on top of it, with
 * info_plist supplying the contents of one entry.
 */
#include "archive_builder.hpp"

#include <archive.h>
#include <archive_entry.h>
#include <sys/sysmacros.h>

#include <stdexcept>

namespace ql::test {

namespace {

// A hard link has no file type of its own, so it takes the default and goes out as a regular
// entry; the link target set in add is what makes it a link.
int file_type(TarEntry::Kind kind) {
  switch (kind) {
    case TarEntry::Kind::folder: return AE_IFDIR;
    case TarEntry::Kind::symlink: return AE_IFLNK;
    case TarEntry::Kind::char_device: return AE_IFCHR;
    case TarEntry::Kind::block_device: return AE_IFBLK;
    case TarEntry::Kind::fifo: return AE_IFIFO;
    default: return AE_IFREG;
  }
}

// Writes one header and, for a non-empty file, its data. Any header result but ARCHIVE_OK throws,
// warnings included, so an entry libarchive had to alter does not slip into a test.
void add(archive* writer, const TarEntry& item) {
  archive_entry* entry = archive_entry_new();
  archive_entry_copy_pathname(entry, item.path.c_str());
  archive_entry_set_filetype(entry, static_cast<unsigned>(file_type(item.kind)));
  archive_entry_set_perm(entry, static_cast<mode_t>(item.mode));
  archive_entry_set_mtime(entry, item.mtime, 0);
  if (item.kind == TarEntry::Kind::symlink) archive_entry_copy_symlink(entry, item.data.c_str());
  if (item.kind == TarEntry::Kind::hardlink) archive_entry_copy_hardlink(entry, item.data.c_str());
  if (item.kind == TarEntry::Kind::char_device || item.kind == TarEntry::Kind::block_device)
    archive_entry_set_rdev(entry, makedev(1, 3));  // /dev/null's numbers
  // The tar header carries the size, so it must be set before the header is written. Other kinds
  // get none, and their `data` is never written as contents.
  if (item.kind == TarEntry::Kind::file) archive_entry_set_size(entry, static_cast<la_int64_t>(item.data.size()));
  if (archive_write_header(writer, entry) != ARCHIVE_OK) throw std::runtime_error(archive_error_string(writer));
  if (item.kind == TarEntry::Kind::file && !item.data.empty())
    archive_write_data(writer, item.data.data(), item.data.size());
  archive_entry_free(entry);
}

}  // namespace

std::vector<unsigned char> make_tar_gz(const std::vector<TarEntry>& entries) {
  archive* writer = archive_write_new();
  archive_write_add_filter_gzip(writer);
  archive_write_set_format_pax_restricted(writer);
  archive_write_set_bytes_in_last_block(writer, 1);  // no zero padding after the gzip stream
  // Grown by the writer's callback: archive_write_open_memory needs the final size up front.
  std::vector<unsigned char> out;
  archive_write_open2(
      writer, &out, nullptr,
      [](archive*, void* target, const void* buffer, size_t length) -> la_ssize_t {
        auto& bytes = *static_cast<std::vector<unsigned char>*>(target);
        const auto* p = static_cast<const unsigned char*>(buffer);
        bytes.insert(bytes.end(), p, p + length);
        // The full length tells libarchive that the whole block was taken.
        return static_cast<la_ssize_t>(length);
      },
      nullptr, nullptr);
  for (const auto& entry : entries) add(writer, entry);
  // Closing pushes the end of the archive and the last compressed bytes through the callback, so
  // `out` is complete only after this.
  archive_write_close(writer);
  archive_write_free(writer);
  return out;
}

// Both texts go in verbatim, so they must already be valid as XML text.
std::string info_plist(const std::string& version, const std::string& executable) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
         "<key>CFBundleExecutable</key><string>" +
         executable +
         "</string>"
         "<key>CFBundleShortVersionString</key><string>" +
         version + "</string></dict></plist>";
}

// `prefix` is joined as plain text and needs its own slash: "Folder/" gives
// "Folder/Contents/Info.plist". No entry is written for the prefix folder itself.
std::vector<unsigned char> make_build_archive(const std::string& version, const std::string& prefix) {
  using Kind = TarEntry::Kind;
  return make_tar_gz({
      {.path = prefix + "Contents", .kind = Kind::folder, .mode = 0755},
      {.path = prefix + "Contents/Info.plist", .data = info_plist(version)},
      {.path = prefix + "Contents/MacOS", .kind = Kind::folder, .mode = 0755},
      {.path = prefix + "Contents/MacOS/quillore-loader", .data = "build " + version, .mode = 0755},
  });
}

}  // namespace ql::test
