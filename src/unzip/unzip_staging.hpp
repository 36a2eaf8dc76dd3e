#pragma once
// Where an extraction is written before it replaces anything: a private folder beside the output
// folder, on the same file system, whose top-level entries then take the place of the output's
// one by one, each in one rename. What the output holds below such an entry and the archive does
// not is linked into the staged entry first, so it stays. A kill at any moment leaves every
// top-level entry of the output either as it was or as the archive has it (with those files), and
// the next run clears what was left.
#include <string>

#include "support/handles.hpp"
#include "support/result.hpp"

namespace ql::unzip {

class UnzipStaging {
 public:
  // Clears what killed runs left beside `output` (an existing folder, as an absolute path without
  // links) and creates this run's staging folder; the staging, or a failure text.
  static Result<UnzipStaging> create(const std::string& output);

  UnzipStaging(UnzipStaging&& other) noexcept;
  UnzipStaging& operator=(UnzipStaging&&) = delete;
  ~UnzipStaging();  // removes the staging folder with whatever is still in it

  // The folder the extraction writes to.
  const std::string& tree() const { return m_tree; }

  // Puts the staged top-level entry `name` in the output, in place of what the output holds under
  // that name, keeping what only the output's holds; nothing, or a failure text.
  Status place(const std::string& name) const;

 private:
  UnzipStaging(std::string output, std::string path, support::UniqueFd folder, support::UniqueFd output_fd);
  Status replace(const std::string& name) const;

  std::string m_output;
  std::string m_path;
  std::string m_tree;
  support::UniqueFd m_folder;  // locked while the run lasts, so that another run leaves it alone
  support::UniqueFd m_output_fd;
  support::UniqueFd m_new;
  support::UniqueFd m_old;
};

}  // namespace ql::unzip
