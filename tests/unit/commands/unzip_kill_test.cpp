/*
 * Starts unzip in a child process, kills it at chosen points, checks the output folder and then
 * lets a second run in the test process finish the work. Unzip prepares its files in a folder
 * beside the output whose name starts with .out.unzip-; its new part holds extracted files and its
 * old part holds entries moved aside. Folder contents are compared as trees that map a path to its
 * content, with a marker value for folders. The last test builds such leftovers by hand, one of
 * them held by a lock.
 */
#include "commands/unzip.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/wait.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <thread>

#include "support/handles.hpp"
#include "support/test_support.hpp"
#include "support/zip_fixture.hpp"

namespace ql::commands {
namespace {

namespace fs = std::filesystem;
using test::FixtureEntry;
using test::kFolder;
using test::listing;
using test::noisy_text;
using test::staging_folders;
using test::Tree;

// The top-level entry `name` of `tree`: its own line and everything below it.
Tree subtree(const Tree& tree, const std::string& name) {
  Tree part;
  for (const auto& [path, content] : tree) {
    // The added slash keeps "lib" from also matching a neighbour such as "library/x".
    if (path == name || path.starts_with(name + "/")) part[path] = content;
  }
  return part;
}

// The unzip command in a child process that the test kills.
class Child {
 public:
  Child(const fs::path& archive, const fs::path& output) {
    const std::string probe = (ql::test::binary_dir() / "tests/unit/commands/unzip_probe").string();
    // The argument array points into these strings, so they must stay alive until posix_spawn has
    // returned.
    const std::string a = archive.string(), o = output.string();
    char* argv[] = {const_cast<char*>(probe.c_str()), const_cast<char*>(a.c_str()), const_cast<char*>(o.c_str()),
                    nullptr};
    // After a failed start the process id is unspecified, so it is set to -1, which the other
    // methods treat as no child.
    if (posix_spawn(&m_pid, argv[0], nullptr, nullptr, argv, environ) != 0) m_pid = -1;
  }
  // Also ends the child when a failed assertion leaves the test early.
  ~Child() { kill_now(); }
  bool started() const { return m_pid > 0; }
  // Calling this also collects a child that has ended. Its process id may then be reused, so it is
  // forgotten at once and kill_now cannot hit a stranger.
  bool running() {
    if (m_pid <= 0) return false;
    if (waitpid(m_pid, nullptr, WNOHANG) == 0) return true;
    m_pid = -1;
    return false;
  }
  void kill_now() {
    if (m_pid <= 0) return;
    kill(m_pid, SIGKILL);
    // Waiting here ensures that the child is gone before the test reads the folder, so no write
    // can happen during the comparison.
    waitpid(m_pid, nullptr, 0);
    m_pid = -1;
  }

