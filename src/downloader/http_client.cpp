#include "downloader/http_client.hpp"

#include <curl/curl.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <strings.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <exception>
#include <mutex>
#include <string_view>

#include "downloader/ca_bundle.hpp"
#include "support/handles.hpp"

namespace ql::downloader {

namespace {

using CurlHandle = support::Owned<CURL, curl_easy_cleanup>;
using MultiHandle = support::Owned<CURLM, curl_multi_cleanup>;
using HeaderList = support::Owned<curl_slist, curl_slist_free_all>;
using Clock = std::chrono::steady_clock;

// The compiled-in roots, parsed once: parsing ~150 certificates costs about 100 ms, which every
// call would otherwise pay. Never freed: the store lives as long as the program.
X509_STORE* builtin_store() {
  static X509_STORE* store = [] {
    X509_STORE* parsed = X509_STORE_new();
    std::string_view roots = builtin_roots();
    support::Owned<BIO, BIO_free> pem(BIO_new_mem_buf(roots.data(), static_cast<int>(roots.size())));
    while (X509* cert = PEM_read_bio_X509(pem.get(), nullptr, nullptr, nullptr)) {
      X509_STORE_add_cert(parsed, cert);
      X509_free(cert);
    }
    ERR_clear_error();  // the end of the text reads as a "no start line" error
    // As libcurl sets on its own stores: a listed certificate is an anchor even if not self-signed.
    X509_STORE_set_flags(parsed, X509_V_FLAG_PARTIAL_CHAIN);
    return parsed;
  }();
  return store;
}

// Replaces whatever store libcurl set up with the compiled-in roots, for servers and proxies.
CURLcode use_builtin_roots(CURL*, void* ssl_context, void*) {
  SSL_CTX_set1_cert_store(static_cast<SSL_CTX*>(ssl_context), builtin_store());
  return CURLE_OK;
}

// The roots servers and proxies are checked against. With the system's trust store, libcurl
// reads its bundle file, so a certificate update reaches the loader without a rebuild. Otherwise only
// the compiled-in roots: clearing the file and path stops libcurl's built-in defaults (the system
// store) from being read, and the context callback installs the roots.
void use_roots(CURL* curl) {
  const char* system_store = system_trust_store();
  curl_easy_setopt(curl, CURLOPT_CAINFO, system_store);
  curl_easy_setopt(curl, CURLOPT_CAPATH, nullptr);
  curl_easy_setopt(curl, CURLOPT_PROXY_CAINFO, system_store);
  curl_easy_setopt(curl, CURLOPT_PROXY_CAPATH, nullptr);
  if (system_store == nullptr) curl_easy_setopt(curl, CURLOPT_SSL_CTX_FUNCTION, use_builtin_roots);
}

void init_curl_once() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// Name lookups and TLS sessions, shared by every transfer of the process; libcurl takes these
// locks around each use, as transfers run on several threads at once.
std::mutex g_share_locks[CURL_LOCK_DATA_LAST];

void lock_shared(CURL*, curl_lock_data data, curl_lock_access, void*) { g_share_locks[data].lock(); }
void unlock_shared(CURL*, curl_lock_data data, void*) { g_share_locks[data].unlock(); }

// Never freed: it lives as long as the program, and transfers may still run on other threads at exit.
CURLSH* shared_state() {
  static CURLSH* share = [] {
    CURLSH* made = curl_share_init();
    if (made) {
      curl_share_setopt(made, CURLSHOPT_LOCKFUNC, lock_shared);
      curl_share_setopt(made, CURLSHOPT_UNLOCKFUNC, unlock_shared);
      curl_share_setopt(made, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
      curl_share_setopt(made, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
    }
    return made;
  }();
  return share;
}

std::string lower(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::tolower(c); });
  return out;
}

// "scheme://host:port" as the URL spells it, lower case: which idle connections may serve it.
std::string origin_of(std::string_view url) {
  auto start = url.find("://");
  if (start == std::string_view::npos) return {};
  auto end = url.find_first_of("/?#", start + 3);
  return lower(url.substr(0, end));
}

// Idle multi handles, each holding the connections its transfers left open. A transfer borrows
// one for its whole run: libcurl does not support one connection cache used by several threads
// at once, and so no connection ever is. The latest one that served the URL's origin is preferred.
class ConnectionPool {
 public:
  struct Lease {
    MultiHandle multi;
    std::vector<std::string> origins;  // hosts its transfers have asked
  };

