// The driver thread of the HTTP transport: one libcurl multi handle, fed through a queue.

#include "net/http_transport.hpp"

#include <algorithm>
#include <cerrno>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <set>
#include <thread>
#include <variant>

#include <curl/curl.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include "platform/sockets.hpp"
#include "platform/thread_name.hpp"

namespace net::http {

namespace {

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
// has been idle (on the transport's clock). `serial` tells a socket from a later one that got
// the same number.
struct SocketUse {
  std::uint64_t serial = 0;
  int transfers = 0;
  Clock::time_point idle_since;
};
// The sockets the transport's connections use, for looking at one before a request is written
// on it. Driver thread only (and the thread that ends the transport, once the driver is gone).
struct SocketSet {
  std::map<curl_socket_t, SocketUse> uses;
  std::uint64_t last_serial = 0;
  const NetClock* clock = nullptr;
  Clock::time_point now() const { return clock->mono_now(); }
};

bool is_redirect_status(long status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

bool iequals(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c; };
           return lower(x) == lower(y);
         });
}

std::string_view trim_ows(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n'))
    s.remove_suffix(1);
  return s;
}

// Scheme, host and port of an address, for telling whether a redirect leaves the origin.
struct Origin {
  std::string scheme, host, port;
  friend bool operator==(const Origin&, const Origin&) = default;
};

std::optional<Origin> origin_of(const std::string& url) {
  CURLU* u = curl_url();
  if (!u) return std::nullopt;
  std::optional<Origin> out;
  if (curl_url_set(u, CURLUPART_URL, url.c_str(), 0) == CURLUE_OK) {
    char *scheme = nullptr, *host = nullptr, *port = nullptr;
    if (curl_url_get(u, CURLUPART_SCHEME, &scheme, 0) == CURLUE_OK &&
        curl_url_get(u, CURLUPART_HOST, &host, 0) == CURLUE_OK &&
        curl_url_get(u, CURLUPART_PORT, &port, CURLU_DEFAULT_PORT) == CURLUE_OK) {
      Origin o{scheme, host, port};
      std::transform(o.host.begin(), o.host.end(), o.host.begin(),
                     [](char c) { return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c; });
      out = std::move(o);
    }
    curl_free(scheme);
    curl_free(host);
    curl_free(port);
  }
  curl_url_cleanup(u);
  return out;
}

void remove_headers(Headers& headers, std::string_view name) {
  std::erase_if(headers, [&](const Header& h) { return iequals(h.name, name); });
}

struct Transfer {
  std::uint64_t id = 0;
  ClientSettings settings;
  Request request;  // the current hop
  Completion done;
  std::shared_ptr<std::atomic<bool>> cancelled;
  Clock::time_point deadline;
  bool guard_resend = false;
  int redirects = 0;
  bool sent_any = false;  // some hop's request may have reached a server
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

