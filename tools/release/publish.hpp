#pragma once
// The tree a static web server serves as the update server, unchanged:
//   update/linux/latest.json              the announcement, answered for every update/linux/{version}
//   files/{version}/ARCHIVE, ARCHIVE.minisig  the signed update archives it names
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "support/result.hpp"

namespace ql::release {

// The values of the release settings file (tools/release_settings.conf) that publishing needs.
struct ReleaseSettings {
  std::string update_base_url;  // without a trailing "/"
  std::string update_pubkey;    // the public-key setting every release build carries
};

// Reads a NAME=VALUE release settings file; fails naming the file and the missing or bad line.
Result<ReleaseSettings> read_release_settings(const std::filesystem::path& path);

struct PublishedBuild {
  std::string platform_key;       // "linux-x86_64": "linux-" and the machine name uname gives
  std::filesystem::path archive;  // signed, with ARCHIVE.minisig beside it
};

struct PublishOptions {
  ReleaseSettings settings;
  std::filesystem::path changelog;
  std::vector<PublishedBuild> builds;
  std::optional<std::string> pub_date;  // RFC 3339; now when absent
  std::filesystem::path tree;
};

// Writes the archives and signatures into the tree, then replaces the announcement atomically (so
// no loader is offered a file the tree lacks). Refuses, writing nothing, archives of different or
// unreleased versions (no changelog entry), signatures the settings' key does not verify, and a
// published file that would change; returns the announcement's path.
Result<std::filesystem::path> publish(const PublishOptions& options);

}  // namespace ql::release
