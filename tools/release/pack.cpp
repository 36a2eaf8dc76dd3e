/*
 * Packs a bundle's Contents tree into a gzip-compressed tar and reads the version back out of such
 * an archive. pack_bundle first checks that the bundle could be installed, then lists the tree,
 * and only then opens the output and adds one entry for each path. One libarchive handle writes
 * while another reads the metadata from disk, and their owning wrappers free both on every return.
 * archive_version searches the tar as a stream and extracts nothing to disk.
 */
#include "tools/release/pack.hpp"

#include <archive.h>
#include <archive_entry.h>

#include <algorithm>
#include <fstream>
#include <vector>

#include "support/bundle_plist.hpp"
#include "support/handles.hpp"
#include "support/os_error.hpp"
#include "updater/bundle_info.hpp"
#include "updater/semver.hpp"

namespace ql::release {

namespace fs = std::filesystem;

namespace {

using ArchiveWriter = support::Owned<archive, archive_write_free>;
using DiskReader = support::Owned<archive, archive_read_free>;
using Entry = support::Owned<archive_entry, archive_entry_free>;

// libarchive gives null when no error text is set, and a std::string must not be built from null.
std::string message_of(archive* handle) {
  const char* text = archive_error_string(handle);
  return text ? text : "unknown archive error";
}

// Every path beneath `root` (itself included), sorted so that an archive lists a folder before its
// contents and two packs of the same tree agree.
Result<std::vector<fs::path>> list_tree(const fs::path& root) {
  std::vector<fs::path> paths{root};
  std::error_code error;
  // The iterator leaves out `root`, so the list starts with it. A failed step ends the loop
  // through `error`, which is tested afterwards so that a partial list is never returned.
  for (fs::recursive_directory_iterator it(root, error), end; !error && it != end; it.increment(error))
    paths.push_back(it->path());
  if (error) return fail("cannot list " + root.string() + ": " + support::os_error_text(error.value()));
  // Paths compare name by name, not character by character: "a", "a/b", "a.txt" is the order here,
  // while plain strings would put "a.txt" before "a/b" and split the folder from its contents.
  std::sort(paths.begin(), paths.end());
  return paths;
}

Status write_contents(archive* writer, const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return fail("cannot read " + path.string() + ": " + support::last_os_error_text());
  std::vector<char> buffer(1 << 16);
  // The last read usually falls short and sets the fail bit, so gcount decides whether bytes are
  // left to write. A file of 70000 bytes gives 65536, then 4464, then 0, which ends the loop.
  while (in.read(buffer.data(), static_cast<std::streamsize>(buffer.size())) || in.gcount() > 0) {
    if (archive_write_data(writer, buffer.data(), static_cast<size_t>(in.gcount())) < 0)
      return fail(message_of(writer));
  }
  return {};
}

Status add_entry(archive* writer, archive* disk, const fs::path& bundle, const fs::path& path) {
  Entry entry(archive_entry_new());
  const auto stored = fs::relative(path, bundle).generic_string();
  archive_entry_copy_pathname(entry.get(), stored.c_str());
  // The source path tells libarchive where to read the metadata, while the pathname is what the
  // archive records. With -1 and null below, it examines the file itself.
  archive_entry_copy_sourcepath(entry.get(), path.c_str());
  if (archive_read_disk_entry_from_file(disk, entry.get(), -1, nullptr) != ARCHIVE_OK) return fail(message_of(disk));
  // The installing side never restores owners; the build machine's names stay out of the archive.
  archive_entry_set_uid(entry.get(), 0);
  archive_entry_set_gid(entry.get(), 0);
  archive_entry_set_uname(entry.get(), nullptr);
  archive_entry_set_gname(entry.get(), nullptr);
  if (archive_write_header(writer, entry.get()) != ARCHIVE_OK) return fail(message_of(writer));
  // Folders, links and empty files consist of a header alone.
  if (archive_entry_filetype(entry.get()) == AE_IFREG && archive_entry_size(entry.get()) > 0)
    return write_contents(writer, path);
  return {};
}

// The bundle's version, when a loader would install the bundle as that version.
Result<std::string> installable_version(const fs::path& bundle) {
  auto info = updater::read_bundle_info(bundle);
  if (!info) return fail(bundle.string() + ": " + info.error());
  // The version must parse before check_new_build gets it, so a malformed one is reported as a
  // fault of Info.plist and not of the build.
  if (auto version = updater::parse_version(info->version); !version)
    return fail(bundle.string() + ": Contents/Info.plist: " + version.error());
  if (auto build = updater::check_new_build(bundle, info->executable, info->version); !build)
    return fail(bundle.string() + ": " + build.error());
  return info->version;
}

}  // namespace

Result<std::string> pack_bundle(const fs::path& bundle, const fs::path& archive_path) {
  const auto contents = bundle / "Contents";
  std::error_code error;
  // symlink_status makes a Contents that is itself a link fail. The error code keeps a missing
  // folder from throwing, so it ends in the same message.
  if (!fs::is_directory(fs::symlink_status(contents, error))) return fail(bundle.string() + " has no Contents folder");
  // This check and the listing come before the output is opened, so a refused bundle leaves an
  // existing archive as it was.
  auto version = TRY(installable_version(bundle));
  auto paths = TRY(list_tree(contents));
  ArchiveWriter writer(archive_write_new());
  DiskReader disk(archive_read_disk_new());
  archive_read_disk_set_symlink_physical(disk.get());
  archive_write_add_filter_gzip(writer.get());
  archive_write_set_format_pax_restricted(writer.get());
  archive_write_set_bytes_in_last_block(writer.get(), 1);  // no zero padding after the gzip stream
  if (archive_write_open_filename(writer.get(), archive_path.c_str()) != ARCHIVE_OK)
    return fail(message_of(writer.get()));
  for (const auto& path : paths) {
    TRY(add_entry(writer.get(), disk.get(), bundle, path));
  }
  // Closing writes the end of the tar and of the gzip stream, so a full disk may show only here.
  // Freeing the handle would close it too, but its result would be lost.
  if (archive_write_close(writer.get()) != ARCHIVE_OK) return fail(message_of(writer.get()));
  return version;
}

Result<std::string> archive_version(const fs::path& archive_path) {
  DiskReader reader(archive_read_new());
  archive_read_support_filter_gzip(reader.get());
  archive_read_support_format_tar(reader.get());
  if (archive_read_open_filename(reader.get(), archive_path.c_str(), 1 << 16) != ARCHIVE_OK)
    return fail(archive_path.string() + ": " + message_of(reader.get()));
  archive_entry* entry = nullptr;
  int status;
  while ((status = archive_read_next_header(reader.get(), &entry)) == ARCHIVE_OK) {
    std::string_view name = archive_entry_pathname(entry) ? archive_entry_pathname(entry) : "";
    // Tars made with other tools may store "./Contents/Info.plist"; both spellings are accepted.
    if (name.starts_with("./")) name.remove_prefix(2);
    if (name != "Contents/Info.plist" || archive_entry_filetype(entry) != AE_IFREG) continue;
    // The size comes from the archive's own header, so it is limited before that much memory is
    // allocated.
    if (archive_entry_size(entry) > static_cast<la_int64_t>(support::kMaxPlistBytes))
      return fail(archive_path.string() + ": Contents/Info.plist is too large");
    std::string bytes(static_cast<std::size_t>(archive_entry_size(entry)), '\0');
    // A negative result and a short read both differ from the expected size, so a truncated
    // archive fails here.
    if (archive_read_data(reader.get(), bytes.data(), bytes.size()) != static_cast<la_ssize_t>(bytes.size()))
      return fail(archive_path.string() + ": " + message_of(reader.get()));
    auto info = updater::parse_bundle_info(bytes);
    if (!info) return fail(archive_path.string() + ": " + info.error());
    return info->version;
  }
  // The loop also ends on a damaged archive or a warning; only ARCHIVE_EOF means that the whole
  // archive was searched.
  if (status != ARCHIVE_EOF) return fail(archive_path.string() + ": " + message_of(reader.get()));
  return fail(archive_path.string() + " holds no Contents/Info.plist");
}

}  // namespace ql::release
