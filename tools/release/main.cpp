// quillore-release: key pairs, update archives, their signatures and the announcement JSON.
#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "tools/release/announce.hpp"
#include "tools/release/keys.hpp"
#include "tools/release/pack.hpp"
#include "tools/release/publish.hpp"
#include "tools/release/sign.hpp"
#include "updater/base64.hpp"
#include "updater/minisign.hpp"

namespace {

using namespace ql;
using namespace ql::release;
using Args = std::vector<std::string>;

// Shown for --help, for a call without arguments and after an error that starts with "unknown ".
// The commands below parse their options by hand, so a new option has to be added in both places.
constexpr char kUsage[] =
    "usage:\n"
    "  quillore-release keygen [--force] PREFIX\n"
    "      writes PREFIX.pub and PREFIX.key (unencrypted, mode 0600); prints the public-key setting\n"
    "  quillore-release pack BUNDLE ARCHIVE\n"
    "      writes the gzip-compressed tar of BUNDLE/Contents; prints the version packed\n"
    "  quillore-release sign [--legacy] [--trusted-comment TEXT] [--untrusted-comment TEXT] [--out SIGFILE]\n"
    "                        SECRETKEY FILE\n"
    "      writes FILE.minisig (prehashed unless --legacy); prints the Base64 for the announcement\n"
    "  quillore-release announce --version VERSION [--notes TEXT | --notes-file FILE] [--pub-date DATE]\n"
    "                        (--url URL --signature SIGFILE | --platform KEY URL SIGFILE ...) [--archive ARCHIVE]\n"
    "                        [--out FILE]\n"
    "      writes the announcement JSON (static form with --platform) to FILE or the standard output;\n"
    "      with --archive, refuses a VERSION other than the one packed in ARCHIVE\n"
    "  quillore-release publish [--settings FILE] [--changelog FILE] [--pub-date DATE]\n"
    "                        --platform KEY ARCHIVE [--platform KEY ARCHIVE ...] TREE\n"
    "      puts each signed ARCHIVE (ARCHIVE.minisig beside it) into TREE/files/VERSION/ and, last,\n"
    "      the announcement into TREE/update/linux/latest.json, its notes the changelog's entry for\n"
    "      VERSION; the settings (default tools/release_settings.conf) give the URL and the key the\n"
    "      signatures must verify with; the changelog defaults to debian/changelog\n";

// Takes the value after option `args[i]`, or fails.
Result<std::string> value_after(const Args& args, std::size_t& i) {
  // Moves `i` onto the value, so that the caller's loop step goes on to the next argument. With
  // args {"--out", "a.sig"} and i = 0 it returns "a.sig" and leaves i at 1. The value is taken as
  // it stands, even if it begins with "--".
  if (i + 1 >= args.size()) return fail(args[i] + " needs a value");
  return args[++i];
}

Status keygen(const Args& args) {
  auto overwrite = Overwrite::no;
  std::vector<std::string> positional;
  for (const auto& arg : args) {
    if (arg == "--force")
      overwrite = Overwrite::yes;
    else
      positional.push_back(arg);
  }
  if (positional.size() != 1) return fail("keygen needs one PREFIX");
  PublicKey public_key;
  SecretKey secret_key;
  if (!generate_key_pair(public_key, secret_key)) return fail("the random source failed");
  const auto public_text = public_key_file_text(public_key);
  // Both files or neither: a lone new secret key beside an old public key signs for no build.
  const std::string key_path = positional[0] + ".key", pub_path = positional[0] + ".pub";
  if (overwrite == Overwrite::no) {
    for (const auto& path : {key_path, pub_path}) {
      std::error_code error;
      // symlink_status looks at the name itself, so a dangling link counts as existing too. If the
      // lookup fails, the path passes here, and the exclusive creation in write_new_file still
      // refuses an existing file.
      if (std::filesystem::exists(std::filesystem::symlink_status(path, error)))
        return fail(path + " exists; keygen writes no key pair over another (--force does)");
    }
  }
  if (auto written = write_new_file(key_path, secret_key_file_text(secret_key), Readers::owner, overwrite); !written)
    return written;
  if (auto written = write_new_file(pub_path, public_text, Readers::everyone, overwrite); !written) {
    std::filesystem::remove(key_path);
    return written;
  }
  // The setting is the Base64 of the whole file text, comment line included, so the key line
  // inside it is encoded twice.
  std::cout << updater::base64_encode(public_text) << "\n";
  return {};
}

Status pack(const Args& args) {
  if (args.size() != 2) return fail("pack needs BUNDLE and ARCHIVE");
  // A signature names its archive's bytes: a new pack under that name would leave it lying.
  if (const auto signature = args[1] + ".minisig"; std::filesystem::exists(signature))
    return fail(args[1] + " is signed (" + signature + "); pack writes no archive over a signed one");
  // Opening the archive for writing empties a file already there, which is why the signature test
  // has to come before this call.
  auto version = TRY(pack_bundle(args[0], args[1]));
  std::cout << version << "\n";
  return {};
}

Status sign(const Args& args) {
  SignOptions options;
  std::optional<std::string> trusted, out;
  std::vector<std::string> positional;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const auto& arg = args[i];
    if (arg == "--legacy") {
      options.form = SignatureForm::legacy;
      continue;
    }
    if (!arg.starts_with("--")) {
      positional.push_back(arg);
      continue;
    }
    // Options other than --legacy must have a value before their name is looked at. An unknown
    // option at the very end is therefore reported as lacking a value, not as unknown.
    auto value = TRY(value_after(args, i));
    if (arg == "--trusted-comment")
      trusted = value;
    else if (arg == "--untrusted-comment")
      options.untrusted_comment = value;
    else if (arg == "--out")
      out = value;
    else
      return fail("unknown option " + arg);
  }
  if (positional.size() != 2) return fail("sign needs SECRETKEY and FILE");
  // The destructor wipes the key on each return from here on, early failures included.
  SecretKey key;
  TRY(read_secret_key(positional[0], key));
  auto data = TRY(read_whole_file(positional[1]));
  const auto name = std::filesystem::path(positional[1]).filename().string();
  // The default comment depends on the signature form, so it is built after the loop, and --legacy
  // counts wherever it stands. Only the file's name goes in, without its folders.
  options.trusted_comment = trusted.value_or(default_trusted_comment(name, options.form));
  auto text = TRY(
      signature_file_text(std::span(reinterpret_cast<const unsigned char*>(data.data()), data.size()), key, options));
  // An earlier signature under that name is replaced. The Base64 is of the whole signature text
  // and is printed only once the file is written, so a caller that captures the output gets
  // nothing from a failed write.
  auto written = write_new_file(out.value_or(positional[1] + ".minisig"), text, Readers::everyone, Overwrite::yes);
  if (written) std::cout << updater::base64_encode(text) << "\n";
  return written;
}

