/*
 * Asks the endpoints in order and turns the first readable announcement into a PendingUpdate.
 * find_update drives the check: fix_inputs settles what stays the same throughout, ask_endpoints
 * goes on or stops by the kind of each answer, and choose_target picks the download. An announced
 * version that is not newer still gives a result, with should_install false. Requests go out
 * through the transport the caller passes in, and nothing is kept between calls.
 */
#include "updater/check.hpp"

#include <sys/utsname.h>

#include "downloader/http_client.hpp"
#include "support/text.hpp"
#include "updater/announcement.hpp"
#include "updater/check_text.hpp"

namespace ql::updater {

namespace {

namespace fs = std::filesystem;

// Worked out once per check, so that each endpoint is asked about the same version and platform
// and the PendingUpdate repeats those values.
struct Fixed {
  Version current;
  std::string target;
  std::string arch;
  std::string platform_key;
  fs::path bundle_path;
  fs::path executable;
  std::vector<Header> headers;  // extra headers with Accept: application/json
};

Result<Fixed> fix_inputs(const CheckOptions& options) {
  if (options.endpoints.empty())
    return fail("Unable to prepare the updater: Unable to check update, `url` is required.");
  auto current = TRY(prefixed("Unable to prepare the updater: ", parse_version(options.current_version)));
  std::string target = options.target_override.value_or(build_target());
  std::string arch = machine_architecture();
  // Without an override the key joins both names, as in `linux-x86_64`. An override is the whole
  // key, with no architecture added, while `{{arch}}` in the URLs still gets the machine's name.
  std::string platform_key = options.target_override ? *options.target_override : target + "-" + arch;
  // The caller's own Accept headers go first, so the one added next is the only one sent.
  std::vector<Header> headers = downloader::without_accept(options.headers);
  headers.emplace_back("Accept", "application/json");
  return Fixed{.current = std::move(current),
               .target = std::move(target),
               .arch = std::move(arch),
               .platform_key = std::move(platform_key),
               .bundle_path = bundle_path_for(options.executable),
               .executable = options.executable,
               .headers = std::move(headers)};
}

// What one endpoint gave: an announcement, no update (204), an answer that ends the check, or
// nothing usable.
struct EndpointAnswer {
  // `unreadable` is valid JSON that breaks the announcement's field rules: the next endpoint is
  // asked, but the message is kept. `unusable` also moves on and leaves no message.
  enum class Kind { announcement, no_updates, final_error, unreadable, unusable } kind;
  std::string error;
  ReleaseAnnouncement announcement;
};

EndpointAnswer ask_endpoint(const std::string& url, const CheckOptions& options, const Fixed& fixed,
                            const Transport& transport) {
  using Kind = EndpointAnswer::Kind;
  // The URL is judged after its placeholders are filled. A bad one ends the whole check, even when
  // later endpoints are good.
  if (auto checked = check_url(url); !checked)
    return {Kind::final_error, std::string(kHostErrorPrefix) + checked.error(), {}};
  UpdateRequest request{.url = url,
                        .headers = fixed.headers,
                        .user_agent = options.user_agent,
                        .answer_deadline = options.answer_deadline,
                        .time_limit = options.time_limit};
  auto response = transport(request);
  // A failed request or a status such as 500 tells nothing about the release, so the next endpoint
  // gets its turn.
  if (!response || !downloader::is_success_status(response->status)) return {Kind::unusable, {}, {}};
  // This has to come before the parsing: 204 counts as a success status but carries no body, and
  // an empty text is not JSON, so it would end the check with an error.
  if (response->status == 204) return {Kind::no_updates, {}, {}};
  // Like a body that is not JSON: this server's answer cannot be read, so the check ends.
  if (response->body_too_large)
    return {Kind::final_error, std::string(kHostErrorPrefix) + "the answer is larger than 1 MiB", {}};
  auto body = parse_announcement_body(response->body);
  if (!body) return {Kind::final_error, std::string(kHostErrorPrefix) + body.error(), {}};
  auto announcement = read_announcement(*body);
  if (!announcement) return {Kind::unreadable, announcement.error(), {}};
  return {Kind::announcement, {}, std::move(*announcement)};
}

// The first announcement, or none when a server has no update for this build.
Result<std::optional<ReleaseAnnouncement>> ask_endpoints(const CheckOptions& options, const Fixed& fixed,
                                                         const Transport& transport) {
  std::optional<std::string> remembered;
  std::string version = percent_encode_version(fixed.current.text());
  for (const auto& stored : options.endpoints) {
    // The template is decoded before the values go in. The other way round, the `%2B` in an
    // encoded version would turn back into `+`; and placeholders stored as `%7B%7B` are only found
    // once decoded.
    std::string url = endpoint_url(prepare_endpoint(stored), version, fixed.target, fixed.arch);
    EndpointAnswer answer = ask_endpoint(url, options, fixed, transport);
    switch (answer.kind) {
      case EndpointAnswer::Kind::announcement: return std::move(answer.announcement);
      case EndpointAnswer::Kind::no_updates: return std::nullopt;
      case EndpointAnswer::Kind::final_error: return fail(answer.error);
      // A later unreadable answer replaces an earlier one. If three endpoints give unreadable, 500
      // and unreadable, the third one's message is reported after the loop.
      case EndpointAnswer::Kind::unreadable: remembered = answer.error; break;
      case EndpointAnswer::Kind::unusable: break;
    }
  }
  if (remembered) return fail("JSON error: " + *remembered);
  return fail("Could not fetch a valid release JSON from the remote");
}

// Download URL and signature: the dynamic form's, or the entry under the platform key.
Result<PlatformEntry> choose_target(const ReleaseAnnouncement& announcement, const Fixed& fixed) {
  if (!announcement.platforms) return PlatformEntry{announcement.url, announcement.signature};
  // The key must match exactly; there is no fallback to the target without its architecture.
  auto entry = announcement.platforms->find(fixed.platform_key);
  if (entry == announcement.platforms->end())
    return fail("the platform `" + fixed.platform_key + "` was not found on the response `platforms` object");
  return entry->second;
}

}  // namespace

Result<std::optional<PendingUpdate>> find_update(const CheckOptions& options, const Transport& transport) {
  auto fixed = TRY(fix_inputs(options));
  auto answered = TRY(ask_endpoints(options, fixed, transport));
  if (!answered) return std::nullopt;
  const ReleaseAnnouncement& announcement = *answered;
  // This runs before the versions are compared, so an announcement lacking this platform fails the
  // check even when its version is not newer.
  auto target = TRY(choose_target(announcement, fixed));
  // The headers are stripped of Accept again because they are passed on to the download, which is
  // not the JSON answer that header asked for.
  return PendingUpdate{
      .should_install = should_install(announcement.version, fixed.current),
      .version = announcement.version.text(),
      .current_version = options.current_version,
      .date = announcement.pub_date,
      .notes = announcement.notes,
      .download_url = std::move(target.url),
      .signature = std::move(target.signature),
      .target = fixed.target,
      .bundle_path = fixed.bundle_path,
      .executable = fixed.executable,
      .time_limit = options.time_limit,
      .headers = downloader::without_accept(fixed.headers),
  };
}

Result<PendingUpdate> check_for_update(const CheckOptions& options, const Transport& transport) {
  auto found = TRY(find_update(options, transport));
  if (!found) return fail(std::string(kNoUpdates));
  return std::move(*found);
}

std::string prepare_endpoint(std::string_view stored) { return support::percent_decode_lossy(stored); }

std::string endpoint_url(std::string prepared, std::string_view version, std::string_view target,
                         std::string_view arch) {
  // Each pass scans the result of the one before. With version 1.2.0 on x86_64,
  // `{{target}}/{{arch}}/{{current_version}}` becomes `linux/x86_64/1.2.0`.
  prepared = support::replace_all(std::move(prepared), "{{current_version}}", version);
  prepared = support::replace_all(std::move(prepared), "{{target}}", target);
  return support::replace_all(std::move(prepared), "{{arch}}", arch);
}

fs::path bundle_path_for(const fs::path& executable) {
  fs::path folder = executable.parent_path();
  // For `/opt/Q.app/Contents/MacOS/q` the folder is `/opt/Q.app/Contents/MacOS`, and two levels up
  // is `/opt/Q.app`. For `/usr/bin/q` the result is `/usr/bin`.
  if (folder.string().find("Contents/MacOS") == std::string::npos) return folder;
  return folder.parent_path().parent_path();
}

std::string build_target() { return "linux"; }

std::string machine_architecture() {
  utsname names{};
  if (uname(&names) != 0) return "unknown";  // uname cannot fail with a valid buffer
  return names.machine;
}

}  // namespace ql::updater
