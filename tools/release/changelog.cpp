/*
 * Finds the entry for one release in a Debian changelog and returns its text as release notes. The
 * file is read line by line: a header line with a matching version opens the entry, and the " -- "
 * signature line closes it.
 */
#include "tools/release/changelog.hpp"

#include <cctype>
#include <fstream>
#include <sstream>
#include <vector>

namespace ql::release {

namespace {

// The version of an entry's first line, "quillore-loader (3.5.0-1) stable; urgency=medium", or "".
std::string entry_version(const std::string& line) {
  // Headers start in the first column, while body and signature lines start with a space.
  if (line.empty() || line[0] == ' ' || line[0] == '\t') return "";
  const auto open = line.find(" (");
  const auto close = line.find(')', open == std::string::npos ? 0 : open);
  if (open == std::string::npos || close == std::string::npos) return "";
  return line.substr(open + 2, close - open - 2);
}

// Whether the Debian version `entry` is the release `version`.
bool same_release(std::string entry, const std::string& version) {
  // Debian writes a pre-release with "~". "3.5.0~rc.1-1" becomes "3.5.0-rc.1-1" and matches
  // release "3.5.0-rc.1", but not "3.5.0", because an "r" follows the dash.
  if (const auto tilde = entry.find('~'); tilde != std::string::npos) entry[tilde] = '-';
  if (entry == version) return true;
  // A Debian revision starts with a digit; a pre-release written with "-" would not.
  return entry.size() > version.size() + 1 && entry.starts_with(version) && entry[version.size()] == '-' &&
         std::isdigit(static_cast<unsigned char>(entry[version.size() + 1]));
}

// Drops blank lines at both ends and keeps those in between. Two spaces of indent go, so "
// more" becomes "  more" and nested lines stay nested.
std::string joined_body(std::vector<std::string> lines) {
  while (!lines.empty() && lines.back().find_first_not_of(' ') == std::string::npos) lines.pop_back();
  std::size_t first = 0;
  while (first < lines.size() && lines[first].find_first_not_of(' ') == std::string::npos) ++first;
  std::string text;
  for (std::size_t i = first; i < lines.size(); ++i) {
    const auto& line = lines[i];
    text += (line.starts_with("  ") ? line.substr(2) : line) + (i + 1 < lines.size() ? "\n" : "");
  }
  return text;
}

}  // namespace

Result<std::string> changelog_entry(const std::filesystem::path& path, const std::string& version) {
  std::ifstream in(path);
  if (!in) return fail("cannot read the changelog " + path.string());
  std::string line, newest;
  std::vector<std::string> body;
  bool inside = false;
  while (std::getline(in, line)) {
    // Removes the carriage return of Windows line endings, which would otherwise end up in the
    // notes.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (inside) {
      if (line.starts_with(" -- ")) return joined_body(std::move(body));
      body.push_back(line);
      continue;
    }
    const auto found = entry_version(line);
    // The first header found is the newest entry; it is kept only for the error message.
    if (newest.empty()) newest = found;
    inside = !found.empty() && same_release(found, version);
  }
  // The file ended before a signature line, so the entry may be cut short and is not returned.
  if (inside) return fail("the changelog " + path.string() + " ends inside the entry for " + version);
  return fail("the changelog " + path.string() + " has no entry for " + version +
              (newest.empty() ? std::string() : " (its newest is " + newest + ")") + "; write one first");
}

}  // namespace ql::release