  Lease take(const std::string& origin) {
    std::lock_guard lock(m_mutex);
    auto serves = [&](const Lease& lease) { return std::ranges::find(lease.origins, origin) != lease.origins.end(); };
    auto found = std::find_if(m_idle.rbegin(), m_idle.rend(), serves);
    if (found == m_idle.rend() && !m_idle.empty()) found = m_idle.rbegin();
    if (found == m_idle.rend()) return {MultiHandle(curl_multi_init()), {}};
    Lease lease = std::move(*found);
    m_idle.erase(std::next(found).base());
    return lease;
  }

  void give_back(Lease lease) {
    Lease dropped;  // closed outside the lock: closing a TLS connection writes to it
    std::lock_guard lock(m_mutex);
    m_idle.push_back(std::move(lease));
    if (m_idle.size() > kMaxIdle) {
      dropped = std::move(m_idle.front());
      m_idle.erase(m_idle.begin());
    }
  }

 private:
  static constexpr std::size_t kMaxIdle = 4;
  std::mutex m_mutex;
  std::vector<Lease> m_idle;
};

// Never freed, like the shared state: its connections close with the process.
ConnectionPool& connection_pool() {
  static auto* pool = new ConnectionPool;
  return *pool;
}

std::string_view trim(std::string_view text) {
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front()))) text.remove_prefix(1);
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) text.remove_suffix(1);
  return text;
}

std::optional<std::uint64_t> parse_length(std::string_view text) {
  if (text.empty() || !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; }))
    return std::nullopt;
  std::uint64_t value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc{} || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// State of one transfer, shared with libcurl's callbacks.
struct Transfer {
  Transfer(CURL* curl, const Handlers& handlers, const ClientOptions& options, const std::optional<QuietLimit>& quiet)
      : curl(curl),
        handlers(handlers),
        stall_timeout(quiet ? quiet->limit : options.stall_timeout),
        head_is_news(!quiet),
        low_speed_limit(options.low_speed_limit),
        low_speed_time(options.low_speed_time),
        chunk_size(options.chunk_size),
        last_byte(quiet ? quiet->since : Clock::now()) {
    pending.reserve(chunk_size);
  }

  CURL* curl;
  const Handlers& handlers;
  std::chrono::milliseconds stall_timeout;
  bool head_is_news;  // header lines restart the stall clock; under a quiet limit only body bytes do
  std::uint64_t low_speed_limit;
  std::chrono::milliseconds low_speed_time;
  std::size_t chunk_size;
  std::vector<char> pending;  // body bytes not handed on yet
  ResponseHead head;          // the response whose header lines are arriving
  bool head_delivered = false;
  bool stopped_after_head = false;
  bool aborted = false;
  bool stalled = false;
  bool too_slow = false;
  bool redirected = false;  // a redirect head was seen: libcurl goes on to its Location
  Clock::time_point last_byte;
  curl_off_t last_count = 0;
  Clock::time_point window_start = Clock::now();  // the low-speed rule's current window
  curl_off_t window_count = 0;
  std::exception_ptr thrown;  // from a handler; rethrown once libcurl has returned

  // The blank line ends a header block. Interim (1xx) heads and redirects libcurl follows
  // (3xx with a Location) are not the final response.
  bool is_final_head() const {
    if (head.status >= 100 && head.status < 200) return false;
    if (head.status >= 300 && head.status < 400) {
      for (const auto& [name, value] : head.headers)
        if (name == "location" && !value.empty()) return false;
    }
    return true;
  }

  // False stops the transfer.
  bool header_line(std::string_view line) {
    if (head_is_news) last_byte = Clock::now();
    if (head_delivered) return true;  // trailers of a chunked body
    if (line.starts_with("HTTP/")) {
      head = ResponseHead{};
      auto space = line.find(' ');
      if (space != std::string_view::npos) {
        auto code = trim(line.substr(space + 1)).substr(0, 3);
        std::from_chars(code.data(), code.data() + code.size(), head.status);
      }
      return true;
    }
    line = trim(line);
    if (!line.empty()) {
      auto colon = line.find(':');
      if (colon == std::string_view::npos) return true;
      head.headers.emplace_back(lower(trim(line.substr(0, colon))), std::string(trim(line.substr(colon + 1))));
      if (head.headers.back().first == "content-length") head.content_length = parse_length(head.headers.back().second);
      return true;
    }
    if (!is_final_head()) {
      redirected = redirected || head.status >= 300;
      return true;
    }
    return deliver_head();
  }