 private:
  pid_t m_pid = -1;
};

class UnzipStagingTest : public ::testing::Test {
 protected:
  fs::path output() const { return m_dir / "out"; }
  void write_tree(const Tree& tree) const {
    // Each kill point starts from a clean folder, since the round before has left the new install
    // in it.
    fs::remove_all(output());
    fs::create_directories(output());
    for (const auto& [name, content] : tree) {
      if (content == kFolder)
        fs::create_directories(output() / name);
      else
        ql::test::write_file(output() / name, content);
    }
  }
  // The staged copy of `name` that the run being watched writes, if there is one.
  std::optional<fs::path> staged(const std::string& name) const {
    // The random part of the staging folder's name is not known to the test, so the folder is
    // found by its prefix. Without a match, the file is either not staged yet or already moved
    // into place.
    for (const auto& item : fs::directory_iterator(m_dir.path())) {
      if (item.path().filename().string().starts_with(".out.unzip-") && fs::exists(item.path() / "new" / name))
        return item.path() / "new" / name;
    }
    return std::nullopt;
  }
  ql::test::TempDir m_dir;
};

// Killed at any point while re-extracting over an install, unzip leaves every top-level entry
// either as it was or as the archive has it; the next run clears what was left and completes.
TEST_F(UnzipStagingTest, AKillLeavesEachTopLevelEntryOldOrNew) {
  // 16 MiB of text that compresses poorly keeps the extraction busy long enough to be stopped
  // halfway. Different seeds keep the old and new modules distinct.
  const std::string modules = noisy_text(16u << 20, 1);
  const std::string more = noisy_text(300000, 2);
  const Tree old{
      {"bin", kFolder},        {"bin/java", "old java"}, {"lib", kFolder},  {"lib/modules", noisy_text(1u << 20, 3)},
      {"lib/old-only", "old"}, {"conf", kFolder},        {"conf/a", "old"}, {"release", "old"}};
  // What only the old install holds stays in the new one.
  const Tree fresh{{"bin", kFolder},         {"bin/java", "new java"}, {"lib", kFolder},
                   {"lib/modules", modules}, {"lib/more", more},       {"conf", kFolder},
                   {"conf/a", "new"},        {"release", "new"},       {"lib/old-only", "old"}};
  ql::test::write_zip(m_dir / "a.zip", {{"bin/java", "new java"},
                                        {"lib/modules", modules},
                                        {"lib/more", more, ql::test::kBzip2},
                                        {"conf/a", "new", ql::test::kDeflated},
                                        {"release", "new"}});
  using namespace std::chrono_literals;
  // The start time is captured when since() is called, not when the returned condition is first
  // tested.
  const auto since = [](std::chrono::microseconds wait) {
    return
        [wait, start = std::chrono::steady_clock::now()] { return std::chrono::steady_clock::now() - start >= wait; };
  };
  // Each entry makes a fresh condition when called, so the timed ones start their clock anew for
  // their round. The first is true at once and kills the child as early as possible; the others
  // wait for a visible step or a delay.
  const std::function<std::function<bool()>()> points[] = {
      [] { return [] { return true; }; },
      [&] { return [&] { return staging_folders(m_dir.path()) > 0; }; },
      [&] {
        return [&] {
          auto file = staged("lib/modules");
          std::error_code error;
          // Half of the file is 8,388,608 bytes. If the file is moved away between the lookup and
          // this call, file_size reports the error as the largest possible value, so the point
          // counts as reached instead of throwing.
          return file && fs::file_size(*file, error) >= modules.size() / 2;
        };
      },
      [&] { return [&] { return ql::test::read_file(output() / "bin/java") == "new java"; }; },
      [&] { return [&] { return fs::exists(output() / "lib/more"); }; },
      [&] { return since(10ms); },
      [&] { return since(40ms); },
      [&] { return since(100ms); },
      [&] { return since(250ms); },
  };
  for (std::size_t point = 0; point < std::size(points); ++point) {
    write_tree(old);
    // Made after the old tree is written and before the child starts, so a delay includes the
    // child's start but not the setup.
    const auto reached = points[point]();
    Child child(m_dir / "a.zip", output());
    ASSERT_TRUE(child.started());
    const auto give_up = std::chrono::steady_clock::now() + 30s;
    // The loop also ends when the child finishes before its point is reached; the checks below
    // then find the complete new install, which they accept as well. The 30 seconds bound a child
    // that hangs.
    while (child.running() && !reached() && std::chrono::steady_clock::now() < give_up)
      std::this_thread::sleep_for(100us);
    child.kill_now();

    const Tree now = listing(output());
    for (const std::string name : {"bin", "lib", "conf", "release"}) {
      const Tree part = subtree(now, name);
      // Entries may differ from each other, such as a new bin beside an old lib, but a single
      // entry that mixes both states matches neither tree and fails.
      EXPECT_TRUE(part == subtree(old, name) || part == subtree(fresh, name)) << "kill point " << point << ": " << name;
    }
    // Paths known to neither tree would mean that partial or temporary files had reached the
    // output.
    for (const auto& [path, content] : now) EXPECT_TRUE(old.contains(path) || fresh.contains(path)) << path;

    // Nothing is cleaned up between the kill and this run, so it has to cope with whatever state
    // the kill left.
    ASSERT_TRUE(unzip((m_dir / "a.zip").string(), output().string()).has_value()) << point;
    EXPECT_TRUE(listing(output()) == fresh) << "kill point " << point;
    EXPECT_EQ(staging_folders(m_dir.path()), 0u) << point;
  }
}

// What a killed run left beside the output goes at the next run: an old entry that it had moved
// aside comes back when nothing took its place; a folder whose run still holds it stays.
TEST_F(UnzipStagingTest, ClearsWhatKilledRunsLeft) {
  write_tree({{"conf", kFolder}, {"conf/a", "current"}, {"keep", "kept"}});
  // The output has no lib, so old/lib/modules must come back. It does have conf, so "current"
  // stays and "older" is dropped, and the half-written new/lib/partial must not appear at all.
  const fs::path stale = m_dir / ".out.unzip-stale1";
  ql::test::write_file(stale / "new/lib/partial", "partial");
  ql::test::write_file(stale / "old/lib/modules", "old modules");
  ql::test::write_file(stale / "old/conf/a", "older");
  const fs::path live = m_dir / ".out.unzip-live22";
  fs::create_directories(live / "new");
  // The lock marks the folder as in use. A flock belongs to one opening of the folder, so unzip's
  // own opening meets it as held even within the same process, provided this handle stays open
  // until unzip has returned.
  ql::support::UniqueFd held(open(live.c_str(), O_RDONLY | O_DIRECTORY));
  ASSERT_EQ(flock(held.get(), LOCK_EX), 0);

  ql::test::write_zip(m_dir / "a.zip", {{"bin/java", "new java"}});
  ASSERT_TRUE(unzip((m_dir / "a.zip").string(), output().string()).has_value());
  // Entries that the archive does not mention, conf and keep, stay as they were beside the new
  // bin.
  EXPECT_EQ(listing(output()), (Tree{{"bin", kFolder},
                                     {"bin/java", "new java"},
                                     {"conf", kFolder},
                                     {"conf/a", "current"},
                                     {"keep", "kept"},
                                     {"lib", kFolder},
                                     {"lib/modules", "old modules"}}));
  EXPECT_FALSE(fs::exists(stale));
  EXPECT_TRUE(fs::exists(live / "new"));
}

}  // namespace
}  // namespace ql::commands
