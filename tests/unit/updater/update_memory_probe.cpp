// Peak memory of one whole update: download from the local server, verification, installation.
//   update_memory_probe ARCHIVE SIGNATURE   (see measure_update_memory.sh)
#include <cstdio>
#include <memory>

#include "build_settings.hpp"
#include "support/bundle_fixture.hpp"
#include "support/test_support.hpp"
#include "updater/base64.hpp"
#include "updater/install.hpp"

// Builds an old bundle, starts the server, runs one installation and prints the memory peaks; the
// exit code is 0 on success, 1 on a failed update and 2 on wrong arguments.
int main(int argc, char** argv) {
  using namespace ql;
  if (argc != 3) {
    std::fprintf(stderr, "usage: update_memory_probe ARCHIVE SIGNATURE\n");
    return 2;
  }
  // Declared first and so removed last, after the server has gone.
  test::TempDir tmp;
  const auto bundle = tmp / "Quillore Loader.app";
  test::make_bundle(bundle, test::kOldVersion);
  // The server gets only the archive; the signature goes straight into the request below.
  test::ServerProcess server({"python3", (test::source_dir() / "tests/unit/updater/archive_server.py").string(),
                              "--keys", test::test_keys_dir().string(), "--archive", argv[1]});
  // Taken once the bundle and server exist, so their setup belongs to the baseline.
  const long before = test::peak_rss_kib();
  std::uint64_t received = 0;
  const auto status = updater::install_update(
      {.download_url = server.base_url() + "/archive",
       .signature = updater::base64_encode(test::read_file(argv[2])),
       .headers = {},
       .target = {.bundle = bundle,
                  .executable = bundle / "Contents/MacOS/quillore-loader",
                  .version = test::kNewVersion},
       .public_key = QUILLORE_UPDATE_PUBKEY_TEXT},
      {.on_progress = [&](std::uint64_t chunk, std::optional<std::uint64_t>) { received += chunk; },
       .on_downloaded = nullptr});
  // A peak never falls, so this covers the setup too; the update's own share is at most what lies
  // above the first figure.
  const long after = test::peak_rss_kib();
  std::printf("installed: %s\n", status ? "yes" : status.error().c_str());
  std::printf("archive bytes received: %llu\n", static_cast<unsigned long long>(received));
  // The readings are in KiB, so dividing by 1024 gives MiB.
  std::printf("peak RSS before the update: %.1f MiB\n", before / 1024.0);
  std::printf("peak RSS of the whole run: %.1f MiB\n", after / 1024.0);
  return status ? 0 : 1;
}
