#pragma once
// Downloads against the download server's /file faults: the body each version of the file has,
// the requests a run is expected to make, and a fixture that reads the server's log of them.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "downloader/download_to_file.hpp"
#include "support/download_fixture.hpp"
#include "support/json.hpp"
#include "support/result.hpp"

namespace ql::test::resume {

inline constexpr std::size_t kSize = 200000;

// Version `v` of the server's /file body of `size` bytes: blocks of 64 KiB of bytes 0..250
// repeating, shifted by v.
inline std::string server_file(std::size_t size, int v = 0) {
  std::string body(size, '\0');
  for (std::size_t i = 0; i < size; ++i) body[i] = static_cast<char>((i + v) % 65536 % 251);
  return body;
}

struct Request {
  std::string range;
  std::string if_range;
  bool operator==(const Request&) const = default;
};

inline std::ostream& operator<<(std::ostream& out, const Request& r) {
  return out << "{" << r.range << " | " << r.if_range << "}";
}

struct Case {
  std::string faults;
  std::string validator;          // etag, lm or none
  std::vector<Request> requests;  // a range of "bytes=*" stands for any resume point
  std::string failure{};          // empty: success; "{url}" stands for the URL
  int version = 0;                // of the file that ends up on disk
  bool keeps_partial = false;     // after a failure
  std::size_t size = kSize;
};

// `count` drops of `each` bytes, and the requests that meet them: each asks for the rest.
inline std::pair<std::string, std::vector<Request>> drops(int count, std::size_t each, const std::string& validator) {
  std::string faults;
  std::vector<Request> requests{{"", ""}};
  for (int i = 1; i <= count; ++i) {
    faults += (i > 1 ? ",drop:" : "drop:") + std::to_string(each);
    requests.push_back({"bytes=" + std::to_string(i * each) + "-", validator});
  }
  return {faults, requests};
}

class ResumeTest : public testing::Test {
 protected:
  test::NoProxyEnv m_no_proxy;
  std::unique_ptr<test::ServerProcess> m_server = test::start_download_server();
  test::TempDir m_dir;
  std::filesystem::path m_target = m_dir / "launcher.jar";
  int m_ids = 0;

  std::string file_url(const std::string& faults, const std::string& validator = "etag", std::size_t size = kSize) {
    return m_server->base_url() + "/file?size=" + std::to_string(size) + "&id=" + std::to_string(++m_ids) +
           "&faults=" + faults + "&validator=" + validator;
  }

  Json log_of(const std::string& url) {
    auto id = url.substr(url.find("&id=") + 4);
    id = id.substr(0, id.find('&'));
    return Json::parse(test::fetch_body(m_server->base_url() + "/log?id=" + id));
  }

  std::vector<Request> requests_of(const std::string& url) {
    std::vector<Request> out;
    for (const auto& entry : log_of(url)) out.push_back({entry["range"], entry["if_range"]});
    return out;
  }

  static downloader::ClientOptions options() {
    downloader::ClientOptions options;
    options.user_agent = "QlTest/1";
    options.low_speed_time = std::chrono::milliseconds(1500);
    return options;
  }

  Status download(const std::string& url, std::vector<std::uint64_t>& events,
                  downloader::RetryPolicy retry = test::kQuickRetry) {
    downloader::Client client(options());
    return downloader::download_to_file(
        client, url, m_target.string(), [&](std::uint64_t p) { events.push_back(p); }, retry);
  }
};

inline void expect_requests(const std::vector<Request>& seen, const std::vector<Request>& expected) {
  ASSERT_EQ(seen.size(), expected.size()) << testing::PrintToString(seen);
  for (std::size_t i = 0; i < seen.size(); ++i) {
    if (expected[i].range == "bytes=*") {
      EXPECT_TRUE(seen[i].range.starts_with("bytes=")) << i << ": " << seen[i];
      EXPECT_EQ(seen[i].if_range, expected[i].if_range) << i;
    } else {
      EXPECT_EQ(seen[i], expected[i]) << i;
    }
  }
}

inline const std::string kEtag = "\"v0\"";
inline const std::string kModified = "Mon, 01 Jan 2024 00:00:00 GMT";

}  // namespace ql::test::resume
