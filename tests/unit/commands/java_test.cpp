/*
 * Checks the mapping of machine names, the probing of a java program and the recursive change of
 * file modes. A shell script in a temporary folder plays the part of java, so the tests need no
 * installed one.
 */
#include "commands/java.hpp"

#include <gtest/gtest.h>
#include <sys/utsname.h>

#include <filesystem>

#include "support/test_support.hpp"

namespace ql::commands {
namespace {

namespace fs = std::filesystem;
using test::TempDir;
using test::write_file;

TEST(Archfinder, AnswersTheMachineFieldInThePagesNames) {
  utsname name{};
  ASSERT_EQ(uname(&name), 0);
  EXPECT_EQ(archfinder(), architecture_name(name.machine));
  // The names from i386 to i686 become i386 and aarch64 becomes arm64. Names outside the mapping,
  // among them i786 and the empty one, come back unchanged.
  const struct {
    const char* machine;
    const char* expected;
  } cases[] = {
      {"x86_64", "x86_64"}, {"i386", "i386"},   {"i486", "i386"},     {"i586", "i386"}, {"i686", "i386"},
      {"aarch64", "arm64"}, {"arm64", "arm64"}, {"armv7l", "armv7l"}, {"i786", "i786"}, {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(architecture_name(c.machine), c.expected) << c.machine;
}

TEST(JavaCheck, AnswersTheExitCodeOfAJavaThatPrintsItsVersion) {
  TempDir dir;
  // The script exits with 9 unless its first argument is -version, so an answer of 0 also proves
  // which argument was passed.
  write_file(dir / "java", "#!/bin/sh\n[ \"$1\" = -version ] || exit 9\necho 'openjdk version \"18.0.2\"' >&2\n");
  fs::permissions(dir / "java", fs::perms::owner_all);
  EXPECT_EQ(java_check((dir / "java").string()), 0);
  EXPECT_EQ(java_check((dir / "absent").string()).error(),
            "Ошибка при запуске: No such file or directory (os error 2)");
}

TEST(ChmodTree, SetsModeRecursivelyAndAnswersChmodsExitCode) {
  TempDir dir;
  write_file(dir / "tree/bin/java", "x");
  // The file starts at 0400 and its folder at 0700, so finding 0755 on them later shows a real
  // change.
  fs::permissions(dir / "tree/bin/java", fs::perms::owner_read);
  fs::permissions(dir / "tree/bin", fs::perms::owner_all);
  EXPECT_EQ(chmod_tree((dir / "tree").string()), 0);
  for (const char* path : {"tree", "tree/bin", "tree/bin/java"})
    EXPECT_EQ(fs::status(dir / path).permissions(), static_cast<fs::perms>(0755)) << path;
  // A path that does not exist is no error result here: chmod ran, and its nonzero exit code is
  // the answer.
  auto missing = chmod_tree((dir / "absent").string());
  ASSERT_TRUE(missing.has_value());
  EXPECT_NE(*missing, 0);
}

}  // namespace
}  // namespace ql::commands