Status announce(const Args& args) {
  Announcement announcement;
  PlatformBuild dynamic;
  std::optional<std::string> out, archive;
  for (std::size_t i = 0; i < args.size(); ++i) {
    // There are no positional arguments here and each option takes a value, so the arguments are
    // read in pairs. value_after has already moved `i`, which puts the option's name at i - 1.
    auto value = TRY(value_after(args, i));
    const auto& option = args[i - 1];
    if (option == "--version") {
      announcement.version = value;
    } else if (option == "--notes") {
      announcement.notes = value;
    } else if (option == "--notes-file") {
      auto notes = TRY(read_whole_file(value));
      // --notes and --notes-file set the same field, so the later of them wins.
      announcement.notes = notes;
    } else if (option == "--pub-date") {
      announcement.pub_date = value;
    } else if (option == "--url") {
      dynamic.url = value;
    } else if (option == "--signature") {
      auto signature = TRY(signature_setting(value));
      dynamic.signature = signature;
    } else if (option == "--out") {
      out = value;
    } else if (option == "--archive") {
      archive = value;
    } else if (option == "--platform") {
      // `i` stands at KEY, with URL at i + 1 and SIGFILE at i + 2. With "--platform" first among
      // four arguments, i is 1 and 1 + 2 = 3 is still below 4; i then moves to 3, and the loop
      // step ends the parsing.
      if (i + 2 >= args.size()) return fail("--platform needs KEY, URL and SIGFILE");
      auto signature = TRY(signature_setting(args[i + 2]));
      announcement.builds.push_back({value, args[i + 1], signature});
      i += 2;
    } else {
      return fail("unknown option " + option);
    }
  }
  // An announcement holds either one build from --url and --signature, whose platform key is not
  // set, or the builds from --platform. The test waits for the end of the loop because the options
  // may come in any order.
  if (!dynamic.url.empty() || !dynamic.signature.empty()) {
    if (!announcement.builds.empty()) return fail("use either --url/--signature or --platform");
    if (dynamic.url.empty() || dynamic.signature.empty()) return fail("--url and --signature go together");
    announcement.builds.push_back(dynamic);
  }
  if (!announcement.pub_date) announcement.pub_date = rfc3339_now();
  if (archive) {
    auto packed = TRY(archive_version(*archive));
    // The versions are compared as plain text, so "3.5.0" and "3.5.0+1" differ. A mismatch ends
    // the command before any JSON is printed or written.
    if (packed != announcement.version)
      return fail("the archive " + *archive + " holds version " + packed + ", not " + announcement.version);
  }
  auto json = TRY(announcement_json(announcement));
  const auto text = json.dump(2) + "\n";
  // Without --out the standard output carries the JSON and nothing else, so it can be redirected
  // into a file.
  if (!out) {
    std::cout << text;
    return {};
  }
  return write_new_file(*out, text, Readers::everyone, Overwrite::yes);
}