  void reset_hop() {
    read_at = 0;
    read_failed = false;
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

// The socket of the connection libcurl is about to write on, found by the addresses it names.
SocketUse* find_socket(SocketSet& sockets, const char* peer_ip, int peer_port, int local_port, curl_socket_t& fd_out) {
  for (auto& [fd, use] : sockets.uses) {
    const auto socket = static_cast<platform::sockets::Socket>(fd);
    if (platform::sockets::local_port_of(socket) != local_port) continue;
    auto peer = platform::sockets::peer_of(socket);
    if (!peer || peer->port != peer_port || (peer_ip && peer->ip != peer_ip)) continue;
    fd_out = fd;
    return &use;
  }
  return nullptr;
}

// Whether a reused connection may no longer carry a request that must not go twice: it has
// been idle too long, or the server has already spoken on it: its TLS close_notify, its end
// of the stream, or a reset. Nothing is due from the server between two requests, so anything
// there means it has closed (libcurl's own check counts a waiting close_notify as life).
bool unsafe_to_reuse(const SocketSet& sockets, curl_socket_t fd, const SocketUse& use, Clock::duration safe_idle) {
  if (use.transfers == 0 && sockets.now() - use.idle_since >= safe_idle) return true;
  return platform::sockets::has_news(static_cast<platform::sockets::Socket>(fd));
}

// The hop no longer uses its connection; a connection left without transfers is idle from now.
void leave_socket(Transfer& t) {
  if (t.socket == CURL_SOCKET_BAD || !t.sockets) return;
  if (auto it = t.sockets->uses.find(t.socket); it != t.sockets->uses.end() && it->second.serial == t.socket_serial) {
    if (it->second.transfers > 0 && --it->second.transfers == 0) it->second.idle_since = t.sockets->now();
  }
  t.socket = CURL_SOCKET_BAD;
}

// libcurl calls this right before it sends the request on a connection it made or reused.
// A second call without any answer byte in between is libcurl sending the same request
// again after the connection died; refused where a repeat could do harm. Before the first
// send of such a request on a reused connection, a connection the server has closed is
// given up: nothing was written, so the request goes once on a new one instead.
int on_prereq(void* p, char* peer_ip, char*, int peer_port, int local_port) {
  auto* t = static_cast<Transfer*>(p);
  if (t->attempts > 0 && !t->answer_begun && t->guard_resend) {
    t->resend_refused = true;
    return CURL_PREREQFUNC_ABORT;
  }
  curl_socket_t fd = CURL_SOCKET_BAD;
  SocketUse* use = t->sockets ? find_socket(*t->sockets, peer_ip, peer_port, local_port, fd) : nullptr;
  if (t->attempts == 0 && t->guard_resend && !t->opened_socket && !t->went_fresh && use &&
      unsafe_to_reuse(*t->sockets, fd, *use, t->safe_idle)) {
    t->stale_connection = true;
    return CURL_PREREQFUNC_ABORT;
  }
  ++t->attempts;
  t->answer_begun = false;
  t->sent_any = true;
  leave_socket(*t);  // an earlier attempt's connection, which died
  if (use) {
    ++use->transfers;
    t->socket = fd;
    t->socket_serial = use->serial;
  }
  return CURL_PREREQFUNC_OK;
}

int on_sockopt(void* p, curl_socket_t fd, curlsocktype) {
  auto* t = static_cast<Transfer*>(p);
  t->opened_socket = true;
  if (t->sockets) t->sockets->uses[fd] = SocketUse{++t->sockets->last_serial, 0, t->sockets->now()};
  return CURL_SOCKOPT_OK;
}

// Connections outlive the transfer that made them, so this one is given the driver's set.
int on_close_socket(void* p, curl_socket_t fd) {
  static_cast<SocketSet*>(p)->uses.erase(fd);
  return platform::sockets::close(static_cast<platform::sockets::Socket>(fd));
}

size_t on_header(char* data, size_t size, size_t count, void* p) {
  auto* t = static_cast<Transfer*>(p);
  const size_t n = size * count;
  std::string_view line(data, n);
  t->answer_begun = true;
  if (line.starts_with("HTTP/")) {  // a new answer (after interim ones)
    t->headers.clear();
    return n;
  }
  if (line == "\r\n" || line == "\n") {
    long code = 0;
    curl_easy_getinfo(t->easy, CURLINFO_RESPONSE_CODE, &code);
    if (code < 200) return n;  // interim answer
    t->status = code;
    t->following = is_redirect_status(code) && find_header(t->headers, "Location") != nullptr;
    if (t->request.on_headers) {
      try {
        t->request.on_headers(code, t->headers);
      } catch (...) {
      }
    }
    if (t->following) return n;
    if (t->request.body_only_on_success && (code < 200 || code > 299)) {
      t->stop = Transfer::Stop::skipped;
      return 0;
    }
    if (t->request.body_cap) {
      curl_off_t length = -1;
      curl_easy_getinfo(t->easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
      if (length >= 0 && static_cast<std::uint64_t>(length) > *t->request.body_cap) {
        t->stop = Transfer::Stop::over_cap;
        return 0;
      }
    }
    return n;
  }
  auto colon = line.find(':');
  if (colon == std::string_view::npos || colon == 0) return n;
  t->headers.push_back({std::string(line.substr(0, colon)), std::string(trim_ows(line.substr(colon + 1)))});
  return n;
}

size_t on_read(char* into, size_t size, size_t count, void* p) {
  auto* t = static_cast<Transfer*>(p);
  const BodyReader& body = *t->request.body_reader;
  if (t->read_at >= body.length) return 0;  // the whole body is out
  const std::size_t want =
      static_cast<std::size_t>(std::min<std::uint64_t>(std::uint64_t(size) * count, body.length - t->read_at));
  const std::size_t n = body.read ? body.read(t->read_at, into, want) : 0;
  if (n == 0 || n > want) {
    t->read_failed = true;
    return CURL_READFUNC_ABORT;
  }
  t->read_at += n;
  return n;
}

// libcurl rewinds a body it must send again on the same hop (an authentication round, a
// retry on another connection).
int on_seek(void* p, curl_off_t offset, int origin) {
  auto* t = static_cast<Transfer*>(p);
  if (origin != SEEK_SET || offset < 0 || static_cast<std::uint64_t>(offset) > t->request.body_reader->length)
    return CURL_SEEKFUNC_CANTSEEK;
  t->read_at = static_cast<std::uint64_t>(offset);
  return CURL_SEEKFUNC_OK;
}

size_t on_body(char* data, size_t size, size_t count, void* p) {
  auto* t = static_cast<Transfer*>(p);
  const size_t n = size * count;
  if (t->following) return n;  // the body of a redirect is not wanted
  if (t->request.body_cap && t->body.size() + n > *t->request.body_cap) {
    t->stop = Transfer::Stop::over_cap;
    return 0;
  }
  t->body.append(data, n);
  if (t->request.on_body) {
    try {
      t->request.on_body(n);
    } catch (...) {
    }
  }
  return n;
}

CURLcode on_ssl_ctx(CURL*, void* ssl_ctx, void* p) {
  auto* cas = static_cast<const std::vector<X509*>*>(p);
  X509_STORE* store = SSL_CTX_get_cert_store(static_cast<SSL_CTX*>(ssl_ctx));
  for (X509* ca : *cas) X509_STORE_add_cert(store, ca);  // a certificate already there is kept once
  return CURLE_OK;
}

// Whether a failed connection says that this computer has no network at all, rather than
// that the server is down or refuses: a name that does not resolve, or no route out. (A host
// that is unreachable on a working network is the server's trouble, not this computer's.)
bool no_network_errno(long os_errno) { return os_errno == ENETUNREACH || os_errno == ENETDOWN; }

Error::Kind kind_of(CURLcode code, bool request_started, long os_errno) {
  switch (code) {
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
      return Error::Kind::no_network;
    case CURLE_COULDNT_CONNECT:
      return no_network_errno(os_errno) ? Error::Kind::no_network : Error::Kind::connect;
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS:
    case CURLE_SSL_CRL_BADFILE:
    case CURLE_PROXY:
      return Error::Kind::connect;
    case CURLE_OPERATION_TIMEDOUT:
      return Error::Kind::timeout;
    case CURLE_SEND_ERROR:
      return request_started ? Error::Kind::send : Error::Kind::connect;
    case CURLE_RECV_ERROR:
    case CURLE_GOT_NOTHING:
    case CURLE_PARTIAL_FILE:
    case CURLE_HTTP2:
    case CURLE_HTTP2_STREAM:
    case CURLE_WEIRD_SERVER_REPLY:
    case CURLE_ABORTED_BY_CALLBACK:
      return request_started ? Error::Kind::receive : Error::Kind::connect;
    case CURLE_BAD_CONTENT_ENCODING:
      return Error::Kind::decode;
    case CURLE_TOO_MANY_REDIRECTS:
      return Error::Kind::redirect;
    default:
      return Error::Kind::build;
  }
}

struct StartOp {
  std::unique_ptr<Transfer> transfer;
};
struct CancelOp {
  std::uint64_t id;
};
using Op = std::variant<StartOp, CancelOp>;

class Driver final : public Transport::Impl {
 public:
  Driver(std::vector<X509*> cas, std::shared_ptr<const NetClock> clock, double time_scale)
      : cas_(std::move(cas)), clock_(std::move(clock)), time_scale_(time_scale) {
    sockets_.clock = clock_.get();
  }

  ~Driver() override {
    shutdown();
    for (X509* c : cas_) X509_free(c);
  }

  bool start(std::string& error) {
    multi_ = curl_multi_init();
    if (!multi_) {
      error = "the HTTP transport could not be set up";
      return false;
    }
    curl_multi_setopt(multi_, CURLMOPT_PIPELINING, CURLPIPE_MULTIPLEX);
    // Idle connections kept for reuse. libcurl's default follows the number of requests
    // running at the moment one ends, so the tail of a burst would close most of them.
    curl_multi_setopt(multi_, CURLMOPT_MAXCONNECTS, 16L);
    thread_ = std::thread([this] { run(); });
    return true;
  }

  std::uint64_t next_id() override { return ++last_id_; }

  void submit(std::uint64_t id, const ClientSettings& settings, Request request, Completion done,
              std::shared_ptr<std::atomic<bool>> cancelled) override {
    auto t = std::make_unique<Transfer>();
    t->id = id;
    t->cancelled = std::move(cancelled);
    t->settings = settings;
    t->deadline = std::chrono::steady_clock::now() + scaled(request.timeout.value_or(settings.timeout));
    t->guard_resend = settings.fresh_connections || !is_idempotent(request.method);
    t->sockets = &sockets_;
    t->safe_idle = kSafeIdle;
    t->request = std::move(request);
    t->done = std::move(done);
    {
      std::unique_lock lock(mutex_);
      if (stopped_) {
        // Too late: the driver is gone. Completed here, outside the queue.
        lock.unlock();
        t->done(std::unexpected(Error{Error::Kind::cancelled, false, "the HTTP transport has shut down", 0}));
        return;
      }
      queue_.push_back(StartOp{std::move(t)});
    }
    curl_multi_wakeup(multi_);
  }

  void cancel(std::uint64_t id) override {
    {
      std::lock_guard lock(mutex_);
      if (stopped_) return;
      queue_.push_back(CancelOp{id});
    }
    curl_multi_wakeup(multi_);
  }

  void shutdown() override {
    {
      std::lock_guard lock(mutex_);
      if (stopped_) return;
      stopped_ = true;
    }
    if (thread_.joinable()) {
      curl_multi_wakeup(multi_);
      if (thread_.get_id() == std::this_thread::get_id())
        thread_.detach();  // the last owner let go on the driver thread itself
      else
        thread_.join();
    }
    // What the driver did not finish ends as cancelled.
    std::vector<Op> left;
    {
      std::lock_guard lock(mutex_);
      left.swap(queue_);
    }
    for (auto& op : left) {
      if (auto* s = std::get_if<StartOp>(&op))
        s->transfer->done(std::unexpected(Error{Error::Kind::cancelled, false, "the HTTP transport has shut down", 0}));
    }
    while (!running_.empty()) {
      auto id = running_.begin()->first;
      finish(id, std::unexpected(Error{Error::Kind::cancelled, running_.begin()->second->sent_any,
                                       "the HTTP transport has shut down", 0}));
    }
    if (multi_) curl_multi_cleanup(multi_);
    multi_ = nullptr;
  }

 private:
  void run() {
    platform::name_this_thread("cv-http");
    for (;;) {
      std::vector<Op> ops;
      {
        std::lock_guard lock(mutex_);
        if (stopped_) return;
        ops.swap(queue_);
      }
      for (auto& op : ops) {
        if (auto* s = std::get_if<StartOp>(&op)) {
          if (s->transfer->cancelled && s->transfer->cancelled->load()) {
            s->transfer->done(std::unexpected(Error{Error::Kind::cancelled, false, "the request was cancelled", 0}));
            continue;
          }
          start_transfer(std::move(s->transfer));
        } else {
          auto id = std::get<CancelOp>(op).id;
          if (auto it = running_.find(id); it != running_.end())
            finish(id, std::unexpected(Error{Error::Kind::cancelled, it->second->sent_any, "the request was cancelled", 0}));
        }
      }
      int still_running = 0;
      curl_multi_perform(multi_, &still_running);
      int left = 0;
      while (CURLMsg* msg = curl_multi_info_read(multi_, &left)) {
        if (msg->msg != CURLMSG_DONE) continue;
        Transfer* t = nullptr;
        curl_easy_getinfo(msg->easy_handle, CURLINFO_PRIVATE, reinterpret_cast<char**>(&t));
        if (t) done(*t, msg->data.result);
      }
      curl_multi_poll(multi_, nullptr, 0, 1000, nullptr);
    }
  }

  void start_transfer(std::unique_ptr<Transfer> t) {
    auto id = t->id;
    Transfer& ref = *t;
    running_.emplace(id, std::move(t));
    if (auto e = configure(ref); !e.empty()) {
      finish(id, std::unexpected(Error{Error::Kind::build, ref.sent_any, e, 0}));
      return;
    }
    if (curl_multi_add_handle(multi_, ref.easy) != CURLM_OK)
      finish(id, std::unexpected(Error{Error::Kind::build, ref.sent_any, "the request could not be started", 0}));
  }

  // Builds the easy handle for the transfer's current hop; an error text when that fails.
  std::string configure(Transfer& t) {
    release_easy(t);
    t.reset_hop();
    auto remaining = std::chrono::duration_cast<std::chrono::milliseconds>(t.deadline - std::chrono::steady_clock::now());
    if (remaining.count() < 1) remaining = std::chrono::milliseconds(1);
    CURL* e = curl_easy_init();
    if (!e) return "the request could not be set up";
    t.easy = e;
    const Request& r = t.request;
    curl_easy_setopt(e, CURLOPT_PRIVATE, &t);
    curl_easy_setopt(e, CURLOPT_ERRORBUFFER, t.errbuf);
    curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
    if (curl_easy_setopt(e, CURLOPT_URL, r.url.c_str()) != CURLE_OK) return "the address is not valid";
    curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "https");
    curl_easy_setopt(e, CURLOPT_USERAGENT, t.settings.user_agent.c_str());
    curl_easy_setopt(e, CURLOPT_ACCEPT_ENCODING, "");
    curl_easy_setopt(e, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_2TLS));
    // No waiting for another transfer's connection to learn whether it multiplexes: that wait
    // counts against this transfer's connect time-out, so against a server that turns out to
    // speak HTTP/1.1 a burst of requests left all but the first with what remained of it for
    // their own handshakes, and on a slow link they failed. Later requests still reuse the
    // pooled connections.
    curl_easy_setopt(e, CURLOPT_TIMEOUT_MS, static_cast<long>(remaining.count()));
    // The connect time-out is never shortened: a handshake takes what it takes on this
    // machine. A scale above one (a test on a slow machine) lengthens it with the rest.
    const auto connect = std::chrono::duration_cast<std::chrono::milliseconds>(
        time_scale_ > 1.0 ? scaled(t.settings.connect_timeout) : t.settings.connect_timeout);
    curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(std::min(remaining, connect).count()));
    curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(e, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
    if (t.settings.fresh_connections) {
      curl_easy_setopt(e, CURLOPT_FRESH_CONNECT, 1L);
      curl_easy_setopt(e, CURLOPT_FORBID_REUSE, 1L);
    } else if (t.went_fresh) {
      curl_easy_setopt(e, CURLOPT_FRESH_CONNECT, 1L);
    }
    curl_easy_setopt(e, CURLOPT_SOCKOPTFUNCTION, on_sockopt);
    curl_easy_setopt(e, CURLOPT_SOCKOPTDATA, &t);
    curl_easy_setopt(e, CURLOPT_CLOSESOCKETFUNCTION, on_close_socket);
    curl_easy_setopt(e, CURLOPT_CLOSESOCKETDATA, &sockets_);
    if (!cas_.empty()) {
      curl_easy_setopt(e, CURLOPT_SSL_CTX_FUNCTION, on_ssl_ctx);
      curl_easy_setopt(e, CURLOPT_SSL_CTX_DATA, &cas_);
    }
    curl_easy_setopt(e, CURLOPT_PREREQFUNCTION, on_prereq);
    curl_easy_setopt(e, CURLOPT_PREREQDATA, &t);
    curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, on_header);
    curl_easy_setopt(e, CURLOPT_HEADERDATA, &t);
    curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, on_body);
    curl_easy_setopt(e, CURLOPT_WRITEDATA, &t);

