// The release tool's pack and announce commands (keygen and sign are covered with minisign).
#include <archive.h>
#include <archive_entry.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <regex>

#include "support/archive_builder.hpp"
#include "support/bundle_fixture.hpp"
#include "support/signing.hpp"
#include "support/tool_runner.hpp"
#include "support/json.hpp"
#include "updater/base64.hpp"

namespace ql::release {
namespace {

namespace fs = std::filesystem;

// Lists the paths in the order they are stored. An archive that cannot be opened gives an empty
// list, and a read error ends the list early, so the caller's comparison is what reports either.
std::vector<std::string> entry_names(const fs::path& archive_path) {
  archive* reader = archive_read_new();
  archive_read_support_filter_gzip(reader);
  archive_read_support_format_tar(reader);
  std::vector<std::string> names;
  if (archive_read_open_filename(reader, archive_path.c_str(), 1 << 16) == ARCHIVE_OK) {
    archive_entry* entry;
    while (archive_read_next_header(reader, &entry) == ARCHIVE_OK) names.push_back(archive_entry_pathname(entry));
  }
  // Freeing the reader also closes the file it opened.
  archive_read_free(reader);
  return names;
}

constexpr char kChangelog341[] = "quillore-loader (3.4.1-1) stable; urgency=medium\n\n  * Faster start-up.\n\n"
                                 " -- Quillore Team <team@quillore.example>  Fri, 18 Dec 2026 12:00:00 +0000\n";

class ReleaseToolTest : public test::BundleFixture {
 protected:
  // The list is taken by value, so putting the tool's path in front leaves the caller's arguments
  // as they were for another run.
  test::ToolRun run(std::vector<std::string> args) {
    args.insert(args.begin(), test::kReleaseTool);
    return test::run_tool(args, m_tmp.path());
  }
};

// Goes the whole way round: pack a bundle, list the archive, install it over the fixture's bundle,
// and compare the installed tree with the source.
TEST_F(ReleaseToolTest, PackedBundleInstallsAsTheSameContentsTree) {
  const auto source = m_tmp / "build/Quillore Loader.app";
  test::make_bundle(source, test::kNewVersion);
  // An empty folder and a symbolic link are easily lost when a tree is packed, so the bundle gets
  // one of each.
  fs::create_directories(source / "Contents/Frameworks");
  fs::create_directory_symlink("../MacOS", source / "Contents/Resources");
  test::write_file(source / "stray.txt", "outside Contents: not packed");
  const auto archive_path = m_tmp / "update.tar.gz";
  const auto packed = run({"pack", source.string(), archive_path.string()});
  ASSERT_EQ(packed.status, 0) << packed.output;
  EXPECT_EQ(packed.output, "3.4.2\n") << "pack prints the version it packed";
  // Comparing vectors checks the order too: entries come sorted by path, each folder before what
  // it holds. The link has no trailing slash, which shows that it was stored as a link and not
  // followed as a folder.
  EXPECT_EQ(entry_names(archive_path),
            (std::vector<std::string>{"Contents/", "Contents/Frameworks/", "Contents/Info.plist", "Contents/MacOS/",
                                      "Contents/MacOS/quillore-loader", "Contents/Resources"}));
  ASSERT_EQ(test::text_of(install(test::to_vector(test::read_file(archive_path)))), "");
  // The stray file was never packed, so it has to leave the source before the two trees can be
  // equal.
  fs::remove(source / "stray.txt");
  EXPECT_EQ(tree(m_bundle), tree(source));
  struct stat info;
  ASSERT_EQ(stat((m_bundle / "Contents/MacOS/quillore-loader").c_str(), &info), 0);
  // The mask keeps the set-user, set-group and sticky bits as well, so none of them may appear on
  // the installed program.
  EXPECT_EQ(info.st_mode & 07777, 0755u);
}

TEST_F(ReleaseToolTest, PackRefusesAFolderWithoutContents) {
  const auto packed = run({"pack", m_tmp.path().string(), (m_tmp / "x.tar.gz").string()});
  EXPECT_EQ(packed.status, 1);
  EXPECT_EQ(packed.output, "quillore-release: " + m_tmp.path().string() + " has no Contents folder\n");
}

// Covers both shapes of an announcement: the dynamic one describes a single build at the top
// level, and the static one lists builds by platform.
TEST_F(ReleaseToolTest, AnnouncementForms) {
  const auto signature = m_tmp / "update.tar.gz.minisig";
  // test::sign answers in Base64, so it is decoded to get the signature file as minisign would
  // write it. The announcement carries that file's bytes in Base64 again, which is what `carried`
  // holds.
  test::write_file(signature, updater::base64_decode(test::sign(test::as_bytes("archive"), *test::make_key())).value());
  const auto carried = updater::base64_encode(test::read_file(signature));
  const auto dynamic =
      run({"announce", "--version", "3.4.2", "--notes", "Fixes \"quotes\"", "--pub-date", "2024-05-01T12:00:00Z",
           "--url", "https://u.example/a.tar.gz", "--signature", signature.string()});
  ASSERT_EQ(dynamic.status, 0) << dynamic.output;
  // Comparing parsed values ignores key order and spacing but still fails on an extra or missing
  // field.
  EXPECT_EQ(Json::parse(dynamic.output), Json({{"version", "3.4.2"},
                                               {"notes", "Fixes \"quotes\""},
                                               {"pub_date", "2024-05-01T12:00:00Z"},
                                               {"url", "https://u.example/a.tar.gz"},
                                               {"signature", carried}}));
  const auto out = m_tmp / "latest.json";
  // Here `--platform` takes three values: the name, the URL and the signature file. The option
  // repeats once per build.
  const auto static_form =
      run({"announce", "--version", "3.4.2", "--platform", "darwin-x86_64", "https://u/x.tar.gz", signature.string(),
           "--platform", "darwin-aarch64", "https://u/a.tar.gz", signature.string(), "--out", out.string()});
  ASSERT_EQ(static_form.status, 0) << static_form.output;
  const auto json = Json::parse(test::read_file(out));
  EXPECT_EQ(json["notes"], nullptr);
  // No `--pub-date` was given, so the tool fills in a time of its own, and only its UTC form can
  // be checked.
  EXPECT_TRUE(std::regex_match(json["pub_date"].get<std::string>(), std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ)")));
  EXPECT_EQ(json["platforms"], Json({{"darwin-x86_64", {{"url", "https://u/x.tar.gz"}, {"signature", carried}}},
                                     {"darwin-aarch64", {{"url", "https://u/a.tar.gz"}, {"signature", carried}}}}));
  EXPECT_FALSE(json.contains("url"));
}

// What would make loaders refuse a release, or never see it, is refused when the release is made:
// nothing is written and the reason is printed.
TEST_F(ReleaseToolTest, RefusesWhatLoadersWouldRefuse) {
  // Builds a bundle with at most one thing wrong. An empty plist text means no Info.plist is
  // written, and `program` false leaves the MacOS folder empty. Info.plist is written before the
  // folder is made because writing it is optional while the folder is not.
  const auto bundle = [&](const std::string& name, const std::string& plist, bool program = true) {
    const auto path = m_tmp / name;
    if (!plist.empty()) test::write_file(path / "Contents/Info.plist", plist);
    fs::create_directories(path / "Contents/MacOS");
    if (program) {
      test::write_file(path / "Contents/MacOS/quillore-loader", "build");
      fs::permissions(path / "Contents/MacOS/quillore-loader", fs::perms(0755));
    }
    return path.string();
  };
  const auto no_plist = bundle("no-plist.app", "");
  const auto no_program = bundle("no-program.app", test::info_plist("3.5.0"), false);
  const auto no_version = bundle("no-version.app", "<plist><dict><key>CFBundleExecutable</key>"
                                                   "<string>quillore-loader</string></dict></plist>");
  const auto short_version = bundle("short.app", test::info_plist("3.5"));
  // This archive is sound and holds 3.4.2. Later rows use it as a version that does not match, as
  // a wrong signature file, and as a target that pack must not overwrite.
  const auto archive = (m_tmp / "3.4.2.tar.gz").string();
  ASSERT_EQ(run({"pack", bundle("good.app", test::info_plist("3.4.2")), archive}).status, 0);
  const auto signature = (m_tmp / "a.minisig").string();
  test::write_file(signature, updater::base64_decode(test::sign(test::as_bytes("archive"), *test::make_key())).value());
  const auto notes = (m_tmp / "notes.md").string();
  test::write_file(notes, "Faster start-up.");
  const auto latin1 = (m_tmp / "latin1.md").string();
  // The byte FC is not valid anywhere in UTF-8, so the notes cannot be taken as text.
  test::write_file(latin1, "Schneller Start f\xfcr alle.");
  // An archive given where its signature belongs: the error is a line, not the archive in Base64.
  const auto big = (m_tmp / "big.update.tar.gz").string();
  test::write_file(big, std::string(1300000, '\x8b'));
  // For publish: the archive signed with the key of the release settings, and a changelog without 3.4.2.
  const auto key = test::make_key();
  // Having this signature beside it is also what makes the archive count as signed in the pack row
  // that must not overwrite it.
  test::write_file(archive + ".minisig",
                   updater::base64_decode(test::sign(test::as_bytes(test::read_file(archive)), *key)).value());
  const auto settings = (m_tmp / "release_settings.conf").string();
  test::write_file(settings,
                   "QUILLORE_UPDATE_BASE_URL=https://u.example\nQUILLORE_UPDATE_PUBKEY=" + key->setting + "\n");
  // The same address with a freshly made key: the archive's signature is well formed but belongs
  // to another key.
  const auto other_settings = (m_tmp / "other_settings.conf").string();
  test::write_file(other_settings, "QUILLORE_UPDATE_BASE_URL=https://u.example\nQUILLORE_UPDATE_PUBKEY=" +
                                       test::make_key()->setting + "\n");
  const auto changelog = (m_tmp / "changelog").string();
  test::write_file(changelog, kChangelog341);
  const auto out = (m_tmp / "out").string();
  // Puts the shared options in front and the output tree last, where publish expects it, so a row
  // names just its settings and its platforms.
  const auto publish = [&](const std::string& settings_file, std::vector<std::string> args) {
    std::vector<std::string> all = {"publish", "--settings", settings_file, "--changelog", changelog};
    all.insert(all.end(), args.begin(), args.end());
    all.push_back(out);
    return all;
  };
  // The output path goes first, so a row's own arguments can follow freely, including the several
  // values of `--platform`.
  const auto announce = [&](std::vector<std::string> args) {
    std::vector<std::string> all = {"announce", "--out", out};
    all.insert(all.end(), args.begin(), args.end());
    return all;
  };
  // A complete and valid URL and signature. Rows built on it differ from a good command in one
  // argument, so the message can be traced to that argument.
  const std::vector<std::string> good_build = {"--url", "https://u.example/a.tar.gz", "--signature", signature};
  const auto with_build = [&](std::vector<std::string> args) {
    args.insert(args.end(), good_build.begin(), good_build.end());
    return announce(args);
  };
  // The expected texts leave out the tool's name in front and the newline at the end, which the
  // loop below adds.
  struct {
    std::vector<std::string> args;
    std::string expected;
  } cases[] = {
      {{"pack", no_plist, out}, no_plist + ": Contents/Info.plist is missing or not a plain file"},
      {{"pack", no_program, out}, no_program + ": it holds no program Contents/MacOS/quillore-loader"},
      {{"pack", no_version, out}, no_version + ": Contents/Info.plist has no CFBundleShortVersionString text"},
      {{"pack", short_version, out},
       short_version +
           ": Contents/Info.plist: invalid version `3.5`: expected `.` after the minor version number, found the end of the text"},
      {with_build({"--version", "3.5"}),
       "--version: invalid version `3.5`: expected `.` after the minor version number, found the end of the text"},
      {with_build({"--version", "v3.5.0"}),
       "--version: invalid version `v3.5.0`: expected the major version number, found `v`"},
      {with_build({"--version", "3.5.0", "--pub-date", "2024-05-01"}),
       "--pub-date 2024-05-01 is not an RFC 3339 date-time: expected `T` and the time of day after the date, found the "
       "end of the text"},
      {announce({"--version", "3.5.0", "--url", "http://u.example/a.tar.gz", "--signature", signature}),
       "the URL http://u.example/a.tar.gz is not https://"},
      {announce({"--version", "3.5.0", "--platform", "linux-x86_64", "ftp://u/a", signature}),
       "the URL ftp://u/a is not https://"},
      {announce({"--version", "3.5.0", "--url", "https://u.example/a.tar.gz", "--signature", notes}),
       notes + " is not a minisign signature file (Verify signature error: Invalid encoding in minisign data)"},
      {with_build({"--version", "3.5.0", "--archive", archive}),
       "the archive " + archive + " holds version 3.4.2, not 3.5.0"},
      {with_build({"--version", "3.5.0", "--notes-file", latin1}), "the notes are not UTF-8 text"},
      {announce({"--version", "3.4.2", "--url", "https://u.example/a.tar.gz", "--signature", archive}),
       archive + " is not a minisign signature file (it is not text)"},
      {announce({"--version", "3.4.2", "--platform", "linux-x86_64", "https://u.example/a.tar.gz", big}),
       big + " is not a minisign signature file (1300000 bytes; a signature has four short lines)"},
      {{"pack", bundle("again.app", test::info_plist("3.4.2")), archive},
       archive + " is signed (" + archive + ".minisig); pack writes no archive over a signed one"},
      {publish(settings, {"--platform", "linux-x86_64", archive}),
       "the changelog " + changelog + " has no entry for 3.4.2 (its newest is 3.4.1-1); write one first"},
      {publish(settings, {"--platform", "linux-x86_64", archive, "--platform", "linux-x86_64", archive}),
       "the platform linux-x86_64 is given twice"},
      {publish(settings, {"--platform", archive, "linux-x86_64"}),
       "the platform " + archive + " is not linux-<machine>: every loader asks for update/linux/{version}"},
      {publish(settings, {"--platform", "linux-x86_64", archive + ".minisig"}),
       archive + ".minisig: Unrecognized archive format"},
      {publish(other_settings, {"--platform", "linux-x86_64", archive}),
       archive + ".minisig does not verify with the release settings' public key: Verify signature error: " +
           "The signature was created with a different key than the one provided"},
  };
  // The rows share one output path, so a refused command that left something there would also fail
  // the rows after it. The pack row aimed at the signed archive writes elsewhere, so for that row
  // the status and the message are the check.
  for (const auto& c : cases) {
    const auto refused = run(c.args);
    EXPECT_EQ(refused.status, 1) << c.args[0] << " " << c.args.back() << ": " << refused.output;
    EXPECT_EQ(refused.output, "quillore-release: " + c.expected + "\n");
    EXPECT_FALSE(fs::exists(out)) << refused.output;
  }
  // The same kind of command with the matching version succeeds, which shows that the earlier
  // refusal came from the version and not from `--archive` itself. It stands after the loop
  // because it does create the output file.
  EXPECT_EQ(run(with_build({"--version", "3.4.2", "--archive", archive})).status, 0) << "the archive's own version";
}

// The tree holds the signed archive under its version and, last, the announcement every version
// path is answered with; a published file is never replaced by other bytes.
TEST_F(ReleaseToolTest, PublishWritesTheTreeAndNeverChangesAPublishedFile) {
  // One key signs both builds in this test, so the second publish cannot be refused over its
  // signature, and the changed contents are the sole reason left.
  const auto key = test::make_key();
  const auto settings = m_tmp / "release_settings.conf";
  // The comment line must be skipped, and the slash at the end of the base URL must not be
  // doubled: the expected address below has a single slash before `files`.
  test::write_file(settings, "# comment\nQUILLORE_UPDATE_BASE_URL=https://updates.example/\nQUILLORE_UPDATE_PUBKEY=" +
                                 key->setting + "\n");
  const auto changelog = m_tmp / "changelog";
  // The notes come from the 3.4.2 entry alone, with two leading spaces taken off each line. The
  // four spaces before `Second line.` therefore become two, and the signature line and the 3.4.1
  // entry are left out.
  test::write_file(changelog,
                   std::string("quillore-loader (3.4.2) stable; urgency=medium\n\n  * Faster start-up.\n"
                               "    Second line.\n  * Fewer questions.\n\n -- Q <q@example>  Sat, 19 Dec 2026 "
                               "12:00:00 +0000\n\n") +
                       kChangelog341);
  // Each build gets its own folder but the same file name, because the published path is made from
  // the archive's file name. Two calls thus aim at the same published file with different bytes.
  const auto signed_archive = [&](const std::string& name, const std::string& program) {
    const auto bundle = m_tmp / ("bundle-" + name) / "Quillore Loader.app";
    test::make_bundle(bundle, test::kNewVersion);
    test::write_file(bundle / "Contents/MacOS/quillore-loader", program);
    const auto path = m_tmp / name / "quillore-loader-3.4.2-linux-x86_64.update.tar.gz";
    fs::create_directories(path.parent_path());
    // Packing has to come before signing: the signature covers the packed bytes, and pack refuses
    // a path that already has one. EXPECT is used because ASSERT returns without a value, which a
    // lambda returning a path does not allow.
    EXPECT_EQ(run({"pack", bundle.string(), path.string()}).status, 0);
    test::write_file(path.string() + ".minisig",
                     updater::base64_decode(test::sign(test::as_bytes(test::read_file(path)), *key)).value());
    return path;
  };
  const auto archive = signed_archive("first", "build 3.4.2");
  const auto tree = m_tmp / "tree";
  // The order matters further down, where the archive is replaced by its position in this list.
  const std::vector<std::string> args = {"publish",          "--settings",     settings.string(),      "--changelog",
                                         changelog.string(), "--pub-date",     "2026-12-19T12:00:00Z", "--platform",
                                         "linux-x86_64",     archive.string(), tree.string()};
  const auto published = run(args);
  ASSERT_EQ(published.status, 0) << published.output;
  const auto announcement = tree / "update/linux/latest.json";
  EXPECT_EQ(published.output, announcement.string() + "\n");
  const auto files = tree / "files/3.4.2";
  // The published copies of the archive and its signature must be byte for byte the files given,
  // or the signature would no longer fit.
  EXPECT_EQ(test::read_file(files / archive.filename()), test::read_file(archive));
  EXPECT_EQ(test::read_file(files / (archive.filename().string() + ".minisig")),
            test::read_file(archive.string() + ".minisig"));
  const auto carried = updater::base64_encode(test::read_file(archive.string() + ".minisig"));
  EXPECT_EQ(Json::parse(test::read_file(announcement)),
            Json({{"version", "3.4.2"},
                  {"notes", "* Faster start-up.\n  Second line.\n* Fewer questions."},
                  {"pub_date", "2026-12-19T12:00:00Z"},
                  {"platforms",
                   {{"linux-x86_64",
                     {{"url", "https://updates.example/files/3.4.2/quillore-loader-3.4.2-linux-x86_64.update.tar.gz"},
                      {"signature", carried}}}}}}));
  // Identical contents are no change, so a publish that is simply repeated goes through.
  EXPECT_EQ(run(args).status, 0) << "publishing the same files again";

  // Kept to show afterwards that the refused run did not touch the announcement.
  const auto before = test::read_file(announcement);
  auto rebuilt = args;
  // Index 9 is the archive, counting from `publish` at 0. The name, version and key stay the same
  // and just the program inside differs.
  rebuilt[9] = signed_archive("second", "build 3.4.2, rebuilt").string();
  const auto refused = run(rebuilt);
  EXPECT_EQ(refused.status, 1);
  EXPECT_EQ(refused.output, "quillore-release: " + (files / archive.filename()).string() +
                                " is published with other contents; a published file never changes\n");
  // Both must be untouched: an announcement with the new signature beside the old archive would
  // make loaders reject the download.
  EXPECT_EQ(test::read_file(files / archive.filename()), test::read_file(archive));
  EXPECT_EQ(test::read_file(announcement), before);
}

TEST_F(ReleaseToolTest, KeygenWritesBothFilesOrNeither) {
  const auto prefix = (m_tmp / "release").string();
  // Just the public half exists. keygen must notice it before writing the secret half, or a new
  // `.key` would be left beside a `.pub` of another pair.
  test::write_file(prefix + ".pub", "an older public key");
  const auto refused = run({"keygen", prefix});
  EXPECT_EQ(refused.status, 1);
  EXPECT_EQ(refused.output,
            "quillore-release: " + prefix + ".pub exists; keygen writes no key pair over another (--force does)\n");
  EXPECT_FALSE(fs::exists(prefix + ".key"));
  EXPECT_EQ(test::read_file(prefix + ".pub"), "an older public key");
  const auto forced = run({"keygen", "--force", prefix});
  ASSERT_EQ(forced.status, 0) << forced.output;
  // The printed setting is the Base64 of the new `.pub` file, so this also shows that the older
  // text was replaced.
  EXPECT_EQ(updater::base64_encode(test::read_file(prefix + ".pub")) + "\n", forced.output);
  EXPECT_TRUE(fs::exists(prefix + ".key"));
}

// A URL without its signature would announce a build that no loader could verify, so the command
// fails instead of leaving the field out.
TEST_F(ReleaseToolTest, AnnounceRefusesHalfADynamicBuild) {
  const auto announced = run({"announce", "--version", "3.4.2", "--url", "https://u/x.tar.gz"});
  EXPECT_EQ(announced.status, 1);
  EXPECT_EQ(announced.output, "quillore-release: --url and --signature go together\n");
}

// minisign writes the key number without leading zeros; a padded comment differs from the file
// `minisign -R` recreates for one key in sixteen.
TEST(ReleaseKeyId, HexAsMinisignPrintsIt) {
  // The bytes are stored lowest first and printed highest first. In the first row the last byte,
  // 05, leads and loses its zero, giving 15 digits, while F5 in the second row keeps both digits
  // and gives 16. Zeros inside the number stay, as in 05 followed by E8 giving `5E8`, and an
  // all-zero number still prints one digit.
  struct Case {
    KeyId id;
    std::string hex;
  } cases[] = {
      {{0x9D, 0x39, 0x9B, 0x60, 0x66, 0xCB, 0xE8, 0x05}, "5E8CB66609B399D"},
      {{0x9D, 0x39, 0x9B, 0x60, 0x66, 0xCB, 0xE8, 0xF5}, "F5E8CB66609B399D"},
      {{0x01, 0, 0, 0, 0, 0, 0, 0}, "1"},
      {{0, 0, 0, 0, 0, 0, 0, 0}, "0"},
  };
  for (const auto& c : cases) EXPECT_EQ(key_id_hex(c.id), c.hex);
}

}  // namespace
}  // namespace ql::release
