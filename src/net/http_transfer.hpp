#pragma once

// Inside of net::http: one request on its way through libcurl (a transfer, one hop at a time)
// and the callbacks libcurl calls for it, apart from the driver thread that runs them all.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <curl/curl.h>

#include "net/http_transport.hpp"

namespace net::http::transfer {

using Clock = std::chrono::steady_clock;

constexpr int kMaxRedirects = 10;

// A request that must not be sent twice goes only on a connection that has been idle for less
// than this. Servers commonly end idle connections after 5 s (Node, Apache) to 75 s (nginx);
// a request written on a connection the server is closing at that moment may be lost with
// no way to tell whether the server saw it.
constexpr std::chrono::seconds kSafeIdle{3};
// The upload buffer of a body read while it is sent (libcurl allows 16 KiB to 2 MiB).
constexpr long kUploadBuffer = 256 * 1024;

// A connection of the transport: how many transfers are on it and, when none, since when it
// has been idle (on both of the transport's clocks). `serial` tells a socket from a later one
// that got the same number.
struct SocketUse {
  std::uint64_t serial = 0;
  int transfers = 0;
  Clock::time_point idle_since;
  std::chrono::system_clock::time_point idle_since_wall;
};
// The sockets the transport's connections use, for looking at one before a request is written
// on it. Driver thread only (and the thread that ends the transport, once the driver is gone).
struct SocketSet {
  std::map<curl_socket_t, SocketUse> uses;
  std::uint64_t last_serial = 0;
  const core::Clock* clock = nullptr;
  Clock::time_point now() const { return clock->mono_now(); }
  // How long a connection without transfers has been idle: the longer of the monotonic span
  // and the wall clock's, since the monotonic clock stops while the computer sleeps and the
  // server's own idle limit does not.
  Clock::duration idle_for(const SocketUse& use) const;
  void mark_idle(SocketUse& use) const {
    use.idle_since = now();
    use.idle_since_wall = clock->wall_now();
  }
};

// Scheme, host and port of an address, for telling whether a redirect leaves the origin.
struct Origin {
  std::string scheme, host, port;
  friend bool operator==(const Origin&, const Origin&) = default;
};

struct Transfer {
  std::uint64_t id = 0;
  ClientSettings settings;
  Request request;  // the current hop
  Completion done;
  std::shared_ptr<std::atomic<bool>> cancelled;
  Clock::time_point deadline;
  bool guard_resend = false;
  int redirects = 0;
  bool sent_any = false;    // some hop's request may have reached a server
  bool went_fresh = false;  // the request was moved once to a new connection, unsent
  SocketSet* sockets = nullptr;
  Clock::duration safe_idle{};  // on the transport's clock
  // The connection the current hop is on, once libcurl is about to write on it.
  curl_socket_t socket = CURL_SOCKET_BAD;
  std::uint64_t socket_serial = 0;

  CURL* easy = nullptr;
  curl_slist* header_list = nullptr;
  char errbuf[CURL_ERROR_SIZE] = {};

  // Of the current hop.
  int attempts = 0;
  bool answer_begun = false;
  bool resend_refused = false;
  bool opened_socket = false;     // this hop made a connection of its own
  bool stale_connection = false;  // stopped before writing: the reused connection was closed
  bool following = false;
  enum class Stop { none, over_cap, skipped } stop = Stop::none;
  long status = 0;
  Headers headers;
  std::string body;
  std::uint64_t read_at = 0;  // of a body read while it is sent
  bool read_failed = false;
  std::string trust_error;  // the authorities to verify the server against could not be read

  void reset_hop() {
    read_at = 0;
    read_failed = false;
    trust_error.clear();
    attempts = 0;
    answer_begun = false;
    resend_refused = false;
    opened_socket = false;
    stale_connection = false;
    following = false;
    stop = Stop::none;
    status = 0;
    headers.clear();
    body.clear();
    errbuf[0] = '\0';
  }
};

bool is_redirect_status(long status);
bool iequals(std::string_view a, std::string_view b);
std::optional<Origin> origin_of(const std::string& url);
void remove_headers(Headers& headers, std::string_view name);
// The hop no longer uses its connection; a connection left without transfers is idle from now.
void leave_socket(Transfer& t);

// libcurl's callbacks. Each is given its Transfer, except on_close_socket, which is given the
// driver's SocketSet (connections outlive the transfer that made them), on_ssl_ctx, which is
// given the transport's TrustStore, and on_ssl_ctx_extra, which is given the extra
// certificate authorities alone (a std::vector<X509*>).
int on_prereq(void* p, char* peer_ip, char* local_ip, int peer_port, int local_port);
int on_sockopt(void* p, curl_socket_t fd, curlsocktype purpose);
int on_close_socket(void* p, curl_socket_t fd);
size_t on_header(char* data, size_t size, size_t count, void* p);
size_t on_read(char* into, size_t size, size_t count, void* p);
int on_seek(void* p, curl_off_t offset, int origin);
size_t on_body(char* data, size_t size, size_t count, void* p);
CURLcode on_ssl_ctx(CURL* easy, void* ssl_ctx, void* p);
CURLcode on_ssl_ctx_extra(CURL* easy, void* ssl_ctx, void* p);

// What kind of failure a transfer that ended with `code` was.
Error::Kind kind_of(CURLcode code, bool request_started, long os_errno);

}  // namespace net::http::transfer