    const std::string& m = r.method;
    const bool sends_length = r.body || r.body_reader || m == "POST" || m == "PUT" || m == "PATCH";
    if (r.body_reader) {
      curl_easy_setopt(e, CURLOPT_READFUNCTION, on_read);
      curl_easy_setopt(e, CURLOPT_READDATA, &t);
      curl_easy_setopt(e, CURLOPT_SEEKFUNCTION, on_seek);
      curl_easy_setopt(e, CURLOPT_SEEKDATA, &t);
      // Fewer, larger writes to the TLS layer; still all that is held of the body.
      curl_easy_setopt(e, CURLOPT_UPLOAD_BUFFERSIZE, kUploadBuffer);
      const auto length = static_cast<curl_off_t>(std::min<std::uint64_t>(r.body_reader->length, INT64_MAX));
      if (m == "PUT") {
        curl_easy_setopt(e, CURLOPT_UPLOAD, 1L);
        curl_easy_setopt(e, CURLOPT_INFILESIZE_LARGE, length);
      } else {
        curl_easy_setopt(e, CURLOPT_POST, 1L);
        curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, length);
        if (m != "POST") curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, m.c_str());
      }
    } else if (r.body) {
      curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(r.body->size()));
      curl_easy_setopt(e, CURLOPT_POSTFIELDS, r.body->data());
      if (m != "POST") curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, m.c_str());
    } else if (m == "GET") {
      curl_easy_setopt(e, CURLOPT_HTTPGET, 1L);
    } else if (m == "HEAD") {
      curl_easy_setopt(e, CURLOPT_NOBODY, 1L);
    } else if (sends_length) {
      curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(0));
      curl_easy_setopt(e, CURLOPT_POSTFIELDS, "");
      if (m != "POST") curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, m.c_str());
    } else {
      curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, m.c_str());
    }

    auto add = [&](const std::string& line) {
      if (auto* n = curl_slist_append(t.header_list, line.c_str())) t.header_list = n;
    };
    for (const auto& h : r.headers) add(h.value.empty() ? h.name + ";" : h.name + ": " + h.value);
    add("Expect:");  // no 100-continue round trip before a body
    if (sends_length && !find_header(r.headers, "Content-Type")) add("Content-Type:");
    curl_easy_setopt(e, CURLOPT_HTTPHEADER, t.header_list);
    return {};
  }

  void release_easy(Transfer& t) {
    leave_socket(t);
    if (t.easy) {
      curl_multi_remove_handle(multi_, t.easy);
      curl_easy_cleanup(t.easy);
      t.easy = nullptr;
    }
    if (t.header_list) {
      curl_slist_free_all(t.header_list);
      t.header_list = nullptr;
    }
  }

  void done(Transfer& t, CURLcode code) {
    const auto id = t.id;
    if (code == CURLE_OK && t.following) {
      follow(t);
      return;
    }
    if (t.stale_connection && !t.went_fresh) {
      // Nothing of the request was written: it goes once more, on a new connection.
      t.went_fresh = true;
      if (auto e = configure(t); !e.empty()) {
        finish(id, std::unexpected(Error{Error::Kind::build, t.sent_any, e, 0}));
        return;
      }
      if (curl_multi_add_handle(multi_, t.easy) != CURLM_OK)
        finish(id, std::unexpected(Error{Error::Kind::build, t.sent_any, "the request could not be started", 0}));
      return;
    }
    if (code == CURLE_OK || (code == CURLE_WRITE_ERROR && t.stop != Transfer::Stop::none)) {
      Response r;
      r.status = t.status;
      r.headers = std::move(t.headers);
      r.body = std::move(t.body);
      if (auto* ct = find_header(r.headers, "Content-Type")) r.content_type_raw = *ct;
      r.over_cap = t.stop == Transfer::Stop::over_cap;
      r.body_skipped = t.stop == Transfer::Stop::skipped;
      if (r.over_cap || r.body_skipped) r.body.clear();
      finish(id, std::move(r));
      return;
    }
    Error err;
    err.curl_code = static_cast<int>(code);
    err.sent = t.sent_any;
    long os_errno = 0;
    if (t.easy) curl_easy_getinfo(t.easy, CURLINFO_OS_ERRNO, &os_errno);
    err.kind = kind_of(code, t.attempts > 0, os_errno);
    if (t.read_failed) {
      err.kind = Error::Kind::send;
      err.message = "the request's body could not be read";
    } else if (t.resend_refused) {
      err.kind = Error::Kind::receive;
      err.message =
          "the connection closed before an answer came; the request may have reached the server, so it was not "
          "sent again";
    } else {
      err.message = t.errbuf[0] ? std::string(t.errbuf) : std::string(curl_easy_strerror(code));
    }
    finish(id, std::unexpected(std::move(err)));
  }

  void follow(Transfer& t) {
    const auto id = t.id;
    auto fail = [&](Error::Kind kind, std::string text) {
      finish(id, std::unexpected(Error{kind, t.sent_any, std::move(text), 0}));
    };
    if (++t.redirects > kMaxRedirects) return fail(Error::Kind::redirect, "too many redirects (more than 10)");
    char* location = nullptr;
    curl_easy_getinfo(t.easy, CURLINFO_REDIRECT_URL, &location);
    if (!location) return fail(Error::Kind::redirect, "the redirect address is not valid");
    std::string next = location;
    auto from = origin_of(t.request.url);
    auto to = origin_of(next);
    if (!to) return fail(Error::Kind::redirect, "the redirect address is not valid");
    if (to->scheme != "https") return fail(Error::Kind::redirect, "a redirect to an address that is not https was refused");
    if (std::chrono::steady_clock::now() >= t.deadline)
      return fail(Error::Kind::timeout, "the request time-out passed while following redirects");

    Request& r = t.request;
    const long status = t.status;
    if ((status == 303 && r.method != "HEAD") || ((status == 301 || status == 302) && r.method == "POST")) {
      r.method = "GET";
      r.body.reset();
      r.body_reader.reset();
      remove_headers(r.headers, "Content-Type");
      remove_headers(r.headers, "Content-Length");
    }
    if (!from || !(*from == *to)) {
      if (r.keeps_origin)
        return fail(Error::Kind::redirect,
                    "the service sent this request on to another site; it was not followed, since the request "
                    "carries a credential");
      for (auto name : credential_headers) remove_headers(r.headers, name);
    }
    r.url = std::move(next);
    // A new hop starts with a fresh count: the previous one was answered.
    if (auto e = configure(t); !e.empty()) return fail(Error::Kind::build, e);
    if (curl_multi_add_handle(multi_, t.easy) != CURLM_OK) return fail(Error::Kind::build, "the request could not be started");
  }

  void finish(std::uint64_t id, Result<Response> result) {
    auto it = running_.find(id);
    if (it == running_.end()) return;
    std::unique_ptr<Transfer> t = std::move(it->second);
    running_.erase(it);
    release_easy(*t);
    auto done = std::move(t->done);
    t.reset();
    done(std::move(result));
  }

  // A product duration as the transport keeps it in real time.
  std::chrono::steady_clock::duration scaled(std::chrono::nanoseconds d) const {
    if (time_scale_ == 1.0) return std::chrono::duration_cast<std::chrono::steady_clock::duration>(d);
    return std::chrono::duration_cast<std::chrono::steady_clock::duration>(
        std::chrono::duration<double, std::nano>(static_cast<double>(d.count()) * time_scale_));
  }

  std::vector<X509*> cas_;
  std::shared_ptr<const NetClock> clock_;
  double time_scale_ = 1.0;
  CURLM* multi_ = nullptr;
  std::thread thread_;
  std::mutex mutex_;
  std::vector<Op> queue_;
  bool stopped_ = false;
  std::atomic<std::uint64_t> last_id_{0};
  // Driver thread only.
  std::map<std::uint64_t, std::unique_ptr<Transfer>> running_;
  SocketSet sockets_;
};

