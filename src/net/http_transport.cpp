// The driver thread of the HTTP transport: one libcurl multi handle, fed through a queue. The
// transfers it runs and libcurl's callbacks for them are in http_transfer.cpp.

#include "net/http_transport.hpp"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <thread>
#include <variant>

#include <curl/curl.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include "base/thread_name.hpp"
#include "net/http_transfer.hpp"
#include "net/trust_store.hpp"
#include "platform/sockets.hpp"

namespace net::http {

namespace {

using namespace transfer;

struct StartOp {
  std::unique_ptr<Transfer> transfer;
};
struct CancelOp {
  std::uint64_t id;
};
using Op = std::variant<StartOp, CancelOp>;

// How long the driver thread waits with nothing to do: a bound that only a lost wake-up
// would reach.
constexpr int kIdleWaitMs = 60'000;

class Driver final : public Transport::Impl {
 public:
  Driver(SystemAuthorities system, std::vector<X509*> cas, std::shared_ptr<const core::Clock> clock, double time_scale)
      : clock_(std::move(clock)), time_scale_(time_scale) {
    if (auto* files = std::get_if<platform::AuthorityFiles>(&system))
      trust_.emplace(std::move(*files), std::move(cas), clock_);
    else
      extra_cas_ = std::move(cas);
    sockets_.clock = clock_.get();
  }

  ~Driver() override {
    shutdown();
    for (X509* c : extra_cas_) X509_free(c);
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
    // A wake-up sent now only ends the thread's first wait early.
    wakes_ = curl_multi_wakeup(multi_) == CURLM_OK;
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
            finish(id, std::unexpected(
                           Error{Error::Kind::cancelled, it->second->sent_any, "the request was cancelled", 0}));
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
      // libcurl shortens the wait to its own next timer, and a new request, a cancel or the
      // shutdown wakes it: an idle transport sleeps until there is work. A libcurl that cannot
      // be woken has the queue looked at every second instead.
      curl_multi_poll(multi_, nullptr, 0, wakes_ ? kIdleWaitMs : 1000, nullptr);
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
    auto remaining =
        std::chrono::duration_cast<std::chrono::milliseconds>(t.deadline - std::chrono::steady_clock::now());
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
    if (trust_) {
      // Every connection verifies against the transport's one store (see TrustStore): libcurl
      // reads no authorities of its own, and keeps no cache that would stand in for that store.
      curl_easy_setopt(e, CURLOPT_CAINFO, nullptr);
      curl_easy_setopt(e, CURLOPT_CAPATH, nullptr);
      curl_easy_setopt(e, CURLOPT_CA_CACHE_TIMEOUT, 0L);
      curl_easy_setopt(e, CURLOPT_SSL_CTX_FUNCTION, on_ssl_ctx);
      curl_easy_setopt(e, CURLOPT_SSL_CTX_DATA, &*trust_);
    } else if (!extra_cas_.empty()) {
      // The system's own store, which the TLS back end consults itself; the extra authorities
      // join the connection's store beside it.
      curl_easy_setopt(e, CURLOPT_SSL_CTX_FUNCTION, on_ssl_ctx_extra);
      curl_easy_setopt(e, CURLOPT_SSL_CTX_DATA, &extra_cas_);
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
    } else if (!t.trust_error.empty()) {
      err.message = t.trust_error;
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
    if (to->scheme != "https")
      return fail(Error::Kind::redirect, "a redirect to an address that is not https was refused");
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
    if (curl_multi_add_handle(multi_, t.easy) != CURLM_OK)
      return fail(Error::Kind::build, "the request could not be started");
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

  std::shared_ptr<const core::Clock> clock_;
  // What the connections verify their servers against: with the system's authorities in
  // files, the one store built from them and the extra ones; with a store of the system's
  // own, that store, and the extra authorities added to each connection's.
  std::optional<TrustStore> trust_;
  std::vector<X509*> extra_cas_;
  double time_scale_ = 1.0;
  CURLM* multi_ = nullptr;
  bool wakes_ = false;  // whether curl_multi_wakeup reaches the driver thread's wait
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
  if (!(options.time_scale > 0.0)) {
    for (X509* c : cas) X509_free(c);
    return std::unexpected(std::string("the time scale must be above zero"));
  }
  auto system = options.system_authorities ? std::move(*options.system_authorities) : platform::system_authorities();
  auto driver =
      std::make_unique<Driver>(std::move(system), std::move(cas),
                               options.clock ? std::move(options.clock) : core::system_clock(), options.time_scale);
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
