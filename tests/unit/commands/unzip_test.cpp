/*
 * Builds small ZIP archives in a temporary folder, unpacks them and compares the returned text and
 * the resulting folder tree with what is expected. Most tests go through the fixture's extract,
 * which writes the archive, unpacks it to a sibling folder and checks that no staging folder stays
 * behind; tests needing another archive or output path call unzip directly. The fixture's folder
 * is the shared state, so loops over cases reset the output, or the file they look at, before each
 * round. The tests of the entry and directory limits use a probe run that also reports peak
 * memory.
 */
#include "commands/unzip.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <limits>
#include <fstream>
#include <map>

#include "support/test_support.hpp"
#include "support/zip_fixture.hpp"

namespace ql::commands {
namespace {

namespace fs = std::filesystem;
using test::FixtureEntry;
using test::kBzip2;
using test::kDeflated;
using test::kEncryptedFlag;
using test::kStored;
using test::kUtf8Flag;
using test::TempDir;
using test::write_zip;
using test::Zip64;

using test::kFolder;
using test::listing;
using test::noisy_text;
using test::Tree;

// Repeats only every 1000 lines: 7919 shares no factor with 1000, so the numbers run 0, 919, 838
// and so on through all thousand values first. The text therefore compresses well without being
// one constant line. The product is an int, so counts must stay below about 271,000 lines.
std::string big_text(int lines, const std::string& tag) {
  std::string text;
  for (int i = 0; i < lines; ++i) text += tag + " line " + std::to_string(i * 7919 % 1000) + "\n";
  return text;
}

// The answer as text, so that a failure shows it.
std::string answer(const ql::Status& status) { return status ? "success" : status.error(); }

// One row of the table in the first test. zip64 comes last and has a default, so only the row that
// needs ZIP64 records has to name it.
struct ExtractCase {
  const char* label;
  std::vector<FixtureEntry> entries;
  Tree expected;
  Zip64 zip64 = Zip64::no;
};

// The archive and the output are siblings in m_dir, so a staging folder created beside the output
// is found by counting in m_dir.
class UnzipTest : public ::testing::Test {
 protected:
  fs::path archive() const { return m_dir / "archive.zip"; }
  fs::path output() const { return m_dir / "out"; }
  // Overwrites the archive of any earlier call but leaves the output as it is, so a test can
  // prepare old content first. The staging check is an EXPECT, so the status still reaches the
  // caller and the test goes on to its own comparison. It runs after failures as well as
  // successes.
  ql::Status extract(const std::vector<FixtureEntry>& entries, Zip64 zip64 = Zip64::no) {
    write_zip(archive(), entries, zip64);
    auto done = unzip(archive().string(), output().string());
    EXPECT_EQ(test::staging_folders(m_dir.path()), 0u);
    return done;
  }
  // The empty case is separate because joining a path with an empty one appends a separator,
  // giving "out/" instead of "out".
  std::string out_path(const std::string& relative = "") const {
    return relative.empty() ? output().string() : (output() / relative).string();
  }
  TempDir m_dir;
};

// Covers how names become paths. Steps such as "." and ".." are dropped, not applied:
// "./p/./q/../r" gives p/q/r, not p/r. A leading slash goes, a backslash separates folders, and a
// name ends at its first NUL. Without the UTF-8 flag the bytes are read as CP437, so C3 A9 becomes
// two characters; with the flag they are one "é".
TEST_F(UnzipTest, WritesEntriesBelowTheOutputFolder) {
  const std::string text = big_text(3000, "deflate");
  // The NUL name needs its explicit length of 12 (4 + 1 + 7), since a plain literal would stop
  // after "kept". The entry with symbolic link mode is expected as an ordinary file holding the
  // target's text. In the duplicates row "d/f" and "d\f" lead to the same path, so the later one
  // wins even though the stored names differ.
  const ExtractCase cases[] = {
      {"parent steps", {{"../../x", "x"}}, {{"x", "x"}}},
      {"root", {{"/etc/y", "y"}}, {{"etc", kFolder}, {"etc/y", "y"}}},
      {"backslash", {{"a\\b", "b"}}, {{"a", kFolder}, {"a/b", "b"}}},
      {"dots in the middle", {{"./p/./q/../r", "r"}}, {{"p", kFolder}, {"p/q", kFolder}, {"p/q/r", "r"}}},
      {"folder then file", {{"dir/", ""}, {"dir/file", "f"}}, {{"dir", kFolder}, {"dir/file", "f"}}},
      {"file only", {{"dir/file", "f"}}, {{"dir", kFolder}, {"dir/file", "f"}}},
      {"empty folder", {{"empty/", ""}, {"../", ""}, {"./", ""}}, {{"empty", kFolder}}},
      {"name with NUL", {{std::string("kept\0dropped", 12), "n"}}, {{"kept", "n"}}},
      {"CP437 name", {{"\x80\xE1\xFF.txt", "c"}}, {{"Çß\u00A0.txt", "c"}}},
      {"UTF-8 bytes without the flag are CP437", {{"\xC3\xA9", "c"}}, {{"├⌐", "c"}}},
      {"UTF-8 flagged name",
       {{"\xC3\xA9t\xC3\xA9/\xD0\xAF", "u", kStored, kUtf8Flag}},
       {{"été", kFolder}, {"été/Я", "u"}}},
      {"methods",
       {{"stored", "plain"}, {"deflated", text, kDeflated}, {"bzip2", text + "bz", kBzip2}, {"empty", "", kDeflated}},
       {{"stored", "plain"}, {"deflated", text}, {"bzip2", text + "bz"}, {"empty", ""}}},
      {"symbolic link entry", {{"link", "/etc/passwd", kStored, 0, 0120777}}, {{"link", "/etc/passwd"}}},
      {"duplicates",
       {{"f", "first", kDeflated}, {"d/f", "one"}, {"f", "second"}, {"d\\f", "two", kBzip2}},
       {{"f", "second"}, {"d", kFolder}, {"d/f", "two"}}},
      {"ZIP64", {{"a/b", text, kDeflated}, {"c", "c"}}, {{"a", kFolder}, {"a/b", text}, {"c", "c"}}, Zip64::yes},
  };
  for (const auto& c : cases) {
    // Extraction keeps old entries the archive does not hold, so without this the files of one
    // case would turn up in the listing of the next.
    fs::remove_all(output());
    EXPECT_EQ(answer(extract(c.entries, c.zip64)), "success") << c.label;
    EXPECT_EQ(listing(output()), c.expected) << c.label;
  }
}

// The archive holds 120 entries for 40 paths, so each file is written three times, with BZIP2 in
// the middle round and deflate in the other two.
TEST_F(UnzipTest, LaterDuplicatesWinAcrossManyEntries) {
  std::vector<FixtureEntry> entries;
  Tree expected;
  for (int round = 0; round < 3; ++round) {
    for (int i = 0; i < 40; ++i) {
      const std::string name = "pkg/" + std::to_string(i);
      // Later copies are shorter: entry 5 has 605 lines, then 405, then 205. A tail left over from
      // an earlier, longer copy would show up in the comparison, and so would an earlier copy that
      // finished last. The round number in each line keeps the copies apart.
      const std::string data = big_text(200 * (3 - round) + i, name + " round " + std::to_string(round));
      entries.push_back({name, data, round == 1 ? kBzip2 : kDeflated});
      // Assignment overwrites the value of the round before, so after the loops the map holds the
      // data of round 2 only.
      expected[name] = data;
    }
  }
  // The archive has no entry for the folder itself, but the listing reports folders too.
  expected["pkg"] = kFolder;
  ASSERT_EQ(answer(extract(entries)), "success");
  EXPECT_EQ(listing(output()), expected);
}

// Each top-level entry of the archive replaces the output's as one; what the output holds and the
// archive does not stays, at any depth, where the archive has a folder there too.
TEST_F(UnzipTest, ReplacesTopLevelEntriesKeepingWhatTheArchiveDoesNotHold) {
  // Longer than the new content, so a file overwritten in place without being truncated would keep
  // a visible tail.
  test::write_file(output() / "f", "a much longer old content");
  test::write_file(output() / "d/old", "old");
  test::write_file(output() / "d/same", "old");
  test::write_file(output() / "d/deep/er/mine", "mine");
  fs::create_directories(output() / "d/empty");
  fs::create_symlink("old", output() / "d/link");
  // No write bit: without root, nothing can be added to or removed from this folder while it has
  // this mode. Its content must still survive the merge of "d", and the folder must end with the
  // same mode.
  const auto read_only = fs::perms::owner_read | fs::perms::owner_exec;
  fs::permissions(output() / "d/deep/er", read_only);
  test::write_file(output() / "other", "kept");
  fs::create_directories(output() / "was-a-folder/inner");
  // The link points at its sibling "d". The archive's "link-to-folder/n" must turn the link into a
  // real folder; if the link were followed, "n" would appear in "d" instead and the listing would
  // differ.
  fs::create_directory_symlink("d", output() / "link-to-folder");
  // "d" is merged at two depths: "d/same" is replaced while "d/old" stays, and "d/deep/new" joins
  // the old "d/deep/er". "was-a-folder" changes from a folder to a file, so its old "inner" has
  // nowhere to stay and goes.
  ASSERT_EQ(answer(extract({{"f", "new"},
                            {"d/same", "new"},
                            {"d/deep/new", "new"},
                            {"was-a-folder", "file"},
                            {"link-to-folder/n", "n"}})),
            "success");
  EXPECT_EQ(fs::status(output() / "d/deep/er").permissions() & fs::perms::all, read_only);
  // Comes after the mode check and gives the write bit back, because "mine" cannot be deleted from
  // a read-only folder when the temporary folder is cleared without root.
  fs::permissions(output() / "d/deep/er", fs::perms::owner_all);
  EXPECT_EQ(listing(output()), (Tree{{"f", "new"},
                                     {"d", kFolder},
                                     {"d/old", "old"},
                                     {"d/same", "new"},
                                     {"d/deep", kFolder},
                                     {"d/deep/new", "new"},
                                     {"d/deep/er", kFolder},
                                     {"d/deep/er/mine", "mine"},
                                     {"d/empty", kFolder},
                                     {"d/link", "<link>"},
                                     {"was-a-folder", "file"},
                                     {"link-to-folder", kFolder},
                                     {"link-to-folder/n", "n"},
                                     {"other", "kept"}}));
  // The listing shows a link only as "<link>", so the target is compared here. It must still be
  // the relative text "old", not a resolved path.
  EXPECT_EQ(fs::read_symlink(output() / "d/link"), "old");
}

// None of "a", "a/b" and "a/b/c" exists beforehand. extract is not used because it unpacks to the
// fixture's own output folder.
TEST_F(UnzipTest, CreatesAMissingOutputWithItsParents) {
  write_zip(archive(), {{"f", "x"}});
  const fs::path nested = m_dir / "a/b/c";
  ASSERT_EQ(answer(unzip(archive().string(), nested.string())), "success");
  EXPECT_EQ(listing(nested), (Tree{{"f", "x"}}));
}

// A failure places only the top-level entries that were complete before the failing entry.
TEST_F(UnzipTest, FailsOnTheEarliestUnreadableEntryPlacingOnlyWhatCameBefore) {
  const std::string text = big_text(2000, "t");
  // Entries b, c and d are all unreadable in "earliest of several", and the answer must name b,
  // whatever order the entries are decoded in. The badly flagged name differs from the other rows:
  // the archive is refused as a whole, so even the good "ok" before it is not placed.
  const struct {
    const char* label;
    std::vector<FixtureEntry> entries;
    std::string expected;
    Tree kept;
  } cases[] = {
      {"stored CRC",
       {{"ok", "fine"}, {"bad.txt", "data", kStored, 0, 0, true}},
       "entry \"bad.txt\": CRC-32 mismatch",
       {{"ok", "fine"}}},
      {"deflated CRC",
       {{"d/ok", "fine"}, {"d/bad", text, kDeflated, 0, 0, true}},
       "entry \"d/bad\": CRC-32 mismatch",
       {}},
      {"bzip2 CRC", {{"bad", text, kBzip2, 0, 0, true}}, "entry \"bad\": CRC-32 mismatch", {}},
      {"encrypted",
       {{"ok", "fine"}, {"secret", "xxxxxxxxxxxxdata", kStored, kEncryptedFlag}},
       "entry \"secret\": encrypted entries are not supported",
       {{"ok", "fine"}}},
      {"encrypted folder",
       {{"locked/", "", kStored, kEncryptedFlag}},
       "entry \"locked/\": encrypted entries are not supported",
       {}},
      {"unsupported method", {{"lzma", "whatever", 14}}, "entry \"lzma\": compression method 14 is not supported", {}},
      {"corrupt deflate",
       {{"junk", "\xFF\xFF\xFF\xFF garbage", kDeflated, 0, 0, false, 0, true}},
       "entry \"junk\": the compressed data is corrupt",
       {}},
      {"corrupt bzip2",
       {{"junk", "BZh9 garbage", kBzip2, 0, 0, false, 0, true}},
       "entry \"junk\": the compressed data is corrupt",
       {}},
      {"invalid UTF-8 in a flagged name",
       {{"ok", "fine"}, {"\xFF.txt", "u", kStored, kUtf8Flag}},
       "cannot read the archive \"ARCHIVE\": Zip archive inconsistent",
       {}},
      {"file named ..", {{"..", "x"}}, "entry \"..\": cannot create \"OUT\": Is a directory (os error 21)", {}},
      {"earliest of several",
       {{"a", text, kDeflated}, {"b", text, kBzip2, 0, 0, true}, {"c", "c", 14}, {"d", text, kDeflated, 0, 0, true}},
       "entry \"b\": CRC-32 mismatch",
       {{"a", text}}},
      {"nothing after the failing entry",
       {{"a/1", "1"}, {"b", "b"}, {"a/2", text, kDeflated, 0, 0, true}, {"c", "c"}, {"b/", ""}},
       "entry \"a/2\": CRC-32 mismatch",
       {}},
      {"file where a folder goes",
       {{"a", "file"}, {"a/b", "x"}},
       "entry \"a/b\": cannot create \"OUT/a\": Not a directory (os error 20)",
       {}},
      {"folder where a file goes",
       {{"a/b", "x"}, {"a", "file"}},
       "entry \"a\": cannot create \"OUT/a\": Is a directory (os error 21)",
       {}},
  };
  for (const auto& c : cases) {
    fs::remove_all(output());
    std::string expected = c.expected;
    // OUT and ARCHIVE in the table stand for paths known only at run time. Only the first
    // occurrence is replaced, so a text can hold each marker once; 3 and 7 are the lengths of the
    // markers.
    if (auto at = expected.find("OUT"); at != std::string::npos) expected.replace(at, 3, output().string());
    // canonical throws for a path that does not exist, and this case's archive is written only
    // further down. It works because the archive of the preceding case is still there, so a row
    // with this marker cannot be the first.
    if (auto at = expected.find("ARCHIVE"); at != std::string::npos)
      expected.replace(at, 7, fs::canonical(archive()).string());
    EXPECT_EQ(answer(extract(c.entries)), expected) << c.label;
    EXPECT_EQ(listing(output()), c.kept) << c.label;
  }
}

// Two archives back to back hold two directories of one entry each. The ZIP library takes one of
// them and the directory records (the offsets) may come from the other: such an archive is refused,
// never extracted with one entry's sizes and CRC applied to another entry's data.
TEST_F(UnzipTest, RefusesAnArchiveWhoseDirectoriesDisagree) {
  const std::string first = test::build_zip({{"alpha", "1"}});
  // The stream is a temporary, so it is flushed and closed at the end of this statement, before
  // unzip opens the file. The two entries differ in name and in size, so mixing their records
  // could not go unnoticed.
  std::ofstream(archive(), std::ios::binary) << test::build_zip({{"beta", "22"}}, Zip64::no, first);
  EXPECT_EQ(answer(unzip(archive().string(), output().string())),
            "cannot read the archive \"" + fs::canonical(archive()).string() + "\": Zip archive inconsistent");
  // The refusal comes before the output folder is created, so not even an empty one is left.
  EXPECT_FALSE(fs::exists(output()));
  EXPECT_EQ(test::staging_folders(m_dir.path()), 0u);
}

// Re-extraction over an install: a failing entry leaves its whole top-level entry as it was.
TEST_F(UnzipTest, AFailureLeavesTheOldTopLevelEntryWhole) {
  const std::string text = big_text(20000, "cut");
  const Tree old{{"bin", kFolder},           {"bin/java", "old java"}, {"lib", kFolder}, {"lib/modules", "old modules"},
                 {"lib/extra", "old extra"}, {"release", "old"},       {"mine", "kept"}};
  // Both decoders must report data that stops too soon with the same text, and not as corrupt data
  // or a CRC mismatch.
  for (std::uint16_t method : {kDeflated, kBzip2}) {
    // The first round leaves "new java" behind, so the old tree has to be built afresh for the
    // second.
    fs::remove_all(output());
    for (const auto& [name, content] : old) {
      // Folders are skipped because writing the files below them creates them.
      if (content != kFolder) test::write_file(output() / name, content);
    }
    EXPECT_EQ(
        answer(extract({{"bin/java", "new java"}, {"lib/modules", text, method, 0, 0, false, 40}, {"release", "new"}})),
        "entry \"lib/modules\": the compressed data ends early");
    Tree expected = old;
    expected["bin/java"] = "new java";
    EXPECT_EQ(listing(output()), expected) << method;
  }
}

// Entries of several BZIP2 blocks are decoded block by block on several threads.
TEST_F(UnzipTest, LargeBzip2EntriesMatchDecodingInOrder) {
  // BZIP2 blocks hold at most 900,000 bytes of input, so 2,500,000 bytes need three, and so do the
  // 2,200,000 below. Joining the blocks in the wrong order would change the result.
  const std::string text = noisy_text(2500000, 1);  // three blocks, about 1.2 MB compressed
  const std::string other = noisy_text(2200000, 2);
  ASSERT_EQ(answer(extract({{"big", text, kBzip2}, {"small", "s", kBzip2}, {"other", other, kBzip2}})), "success");
  // Compared inside EXPECT_TRUE so that a failure does not print millions of characters.
  EXPECT_TRUE(test::read_file(output() / "big") == text);
  EXPECT_TRUE(test::read_file(output() / "other") == other);

  // In the CRC row every block decodes and only the check over the whole entry fails. The damage
  // in the second row lies about halfway through the 1.2 MB of compressed data, so the blocks on
  // either side are intact and the error must still come through.
  const struct {
    const char* label;
    std::vector<FixtureEntry> entries;
    std::string expected;
  } cases[] = {
      {"wrong CRC-32", {{"big", text, kBzip2, 0, 0, true}}, "entry \"big\": CRC-32 mismatch"},
      {"damaged middle block",
       {{"big", text, kBzip2, 0, 0, false, 0, false, 600000}},
       "entry \"big\": the compressed data is corrupt"},
      {"cut short", {{"big", text, kBzip2, 0, 0, false, 1000}}, "entry \"big\": the compressed data ends early"},
  };
  for (const auto& c : cases) {
    // Puts a known old file in place of the extracted one, so the check below shows that a failing
    // entry did not replace it.
    test::write_file(output() / "big", "old");
    EXPECT_EQ(answer(extract(c.entries)), c.expected) << c.label;
    EXPECT_EQ(test::read_file(output() / "big"), "old") << c.label;
  }
}

// The whole directory is held in memory, so the number of entries is capped: an archive at the cap
// stays within the memory bound, one past it is refused from its end record before the directory
// is read, with next to no memory and nothing written.
TEST_F(UnzipTest, UnpacksUpToTheEntryCapWithinTheMemoryBound) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "a sanitizer's own memory hides the extraction's";
#endif
  // A hundred top-level folders of a thousand files each, every name distinct.
  const auto name = [](std::size_t i) { return "d" + std::to_string(i / 1000) + "/f" + std::to_string(i % 1000); };
  // One byte per file, cycling through the alphabet. Entry 54321 is "d54/f321" and holds 'h',
  // since 54321 % 26 is 7.
  const auto data = [](std::size_t i) { return static_cast<char>('a' + i % 26); };
  test::write_tiny_entries(archive(), 100000, name, data);
  const test::ProbeRun run = test::run_probe(archive(), output());
  EXPECT_EQ(run.answer, "success");
  // Shows that a peak was measured at all; a zero would pass the upper bound without proving
  // anything.
  EXPECT_GT(run.peak_kib, 0);
  // 80 MiB, written in KiB as 81,920.
  EXPECT_LE(run.peak_kib, (64 + 16) * 1024);
  // The samples sit at the edges: 999 is the last file of d0, 1000 the first of d1, and 0 and
  // 99999 are the ends of the archive.
  for (std::size_t i : {0u, 999u, 1000u, 54321u, 99999u})
    EXPECT_EQ(test::read_file(output() / name(i)), std::string(1, data(i))) << name(i);
  // Five samples cannot show a lost file, so all are counted. The iterator also yields the hundred
  // folders, which add 0.
  std::size_t files = 0;
  for (const auto& item : fs::recursive_directory_iterator(output())) files += item.is_regular_file();
  EXPECT_EQ(files, 100000u);
}

// Two limits apply: the number of entries and the size of the directory in bytes. Either one alone
// is enough for a refusal.
TEST_F(UnzipTest, RefusesAnArchivePastTheCapsBeforeReadingItsDirectory) {
  // A sanitizer's own memory hides the refusal's: the texts are checked there, the peaks are not.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  constexpr long kPeakCeilingKib = std::numeric_limits<long>::max();
#else
  constexpr long kPeakCeilingKib = 16 * 1024;
#endif
  // One past the cap, then ten times the cap under the same ceiling: the memory used must not grow
  // with the number of entries.
  for (const std::size_t entries : {100001u, 1000000u}) {
    test::write_tiny_entries(
        archive(), entries, [](std::size_t i) { return "f" + std::to_string(i); }, [](std::size_t) { return 'x'; });
    const test::ProbeRun run = test::run_probe(archive(), output());
    EXPECT_EQ(run.answer, "archive has " + std::to_string(entries) + " entries; at most 100000 are unpacked");
    EXPECT_GT(run.peak_kib, 0);
    EXPECT_LE(run.peak_kib, kPeakCeilingKib) << entries;
    EXPECT_FALSE(fs::exists(output())) << entries;
  }
  // Fewer entries, but names long enough that the directory alone would take the library past the bound.
  test::write_tiny_entries(
      archive(), 60000, [](std::size_t i) { return std::string(150, 'n') + std::to_string(i); },
      [](std::size_t) { return 'x'; });
  // 60,000 entries pass the count limit. Each directory record has 46 fixed bytes and a name of at
  // least 151, so the directory takes over 11.8 million bytes, above the limit of 8,388,608 (8
  // MiB).
  const test::ProbeRun run = test::run_probe(archive(), output());
  const std::string prefix = "archive's directory has ", suffix = " bytes; at most 8388608 are read";
  // An ASSERT, because the number is cut out of the text below and that makes sense only if both
  // ends match.
  ASSERT_TRUE(run.answer.starts_with(prefix) && run.answer.ends_with(suffix)) << run.answer;
  // stoull stops at the first character that is not a digit, so the suffix need not be removed.
  EXPECT_GT(std::stoull(run.answer.substr(prefix.size())), 8388608u) << run.answer;
  EXPECT_LE(run.peak_kib, kPeakCeilingKib);
  EXPECT_FALSE(fs::exists(output()));
}

TEST_F(UnzipTest, ChecksPathAndOutputBeforeWritingAnything) {
  // Only the first half of this archive is used. The end record sits at the end of a ZIP file, so
  // the cut copy has none and gets the same answer as plain text.
  const std::string valid = test::build_zip({{"f", big_text(500, "f"), kDeflated}});
  test::write_file(m_dir / "text.zip", "this is not an archive");
  test::write_file(m_dir / "cut.zip", valid.substr(0, valid.size() / 2));
  test::write_file(m_dir / "file", "keep");
  // The messages name the resolved path, which differs from m_dir if the temporary folder is
  // reached through a link.
  const std::string real = fs::canonical(m_dir.path()).string();
  const struct {
    std::string path;
    std::string output;
    std::string expected;
  } cases[] = {
      {(m_dir / "absent.zip").string(), out_path(), "No such file or directory (os error 2)"},
      {(m_dir / "absent/a.zip").string(), out_path("deep/er"), "No such file or directory (os error 2)"},
      {(m_dir / "text.zip").string(), out_path(),
       "cannot read the archive \"" + real + "/text.zip\": Not a zip archive"},
      {(m_dir / "cut.zip").string(), out_path(), "cannot read the archive \"" + real + "/cut.zip\": Not a zip archive"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(answer(unzip(c.path, c.output)), c.expected) << c.path;
    // Also covers the row with the nested output "deep/er", as creating that would have created
    // this folder first.
    EXPECT_FALSE(fs::exists(output())) << c.path;
  }
  write_zip(archive(), {{"f", "x"}});
  EXPECT_EQ(answer(unzip(archive().string(), (m_dir / "file").string())),
            "path \"" + real + "/file\" is not a directory");
  EXPECT_EQ(test::read_file(m_dir / "file"), "keep");
  // The four are text.zip, cut.zip, file and archive.zip; an output or staging folder would make
  // it five.
  EXPECT_EQ(listing(m_dir.path()).size(), 4u);
}

// A link that is the output path itself is followed, unlike links found inside the output, which
// are replaced. The listing is taken through the real folder to show where the file went.
TEST_F(UnzipTest, ResolvesLinksInTheOutputPathItself) {
  fs::create_directories(m_dir / "real");
  fs::create_directory_symlink(m_dir / "real", m_dir / "alias");
  write_zip(archive(), {{"f", "x"}});
  ASSERT_EQ(answer(unzip(archive().string(), (m_dir / "alias").string())), "success");
  EXPECT_EQ(listing(m_dir / "real"), (Tree{{"f", "x"}}));
}

// A link placed in the output is replaced like any old entry (the link itself, never its target).
TEST_F(UnzipTest, ReplacesLinksPlacedInTheOutputWithoutTouchingTheirTargets) {
  const fs::path outside = m_dir / "outside";
  const struct {
    const char* label;
    std::string link;
    fs::path target;
    FixtureEntry entry;
    Tree expected;
  } cases[] = {
      {"folder link", "evil", outside, {"evil/pwned", "x"}, {{"evil", kFolder}, {"evil/pwned", "x"}}},
      {"folder link, folder entry", "evil", outside, {"evil/sub/", ""}, {{"evil", kFolder}, {"evil/sub", kFolder}}},
      {"nested folder link",
       "a/evil",
       outside,
       {"a/evil/b/pwned", "x"},
       {{"a", kFolder}, {"a/evil", kFolder}, {"a/evil/b", kFolder}, {"a/evil/b/pwned", "x"}}},
      {"file link", "target", outside / "file", {"target", "x"}, {{"target", "x"}}},
      {"dangling link", "dangling", outside / "new", {"dangling", "x"}, {{"dangling", "x"}}},
  };
  for (const auto& c : cases) {
    fs::remove_all(output());
    fs::remove_all(outside);
    test::write_file(outside / "file", "original");
    // For "a/evil" this creates "out/a"; for the other rows it creates just the output folder,
    // which must exist before the link can be placed in it.
    fs::create_directories((output() / c.link).parent_path());
    // The target need not exist, which is how the dangling row gets its link.
    fs::create_symlink(c.target, output() / c.link);
    EXPECT_EQ(answer(extract({c.entry})), "success") << c.label;
    EXPECT_EQ(listing(output()), c.expected) << c.label;
    // Catches a write through the link in each row: "pwned" or "sub" would appear here, "file"
    // would lose its text, or the dangling target "new" would come into being.
    EXPECT_EQ(listing(outside), (Tree{{"file", "original"}})) << c.label;
  }
}

}  // namespace
}  // namespace ql::commands
