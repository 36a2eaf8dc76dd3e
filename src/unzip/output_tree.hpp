#pragma once
// The output folder of an extraction, reached only through descriptors: every step below the
// root refuses to follow a symbolic link, so nothing lands outside the folder even when links
// were placed in it beforehand.
#include <span>
#include <string>

#include "support/handles.hpp"
#include "support/result.hpp"

namespace ql::unzip {

using PathParts = std::span<const std::string>;

class OutputTree {
 public:
  // Opens the folder `root` (an absolute path without links), or the system's error text.
  // Messages name paths below `shown` instead, when it is given: the folder that `root` stands in for.
  static Result<OutputTree> open(const std::string& root, const std::string& shown = "");

  // Creates the folders `parts` below the root as needed; nothing, or a failure text naming the path.
  Status make_folders(PathParts parts) const;

  // Creates or truncates the file `parts` (mode 0666 before the umask) in its existing parent
  // folder; the open file, or a failure text naming the path.
  Result<support::UniqueFd> create_file(PathParts parts) const;

  // The absolute path of `parts`, for messages.
  std::string path_of(PathParts parts) const;

 private:
  OutputTree(std::string root, support::UniqueFd fd) : m_root(std::move(root)), m_fd(std::move(fd)) {}
  enum class Missing { create, fail };
  Result<support::UniqueFd> open_folder(PathParts parts, Missing missing) const;
  std::string failure(PathParts parts, int parent_fd, int code) const;

  std::string m_root;
  support::UniqueFd m_fd;
};

}  // namespace ql::unzip
