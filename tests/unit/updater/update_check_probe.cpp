// Peak memory of one update check against a huge announcement from the local update server.
//   update_check_probe notes|padding MB [no-length]
// MB of notes, or of a member the check ignores; no-length: sent without Content-Length.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "support/json.hpp"
#include "support/test_support.hpp"
#include "updater/check.hpp"
#include "updater/flow.hpp"

int main(int argc, char** argv) {
  using namespace ql;
  const std::string kind = argc == 3 || argc == 4 ? argv[1] : "";
  if (kind != "notes" && kind != "padding") {
    std::fprintf(stderr, "usage: update_check_probe notes|padding MB [no-length]\n");
    return 2;
  }
  const long long bytes = std::atoll(argv[2]) * 1000 * 1000;
  const std::string member = kind == "notes" ? "notes" : "padding";
  const std::string body = R"({"version": "3.4.2", ")" + member +
                           R"(": "@FILL@", "url": "https://localhost/q.tar.gz", "signature": "c2ln"})";
  Json answer = {{"status", 200}, {"body", body}, {"fill", {{"text", "a"}, {"count", bytes}}}};
  if (argc == 4) answer["length"] = false;
  test::TempDir tmp;
  test::write_file(tmp / "answers.json", Json{{"big", answer}}.dump());
  test::ServerProcess server({"python3", (test::source_dir() / "tests/support/update_server.py").string(), "--keys",
                              test::test_keys_dir().string(), "--answers", (tmp / "answers.json").string(), "--record",
                              (tmp / "record.jsonl").string()});
  const long before = test::peak_rss_kib();
  updater::CheckOptions options{.endpoints = {server.base_url() + "/big/update/{{target}}/{{current_version}}"},
                                .current_version = "3.4.1"};
  auto checked = updater::check_for_update(options, updater::https_transport());
  // The install question is built from the same answer in dialog mode.
  std::size_t question = checked ? updater::install_question_message("Quillore Loader", *checked).size() : 0;
  const long after = test::peak_rss_kib();
  std::printf("check: %s\n", checked ? ("version " + checked->version).c_str() : checked.error().c_str());
  std::printf("install question: %zu bytes\n", question);
  std::printf("peak RSS before the check: %.1f MiB\n", before / 1024.0);
  std::printf("peak RSS of the whole run: %.1f MiB\n", after / 1024.0);
  return 0;
}
