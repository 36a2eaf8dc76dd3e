/*
 * Checks the shell command that swaps an app bundle for an unpacked one, the AppleScript that
 * wraps this command, and the program runner. The text tests compare the quoting at both levels,
 * first for the shell and then for the AppleScript string. The ShellMoveTest cases run the moves
 * with sh on real folders, including the two ways in which a move can fail.
 */
#include "updater/admin_move.hpp"

#include <gtest/gtest.h>

#include "support/bundle_fixture.hpp"
#include "support/test_support.hpp"

namespace ql::updater {
namespace {

namespace fs = std::filesystem;
using test::read_file;
using test::write_file;

// The text of an AppleScript string literal at the start of `source`, escapes undone.
std::string applescript_literal(std::string_view source) {
  std::string text;
  // Starts at 1 to skip the opening quote. The character after a backslash is taken as it stands,
  // so \" gives a quote, while \n would give the letter n; a newline therefore has to come through
  // unescaped to match.
  for (std::size_t i = 1; i < source.size() && source[i] != '"'; ++i) {
    if (source[i] == '\\') ++i;
    text += source[i];
  }
  return text;
}

// Each name is used as a file name, so none holds a slash. The one ending in a backslash would
// swallow a closing quote that followed it unescaped.
const std::string kHostileNames[] = {
    "plain",         "with  blanks",        "it's",  "say \"hi\"", "back\\slash\\", "$(touch pwned)",
    "`touch pwned`", "a; touch pwned && b", "'\\''", "*",          "new\nline",
};

TEST(AdminMoveTest, ShellQuoteKeepsEveryCharacter) {
  EXPECT_EQ(shell_quote(""), "''");
  EXPECT_EQ(shell_quote("plain path"), "'plain path'");
  // A single quote cannot be escaped inside single quotes, so the quoting closes, adds \' and
  // opens again.
  EXPECT_EQ(shell_quote("it's"), R"('it'\''s')");
  EXPECT_EQ(shell_quote(R"($(x) "q" \)"), R"('$(x) "q" \')");
}

TEST(AdminMoveTest, AppleScriptText) {
  const AdminMovePaths paths{"/Apps/Q's \"L\".app", "/tmp/k", "/tmp/u"};
  // The old bundle goes to the backup first. If the second move fails, it is fetched back from
  // /tmp/k under its own file name, and exit 1 still reports the failure.
  EXPECT_EQ(admin_move_shell_command(paths),
            R"(mv -f '/Apps/Q'\''s "L".app' '/tmp/k' && { mv -f '/tmp/u' '/Apps/Q'\''s "L".app' || )"
            R"({ mv -f '/tmp/k/Q'\''s "L".app' '/Apps/Q'\''s "L".app'; exit 1; }; })");
  // The shell text is escaped once more here: the backslash in '\'' is doubled and each double
  // quote gets a backslash.
  EXPECT_EQ(admin_move_applescript(paths),
            R"(do shell script "mv -f '/Apps/Q'\\''s \"L\".app' '/tmp/k' && { mv -f '/tmp/u' '/Apps/Q'\\''s )"
            R"(\"L\".app' || { mv -f '/tmp/k/Q'\\''s \"L\".app' '/Apps/Q'\\''s \"L\".app'; exit 1; }; }" )"
            R"(with administrator privileges)");
}

TEST(AdminMoveTest, AppleScriptStringCarriesTheShellCommandUnchanged) {
  for (const auto& name : kHostileNames) {
    const AdminMovePaths paths{"/Apps/" + name + ".app", "/tmp/" + name, "/tmp/new " + name};
    const auto source = admin_move_applescript(paths);
    const std::string head = "do shell script ";
    ASSERT_TRUE(source.starts_with(head + "\"")) << source;
    const auto literal = applescript_literal(std::string_view(source).substr(head.size()));
    EXPECT_EQ(literal, admin_move_shell_command(paths)) << name;
    EXPECT_EQ(source, head + applescript_string(literal) + " with administrator privileges") << name;
  }
}

class ShellMoveTest : public testing::Test {
 protected:
  // A bundle, an empty backup folder and an unpacked tree, all named after `name`.
  AdminMovePaths make_paths(const std::string& name) {
    const auto folder = m_tmp / name;
    AdminMovePaths paths{folder / (name + ".app"), folder / ("backup " + name), folder / ("new " + name)};
    write_file(paths.bundle / "marker", "old");
    write_file(paths.unpacked / "marker", "new");
    // The backup folder has to exist: mv then puts the bundle inside it, under the bundle's own
    // name, which is where the way back looks for it.
    fs::create_directories(paths.backup);
    return paths;
  }
  test::TempDir m_tmp;
};

TEST_F(ShellMoveTest, MovesBundlesWithHostileNames) {
  for (const auto& name : kHostileNames) {
    const auto paths = make_paths(name);
    ASSERT_EQ(test::move_with_sh(paths).outcome, AdminMoveResult::Outcome::moved) << name;
    EXPECT_EQ(read_file(paths.bundle / "marker"), "new") << name;
    EXPECT_EQ(read_file(paths.backup / paths.bundle.filename() / "marker"), "old") << name;
    EXPECT_FALSE(fs::exists(paths.unpacked)) << name;
  }
  // An unquoted "touch pwned" would leave its file in the working directory, or somewhere under
  // the temporary folder, which the loop below searches.
  EXPECT_FALSE(fs::exists("pwned"));
  for (const auto& item : fs::recursive_directory_iterator(m_tmp.path()))
    EXPECT_NE(item.path().filename(), "pwned") << item.path();
}

TEST_F(ShellMoveTest, FailedSecondMovePutsTheBundleBack) {
  const auto paths = make_paths("it's here");
  // With nothing to move in, the first mv succeeds and the second fails, which takes the branch
  // that restores the bundle.
  fs::remove_all(paths.unpacked);
  EXPECT_EQ(test::move_with_sh(paths).outcome, AdminMoveResult::Outcome::refused);
  EXPECT_EQ(read_file(paths.bundle / "marker"), "old");
  EXPECT_TRUE(fs::is_empty(paths.backup));
}

TEST_F(ShellMoveTest, FailedFirstMoveStopsBeforeTheSecond) {
  const auto paths = make_paths("it's here");
  // The first mv has no source, so && skips the rest and the unpacked tree stays where it was.
  fs::remove_all(paths.bundle);
  EXPECT_EQ(test::move_with_sh(paths).outcome, AdminMoveResult::Outcome::refused);
  EXPECT_EQ(read_file(paths.unpacked / "marker"), "new");
  EXPECT_FALSE(fs::exists(paths.bundle));
}

#if !defined(__APPLE__)
TEST(AdminMoveTest, IsNotAvailableHere) {
  const auto result = run_admin_move({"/a.app", "/tmp/k", "/tmp/u"});
  EXPECT_EQ(result.outcome, AdminMoveResult::Outcome::not_started);
  EXPECT_EQ(result.error, "Operation not supported (os error 95)");
}
#endif

TEST(RunProgramTest, ExitStatusAndStartFailure) {
  EXPECT_EQ(run_program({"/bin/sh", "-c", "exit 3"}), Result<int>(3));
  // $$ is the shell's own process id, so sh dies by signal 9, which is reported as 128 + 9 = 137.
  EXPECT_EQ(run_program({"/bin/sh", "-c", "kill -9 $$"}), Result<int>(128 + 9));
  EXPECT_EQ(run_program({"quillore-no-such-program"}), Result<int>(fail("No such file or directory (os error 2)")));
}

}  // namespace
}  // namespace ql::updater