  bool deliver_head() {
    head_delivered = true;
    if (handlers.on_head && !handlers.on_head(head)) {
      stopped_after_head = true;
      return leave_unread();
    }
    return true;
  }

  // The rest of the body stays unread: the connection is closed rather than kept, since the next
  // request on it would first have to read all that the server sends on (over HTTP/2 up to the
  // whole stream window).
  bool leave_unread() {
    curl_easy_setopt(curl, CURLOPT_FORBID_REUSE, 1L);
    return false;
  }

  bool body_bytes(std::span<const char> bytes) {
    last_byte = Clock::now();
    if (!head_delivered && !deliver_head()) return false;
    if (chunk_size == 0) return hand_on(bytes);
    pending.insert(pending.end(), bytes.begin(), bytes.end());
    return pending.size() < chunk_size || flush();
  }

  // Hands on what arrived so far; false when the receiver asked to stop.
  bool flush() {
    if (pending.empty()) return true;
    bool more = hand_on(pending);
    pending.clear();
    return more;
  }

  bool hand_on(std::span<const char> bytes) {
    if (handlers.on_chunk && !handlers.on_chunk(bytes)) {
      aborted = true;
      return leave_unread();
    }
    return true;
  }

  // Called at least about once a second, also while no byte arrives. False ends the transfer.
  bool progress(curl_off_t received) {
    auto now = Clock::now();
    if (low_speed_time.count() > 0 && now - window_start >= low_speed_time) {
      // Each window must bring its share; a window that does starts the next one.
      auto needed = low_speed_limit * static_cast<std::uint64_t>(low_speed_time.count()) / 1000;
      if (static_cast<std::uint64_t>(received - window_count) < needed) {
        too_slow = true;
        return leave_unread();
      }
      window_start = now;
      window_count = received;
    }
    if (received != last_count) {
      last_count = received;
      last_byte = now;
      return true;
    }
    return !stall_expired(now);
  }

  bool stall_expired(Clock::time_point now) {
    stalled = stalled || (stall_timeout.count() > 0 && now - last_byte >= stall_timeout);
    return stalled && !leave_unread();
  }

  // How long to wait for the network at most before looking at the stall clock again.
  int poll_ms(Clock::time_point now) const {
    if (stall_timeout.count() <= 0) return 1000;
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(stall_timeout - (now - last_byte)).count();
    return static_cast<int>(std::clamp<long long>(left + 1, 1, 1000));
  }
};

// Runs `step` inside a libcurl callback: an exception must not cross libcurl, so it stops the
// transfer and is kept for the caller.
template <class Step>
bool guarded(Transfer& transfer, Step step) {
  try {
    return step();
  } catch (...) {
    transfer.thrown = std::current_exception();
    return false;
  }
}

size_t on_header(char* data, size_t size, size_t count, void* user) {
  auto& transfer = *static_cast<Transfer*>(user);
  return guarded(transfer, [&] { return transfer.header_line({data, size * count}); }) ? size * count : 0;
}

size_t on_write(char* data, size_t size, size_t count, void* user) {
  auto& transfer = *static_cast<Transfer*>(user);
  return guarded(transfer, [&] { return transfer.body_bytes({data, size * count}); }) ? size * count : 0;
}

int on_progress(void* user, curl_off_t, curl_off_t received, curl_off_t, curl_off_t) {
  auto& transfer = *static_cast<Transfer*>(user);
  return guarded(transfer, [&] { return transfer.progress(received); }) ? 0 : 1;
}

HeaderList request_headers(const ClientOptions& options, const std::vector<Header>& extra) {
  HeaderList list;
  auto append = [&list](const std::string& line) {
    curl_slist* grown = curl_slist_append(list.get(), line.c_str());
    if (grown) {
      (void)list.release();
      list.reset(grown);
    }
  };
  append("Accept: " + options.accept);
  for (const auto& [name, value] : options.extra_headers) append(name + ": " + value);
  for (const auto& [name, value] : extra) append(name + ": " + value);
  return list;
}

