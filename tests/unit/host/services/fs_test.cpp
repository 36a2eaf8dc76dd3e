/*
 * Drives fs_service with JSON messages against real files in a temporary home and compares the
 * answer text as well as the state left on disk. The fixture prepares the folders and the scope
 * once per test; the message builders shape requests and `call` turns each answer into a string. A
 * success reads "null", and a failure carries the path or paths with the system error, or the rule
 * that refused the request. Many tests therefore check twice: the answer first, then that a
 * refused request changed nothing.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <thread>

#include "host/services/fs.hpp"
#include "support/json.hpp"
#include "support/settings.hpp"
#include "support/test_support.hpp"

namespace ql::host::services {
namespace {

namespace stdfs = std::filesystem;

// Expected for a path with a `..` component, even where the result would stay inside the home, as
// with `.hidden/../f`.
const char* const kTraversal = "cannot traverse directory, rewrite the path without the use of `../`";

// A home folder in a fresh temporary folder, with the configured scope over it.
class FsService : public ::testing::Test {
 protected:
  void SetUp() override {
    // Symbolic links in the temporary path are resolved first, so the scope and the expected error
    // texts are built from one spelling.
    home = stdfs::canonical(temp.path()).string() + "/u1984";
    stdfs::create_directory(home);
    // Wildcards do not match a leading dot, so a hidden parent would change which paths the scope
    // allows.
    ASSERT_EQ(home.find("/."), std::string::npos) << "the temporary folder must not be hidden";
    folders = Folders{.home = home, .data = home + "/data", .app = home + "/.config/Quillore"};
    // The scope is prepared from the folders as they are now; a test that replaces `folders` later
    // leaves it unchanged.
    scope = FsScope::prepare(support::app_settings().fs_scope_allow, support::app_settings().fs_scope_deny,
                             ScopeVariables{.home = folders.home, .app = folders.app});
  }

  // The answer as text: "null" or "error: <text>".
  std::string call(const Json& message) {
    // The context is put together anew for each call, so a change to `folders` takes effect with
    // the next request.
    auto answer = fs_service(message, FsContext{.folders = folders, .scope = scope});
    return answer ? answer->dump() : "error: " + answer.error();
  }

  // The default `dir` becomes a JSON null, which means no base folder: the path is then used as
  // given. The other two builders do the same.
  static Json create_dir(const std::string& path, bool recursive, Json dir = nullptr) {
    return {{"cmd", "createDir"}, {"path", path}, {"options", {{"recursive", recursive}, {"dir", dir}}}};
  }
  static Json remove_file(const std::string& path, Json dir = nullptr) {
    return {{"cmd", "removeFile"}, {"path", path}, {"options", {{"dir", dir}}}};
  }
  static Json rename_file(const std::string& from, const std::string& to, Json dir = nullptr) {
    return {{"cmd", "renameFile"}, {"oldPath", from}, {"newPath", to}, {"options", {{"dir", dir}}}};
  }

  test::TempDir temp;
  std::string home;
  Folders folders;
  FsScope scope;
};

TEST_F(FsService, CreatesFoldersRecursivelyAndAcceptsExistingOnes) {
  EXPECT_EQ(call(create_dir("Quillore/java", true, "home")), "null");
  EXPECT_TRUE(stdfs::is_directory(home + "/Quillore/java"));
  // The marker file shows that the second creation keeps the existing folder and its content.
  test::write_file(home + "/Quillore/java/keep", "x");
  EXPECT_EQ(call(create_dir("Quillore/java", true, "home")), "null");
  EXPECT_EQ(test::read_file(home + "/Quillore/java/keep"), "x");
  EXPECT_EQ(call(create_dir(home + "/Quillore/launcher", true)), "null");
  EXPECT_TRUE(stdfs::is_directory(home + "/Quillore/launcher"));
  // The application folder lies below a hidden one; its direct children are in the scope.
  EXPECT_EQ(call(create_dir("java", true, "app")), "null");
  EXPECT_TRUE(stdfs::is_directory(home + "/.config/Quillore/java"));
}

// Requests run at the same time; a creator that loses a race for a shared parent still succeeds.
TEST_F(FsService, ConcurrentRecursiveCreationsAllSucceed) {
  // Sized before the threads start, so each one writes its own element and the vector never
  // reallocates under them.
  std::vector<std::string> answers(8);
  std::vector<std::thread> threads;
  for (std::size_t i = 0; i < answers.size(); ++i) {
    // `i` is captured by value because the loop changes it while the threads run.
    threads.emplace_back(
        [&, i] { answers[i] = call(create_dir("Quillore/a/b/c/d/" + std::to_string(i), true, "home")); });
  }
  // The answers may be read only after all threads are joined.
  for (auto& thread : threads) thread.join();
  for (std::size_t i = 0; i < answers.size(); ++i) {
    EXPECT_EQ(answers[i], "null") << i;
    EXPECT_TRUE(stdfs::is_directory(home + "/Quillore/a/b/c/d/" + std::to_string(i)));
  }
}

TEST_F(FsService, ReportsFolderCreationFailures) {
  test::write_file(home + "/file", "x");
  stdfs::create_directory(home + "/existing");
  // Only failures of non recursive requests carry the "(non recursive)" mark. The plain file gives
  // two different errors: as a parent in `file/sub` it is "Not a directory" (20), as the target
  // itself it is "File exists" (17).
  struct {
    Json message;
    std::string expected;
  } cases[] = {
      {create_dir("existing", false, "home"),
       "error: path: " + home + "/existing (non recursive): File exists (os error 17)"},
      {create_dir("a/b", false, "home"),
       "error: path: " + home + "/a/b (non recursive): No such file or directory (os error 2)"},
      {create_dir("file/sub", true, "home"), "error: path: " + home + "/file/sub: Not a directory (os error 20)"},
      {create_dir("file", true, "home"), "error: path: " + home + "/file: File exists (os error 17)"},
      {create_dir(".hidden/x", true, "home"),
       "error: path not allowed on the configured scope: " + home + "/.hidden/x"},
      {create_dir("../x", true, "home"), std::string("error: ") + kTraversal},
      {create_dir("java/../../x", true, "app"), std::string("error: ") + kTraversal},
  };
  for (const auto& c : cases) EXPECT_EQ(call(c.message), c.expected) << c.message.dump();
  // The non recursive `a/b` must fail without creating its missing parent `a`.
  EXPECT_FALSE(stdfs::exists(home + "/a"));
  EXPECT_FALSE(stdfs::exists(home + "/.hidden"));
  // The home's parent is the temporary folder, so a `../x` that was carried out would show up
  // here.
  EXPECT_FALSE(stdfs::exists(stdfs::path(home).parent_path() / "x"));
}

TEST_F(FsService, CreatesFoldersWithMode0777LessTheMask) {
  // The mask clears bits from 0777: 0 leaves all of them, and 027 takes write from the group and
  // everything from others, giving 0750.
  struct {
    mode_t mask;
    stdfs::perms expected;
  } cases[] = {{0, stdfs::perms::all}, {027, stdfs::perms(0750)}};
  for (const auto& c : cases) {
    // The mask belongs to the whole process. It is put back before the assertions, because a
    // failing ASSERT leaves the test at once.
    mode_t old_mask = ::umask(c.mask);
    // The name uses the decimal value, so mask 027 gives the folder `m23`.
    std::string top = "m" + std::to_string(c.mask);
    // This call has to come first: it creates `top` on the way to `inner`, and the non recursive
    // call below needs that parent.
    auto recursive = call(create_dir(top + "/inner", true, "home"));
    auto single = call(create_dir(top + "/single", false, "home"));
    ::umask(old_mask);
    ASSERT_EQ(recursive, "null");
    ASSERT_EQ(single, "null");
    // The empty name stands for `top` itself, so a folder created only as a parent must get the
    // same mode.
    for (const char* name : {"", "/inner", "/single"}) {
      EXPECT_EQ(stdfs::status(home + "/" + top + name).permissions(), c.expected) << top << name;
    }
  }
}

TEST_F(FsService, RemovesFilesButNotFolders) {
  test::write_file(home + "/Quillore/java/java-quillore.zip", "zip");
  stdfs::create_directories(home + "/Quillore/folder");
  EXPECT_EQ(call(remove_file("Quillore/java/java-quillore.zip", "home")), "null");
  EXPECT_FALSE(stdfs::exists(home + "/Quillore/java/java-quillore.zip"));
  EXPECT_EQ(call(remove_file("Quillore/java/java-quillore.zip", "home")),
            "error: path: " + home + "/Quillore/java/java-quillore.zip: No such file or directory (os error 2)");
  // Error 21 is EISDIR, the answer Linux gives when a folder is unlinked.
  EXPECT_EQ(call(remove_file(home + "/Quillore/folder")),
            "error: path: " + home + "/Quillore/folder: Is a directory (os error 21)");
  EXPECT_TRUE(stdfs::is_directory(home + "/Quillore/folder"));
}

TEST_F(FsService, RemovalIsScopeTestedWithOrWithoutABaseFolder) {
  test::write_file(home + "/.hidden/f", "x");
  EXPECT_EQ(call(remove_file(home + "/.hidden/f")),
            "error: path not allowed on the configured scope: " + home + "/.hidden/f");
  EXPECT_EQ(call(remove_file(".hidden/f", "home")),
            "error: path not allowed on the configured scope: " + home + "/.hidden/f");
  // The path would come down to `f` in the home, yet the `..` alone refuses it.
  EXPECT_EQ(call(remove_file(".hidden/../f", "home")), std::string("error: ") + kTraversal);
  // The file has to survive all three refused removals.
  EXPECT_TRUE(stdfs::exists(home + "/.hidden/f"));
}

TEST_F(FsService, RenamesOntoItselfAndOverExistingFiles) {
  const std::string jar = "Quillore/launcher/Quillore Launcher.jar";
  test::write_file(home + "/" + jar, "jar");
  // Renaming a file onto itself must succeed and keep its content.
  EXPECT_EQ(call(rename_file(jar, jar, "home")), "null");
  EXPECT_EQ(test::read_file(home + "/" + jar), "jar");
  test::write_file(home + "/Quillore/other", "other");
  // An existing target is replaced without an error: the jar then holds "other" and the source
  // name is gone.
  EXPECT_EQ(call(rename_file("Quillore/other", jar, "home")), "null");
  EXPECT_EQ(test::read_file(home + "/" + jar), "other");
  EXPECT_FALSE(stdfs::exists(home + "/Quillore/other"));
}

TEST_F(FsService, ReportsRenameFailuresWithBothPaths) {
  // Error texts show absolute paths even though the request names them relative to the base
  // folder.
  const std::string jar = home + "/Quillore/launcher/Quillore Launcher.jar";
  EXPECT_EQ(
      call(rename_file("Quillore/launcher/Quillore Launcher.jar", "Quillore/launcher/Quillore Launcher.jar", "home")),
      "error: old: " + jar + ", new: " + jar + ": No such file or directory (os error 2)");
  // A `..` in either the old or the new path is enough to refuse the request.
  EXPECT_EQ(call(rename_file("a/../b", "b")), std::string("error: ") + kTraversal);
  EXPECT_EQ(call(rename_file("b", "../b")), std::string("error: ") + kTraversal);
}

TEST_F(FsService, RenameWithABaseFolderChecksBothPathsBeforeMoving) {
  test::write_file(home + "/inside", "x");
  test::write_file(home + "/.hidden/old", "y");
  // The old path is allowed and only the new one is refused, so `inside` must still be in place
  // afterwards.
  EXPECT_EQ(call(rename_file("inside", ".hidden/new", "home")),
            "error: path not allowed on the configured scope: " + home + "/.hidden/new");
  EXPECT_TRUE(stdfs::exists(home + "/inside"));
  EXPECT_FALSE(stdfs::exists(home + "/.hidden/new"));
  // Both outside: the old path is named.
  EXPECT_EQ(call(rename_file(".hidden/old", ".hidden/new", "home")),
            "error: path not allowed on the configured scope: " + home + "/.hidden/old");
  EXPECT_TRUE(stdfs::exists(home + "/.hidden/old"));
}

TEST_F(FsService, RenameWithoutABaseFolderIsNotScopeTested) {
  test::write_file(home + "/.hidden/old", "y");
  EXPECT_EQ(call(rename_file(home + "/.hidden/old", home + "/.hidden/new")), "null");
  EXPECT_EQ(test::read_file(home + "/.hidden/new"), "y");
}

TEST_F(FsService, FailsWithoutTheBaseFolder) {
  // Only the base folders are emptied. The scope from SetUp still covers the home, which is why
  // the last request, with an absolute path and no base folder, succeeds.
  folders = Folders{};
  EXPECT_EQ(call(create_dir("Quillore", true, "home")), "error: unable to determine base dir path");
  EXPECT_EQ(call(remove_file("x", "data")), "error: unable to determine base dir path");
  EXPECT_EQ(call(rename_file("x", "y", "app")), "error: unable to determine base dir path");
  EXPECT_EQ(call(create_dir(home + "/plain", true)), "null");
}

TEST_F(FsService, RefusesMalformedMessages) {
  // The error prefix tells how far reading got: "Fs:" while no known command was found,
  // "Fs.<command>:" once a field of that command is at fault. A missing field and one of the wrong
  // type give the same "must be a string" text.
  struct {
    Json message;
    std::string expected;
  } cases[] = {
      {{{"cmd", "readFile"}, {"path", "x"}}, "error: Fs: unknown operation `readFile`"},
      {{{"path", "x"}}, "error: Fs: the message has no `cmd` string"},
      {{{"cmd", "createDir"}, {"path", 5}}, "error: Fs.createDir: `path` must be a string"},
      {{{"cmd", "createDir"}, {"path", "x"}, {"options", {{"recursive", "yes"}}}},
       "error: Fs.createDir: `recursive` must be a boolean"},
      {{{"cmd", "createDir"}, {"path", "x"}, {"options", "home"}}, "error: Fs.createDir: `options` must be an object"},
      {{{"cmd", "removeFile"}, {"path", "x"}, {"options", {{"dir", "desktop"}}}},
       "error: Fs.removeFile: unknown base folder `desktop`"},
      {{{"cmd", "renameFile"}, {"oldPath", "x"}}, "error: Fs.renameFile: `newPath` must be a string"},
  };
  for (const auto& c : cases) EXPECT_EQ(call(c.message), c.expected) << c.message.dump();
}

}  // namespace
}  // namespace ql::host::services
