/*
 * Checks which paths the file scope lets through. FsScope::prepare turns pattern texts and folder
 * variables into a list of patterns, and is_allowed then judges one path against it. Most tests
 * use the patterns from the application's own settings, so a change to those settings can change
 * the expected results here. Made-up paths below `/qlscope` exercise the matching of names alone,
 * while a fixture with real files and links covers paths that exist.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "host/services/scope.hpp"
#include "support/settings.hpp"
#include "support/test_support.hpp"

namespace ql::host::services {
namespace {

namespace stdfs = std::filesystem;

// A nullopt folder leaves its variable without a value, which drops the patterns that use it.
FsScope configured_scope(std::optional<std::string> home, std::optional<std::string> app) {
  const auto& settings = support::app_settings();
  return FsScope::prepare(settings.fs_scope_allow, settings.fs_scope_deny, ScopeVariables{.home = home, .app = app});
}

struct PathCase {
  std::string path;
  bool allowed;
};

void expect_cases(const FsScope& scope, const std::vector<PathCase>& cases) {
  // EXPECT rather than ASSERT, so one run reports every path that is judged wrongly.
  for (const auto& c : cases) EXPECT_EQ(scope.is_allowed(c.path), c.allowed) << c.path;
}

TEST(FsScopePreparation, SubstitutesNormalisesAndDropsUnresolvedVariables) {
  EXPECT_EQ(configured_scope("/home/ann/", "/home/ann/.config/Quillore").allowed_texts(),
            (std::vector<std::string>{"/home/ann/*", "/home/ann/.config/Quillore/*", "**/.*", "**", "**/*", "/**/*",
                                      "*/**"}));
  EXPECT_EQ(configured_scope(std::nullopt, std::nullopt).allowed_texts(),
            (std::vector<std::string>{"**/.*", "**", "**/*", "/**/*", "*/**"}));
  // `$DESKTOP` has no value and `/srv/[x` never closes its bracket, so both are dropped. The star
  // in the home folder's own name becomes `[*]`, which matches a literal star; left bare it would
  // also match folders such as `/srv/aXb`.
  auto unknown = FsScope::prepare({"$DESKTOP/*", "$HOME", "/srv/[x"}, {}, ScopeVariables{.home = "/srv/a*b"});
  EXPECT_EQ(unknown.allowed_texts(), (std::vector<std::string>{"/srv/a[*]b"}));
}

// Nothing below /qlscope exists, so every path is tested in its normalised form.
TEST(FsScope, HomeBelowAHiddenFolderAllowsOnlyItsDirectChildren) {
  // The hidden folder keeps the general patterns from matching further down, which leaves the home
  // and app patterns. Their `*` covers a single component: `ann/Quillore` passes and
  // `ann/Quillore/java` does not. `/qlscope/.hidden` itself passes because its hidden component
  // comes last.
  auto scope = configured_scope("/qlscope/.hidden/ann", "/qlscope/.hidden/ann/.config/Quillore");
  expect_cases(scope, {
                          {"/qlscope/.hidden/ann/Quillore", true},
                          {"/qlscope/.hidden/ann//Quillore/", true},
                          {"/qlscope/.hidden/ann/./Quillore", true},
                          {"/qlscope/.hidden/ann/Quillore/java", false},
                          {"/qlscope/.hidden/ann/Quillore/launcher/Quillore Launcher.jar", false},
                          {"/qlscope/.hidden/ann/.config/Quillore/java", true},
                          {"/qlscope/.hidden/ann/.config/Quillore/java/java-quillore.zip", false},
                          {"/qlscope/.hidden/bob/Quillore", false},
                          {"/qlscope/.hidden", true},
                          {"/qlscope/.hidden/x", false},
                      });
}

TEST(FsScope, FoldsOnlyAsciiLetterCase) {
  // The hidden component again leaves the decision to the home pattern, so a match here shows that
  // the folder name was compared without regard to case.
  expect_cases(configured_scope("/qlscope/.hidden/Ann", std::nullopt), {
                                                                           {"/QLSCOPE/.HIDDEN/ANN/quillore", true},
                                                                           {"/qlscope/.hidden/ann/Quillore", true},
                                                                           {"/qlscope/.hidden/anne/Quillore", false},
                                                                       });
  // `Ä` and `ä` lie outside ASCII and stay different, so the second path misses the home pattern.
  expect_cases(configured_scope("/qlscope/.h/Äni", std::nullopt), {
                                                                      {"/qlscope/.h/Äni/Quillore", true},
                                                                      {"/qlscope/.h/äni/Quillore", false},
                                                                  });
}

