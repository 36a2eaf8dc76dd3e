// Extracts arbitrary bytes as a ZIP archive into a folder that holds links pointing outside it,
// and stops the run when anything appears outside the folder.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>

#include "commands/unzip.hpp"

namespace {

namespace fs = std::filesystem;

struct Playground {
  fs::path base;
  fs::path archive;
  fs::path output;
  fs::path outside;

  Playground() {
    std::string pattern = (fs::temp_directory_path() / "ql-unzip-fuzz-XXXXXX").string();
    if (!mkdtemp(pattern.data())) std::abort();
    base = pattern;
    archive = base / "archive.zip";
    output = base / "out";
    outside = base / "outside";
    fs::create_directory(outside);
  }

  // A fresh output folder with a link to the outside folder and one to a file that does not exist yet.
  void reset() {
    fs::remove_all(output);
    fs::create_directory(output);
    fs::create_directory_symlink(outside, output / "link");
    fs::create_symlink(outside / "target", output / "file-link");
  }

  void check() const {
    const std::set<fs::path> expected{archive, output, outside};
    for (const auto& item : fs::directory_iterator(base)) {
      if (!expected.contains(item.path())) fail("unexpected " + item.path().string());
    }
    if (!fs::is_empty(outside)) fail("something was written into " + outside.string());
    for (const auto& item : fs::recursive_directory_iterator(output)) {
      const auto name = item.path().filename();
      if (item.is_symlink() && name != "link" && name != "file-link")
        fail("a link was created: " + item.path().string());
    }
  }

  [[noreturn]] static void fail(const std::string& why) {
    std::fprintf(stderr, "unzip wrote outside its output: %s\n", why.c_str());
    std::abort();
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static Playground playground;
  playground.reset();
  std::ofstream(playground.archive, std::ios::binary | std::ios::trunc)
      .write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  (void)ql::commands::unzip(playground.archive.string(), playground.output.string());
  playground.check();
  return 0;
}