void configure(CURL* curl, const ClientOptions& options, const std::string& url, curl_slist* headers) {
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "https");
  curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(curl, CURLOPT_MAXREDIRS, options.max_redirects);
  curl_easy_setopt(curl, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_2TLS));
  curl_easy_setopt(curl, CURLOPT_USERAGENT, options.user_agent.c_str());
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
  // The body is taken byte for byte: no Accept-Encoding is sent and nothing is decoded.
  curl_easy_setopt(curl, CURLOPT_HTTP_CONTENT_DECODING, 0L);
  curl_easy_setopt(curl, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);

  curl_easy_setopt(curl, CURLOPT_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_3));
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
  use_roots(curl);

  curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(options.connect_timeout.count()));
  curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(options.total_timeout.count()));
  if (options.receive_buffer > 0) curl_easy_setopt(curl, CURLOPT_BUFFERSIZE, static_cast<long>(options.receive_buffer));
}

// Runs the transfer on a borrowed multi handle, whose open connections it may reuse; between
// rounds of reading, the bytes that arrived together are handed on.
CURLcode perform(CURL* curl, CURLM* multi, Transfer& transfer) {
  if (!multi || curl_multi_add_handle(multi, curl) != CURLM_OK) return CURLE_OUT_OF_MEMORY;
  support::ScopeGuard detach([&] { curl_multi_remove_handle(multi, curl); });
  int running = 1;
  while (running) {
    if (curl_multi_perform(multi, &running) != CURLM_OK) return CURLE_RECV_ERROR;
    if (!guarded(transfer, [&] { return transfer.flush(); })) return CURLE_WRITE_ERROR;
    if (!running) break;
    // Also while connecting or waiting for the head, which the progress callback may not see.
    if (transfer.stall_expired(Clock::now())) return CURLE_OPERATION_TIMEDOUT;
    if (curl_multi_poll(multi, nullptr, 0, transfer.poll_ms(Clock::now()), nullptr) != CURLM_OK)
      return CURLE_RECV_ERROR;
  }
  int left = 0;
  while (CURLMsg* message = curl_multi_info_read(multi, &left))
    if (message->msg == CURLMSG_DONE) return message->data.result;
  return CURLE_RECV_ERROR;
}

bool is_unreachable(CURLcode rc) {
  return rc == CURLE_COULDNT_RESOLVE_HOST || rc == CURLE_COULDNT_RESOLVE_PROXY || rc == CURLE_COULDNT_CONNECT;
}

// Failures of the path to the server rather than of the server's identity or the request itself.
bool is_transient(CURLcode rc) {
  switch (rc) {
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_CONNECT:
    case CURLE_OPERATION_TIMEDOUT:
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR:
    case CURLE_PARTIAL_FILE:
    case CURLE_GOT_NOTHING:
    case CURLE_HTTP2:
    case CURLE_HTTP2_STREAM:
    case CURLE_SSL_CONNECT_ERROR:  // also a connection reset during the handshake
      return true;
    default: return false;
  }
}

}  // namespace

Client::Client(ClientOptions options) : m_options(std::move(options)) {}

