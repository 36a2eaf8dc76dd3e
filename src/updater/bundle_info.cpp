/*
 * Reads two keys of a bundle's property list and compares them with the program that is running or
 * with the build that was announced. Both checks go through read_bundle_info, which loads the file
 * and hands its bytes to parse_bundle_info, so they judge the keys by the same rules. The first
 * reason found ends a check and comes back as its failure text. Nothing is kept between calls and
 * nothing on disk is changed.
 */
#include "updater/bundle_info.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

#include "support/bundle_plist.hpp"
#include "support/os_error.hpp"

namespace ql::updater {

namespace fs = std::filesystem;

namespace {

Result<std::string> read_plist_file(const fs::path& path, std::string_view where) {
  std::error_code error;
  // symlink_status looks at the entry itself, so a link named Info.plist is refused even when it
  // leads to a regular file.
  const auto status = fs::symlink_status(path, error);
  if (error || !fs::is_regular_file(status)) return fail(std::string(where) + " is missing or not a plain file");
  const auto size = fs::file_size(path, error);
  // Tested before any content is read, so an oversized file is never loaded into memory; exactly
  // kMaxPlistBytes still passes.
  if (error || size > support::kMaxPlistBytes) return fail(std::string(where) + " is not a property list");
  std::ifstream in(path, std::ios::binary);
  if (!in) return fail("cannot read " + std::string(where) + ": " + support::last_os_error_text());
  return std::string(std::istreambuf_iterator<char>(in), {});
}

Result<std::string> required_text(const std::optional<std::string>& value, const char* key, std::string_view where) {
  if (!value) return fail(std::string(where) + " has no " + key + " text");
  return *value;
}

}  // namespace

Result<BundleInfo> parse_bundle_info(std::string_view bytes, std::string_view where) {
  auto list = support::parse_bundle_plist(bytes);
  if (!list) return fail(std::string(where) + " is not a property list");
  auto executable = TRY(required_text(list->executable, "CFBundleExecutable", where));
  if (!support::is_plain_file_name(executable))
    return fail(std::string(where) + " names the program `" + executable + "`, which is not a file name");
  auto version = TRY(required_text(list->short_version, "CFBundleShortVersionString", where));
  return BundleInfo{.executable = std::move(executable), .version = std::move(version)};
}

Result<BundleInfo> read_bundle_info(const fs::path& bundle) {
  auto bytes = TRY(read_plist_file(bundle / "Contents" / "Info.plist", "Contents/Info.plist"));
  return parse_bundle_info(bytes);
}

Status check_running_bundle(const fs::path& bundle, const fs::path& executable) {
  const auto name = bundle.filename().string();
  const auto why_not = [&](const std::string& reason) {
    return fail(bundle.string() + " is not the loader's application bundle: " + reason);
  };
  // The length test rules out a folder called just `.app`: that has 4 characters, while `Q.app`
  // has 5 and passes.
  if (name.size() <= 4 || !name.ends_with(".app")) return why_not("its name does not end in .app");
  // The two folders are compared as text: `.` and `..` parts are folded, but links are not
  // resolved, so a path that reaches the same folder through a link does not match.
  if (executable.parent_path().lexically_normal() != (bundle / "Contents" / "MacOS").lexically_normal())
    return why_not("the running program " + executable.string() + " is not in its Contents/MacOS folder");
  auto info = read_bundle_info(bundle);
  if (!info) return why_not(info.error());
  if (info->executable != executable.filename().string())
    return why_not("Contents/Info.plist names the program `" + info->executable + "`, not the running `" +
                   executable.filename().string() + "`");
  return {};
}

Status check_new_build(const fs::path& tree, std::string_view executable, std::string_view version) {
  const auto program = "Contents/MacOS/" + std::string(executable);
  struct stat info;
  // With lstat a link in the program's place is not a regular file and fails here.
  if (lstat((tree / program).c_str(), &info) != 0 || !S_ISREG(info.st_mode))
    return fail("it holds no program " + program);
  if ((info.st_mode & S_IXUSR) == 0) return fail(program + " is not executable");
  auto bundle = TRY(read_bundle_info(tree));
  if (bundle.executable != executable)
    return fail("Contents/Info.plist names the program `" + bundle.executable + "`, not `" + std::string(executable) +
                "`");
  // An exact text comparison, not one by version order: `1.2` in the property list does not match
  // an announced `1.2.0`.
  if (bundle.version != version)
    return fail("it is version " + bundle.version + ", not the announced " + std::string(version));
  return {};
}

}  // namespace ql::updater