Status publish(const Args& args) {
  std::string settings_path = "tools/release_settings.conf";
  PublishOptions options;
  // This default and the one for the settings are relative paths, so they hold only when the
  // command is started from the folder above tools and debian.
  options.changelog = "debian/changelog";
  std::vector<std::string> positional;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const auto& option = args[i];
    if (!option.starts_with("--")) {
      positional.push_back(option);
      continue;
    }
    auto value = TRY(value_after(args, i));
    if (option == "--settings") {
      settings_path = value;
    } else if (option == "--changelog") {
      options.changelog = value;
    } else if (option == "--pub-date") {
      options.pub_date = value;
    } else if (option == "--platform") {
      // value_after left `i` at KEY, so ARCHIVE must follow at i + 1. No signature file is named
      // here: it is looked for at ARCHIVE.minisig.
      if (i + 1 >= args.size()) return fail("--platform needs KEY and ARCHIVE");
      options.builds.push_back({value, args[++i]});
    } else {
      return fail("unknown option " + option);
    }
  }
  if (positional.size() != 1) return fail("publish needs one TREE after its options");
  options.tree = positional[0];
  // Read after the loop, so that --settings counts wherever it stands.
  auto settings = TRY(read_release_settings(settings_path));
  options.settings = settings;
  // The type of `options` selects the function in ql::release, not this one of the same name.
  auto announcement = TRY(publish(options));
  std::cout << announcement.string() << "\n";
  return {};
}

}  // namespace

int main(int argc, char** argv) {
  const Args all(argv + 1, argv + argc);
  // Asking for help is a success and exits with 0. A call without a command gets the same text but
  // exits with 2, which sets it apart from the 1 of a failed command.
  if (all.empty() || all[0] == "--help" || all[0] == "-h") {
    std::cout << kUsage;
    return all.empty() ? 2 : 0;
  }
  const Args args(all.begin() + 1, all.end());
  // Starts as a failure that a matching command replaces with its own result. The names below
  // differ, so at most one command runs.
  Status status = fail("unknown command " + all[0]);
  if (all[0] == "keygen") status = keygen(args);
  if (all[0] == "pack") status = pack(args);
  if (all[0] == "sign") status = sign(args);
  if (all[0] == "announce") status = announce(args);
  if (all[0] == "publish") status = publish(args);
  if (status) return 0;
  std::cerr << "quillore-release: " << status.error() << "\n";
  // Matches both "unknown command" and "unknown option", so these messages must keep their first
  // word for the usage text to follow.
  if (status.error().starts_with("unknown ")) std::cerr << kUsage;
  return 1;
}