std::once_flag curl_ready;
bool curl_ok = false;

}  // namespace

std::expected<std::shared_ptr<Transport>, std::string> Transport::create(TransportOptions options) {
  std::call_once(curl_ready, [] { curl_ok = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK; });
  if (!curl_ok) return std::unexpected(std::string("libcurl could not be initialised"));

  std::vector<X509*> cas;
  if (!options.extra_ca_pem.empty()) {
    BIO* bio = BIO_new_mem_buf(options.extra_ca_pem.data(), static_cast<int>(options.extra_ca_pem.size()));
    while (bio) {
      X509* c = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr);
      if (!c) break;
      cas.push_back(c);
    }
    if (bio) BIO_free(bio);
    if (cas.empty()) return std::unexpected(std::string("the extra certificate authority could not be read"));
  }
  if (!(options.time_scale > 0.0)) return std::unexpected(std::string("the time scale must be above zero"));
  auto driver = std::make_unique<Driver>(std::move(cas), options.clock ? std::move(options.clock) : system_net_clock(),
                                         options.time_scale);
  std::string error;
  if (!driver->start(error)) return std::unexpected(error);
  return std::shared_ptr<Transport>(new Transport(std::move(driver)));
}

Transport::Transport(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

void Transport::shutdown() {
  if (impl_) impl_->shutdown();
}

Transport::~Transport() { shutdown(); }

}  // namespace net::http
