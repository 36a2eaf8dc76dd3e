// The update archive's entries as they land on disk: special bits and special files.
#include "updater/archive_unpack.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "support/archive_builder.hpp"
#include "support/test_support.hpp"

namespace ql::updater {
namespace {

namespace fs = std::filesystem;
using Kind = test::TarEntry::Kind;

// Uses lstat, so a link would give its own mode and not that of its target. The result still holds
// the file type bits, which callers mask off. When lstat fails, the test is marked as failed and
// the mode is 0.
mode_t mode_of(const fs::path& path) {
  struct stat info {};
  EXPECT_EQ(lstat(path.c_str(), &info), 0) << path;
  return info.st_mode;
}

TEST(ArchiveUnpack, SetuidSetgidAndStickyBitsAreDropped) {
  test::TempDir dir;
  const auto target = fs::canonical(dir.path());
  // The leading octal digit holds the special bits: 4 is setuid, 2 setgid, 1 sticky. Only that
  // digit may go, so 04755 has to land as 0755 and 02711 as 0711.
  const auto archive = test::make_tar_gz({
      {.path = "Contents", .kind = Kind::folder, .mode = 01777},
      {.path = "Contents/MacOS", .kind = Kind::folder, .mode = 02755},
      {.path = "Contents/MacOS/setuid", .data = "x", .mode = 04755},
      {.path = "Contents/MacOS/setgid", .data = "x", .mode = 02711},
      {.path = "Contents/MacOS/all", .data = "x", .mode = 07777},
      {.path = "Contents/MacOS/plain", .data = "x", .mode = 0640},
  });
  ASSERT_TRUE(unpack_archive(archive, target));
  const std::pair<const char*, mode_t> expected[] = {
      {"Contents", 0777},
      {"Contents/MacOS", 0755},
      {"Contents/MacOS/setuid", 0755},
      {"Contents/MacOS/setgid", 0711},
      {"Contents/MacOS/all", 0777},
      {"Contents/MacOS/plain", 0640},
  };
  // The mask 07777 keeps the special bits in the comparison; 0777 would hide one that was left.
  // The expected 0777 also means that a usual umask of 022 must not have cut the mode down to
  // 0755.
  for (const auto& [path, mode] : expected) EXPECT_EQ(mode_of(target / path) & 07777, mode) << path;
}

// A tar archive has no entry type for a socket; the same allow-list would refuse one.
TEST(ArchiveUnpack, DeviceNodesAndFifosAreRefused) {
  const std::pair<Kind, const char*> kinds[] = {
      {Kind::char_device, "character device"},
      {Kind::block_device, "block device"},
      {Kind::fifo, "FIFO"},
  };
  for (const auto& [kind, name] : kinds) {
    test::TempDir dir;
    const auto target = fs::canonical(dir.path());
    // The special entry stands between two ordinary ones, so that the test can tell whether
    // unpacking went on after the refusal.
    const auto archive = test::make_tar_gz({
        {.path = "Contents/Info.plist", .data = "plist"},
        {.path = "Contents/MacOS/special", .kind = kind, .mode = 0666},
        {.path = "Contents/MacOS/after", .data = "x"},
    });
    const auto unpacked = unpack_archive(archive, target);
    ASSERT_FALSE(unpacked) << name;
    EXPECT_EQ(unpacked.error(), "Refusing `Contents/MacOS/special`: not a file, folder or link") << name;
    // symlink_status looks at the path itself, so even a dangling link left there would count as
    // existing.
    EXPECT_FALSE(fs::exists(fs::symlink_status(target / "Contents/MacOS/special"))) << name;
    EXPECT_FALSE(fs::exists(target / "Contents/MacOS/after")) << name;
  }
}

}  // namespace
}  // namespace ql::updater
