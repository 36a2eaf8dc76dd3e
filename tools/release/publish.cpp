/*
 * Places signed archives and the announcement that offers them in a folder tree meant to be
 * served. publish checks each build and collects its files in memory, then builds the announcement
 * from their common version and the changelog, and compares the files with those already in the
 * tree. Writing starts only after all of this has passed, with the announcement as the last file.
 * The download URLs repeat the tree's files/VERSION/NAME layout, so the two have to change
 * together.
 */
#include "tools/release/publish.hpp"

#include <unistd.h>

#include <fstream>
#include <map>

#include "tools/release/announce.hpp"
#include "tools/release/changelog.hpp"
#include "tools/release/keys.hpp"
#include "tools/release/pack.hpp"
#include "tools/release/sign.hpp"
#include "updater/minisign.hpp"

namespace ql::release {

namespace fs = std::filesystem;

namespace {

constexpr char kTarget[] = "linux";

// One file to place in the tree: where, and its bytes.
struct TreeFile {
  // Relative to the tree's root, which publish puts in front.
  fs::path path;
  std::string bytes;
};

Result<std::map<std::string, std::string>> read_settings_lines(const fs::path& path) {
  std::ifstream in(path);
  if (!in) return fail("cannot read the release settings " + path.string());
  std::map<std::string, std::string> values;
  std::string line;
  for (int number = 1; std::getline(in, line); ++number) {
    if (line.find_first_not_of(" \t") == std::string::npos || line[line.find_first_not_of(" \t")] == '#') continue;
    // Splits at the first "=", so a value may hold more of them: "KEY=abc==" gives "abc==", and
    // Base64 padding survives. The name is kept exactly as written, and a name given twice keeps
    // its last value.
    const auto equals = line.find('=');
    if (equals == std::string::npos)
      return fail(path.string() + ":" + std::to_string(number) + ": not a NAME=VALUE line");
    auto value = line.substr(equals + 1);
    // For a value of blanks alone the search gives npos and everything is erased. The next line
    // then gets npos + 1 = 0 for the empty string, which is a valid position. The trailing "\r" of
    // a file with Windows line ends goes there too.
    value.erase(0, value.find_first_not_of(" \t"));
    value.erase(value.find_last_not_of(" \t\r") + 1);
    values[line.substr(0, equals)] = value;
  }
  return values;
}

// A file name that a URL path carries as it is.
bool plain_file_name(const std::string& name) {
  // Leaves out "/", "%", "?", "#" and blanks, which would change the URL's path or need escaping.
  // An empty name, as from a path that ends in a slash, is refused.
  return !name.empty() &&
         name.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789._+-") ==
             std::string::npos;
}

// The archive's version, after its signature verified with the key every build carries.
Result<std::string> checked_archive(const PublishedBuild& build, const ReleaseSettings& settings,
                                    std::vector<TreeFile>& files, std::string& signature) {
  // "linux-x86_64" passes and "darwin-aarch64" does not, because the announcement is written under
  // update/linux.
  if (!build.platform_key.starts_with(std::string(kTarget) + "-"))
    return fail("the platform " + build.platform_key + " is not linux-<machine>: every loader asks for update/" +
                kTarget + "/{version}");
  const auto name = build.archive.filename().string();
  if (!plain_file_name(name)) return fail("the archive name " + name + " is not plain letters, digits and ._+-");
  auto version = TRY(archive_version(build.archive));
  const fs::path signature_path = build.archive.string() + ".minisig";
  auto setting = TRY(signature_setting(signature_path));
  // The bytes verified below are the same ones that go into `files`, so the tree receives exactly
  // what the signature covers even if the archive on disk changes meanwhile.
  auto bytes = TRY(read_whole_file(build.archive));
  const std::span data(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
  if (auto verified = updater::verify_signature(data, setting, settings.update_pubkey); !verified)
    return fail(signature_path.string() +
                " does not verify with the release settings' public key: " + verified.error());
  signature = setting;
  auto signature_text = TRY(read_whole_file(signature_path));
  const auto folder = fs::path("files") / version;
  // `data` points into `bytes`, so the move has to wait until the verification is over.
  files.push_back({folder / name, std::move(bytes)});
  files.push_back({folder / (name + ".minisig"), std::move(signature_text)});
  return version;
}

// Whether a file already in the tree holds other bytes: a published file never changes, so a
// loader or a cache that has its validators never sees two contents under one URL.
Status unchanged_if_present(const fs::path& path, const std::string& bytes) {
  std::error_code error;
  // A dangling link counts as present and then fails to read, so it is reported and not written
  // over. Equal contents pass, which lets a release be published again after an interrupted run.
  if (!fs::exists(fs::symlink_status(path, error))) return {};
  auto present = TRY(read_whole_file(path));
  if (present != bytes)
    return fail(path.string() + " is published with other contents; a published file never changes");
  return {};
}

// Writes beside the final path and renames onto it: a server never serves half a file.
Status replace_atomically(const fs::path& path, const std::string& bytes) {
  std::error_code error;
  fs::create_directories(path.parent_path(), error);
  if (error) return fail("cannot create " + path.parent_path().string() + ": " + error.message());
  // The partial file lies in the target's own folder, and so on the same file system, which a
  // rename needs. The process number keeps two runs from sharing a partial file.
  const fs::path partial = path.string() + ".partial-" + std::to_string(getpid());
  // Created afresh (never through a link planted under that name), so only the rename reaches `path`.
  fs::remove(partial, error);
  TRY(write_new_file(partial, bytes, Readers::everyone, Overwrite::no));
  fs::rename(partial, path, error);
  if (error) {
    fs::remove(partial);
    return fail("cannot rename onto " + path.string() + ": " + error.message());
  }
  return {};
}

}  // namespace

Result<ReleaseSettings> read_release_settings(const fs::path& path) {
  auto values = TRY(read_settings_lines(path));
  ReleaseSettings settings;
  // Both names must be set to something, while other names in the file are ignored. Slashes at the
  // end of the base URL are dropped below because publish adds its own: a base ending in "/dl//"
  // leads to "/dl/files/…".
  for (auto [name, field] : {std::pair{"QUILLORE_UPDATE_BASE_URL", &settings.update_base_url},
                             std::pair{"QUILLORE_UPDATE_PUBKEY", &settings.update_pubkey}}) {
    const auto found = values.find(name);
    if (found == values.end() || found->second.empty()) return fail(path.string() + " sets no " + name);
    *field = found->second;
  }
  while (settings.update_base_url.ends_with('/')) settings.update_base_url.pop_back();
  // The key is parsed only to report a bad setting early; the text itself is kept and handed to
  // verify_signature later.
  if (auto key = updater::parse_public_key_setting(settings.update_pubkey); !key)
    return fail(path.string() + ": QUILLORE_UPDATE_PUBKEY: " + key.error());
  return settings;
}

Result<fs::path> publish(const PublishOptions& options) {
  if (options.builds.empty()) return fail("publish needs at least one --platform KEY ARCHIVE");
  Announcement announcement;
  announcement.pub_date = options.pub_date ? options.pub_date : rfc3339_now();
  std::vector<TreeFile> files;
  for (const auto& build : options.builds) {
    // One platform can have only one entry in the announcement, so a repeated key is refused
    // before its archive is read.
    for (const auto& earlier : announcement.builds) {
      if (earlier.key == build.platform_key) return fail("the platform " + build.platform_key + " is given twice");
    }
    std::string signature;
    auto version = TRY(checked_archive(build, options.settings, files, signature));
    // The first build sets the version and the later ones must match it: after "3.5.0", an archive
    // holding "3.5.1" ends the run with nothing written.
    if (!announcement.version.empty() && version != announcement.version)
      return fail(build.archive.string() + " holds version " + version + ", not " + announcement.version);
    announcement.version = version;
    const auto url = options.settings.update_base_url + "/files/" + version + "/" + build.archive.filename().string();
    announcement.builds.push_back({build.platform_key, url, signature});
  }
  // A version without a changelog entry fails here, while the tree is still untouched.
  auto notes = TRY(changelog_entry(options.changelog, announcement.version));
  announcement.notes = notes;
  auto json = TRY(announcement_json(announcement));
  // Checks all files before the first write, so a conflict in the last one does not leave the
  // earlier ones published.
  for (const auto& file : files) TRY(unchanged_if_present(options.tree / file.path, file.bytes));
  for (const auto& file : files) TRY(replace_atomically(options.tree / file.path, file.bytes));
  // Last: once it is in place, loaders are offered the files above.
  const auto announcement_path = options.tree / "update" / kTarget / "latest.json";
  // The announcement skips the unchanged check, since it is the file that each release replaces.
  TRY(replace_atomically(announcement_path, json.dump(2) + "\n"));
  return announcement_path;
}

}  // namespace ql::release
