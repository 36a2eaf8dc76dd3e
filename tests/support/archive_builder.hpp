#pragma once
// Small gzip-compressed tar archives built in memory, with any entry names (hostile ones too).
#include <ctime>
#include <string>
#include <vector>

namespace ql::test {

struct TarEntry {
  enum class Kind { file, folder, symlink, hardlink, char_device, block_device, fifo };
  std::string path{};
  Kind kind = Kind::file;
  std::string data{};  // a file's contents, or a link's target
  int mode = 0644;
  std::time_t mtime = 1577880000;  // 2020-01-01 12:00:00 UTC
};

std::vector<unsigned char> make_tar_gz(const std::vector<TarEntry>& entries);

// The XML Info.plist of a build of `executable` at `version`.
std::string info_plist(const std::string& version, const std::string& executable = "quillore-loader");

// The archive of a small build at `version`: Contents/Info.plist (info_plist) and the program
// Contents/MacOS/quillore-loader holding "build <version>", below `prefix` ("" or "Folder/").
std::vector<unsigned char> make_build_archive(const std::string& version, const std::string& prefix = "");

}  // namespace ql::test
