/*
 * Cuts a list of entries into runs that agree on which paths are folders and which are files, and
 * picks the entry that keeps each target. independent_run_end feeds one Namespace until a path is
 * claimed both ways; the clashing entry is left for the next run. Files sharing a target do not
 * clash there, and last_writers settles them.
 */
#include "unzip/extract_plan.hpp"

#include <string>
#include <unordered_map>

namespace ql::unzip {

namespace {

enum class Kind { folder, file };

class Namespace {
 public:
  // Records the entry; false when it clashes with what earlier entries made of its paths.
  bool add(const ZipEntry& entry) {
    const bool has_file = !entry.is_folder && !entry.parts.empty();
    // For a/b.txt, a is claimed as a folder, then a/b.txt as a file; an entry without parts claims
    // nothing.
    const std::size_t folders = entry.parts.size() - (has_file ? 1 : 0);
    std::string path;
    for (std::size_t i = 0; i < folders; ++i) {
      extend(path, entry.parts[i]);
      if (!claim(path, Kind::folder)) return false;
    }
    if (!has_file) return true;
    extend(path, entry.parts.back());
    return claim(path, Kind::file);
  }

 private:
  static void extend(std::string& path, const std::string& part) {
    if (!path.empty()) path += '/';
    path += part;
  }
  bool claim(const std::string& path, Kind kind) {
    auto [it, inserted] = m_kinds.try_emplace(path, kind);
    return inserted || it->second == kind;
  }

  std::unordered_map<std::string, Kind> m_kinds;
};

std::string joined(const std::vector<std::string>& parts) {
  std::string path;
  for (const auto& part : parts) (path += part) += '/';
  return path;
}

}  // namespace

std::size_t independent_run_end(std::span<const ZipEntry> entries, std::size_t begin) {
  Namespace names;
  names.add(entries[begin]);  // an entry alone never clashes
  std::size_t end = begin + 1;
  while (end < entries.size() && names.add(entries[end])) ++end;
  return end;
}

std::vector<bool> last_writers(std::span<const ZipEntry> run) {
  std::vector<bool> last(run.size(), false);
  std::unordered_map<std::string, std::size_t> writer;
  for (std::size_t i = 0; i < run.size(); ++i) {
    // A later index replaces an earlier one: if files 0 and 2 share a target, only 2 is marked.
    if (!run[i].is_folder) writer[joined(run[i].parts)] = i;
  }
  for (const auto& [path, i] : writer) last[i] = true;
  return last;
}

}  // namespace ql::unzip