std::expected<ResponseHead, Failure> Client::get(const std::string& url, const Handlers& handlers,
                                                 const std::vector<Header>& extra_headers,
                                                 std::optional<QuietLimit> quiet) {
  init_curl_once();
  CurlHandle curl(curl_easy_init());
  if (!curl) return std::unexpected(Failure{FailureStage::request, "could not create a libcurl handle"});
  HeaderList headers = request_headers(m_options, extra_headers);
  configure(curl.get(), m_options, url, headers.get());
  curl_easy_setopt(curl.get(), CURLOPT_SHARE, shared_state());

  Transfer transfer(curl.get(), handlers, m_options, quiet);
  char error[CURL_ERROR_SIZE] = {};
  curl_easy_setopt(curl.get(), CURLOPT_ERRORBUFFER, error);
  curl_easy_setopt(curl.get(), CURLOPT_HEADERFUNCTION, on_header);
  curl_easy_setopt(curl.get(), CURLOPT_HEADERDATA, &transfer);
  curl_easy_setopt(curl.get(), CURLOPT_WRITEFUNCTION, on_write);
  curl_easy_setopt(curl.get(), CURLOPT_WRITEDATA, &transfer);
  curl_easy_setopt(curl.get(), CURLOPT_XFERINFOFUNCTION, on_progress);
  curl_easy_setopt(curl.get(), CURLOPT_XFERINFODATA, &transfer);
  curl_easy_setopt(curl.get(), CURLOPT_NOPROGRESS, 0L);

  auto origin = origin_of(url);
  auto lease = connection_pool().take(origin);
  CURLcode rc = perform(curl.get(), lease.multi.get(), transfer);
  curl.reset();  // detached from the multi handle already; its connection stays there
  if (lease.multi) {
    if (std::ranges::find(lease.origins, origin) == lease.origins.end()) lease.origins.push_back(origin);
    connection_pool().give_back(std::move(lease));
  }
  if (transfer.thrown) std::rethrow_exception(transfer.thrown);
  if (transfer.stopped_after_head) return transfer.head;
  if (rc == CURLE_OK) {
    // A response without a blank line after its head (rare, old servers) still gets its call.
    if (!transfer.head_delivered && !transfer.deliver_head()) return transfer.head;
    return transfer.head;
  }
  if (transfer.aborted) return std::unexpected(Failure{FailureStage::aborted, "stopped by the receiver"});
  if (rc == CURLE_UNSUPPORTED_PROTOCOL && transfer.redirected && !transfer.head_delivered)
    return std::unexpected(
        Failure{FailureStage::insecure_redirect, "refused to follow a redirect to a non-https address"});
  std::string message;
  if (transfer.stalled)
    message = "no data received for " + std::to_string(transfer.stall_timeout.count()) + " ms";
  else if (transfer.too_slow)
    message = "fewer than " + std::to_string(m_options.low_speed_limit) + " bytes a second for " +
              std::to_string(m_options.low_speed_time.count()) + " ms";
  else
    message = error[0] ? std::string(error) : std::string(curl_easy_strerror(rc));
  auto stage = transfer.head_delivered ? FailureStage::body : FailureStage::request;
  bool transient = stage == FailureStage::body || transfer.stalled || transfer.too_slow || is_transient(rc);
  bool unreachable = stage == FailureStage::request && !transfer.stalled && is_unreachable(rc);
  return std::unexpected(Failure{stage, std::move(message), transient, unreachable});
}

std::string reason_phrase(long status) {
  struct Entry {
    long code;
    const char* text;
  };
  // clang-format off
  static constexpr Entry table[] = {
      {100, "Continue"}, {101, "Switching Protocols"}, {102, "Processing"}, {103, "Early Hints"},
      {200, "OK"}, {201, "Created"}, {202, "Accepted"}, {203, "Non-Authoritative Information"},
      {204, "No Content"}, {205, "Reset Content"}, {206, "Partial Content"}, {207, "Multi-Status"},
      {208, "Already Reported"}, {226, "IM Used"},
      {300, "Multiple Choices"}, {301, "Moved Permanently"}, {302, "Found"}, {303, "See Other"},
      {304, "Not Modified"}, {305, "Use Proxy"}, {307, "Temporary Redirect"}, {308, "Permanent Redirect"},
      {400, "Bad Request"}, {401, "Unauthorized"}, {402, "Payment Required"}, {403, "Forbidden"},
      {404, "Not Found"}, {405, "Method Not Allowed"}, {406, "Not Acceptable"},
      {407, "Proxy Authentication Required"}, {408, "Request Timeout"}, {409, "Conflict"}, {410, "Gone"},
      {411, "Length Required"}, {412, "Precondition Failed"}, {413, "Content Too Large"},
      {414, "URI Too Long"}, {415, "Unsupported Media Type"}, {416, "Range Not Satisfiable"},
      {417, "Expectation Failed"}, {418, "I'm a teapot"}, {421, "Misdirected Request"},
      {422, "Unprocessable Content"}, {423, "Locked"}, {424, "Failed Dependency"}, {425, "Too Early"},
      {426, "Upgrade Required"}, {428, "Precondition Required"}, {429, "Too Many Requests"},
      {431, "Request Header Fields Too Large"}, {451, "Unavailable For Legal Reasons"},
      {500, "Internal Server Error"}, {501, "Not Implemented"}, {502, "Bad Gateway"},
      {503, "Service Unavailable"}, {504, "Gateway Timeout"}, {505, "HTTP Version Not Supported"},
      {506, "Variant Also Negotiates"}, {507, "Insufficient Storage"}, {508, "Loop Detected"},
      {510, "Not Extended"}, {511, "Network Authentication Required"},
  };
  // clang-format on
  for (const auto& entry : table)
    if (entry.code == status) return entry.text;
  return {};
}

bool is_accept_header(const Header& header) { return strcasecmp(header.first.c_str(), "Accept") == 0; }

}  // namespace ql::downloader