// A component is hidden when it starts with a dot, so `a.b` is an ordinary folder. The rule holds
// for relative paths as well.
TEST(FsScope, HiddenComponentsAreAllowedOnlyLast) {
  expect_cases(configured_scope("/qlscope/home/ann", "/qlscope/home/ann/.config/Quillore"),
               {
                   {"/qlscope/home/ann/.bashrc", true},
                   {"/qlscope/home/ann/x/.y", true},
                   {"/qlscope/home/.cache", true},
                   {"/qlscope/home/ann/.cache/x", false},
                   {"/qlscope/.a/b/c", false},
                   {"/qlscope/home/ann/a.b/c", true},
                   {"relative/.x/y", false},
                   {"relative/x", true},
               });
}

TEST(FsScope, AllowsEveryPathTheBootstrapUses) {
  for (std::string home : {"/qlscope/home/ann", "/qlscope/Users/ann"}) {
    // Neither home has a hidden component, so files deep below it pass. `.config/Quillore/java`
    // has one in the middle and passes only as a direct child of the app folder.
    auto scope = configured_scope(home, home + "/.config/Quillore");
    expect_cases(scope, {
                            {home + "/Quillore", true},
                            {home + "/Quillore/java", true},
                            {home + "/Quillore/java/java-quillore.zip", true},
                            {home + "/Quillore/java/jre-18.0.2-full.jre/bin/java", true},
                            {home + "/Quillore/launcher", true},
                            {home + "/Quillore/launcher/Quillore Launcher.jar", true},
                            {home + "/.config/Quillore/java", true},
                        });
  }
}

class FsScopeOnDisk : public ::testing::Test {
 protected:
  void SetUp() override {
    // With links in the temporary path resolved first, the only links that matter are those made
    // below.
    root = stdfs::canonical(temp.path()).string();
    // A hidden component in this prefix would make paths below it fail whatever the case meant to
    // show. The fatal assertion stops the test before its body runs.
    ASSERT_EQ(root.find("/."), std::string::npos) << "the temporary folder must not be hidden";
    test::write_file(root + "/.hidden/f", "x");
    test::write_file(root + "/plain/f", "x");
    // The names mislead on purpose: `link` looks plain but leads into a hidden folder, and
    // `.alias` looks hidden but leads to a plain one.
    stdfs::create_directory_symlink(root + "/.hidden", root + "/link");
    stdfs::create_directory_symlink(root + "/plain", root + "/.alias");
    stdfs::create_symlink(root + "/missing", root + "/dangling");
  }
  test::TempDir temp;
  std::string root;
};

// `link/f` becomes `.hidden/f` and is refused, while `.alias/f` becomes `plain/f` and is allowed.
// Judged by the names as written, both answers would be the other way round. `plain/absent` has no
// canonical form yet still passes, but a link without a target is refused.
TEST_F(FsScopeOnDisk, TestsExistingPathsInTheirCanonicalForm) {
  expect_cases(configured_scope("/qlscope/home/ann", std::nullopt), {
                                                                        {root + "/.hidden/f", false},
                                                                        {root + "/link/f", false},
                                                                        {root + "/.alias/f", true},
                                                                        {root + "/plain/f", true},
                                                                        {root + "/plain/absent", true},
                                                                        {root + "/dangling", false},
                                                                        {root + "/plain/../plain/f", true},
                                                                    });
}

TEST(FsScope, RefusesPathsWithANulCharacter) {
  auto scope = configured_scope("/qlscope/home/ann", std::nullopt);
  // The length 21 counts the zero byte and the `y` after it. Without it the string would end at
  // `x` and equal the allowed path on the next line.
  EXPECT_FALSE(scope.is_allowed(std::string("/qlscope/home/ann/x\0y", 21)));
  EXPECT_TRUE(scope.is_allowed("/qlscope/home/ann/x"));
}

TEST(FsScope, DeniedPatternsWin) {
  // `**` allows both paths, so only the denied pattern can tell them apart; it also shows that
  // variables are replaced in the denied list.
  auto scope = FsScope::prepare({"**"}, {"$HOME/secret"}, ScopeVariables{.home = "/qlscope/home/ann"});
  expect_cases(scope, {{"/qlscope/home/ann/secret", false}, {"/qlscope/home/ann/open", true}});
}

}  // namespace
}  // namespace ql::host::services
