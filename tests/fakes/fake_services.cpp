#include "fakes/fake_services.hpp"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <condition_variable>
#include <ctime>
#include <iostream>
#include <map>
#include <mutex>
#include <stdexcept>
#include <thread>

#include <arpa/inet.h>
#include <httplib.h>
#include <netinet/in.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

namespace fakes {

namespace {

// Uses gmtime_r with a local buffer because several connection threads may build dates at once.
// The format is that of the HTTP Date header.
std::string http_date_now() {
  std::time_t t = std::time(nullptr);
  std::tm tm{};
  gmtime_r(&t, &tm);
  char buf[64];
  std::strftime(buf, sizeof buf, "%a, %d %b %Y %H:%M:%S GMT", &tm);
  return buf;
}

// The casts matter: std::tolower is undefined for a negative char, which a byte above 127 can be.
bool iequals(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

// Headers the server library adds to what it read.
bool library_header(std::string_view name) {
  return name == "REMOTE_ADDR" || name == "REMOTE_PORT" || name == "LOCAL_ADDR" || name == "LOCAL_PORT";
}

struct Route {
  // Never empty: on() stores one handler and on_sequence refuses an empty list. pick relies on
  // this when it takes size() - 1.
  std::vector<Handler> handlers;  // one per reply of a sequence; the last repeats
  std::size_t next = 0;
};

}  // namespace

Reply Reply::json(int status, const nlohmann::json& body) {
  Reply r;
  r.status = status;
  r.body = body.dump();
  return r;
}

// The flag changes under the lock, so a waiter cannot miss it between its check and its sleep. The
// gate then stays open for later waiters.
void Gate::open() {
  {
    std::lock_guard l(lock_);
    open_ = true;
  }
  opened_.notify_all();
}

// True at once when the gate is already open, false when the bound passes first.
bool Gate::wait_open(std::chrono::milliseconds bound) {
  std::unique_lock l(lock_);
  return opened_.wait_for(l, bound, [this] { return open_; });
}

Reply Reply::text(int status, std::string body, std::string content_type) {
  Reply r;
  r.status = status;
  r.body = std::move(body);
  r.content_type = std::move(content_type);
  return r;
}

// The page is fixed and reads 502 whatever status is sent with it.
Reply Reply::html(int status) {
  return text(status, "<html><body><h1>502 Bad Gateway</h1></body></html>", "text/html; charset=utf-8");
}

// The type is cleared so that no Content-Type goes out with an answer that has no body.
Reply Reply::no_content() {
  Reply r;
  r.status = 204;
  r.content_type.clear();
  return r;
}

Reply Reply::close() {
  Reply r;
  r.close_without_answer = true;
  return r;
}

// Gives the first header of that name, whatever its letter case.
std::optional<std::string> Recorded::header(std::string_view name) const {
  for (const auto& [n, v] : headers)
    if (iequals(n, name)) return v;
  return std::nullopt;
}

// Headers become a list of pairs and not an object, so repeated names and their order survive.
nlohmann::json to_json(const Recorded& r) {
  nlohmann::json headers = nlohmann::json::array();
  for (const auto& [n, v] : r.headers) headers.push_back({n, v});
  return {{"method", r.method}, {"target", r.target},        {"path", r.path}, {"query", r.query}, {"headers", headers},
          {"body", r.body},     {"connection", r.connection}};
}

struct FakeServices::Impl {
  TestCertificates certs;
  std::unique_ptr<httplib::SSLServer> server;
  std::thread thread;
  int port = 0;
  // Filled in by the socket-options callback while the constructor binds; -1 until then.
  int listening = -1;  // the listening socket, as the library made it

  mutable std::mutex mutex;
  std::map<std::pair<std::string, std::string>, Route> routes;
  std::vector<Recorded> recorded;
  std::map<std::pair<std::string, std::string>, Handler> prefixes;
  std::vector<std::pair<std::string, UploadHandler>> uploads;

  // The connections requests came on (socket, client address as recorded), so that stopping
  // need not wait for the idle ones to time out.
  std::map<std::string, int> connections;

  // Separate from `mutex`, so a delayed answer waiting here does not keep other requests from
  // being recorded or routed.
  std::mutex stop_mutex;
  std::condition_variable stop_cv;
  bool stopping = false;

  double time_scale = 1.0;
  std::chrono::nanoseconds keep_alive{};  // scaled
  mutable std::mutex idle_mutex;
  mutable std::condition_variable idle_cv;
  int idle_closes = 0;

  // A scale of 1.0 returns the duration untouched, without a trip through double. 100 ms at 0.5
  // becomes 50 ms.
  std::chrono::nanoseconds scaled(std::chrono::nanoseconds d) const {
    if (time_scale == 1.0) return d;
    return std::chrono::nanoseconds(static_cast<std::int64_t>(static_cast<double>(d.count()) * time_scale));
  }

  // Runs on the connection's own thread once an answer is written: waits for the client's
  // next request for the keep-alive, then ends the connection as the server library would,
  // with its close_notify. (The library counts the keep-alive in whole seconds only.)
  void keep_or_close(const httplib::Request& req, const httplib::Response& res) {
    // Without TLS, or when the answer itself announced the close, the library is left to end the
    // connection.
    if (!req.ssl || res.get_header_value("Connection") == "close") return;
    SSL* ssl = const_cast<SSL*>(req.ssl);
    const int fd = SSL_get_fd(ssl);
    {
      std::lock_guard lock(mutex);
      connections[req.remote_addr + ":" + std::to_string(req.remote_port)] = fd;  // stop() wakes the wait
    }
    const auto deadline = std::chrono::steady_clock::now() + keep_alive;
    for (;;) {
      // Rounded up, so a remainder of 0.4 ms still waits 1 ms instead of polling with a timeout of
      // zero.
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) break;
      pollfd p{fd, POLLIN, 0};
      // The cap keeps the value within poll's int; a longer keep-alive simply goes round the loop
      // again.
      const int n = ::poll(&p, 1, static_cast<int>(std::min<std::int64_t>(left.count(), 1'000'000)));
      if (n > 0) return;  // the next request, or the client closed: the library goes on
      // An interrupted poll is tried again with the time that is left; any other error hands the
      // connection back to the library.
      if (n < 0 && errno != EINTR) return;
    }
    // The close_notify has to go first, since nothing can be written once the socket is shut down.
    SSL_shutdown(ssl);
    ::shutdown(fd, SHUT_RDWR);
    {
      std::lock_guard lock(idle_mutex);
      // Counted after the shutdown, so a test woken by wait_idle_closed finds the server's side
      // already ended.
      ++idle_closes;
    }
    idle_cv.notify_all();
  }

  // Looks for an exact route, then for a prefix, and lets HEAD use a GET route. It returns a copy
  // of the handler, so the handler runs without the mutex and may call on() or requests() itself.
  // Empty means no route.
  Handler pick(const std::string& method, const std::string& path) {
    std::lock_guard lock(mutex);
    auto it = routes.find({method, path});
    if (it == routes.end() && method == "HEAD") it = routes.find({"GET", path});
    if (it == routes.end()) {
      // The map is sorted, so for one method a shorter prefix is tried before a longer one that
      // extends it: "/a" comes before "/a/b" and takes a request for "/a/b/c".
      for (const auto& [key, h] : prefixes)
        if ((key.first == method || (method == "HEAD" && key.first == "GET")) && path.starts_with(key.second)) return h;
      return {};
    }
    Route& r = it->second;
    // With three replies, calls find `next` at 0, 1, 2, 3 and then 3 again, which gives indexes 0,
    // 1, 2, 2, 2.
    std::size_t i = std::min(r.next, r.handlers.size() - 1);
    if (r.next < r.handlers.size()) ++r.next;
    return r.handlers[i];
  }

  // Ends the connections still open, so their server threads stop waiting for a next request.
  // A socket is ended only while it still joins our port to the client it was recorded for.
  void end_idle_connections() {
    std::lock_guard lock(mutex);
    for (const auto& [client, fd] : connections) {
      // The system reuses descriptor numbers, so the recorded number may by now belong to another
      // socket. Both ends are therefore read back from the socket and compared with the record.
      sockaddr_in local{}, peer{};
      socklen_t ln = sizeof local, pn = sizeof peer;
      if (::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &ln) != 0 || local.sin_family != AF_INET) continue;
      if (::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &pn) != 0) continue;
      char addr[INET_ADDRSTRLEN] = {};
      inet_ntop(AF_INET, &peer.sin_addr, addr, sizeof addr);
      if (ntohs(local.sin_port) != port || client != std::string(addr) + ":" + std::to_string(ntohs(peer.sin_port)))
        continue;
      ::shutdown(fd, SHUT_RDWR);
    }
    connections.clear();
  }

  // Waits, but returns at once when the server stops.
  void pause(std::chrono::milliseconds d) {
    // The predicate is checked before sleeping, so a delay that begins after the stop does not
    // wait at all.
    std::unique_lock lock(stop_mutex);
    stop_cv.wait_for(lock, scaled(d), [&] { return stopping; });
  }

  // The target "/a?b=1" is recorded with path "/a" and query "b=1". Without a "?", the search
  // gives npos and the path is the whole target.
  Recorded record(const httplib::Request& req, std::string body) {
    Recorded rec;
    rec.method = req.method;
    rec.target = req.target;
    auto q = req.target.find('?');
    rec.path = req.target.substr(0, q);
    rec.query = q == std::string::npos ? "" : req.target.substr(q + 1);
    for (const auto& [n, v] : req.headers)
      if (!library_header(n)) rec.headers.emplace_back(n, v);
    rec.body = std::move(body);
    rec.connection = req.remote_addr + ":" + std::to_string(req.remote_port);
    std::lock_guard lock(mutex);
    recorded.push_back(rec);
    // Uses the same key as keep_or_close, so a connection has one entry however many requests it
    // carries.
    if (req.ssl) connections[rec.connection] = SSL_get_fd(req.ssl);
    return rec;
  }

  // The request is recorded before its handler runs, so a test can see it in requests() while the
  // answer is still delayed or held.
  void handle(const httplib::Request& req, httplib::Response& res, std::string body) {
    Recorded rec = record(req, std::move(body));
    Handler h = pick(rec.method, rec.path);
    // Said in the output too, where a walk of the demo looks for a route the fake lacks.
    if (!h) std::cerr << "no route: " << rec.method << " " << rec.path << std::endl;
    respond(req, res, h ? h(rec) : Reply::json(404, {{"message", "no route"}}));
  }

  // Prefixes are tried in the order they were registered and the first match wins.
  UploadHandler upload_route(const std::string& path) {
    std::lock_guard lock(mutex);
    for (const auto& [prefix, h] : uploads)
      if (path.starts_with(prefix)) return h;
    return {};
  }

  // Every PUT arrives here before its body is read: an upload route reads it itself, any other
  // route gets it whole.
  void handle_put(const httplib::Request& req, httplib::Response& res, const httplib::ContentReader& reader) {
    auto q = req.target.find('?');
    UploadHandler h = upload_route(req.target.substr(0, q));
    // Without an upload route the body is collected here and the PUT goes the way of every other
    // method.
    if (!h) {
      std::string body;
      reader([&](const char* data, std::size_t n) {
        body.append(data, n);
        return true;
      });
      handle(req, res, std::move(body));
      return;
    }
    Upload up;
    // Recorded with an empty body, because nothing of it has been read yet; requests() therefore
    // shows uploads without their bytes.
    up.head = record(req, {});
    if (auto te = up.head.header("Transfer-Encoding"); te && te->find("chunked") != std::string::npos)
      up.chunked = true;
    // Only a value made of digits is parsed, so text such as "abc" leaves `length` as it was
    // instead of making stoull throw.
    if (auto cl = up.head.header("Content-Length");
        cl && !cl->empty() && std::all_of(cl->begin(), cl->end(), [](char c) { return c >= '0' && c <= '9'; }))
      up.length = std::stoull(*cl);
    // Holds the library's reader by reference, so `read` may be called only while the handler
    // runs. A piece callback that returns false stops the reading.
    up.read = [&reader](const std::function<bool(std::string_view)>& piece) {
      return reader([&piece](const char* data, std::size_t n) { return piece(std::string_view(data, n)); });
    };
    respond(req, res, h(up));
  }

  // Writes the whole answer on the connection and ends it.
  void write_and_close(const httplib::Request& req, const Reply& reply, const std::string& date) {
    // The status line and headers are composed by hand, so the library adds nothing to them. The
    // reason phrase is the same for each status.
    std::string raw = "HTTP/1.1 " + std::to_string(reply.status) + " Answer\r\n";
    if (!date.empty()) raw += "Date: " + date + "\r\n";
    for (const auto& [n, v] : reply.headers) raw += n + ": " + v + "\r\n";
    if (!reply.content_type.empty() && !reply.body.empty()) raw += "Content-Type: " + reply.content_type + "\r\n";
    // Content-Length announces the full body even when less is sent: a body of 100 bytes cut at 40
    // announces 100, and the client is left waiting for the other 60.
    raw += "Content-Length: " + std::to_string(reply.body.size()) + "\r\nConnection: close\r\n\r\n" +
           reply.body.substr(0, reply.cut_body_at.value_or(reply.body.size()));
    SSL* ssl = const_cast<SSL*>(req.ssl);
    SSL_write(ssl, raw.data(), static_cast<int>(raw.size()));
    // Keeps the connection open with the body incomplete until the test opens the gate, so the
    // client meets a stall before it meets the close.
    if (reply.held_after_cut) wait_open_or_stop(*reply.held_after_cut);
    SSL_shutdown(ssl);
    ::shutdown(SSL_get_fd(ssl), SHUT_RDWR);
  }

  // Looks at the stop now and then: a gate the test never opened must not hold the stop.
  void wait_open_or_stop(Gate& gate) {
    // The stop does not signal a gate's own condition variable, so the wait goes in steps of 20 ms
    // with a look at the flag after each.
    while (!gate.wait_open(std::chrono::milliseconds(20))) {
      std::lock_guard lock(stop_mutex);
      if (stopping) break;
    }
  }

  void respond(const httplib::Request& req, httplib::Response& res, Reply reply) {
    // The delay comes first, then the gate, then the choice of answer; a reply that closes without
    // an answer can therefore be delayed or held too.
    if (reply.delay.count() > 0) pause(reply.delay);
    if (reply.held) wait_open_or_stop(*reply.held);
    if (reply.close_without_answer) {
      // Nothing of an answer goes out: the connection ends under the server library, whose
      // own write then fails and closes it.
      if (req.ssl) ::shutdown(SSL_get_fd(req.ssl), SHUT_RDWR);
      return;
    }
    // An unset date means the current time, while an empty one leaves the header out. Tests can so
    // set a wrong clock or none.
    std::string date = reply.date.value_or(http_date_now());
    // The server library would add "text/plain" to a body without a type, and keep a
    // connection whose request body was never read: such answers are written here, whole.
    if (req.ssl &&
        (reply.close_after_answer || reply.cut_body_at || (reply.content_type.empty() && !reply.body.empty()))) {
      write_and_close(req, reply, date);
      return;
    }
    res.status = reply.status;
    if (!date.empty()) res.set_header("Date", date);
    for (const auto& [n, v] : reply.headers) res.set_header(n, v);
    // HTTP gives 204 and 304 no body, so whatever the reply holds is not sent with them.
    if (reply.status != 204 && reply.status != 304) {
      // Takes precedence over `endless` and `chunked`. The body is spaces up to the announced
      // size, and `endless`, if set as well, only counts the bytes written.
      if (reply.sized_body) {
        auto piece = std::make_shared<std::string>(16384, ' ');
        auto sent = reply.endless;
        res.set_content_provider(static_cast<size_t>(*reply.sized_body),
                                 reply.content_type.empty() ? "application/octet-stream" : reply.content_type,
                                 [piece, sent](size_t, size_t length, httplib::DataSink& sink) {
                                   // The library passes the length still to be sent: a body of
                                   // 20,000 bytes goes out as 16,384 and then 3,616.
                                   const size_t n = std::min(length, piece->size());
                                   if (!sink.write(piece->data(), n)) return false;
                                   if (sent) sent->fetch_add(n);
                                   return true;
                                 });
      } else if (reply.endless) {
        // Repeats one piece and never calls done(), so the body ends only when a write fails, as
        // when the client leaves or the server stops. The counter tells the test how much went
        // out.
        auto piece = std::make_shared<std::string>(reply.body.empty() ? std::string(16384, ' ') : reply.body);
        res.set_chunked_content_provider(reply.content_type.empty() ? "application/octet-stream" : reply.content_type,
                                         [piece, sent = reply.endless](size_t, httplib::DataSink& sink) {
                                           if (!sink.write(piece->data(), piece->size())) return false;
                                           sent->fetch_add(piece->size());
                                           return true;
                                         });
      } else if (reply.chunked) {
        // The library calls the provider after respond has returned, so the body moves into shared
        // ownership that the closure keeps.
        auto body = std::make_shared<std::string>(std::move(reply.body));
        // Small bodies go in many small chunks; a body of megabytes goes in larger ones, or the
        // tens of thousands of round trips of a limit test would take seconds of its time.
        const size_t chunk = body->size() > (1u << 20) ? 65536 : 1024;
        res.set_chunked_content_provider(reply.content_type.empty() ? "application/octet-stream" : reply.content_type,
                                         [body, chunk](size_t offset, httplib::DataSink& sink) {
                                           // A body of 2,500 bytes goes as 1,024, 1,024 and 452;
                                           // at offset 2,048 the next step would pass the end, so
                                           // done() follows in the same call. An empty body writes
                                           // nothing and is done at once.
                                           if (offset < body->size()) {
                                             size_t n = std::min<size_t>(chunk, body->size() - offset);
                                             sink.write(body->data() + offset, n);
                                           }
                                           if (offset + chunk >= body->size()) sink.done();
                                           return true;
                                         });
      } else if (!reply.content_type.empty()) {
        res.set_content(reply.body, reply.content_type.c_str());
      }
    }
  }
};

namespace {

// The BIO reads the string's own memory, so `pem` must live through the call. Null when the text
// does not parse; otherwise the caller frees the certificate.
X509* read_cert(const std::string& pem) {
  BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
  X509* c = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr);
  BIO_free(bio);
  return c;
}

// Same rules as read_cert; the caller frees the key with EVP_PKEY_free.
EVP_PKEY* read_key(const std::string& pem) {
  BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
  EVP_PKEY* k = PEM_read_bio_PrivateKey(bio, nullptr, nullptr, nullptr);
  BIO_free(bio);
  return k;
}

}  // namespace

// The order matters: TLS set-up, then handlers and limits, then the bind that yields the port,
// then the thread. A failure up to the bind throws before any thread exists.
FakeServices::FakeServices(FakeOptions options) : impl_(std::make_unique<Impl>()) {
  impl_->certs = options.certificates ? std::move(*options.certificates) : make_test_certificates();
  X509* cert = read_cert(impl_->certs.server_cert_pem);
  EVP_PKEY* key = read_key(impl_->certs.server_key_pem);
  if (!cert || !key) throw std::runtime_error("fake services: the server certificate does not read");
  // The callback runs inside the server's constructor, so its captured references are still good.
  // OpenSSL takes references of its own to the certificate and key, which is why both can be freed
  // right after.
  impl_->server = std::make_unique<httplib::SSLServer>([&](SSL_CTX& ctx) {
    SSL_CTX_set_min_proto_version(&ctx, TLS1_2_VERSION);
    return SSL_CTX_use_certificate(&ctx, cert) == 1 && SSL_CTX_use_PrivateKey(&ctx, key) == 1;
  });
  X509_free(cert);
  EVP_PKEY_free(key);
  if (!impl_->server->is_valid()) throw std::runtime_error("fake services: TLS set-up failed");

  auto& s = *impl_->server;
  // A worker stays with its connection, through the keep-alive wait as well, so 32 connections are
  // served at once and further ones queue.
  s.new_task_queue = [] { return new httplib::ThreadPool(32); };
  s.set_tcp_nodelay(true);  // answers go out whole at once, not held back for an acknowledgement
  // High enough that a connection ends by idleness or by the test's wish, not by its number of
  // requests.
  s.set_keep_alive_max_count(100000);
  // The keep-alive after an answer is kept by keep_or_close; the library's own, in whole
  // seconds and never shorter, is left for a connection that has not carried a request yet.
  impl_->time_scale = options.time_scale > 0.0 ? options.time_scale : 1.0;
  // Needs time_scale from the line before. A keep-alive of 100 ms at scale 1 stays 100 ms here,
  // while the library gets it rounded up to 1 s.
  impl_->keep_alive = impl_->scaled(options.keep_alive);
  s.set_keep_alive_timeout(std::max<time_t>(1, std::chrono::ceil<std::chrono::seconds>(impl_->keep_alive).count()));
  // The library calls its logger once an answer has been written, on the connection's own thread,
  // which makes it the place to wait for the next request.
  s.set_logger([impl = impl_.get()](const httplib::Request& req, const httplib::Response& res) {
    impl->keep_or_close(req, res);
  });
  s.set_read_timeout(30);
  // 2,147,483,648 bytes.
  s.set_payload_max_length(std::size_t{1} << 31);  // a whole object may be large
  auto handler = [impl = impl_.get()](const httplib::Request& req, httplib::Response& res) {
    impl->handle(req, res, req.body);
  };
  s.Get(".*", handler);
  s.Post(".*", handler);
  // The overload with a ContentReader makes the library call before it reads the body; the other
  // methods get the body already read into req.body.
  s.Put(".*", [impl = impl_.get()](const httplib::Request& req, httplib::Response& res,
                                   const httplib::ContentReader& reader) { impl->handle_put(req, res, reader); });
  s.Patch(".*", handler);
  s.Delete(".*", handler);
  s.Options(".*", handler);

  // The port is this fake's alone: the library's default would let a second fake on the same
  // port take half of the requests without either noticing.
  s.set_socket_options([impl = impl_.get()](auto sock) {
    int yes = 1;
    // Lets a fixed port be bound again while connections of an earlier run are still in TIME_WAIT.
    setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof(yes));
    impl->listening = sock;
  });
  if (options.port == 0) {
    impl_->port = s.bind_to_any_port("127.0.0.1");
  } else {
    // The port number doubles as the result: -1 for a failed bind meets the same check as a
    // failure to find a free port.
    impl_->port = s.bind_to_port("127.0.0.1", options.port) ? options.port : -1;
  }
  if (impl_->port <= 0) throw std::runtime_error("fake services: could not listen on 127.0.0.1");
  // The library listens with a queue of five, fixed when it was built. A burst of new
  // connections (eight requests at once, a page's first commands) overflows it: the kernel
  // drops the later handshakes and the client sends them again a second later. A real
  // service accepts such a burst at once, so the socket listens again with the system's
  // queue once it is bound.
  if (sockaddr_in a{}; impl_->listening >= 0) {
    socklen_t n = sizeof a;
    int accepting = 0;
    socklen_t an = sizeof accepting;
    // The queue is raised only if the kept descriptor is bound to our port and already listening;
    // otherwise the library's own queue stays.
    if (::getsockname(impl_->listening, reinterpret_cast<sockaddr*>(&a), &n) == 0 && ntohs(a.sin_port) == impl_->port &&
        ::getsockopt(impl_->listening, SOL_SOCKET, SO_ACCEPTCONN, &accepting, &an) == 0 && accepting)
      ::listen(impl_->listening, SOMAXCONN);
  }
  // The constructor waits below until the server runs, so that clients can connect as soon as it
  // returns and a stop that follows at once has a running server to end.
  impl_->thread = std::thread([&s] { s.listen_after_bind(); });
  while (!s.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

FakeServices::~FakeServices() { stop(); }

// May be called again, as the destructor does after an explicit stop: the connection list is then
// empty and the thread no longer joinable.
void FakeServices::stop() {
  {
    std::lock_guard lock(impl_->stop_mutex);
    impl_->stopping = true;
  }
  // Wakes delayed answers first. The listener stops next, and the open connections are shut down
  // before the join, which would otherwise wait for their threads to sit out the keep-alive.
  impl_->stop_cv.notify_all();
  impl_->server->stop();
  impl_->end_idle_connections();
  if (impl_->thread.joinable()) impl_->thread.join();
}

// The server is a member, so the destructor has to stop it and join the thread before the Impl is
// destroyed.
struct PlainHttp::Impl {
  httplib::Server server;
  int port = -1;
  std::thread thread;
};

// Listens without TLS and gives a GET a bare 400, for a client that expects HTTPS and finds plain
// HTTP on the port.
PlainHttp::PlainHttp() : impl_(std::make_unique<Impl>()) {
  impl_->server.Get(".*", [](const httplib::Request&, httplib::Response& res) { res.status = 400; });
  impl_->port = impl_->server.bind_to_any_port("127.0.0.1");
  if (impl_->port <= 0) throw std::runtime_error("plain HTTP server: could not listen on 127.0.0.1");
  impl_->thread = std::thread([s = &impl_->server] { s->listen_after_bind(); });
  while (!impl_->server.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

PlainHttp::~PlainHttp() {
  impl_->server.stop();
  if (impl_->thread.joinable()) impl_->thread.join();
}

std::string PlainHttp::host() const { return "127.0.0.1:" + std::to_string(impl_->port); }

int FakeServices::port() const { return impl_->port; }
std::string FakeServices::host() const { return "127.0.0.1:" + std::to_string(impl_->port); }
const TestCertificates& FakeServices::certificates() const { return impl_->certs; }

// Wraps the reply in a handler that returns a fresh copy at each request. A shared gate or byte
// counter inside it stays common to those copies.
void FakeServices::on(std::string method, std::string path, Reply reply) {
  on(std::move(method), std::move(path), Handler([reply = std::move(reply)](const Recorded&) { return reply; }));
}

// Replaces an earlier route of the same method and path, and with it any place reached in a
// sequence.
void FakeServices::on(std::string method, std::string path, Handler handler) {
  std::lock_guard lock(impl_->mutex);
  impl_->routes[{std::move(method), std::move(path)}] = Route{{std::move(handler)}, 0};
}

// Each reply answers one request in turn, and the last one answers all that follow. An empty list
// throws because pick needs a last reply.
void FakeServices::on_sequence(std::string method, std::string path, std::vector<Reply> replies) {
  if (replies.empty()) throw std::invalid_argument("fake services: a sequence needs a reply");
  Route r;
  for (auto& reply : replies) r.handlers.push_back([reply = std::move(reply)](const Recorded&) { return reply; });
  std::lock_guard lock(impl_->mutex);
  impl_->routes[{std::move(method), std::move(path)}] = std::move(r);
}

// Each entry needs "path", and at() throws without it; the method defaults to GET and the status
// to 200. When both "json" and "text" are given, the text wins because it is read second.
void FakeServices::on_json(const nlohmann::json& routes) {
  for (const auto& r : routes) {
    Reply reply;
    reply.status = r.value("status", 200);
    if (r.contains("json")) reply.body = r["json"].dump();
    if (r.contains("text")) reply.body = r["text"].get<std::string>();
    if (r.contains("contentType")) reply.content_type = r["contentType"].get<std::string>();
    if (r.contains("headers"))
      for (const auto& [n, v] : r["headers"].items()) reply.headers.emplace_back(n, v.get<std::string>());
    if (r.contains("date")) reply.date = r["date"].get<std::string>();
    reply.delay = std::chrono::milliseconds(r.value("delayMs", 0));
    reply.close_without_answer = r.value("close", false);
    reply.chunked = r.value("chunked", false);
    // respond takes a non-null counter as the sign for an endless body, so one is made here
    // although no caller gets to read it.
    if (r.value("endless", false)) reply.endless = std::make_shared<std::atomic<std::uint64_t>>(0);
    if (r.contains("bodyBytes")) reply.sized_body = r["bodyBytes"].get<std::uint64_t>();
    on(r.value("method", "GET"), r.at("path").get<std::string>(), std::move(reply));
  }
}

// Reached only when no exact route fits. Registering the same method and prefix again replaces the
// handler.
void FakeServices::on_prefix(std::string method, std::string prefix, Handler handler) {
  std::lock_guard lock(impl_->mutex);
  impl_->prefixes[{std::move(method), std::move(prefix)}] = std::move(handler);
}

// Serves PUT only, and is asked before the routes of on() and on_prefix, so an upload prefix hides
// a PUT route beneath it.
void FakeServices::on_upload(std::string prefix, UploadHandler handler) {
  std::lock_guard lock(impl_->mutex);
  impl_->uploads.emplace_back(std::move(prefix), std::move(handler));
}

// Returns a copy, so a test can walk it while requests keep arriving.
std::vector<Recorded> FakeServices::requests() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->recorded;
}

// Compares the path without its query, so a request for "/a?b=1" is found under "/a".
std::vector<Recorded> FakeServices::requests_to(std::string_view path) const {
  std::vector<Recorded> out;
  for (auto& r : requests())
    if (r.path == path) out.push_back(r);
  return out;
}

// Forgets the records only; the sockets that stop() has to end stay known.
void FakeServices::clear_requests() {
  std::lock_guard lock(impl_->mutex);
  impl_->recorded.clear();
}

int FakeServices::idle_closed() const {
  std::lock_guard lock(impl_->idle_mutex);
  return impl_->idle_closes;
}

// `count` is a total since the server started, not since this call, so the wait ends at once when
// that many closes have already happened.
bool FakeServices::wait_idle_closed(int count, std::chrono::milliseconds bound) const {
  std::unique_lock lock(impl_->idle_mutex);
  return impl_->idle_cv.wait_for(lock, bound, [&] { return impl_->idle_closes >= count; });
}

// Walking the bytes as unsigned char keeps the table index from going negative: 0xAF gives 10 and
// 15, "af".
std::string to_hex(std::string_view bytes) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  for (unsigned char c : bytes) {
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out;
}

std::string to_hex(const unsigned char* bytes, std::size_t n) {
  return to_hex(std::string_view(reinterpret_cast<const char*>(bytes), n));
}

// Malformed escapes such as "%4" or "%zz" stay as they are. The output is not scanned again, so
// "%2B" gives a plus sign even when a bare plus means a space.
std::string percent_decode(std::string_view s, bool plus_is_space) {
  auto digit = [](char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (plus_is_space && s[i] == '+') {
      out += ' ';
    } else if (s[i] == '%' && i + 2 < s.size() && digit(s[i + 1]) >= 0 && digit(s[i + 2]) >= 0) {
      // For "%41" this is 4 * 16 + 1 = 65, the letter A; the loop's own step then passes the
      // percent sign, and the next line its two digits.
      out += static_cast<char>(digit(s[i + 1]) * 16 + digit(s[i + 2]));
      i += 2;
    } else {
      out += s[i];
    }
  }
  return out;
}

// The name must match in letter case and be followed by a colon and one space. The leading line
// break keeps "Date" from matching inside "X-Date".
std::optional<std::string> RawAnswer::header(const std::string& name) const {
  auto at = head.find("\r\n" + name + ": ");
  if (at == std::string::npos) return std::nullopt;
  at += name.size() + 4;
  // `head` ends without a line break, so for the last header the search gives npos and substr
  // takes the rest.
  return head.substr(at, head.find("\r\n", at) - at);
}

RawAnswer split_answer(const std::string& raw) {
  RawAnswer a;
  // In "HTTP/1.1 200 OK" the status is the three characters from position 9; the length check
  // makes sure that they are there.
  if (raw.size() > 12 && raw.starts_with("HTTP/1.1 ")) a.status = std::stoi(raw.substr(9, 3));
  auto split = raw.find("\r\n\r\n");
  a.head = raw.substr(0, split);
  // The body is kept as it came on the wire, so chunk sizes of a chunked answer are still in it.
  if (split != std::string::npos) a.body = raw.substr(split + 4);
  return a;
}

// Gives two digits a byte, so 16 bytes make 32 characters.
std::string random_hex(std::size_t bytes) {
  std::string b(bytes, '\0');
  RAND_bytes(reinterpret_cast<unsigned char*>(b.data()), static_cast<int>(b.size()));
  return to_hex(b);
}

// Sends the text exactly as given, which lets a test make requests that an HTTP library would
// refuse to form. It throws when it cannot connect; a failed handshake gives an empty answer.
std::string send_raw(const FakeServices& fake, const std::string& request, bool end_sending,
                     std::chrono::milliseconds wait) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) throw std::runtime_error("send_raw: no socket");
  // 1,500 ms becomes 1 s and 500,000 microseconds. The limit applies to each receive, not to the
  // whole exchange.
  timeval tv{static_cast<time_t>(wait.count() / 1000), static_cast<suseconds_t>((wait.count() % 1000) * 1000)};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<std::uint16_t>(fake.port()));
  inet_pton(AF_INET, "127.0.0.1", &addr.sin_addr);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    throw std::runtime_error("send_raw: cannot connect");
  }
  SSL_CTX* ctx = SSL_CTX_new(TLS_client_method());
  X509* ca = read_cert(fake.ca_pem());
  // The store takes its own reference, so `ca` is freed here. Verification is on, and the
  // handshake succeeds only if the chain leads to the fake's CA.
  X509_STORE_add_cert(SSL_CTX_get_cert_store(ctx), ca);
  X509_free(ca);
  SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER, nullptr);
  SSL* ssl = SSL_new(ctx);
  SSL_set_fd(ssl, fd);
  SSL_set1_host(ssl, "127.0.0.1");
  std::string answer;
  if (SSL_connect(ssl) == 1) {
    SSL_write(ssl, request.data(), static_cast<int>(request.size()));
    // Ends only the sending direction, first in TLS and then in TCP; the loop below can still read
    // an answer.
    if (end_sending) {
      SSL_shutdown(ssl);
      ::shutdown(fd, SHUT_WR);
    }
    char buf[16384];
    for (;;) {
      int n = SSL_read(ssl, buf, sizeof buf);
      // The peer's close, an error and the timeout all end the loop alike, and what has arrived by
      // then is returned.
      if (n <= 0) break;
      answer.append(buf, static_cast<std::size_t>(n));
    }
  }
  SSL_free(ssl);
  SSL_CTX_free(ctx);
  ::close(fd);
  return answer;
}

}  // namespace fakes

// --- Google and the sign-in service's provider routes -----------------------------------

namespace fakes {

namespace {

std::string form_unescape(std::string_view s) { return percent_decode(s, true); }

// Encodes for a form or query, where a space is a plus sign: "a b&c" becomes "a+b%26c".
std::string form_escape(std::string_view s) {
  static const char* hex = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : s) {
    if (std::isalnum(c) || c == '*' || c == '-' || c == '.' || c == '_') {
      out += static_cast<char>(c);
    } else if (c == ' ') {
      out += '+';
    } else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  return out;
}

// A PKCE verifier as RFC 7636 allows it: 43 to 128 unreserved characters.
bool is_verifier(std::string_view v) {
  if (v.size() < 43 || v.size() > 128) return false;
  return std::all_of(v.begin(), v.end(),
                     [](unsigned char c) { return std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~'; });
}

// An S256 challenge: 43 characters of the base64url alphabet.
bool is_challenge(std::string_view c) {
  // A SHA-256 digest has 32 bytes, which is 44 base64 characters with one "=" at the end; without
  // it 43 remain.
  return c.size() == 43 &&
         std::all_of(c.begin(), c.end(), [](unsigned char x) { return std::isalnum(x) || x == '-' || x == '_'; });
}

Reply redirect_to(const std::string& location) {
  Reply r = Reply::text(302, "<html><body>Moved</body></html>", "text/html; charset=utf-8");
  r.headers.emplace_back("Location", location);
  return r;
}

Reply page(std::string text) { return Reply::text(200, "<html><body>" + text + "</body></html>", "text/html"); }

// A malformed body gives a value that is no object, which json_text and has_exactly both turn
// away.
nlohmann::json json_body(const Recorded& r) { return nlohmann::json::parse(r.body, nullptr, false); }

std::optional<std::string> json_text(const nlohmann::json& v, const char* key) {
  if (!v.is_object()) return std::nullopt;
  auto it = v.find(key);
  if (it == v.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

// Equal size together with the presence of each key rules out extra keys, as long as `keys` names
// none twice.
bool has_exactly(const nlohmann::json& v, std::vector<std::string> keys) {
  if (!v.is_object() || v.size() != keys.size()) return false;
  for (const auto& k : keys)
    if (!v.contains(k)) return false;
  return true;
}

// Waits while `holding`, for at most 30 s, or until `closing`.
void wait_while(std::unique_lock<std::mutex>& lock, std::condition_variable& cv, const bool& holding,
                const bool& closing) {
  // The wait gives up the lock, so the test can call release() or change the script meanwhile. The
  // flags are references, so each wake-up reads their current values.
  cv.wait_for(lock, std::chrono::seconds(30), [&] { return !holding || closing; });
}

}  // namespace

// Splits without decoding. Empty parts are skipped and only the first "=" divides: "a=1&&b&c=x=y"
// gives a with "1", b with an empty value and c with "x=y".
FormPairs query_split(std::string_view text) {
  FormPairs out;
  while (!text.empty()) {
    auto amp = text.find('&');
    std::string_view part = text.substr(0, amp);
    text = amp == std::string_view::npos ? std::string_view() : text.substr(amp + 1);
    if (part.empty()) continue;
    auto eq = part.find('=');
    out.emplace_back(std::string(part.substr(0, eq)),
                     eq == std::string_view::npos ? std::string() : std::string(part.substr(eq + 1)));
  }
  return out;
}

// Decodes after splitting, so an escaped separator stays inside its value: "x=a%26b" is one pair
// whose value is "a&b".
FormPairs form_pairs(std::string_view text) {
  FormPairs out = query_split(text);
  for (auto& [name, value] : out) {
    name = form_unescape(name);
    value = form_unescape(value);
  }
  return out;
}

// The first pair of that name counts when it is repeated.
std::optional<std::string> form_value(const FormPairs& pairs, std::string_view name) {
  for (const auto& [n, v] : pairs)
    if (n == name) return v;
  return std::nullopt;
}

std::string base64url(std::string_view bytes) {
  // The extra byte is for the terminating zero that EVP_EncodeBlock writes. For 32 bytes this is 4
  // * (34 / 3) + 1 = 45, of which 44 are kept before the padding goes.
  std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
  int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                          reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
  out.resize(static_cast<std::size_t>(n));
  while (!out.empty() && out.back() == '=') out.pop_back();
  for (char& c : out) {
    if (c == '+') c = '-';
    if (c == '/') c = '_';
  }
  return out;
}

// Hashes the verifier's characters as they stand and encodes the raw digest, not its hex form.
std::string pkce_s256(std::string_view verifier) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_Digest(verifier.data(), verifier.size(), digest, &len, EVP_sha256(), nullptr);
  return base64url(std::string_view(reinterpret_cast<const char*>(digest), len));
}

// Has the three dotted parts of a JWT, but the last one encodes fixed text, so a client that
// checks the signature will reject it.
std::string unsigned_jwt(const nlohmann::json& claims) {
  return base64url(R"({"alg":"RS256","kid":"fake","typ":"JWT"})") + "." + base64url(claims.dump()) + "." +
         base64url("not a signature");
}

// --- FakeGoogle ----------------------------------------------------------------------

struct FakeGoogle::State {
  // Set in the constructor before the routes exist and not changed after, so options() hands it
  // out without the lock.
  FakeGoogleOptions options;
  std::mutex mutex;
  std::condition_variable cv;
  Consent consent = Consent::grant;
  std::string error = "access_denied";
  // When set, goes back to the client instead of the state it sent, to test that it notices the
  // difference.
  std::optional<std::string> state_override;
  nlohmann::json claims = nlohmann::json::object();
  // When set, answers each token request before any check, and no code is spent.
  std::optional<Reply> token_reply;
  bool holding = false;
  bool closing = false;

  // What the authorization request fixed for its code; the token request has to agree with it.
  struct Grant {
    std::string challenge, redirect, nonce;
    bool used = false;
  };
  std::map<std::string, Grant> codes;
  std::vector<FormPairs> authorizations, token_requests;
  std::vector<std::string> refusals;
  // FakeProviderSignIn looks up tokens here, under this state's mutex, so it accepts only what
  // this fake has issued.
  std::vector<std::pair<std::string, nlohmann::json>> issued;

  // Called with the mutex held. It notes the reason for the test and passes the client's answer
  // through unchanged.
  Reply refuse(std::string why, Reply reply) {
    refusals.push_back(std::move(why));
    return reply;
  }

  Reply authorize(const Recorded& r) {
    FormPairs q = form_pairs(r.query);
    std::unique_lock lock(mutex);
    // Noted before the wait, so a test that holds the consent can see that the request has come.
    authorizations.push_back(q);
    wait_while(lock, cv, holding, closing);
    auto v = [&](std::string_view name) { return form_value(q, name).value_or(""); };
    std::string redirect = v("redirect_uri");
    // These refusals answer with a page and not a redirect, so the client's loopback listener
    // hears nothing of them.
    if (v("client_id") != options.client_id)
      return refuse("unknown client_id", Reply::text(401, "Error 401: invalid_client", "text/html"));
    if (redirect.rfind("http://127.0.0.1:", 0) != 0)
      return refuse("redirect_uri is not a loopback address",
                    Reply::text(400, "Error 400: invalid_request", "text/html"));
    if (v("response_type") != "code" || v("scope").find("openid") == std::string::npos)
      return refuse("not an OpenID authorization-code request", Reply::text(400, "Error 400", "text/html"));
    if (v("code_challenge_method") != "S256" || !is_challenge(v("code_challenge")))
      return refuse("no S256 code challenge", Reply::text(400, "Error 400: invalid_request", "text/html"));
    std::string state = state_override.value_or(v("state"));
    switch (consent) {
      case Consent::stay:
        return page("Choose an account");
      case Consent::deny:
        return redirect_to(redirect + "?error=" + form_escape(error) + "&state=" + form_escape(state));
      case Consent::grant:
        break;
    }
    // The slash makes form_escape matter: the code travels as "4%2F0A..." and the client has to
    // decode it before the exchange.
    std::string code = "4/0A" + random_hex(24);
    codes[code] = Grant{v("code_challenge"), redirect, v("nonce")};
    return redirect_to(redirect + "?state=" + form_escape(state) + "&code=" + form_escape(code) +
                       "&scope=email+profile+openid&authuser=0&prompt=consent");
  }

  // Checks the form, then the client, then the code and last the PKCE verifier; the first check
  // that fails decides the error.
  Reply token(const Recorded& r) {
    FormPairs f = form_pairs(r.body);
    std::lock_guard lock(mutex);
    token_requests.push_back(f);
    if (token_reply) return *token_reply;
    auto v = [&](std::string_view name) { return form_value(f, name).value_or(""); };
    auto bad = [&](std::string why, std::string error, std::string description, int status = 400) {
      return refuse(std::move(why), Reply::json(status, {{"error", error}, {"error_description", description}}));
    };
    if (r.header("Content-Type").value_or("") != "application/x-www-form-urlencoded")
      return bad("not a form", "invalid_request", "Invalid content type.");
    if (v("grant_type") != "authorization_code")
      return bad("wrong grant_type", "unsupported_grant_type", "Invalid grant_type.");
    if (v("client_id") != options.client_id || v("client_secret") != options.client_secret)
      return bad("wrong client credentials", "invalid_client", "Unauthorized", 401);
    auto grant = codes.find(v("code"));
    if (grant == codes.end() || grant->second.used)
      return bad("unknown or spent code", "invalid_grant", "Malformed auth code.");
    // Spent before the remaining checks, so an exchange with a wrong redirect or verifier uses up
    // the code, and a second try gets invalid_grant.
    grant->second.used = true;
    if (v("redirect_uri") != grant->second.redirect)
      return bad("redirect_uri differs", "redirect_uri_mismatch", "Bad Request");
    if (!is_verifier(v("code_verifier")))
      return bad("no well-formed code_verifier", "invalid_grant", "Missing code verifier.");
    // Hashes the verifier and compares it with the challenge of the authorization request, which
    // proves that both came from the same client.
    if (pkce_s256(v("code_verifier")) != grant->second.challenge)
      return bad("code_verifier does not match the challenge", "invalid_grant", "Invalid code verifier.");

    auto now =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
    nlohmann::json c = {{"iss", "https://" + options.issuer},
                        {"azp", options.client_id},
                        {"aud", options.client_id},
                        {"sub", "110169484474386276334"},
                        {"email", "student@example.com"},
                        {"email_verified", true},
                        {"nonce", grant->second.nonce},
                        {"iat", now},
                        {"exp", now + 3600}};
    // The test's claims go over the defaults: a null removes a claim and any other value replaces
    // or adds one, so {"nonce": null} yields a token without a nonce.
    for (const auto& [k, val] : claims.items()) {
      if (val.is_null())
        c.erase(k);
      else
        c[k] = val;
    }
    std::string id_token = unsigned_jwt(c);
    issued.emplace_back(id_token, c);
    return Reply::json(200, {{"access_token", "ya29.fake-access-token"},
                             {"expires_in", 3599},
                             {"scope", "openid https://www.googleapis.com/auth/userinfo.email"},
                             {"token_type", "Bearer"},
                             {"id_token", id_token}});
  }
};

// The handlers stay registered in `fake` after this object goes, hence their share of the state.
FakeGoogle::FakeGoogle(FakeServices& fake, FakeGoogleOptions options)
    : state_(std::make_shared<State>()), host_(fake.host()) {
  state_->options = std::move(options);
  auto s = state_;
  fake.on("GET", "/o/oauth2/v2/auth", Handler([s](const Recorded& r) { return s->authorize(r); }));
  fake.on("POST", "/token", Handler([s](const Recorded& r) { return s->token(r); }));
}

// Wakes an authorization that is still held, so its server thread need not wait out the 30 s.
FakeGoogle::~FakeGoogle() {
  {
    std::lock_guard lock(state_->mutex);
    state_->closing = true;
  }
  state_->cv.notify_all();
}

std::string FakeGoogle::auth_url() const { return "https://" + host_ + "/o/oauth2/v2/auth"; }
std::string FakeGoogle::token_url() const { return "https://" + host_ + "/token"; }
const FakeGoogleOptions& FakeGoogle::options() const { return state_->options; }

// `error` goes to the client only with Consent::deny.
void FakeGoogle::set_consent(Consent consent, std::string error) {
  std::lock_guard lock(state_->mutex);
  state_->consent = consent;
  state_->error = std::move(error);
}
void FakeGoogle::set_state_override(std::optional<std::string> state) {
  std::lock_guard lock(state_->mutex);
  state_->state_override = std::move(state);
}
// Replaces the earlier overrides as a whole and does not merge with them.
void FakeGoogle::set_claims(nlohmann::json overrides) {
  std::lock_guard lock(state_->mutex);
  state_->claims = std::move(overrides);
}
void FakeGoogle::set_token_reply(std::optional<Reply> reply) {
  std::lock_guard lock(state_->mutex);
  state_->token_reply = std::move(reply);
}
// Holds authorization requests only; token requests are answered meanwhile.
void FakeGoogle::hold() {
  std::lock_guard lock(state_->mutex);
  state_->holding = true;
}
void FakeGoogle::release() {
  {
    std::lock_guard lock(state_->mutex);
    state_->holding = false;
  }
  state_->cv.notify_all();
}
std::vector<FormPairs> FakeGoogle::authorizations() const {
  std::lock_guard lock(state_->mutex);
  return state_->authorizations;
}
std::vector<FormPairs> FakeGoogle::token_requests() const {
  std::lock_guard lock(state_->mutex);
  return state_->token_requests;
}
std::vector<std::string> FakeGoogle::refusals() const {
  std::lock_guard lock(state_->mutex);
  return state_->refusals;
}
std::vector<std::pair<std::string, nlohmann::json>> FakeGoogle::issued() const {
  std::lock_guard lock(state_->mutex);
  return state_->issued;
}

// --- FakeProviderSignIn --------------------------------------------------------------

struct FakeProviderSignIn::State {
  // Null when no FakeGoogle was given; verify then takes any ID token and nonce.
  std::shared_ptr<FakeGoogle::State> google;
  std::mutex mutex;
  std::condition_variable cv;
  std::map<std::string, nlohmann::json> answers;
  Reply providers = Reply::json(
      200, {{"password", true}, {"apple", {{"desktop", true}, {"ios", true}}}, {"google", {{"desktop", true}}}});
  // Unset gives a redirect with a new ticket, "stay" shows a page without redirecting, and any
  // other text becomes the redirect's query as it is.
  std::optional<std::string> apple_redirect;
  bool holding = false;
  bool closing = false;

  struct Ticket {
    std::string challenge;
    bool used = false;
  };
  std::map<std::string, Ticket> tickets;
  // The map sorts tickets by their random names, so the order of issue is kept apart.
  std::vector<std::string> ticket_order;
  // The link challenge sent with the sign-in that received each link token, by provider.
  std::map<std::pair<std::string, std::string>, std::string> link_challenges;
  std::vector<std::string> refusals;

  // Called with the mutex held. Unlike FakeGoogle's refuse, it sends the client the same reason
  // that it notes for the test.
  Reply refuse(std::string why, std::string code) {
    refusals.push_back(why);
    return Reply::json(400, {{"message", why}, {"code", code}});
  }

  // A scripted answer with a link token ties that token to this sign-in's challenge, which link()
  // later checks. A repeated token takes the newest challenge. A provider without a script gets
  // 500.
  Reply answer_for(const std::string& provider, const std::string& link_challenge) {
    auto it = answers.find(provider);
    if (it == answers.end()) return Reply::json(500, {{"message", "no answer scripted for " + provider}});
    if (auto token = json_text(it->second, "linkToken"); token && !token->empty())
      link_challenges[{provider, *token}] = link_challenge;
    return Reply::json(200, it->second);
  }

  Reply verify(const Recorded& r) {
    auto body = json_body(r);
    std::lock_guard lock(mutex);
    // An extra key fails as surely as a missing one, and since this check passed, body["nonce"]
    // below is known to exist.
    if (!has_exactly(body, {"idToken", "intent", "linkChallenge", "nonce", "organization"}))
      return refuse("the verify body is not the five keys", "GOOGLE_VERIFY_INVALID");
    auto intent = json_text(body, "intent").value_or("");
    if (json_text(body, "organization") != "svo" || (intent != "signin" && intent != "link"))
      return refuse("wrong organization or intent", "GOOGLE_VERIFY_INVALID");
    auto link_challenge = json_text(body, "linkChallenge").value_or("");
    if (!is_challenge(link_challenge)) return refuse("no link challenge", "GOOGLE_VERIFY_INVALID");
    if (google) {
      // Taken while this state's own mutex is held. FakeGoogle takes only its own, so the two
      // cannot block each other.
      std::lock_guard glock(google->mutex);
      auto id_token = json_text(body, "idToken").value_or("");
      auto it = std::find_if(google->issued.begin(), google->issued.end(),
                             [&](const auto& p) { return p.first == id_token; });
      if (it == google->issued.end()) return refuse("an ID token Google never issued", "GOOGLE_TOKEN_INVALID");
      // The claim may be absent, since set_claims can remove it; that counts as a mismatch.
      if (!it->second.contains("nonce") || it->second["nonce"] != body["nonce"])
        return refuse("the nonce differs from the ID token's", "GOOGLE_TOKEN_INVALID");
    }
    return answer_for("google", link_challenge);
  }

  Reply apple_start(const Recorded& r) {
    FormPairs q = form_pairs(r.query);
    std::unique_lock lock(mutex);
    wait_while(lock, cv, holding, closing);
    auto v = [&](std::string_view name) { return form_value(q, name); };
    std::string mode = v("mode").value_or(""), port = v("port").value_or("");
    bool port_ok = !port.empty() && port.size() <= 5 && std::all_of(port.begin(), port.end(), ::isdigit);
    // The last condition ties `challenge` to the mode: reauth must carry it, and signin and link
    // must not.
    if ((mode != "signin" && mode != "link" && mode != "reauth") || v("client") != "desktop" || !port_ok ||
        v("code_challenge_method") != "S256" || !is_challenge(v("code_challenge").value_or("")) ||
        (mode == "reauth") != v("challenge").has_value()) {
      refusals.push_back("a malformed Apple start");
      return Reply::text(400, "<html><body>Bad request</body></html>", "text/html");
    }
    if (apple_redirect == "stay") return page("Sign in with Apple");
    std::string query;
    if (apple_redirect) {
      query = *apple_redirect;
    } else {
      std::string ticket = "tk_" + random_hex(16);
      // The dereference relies on the check above: a missing code_challenge was read as empty
      // there and refused.
      tickets[ticket] = Ticket{*v("code_challenge")};
      ticket_order.push_back(ticket);
      query = "ticket=" + ticket;
    }
    // An empty query from the test gives the bare "/apple" address without a question mark.
    return redirect_to("http://127.0.0.1:" + port + "/apple" + (query.empty() ? "" : "?" + query));
  }

  Reply apple_exchange(const Recorded& r) {
    auto body = json_body(r);
    std::lock_guard lock(mutex);
    if (!has_exactly(body, {"codeVerifier", "linkChallenge", "ticket"}))
      return refuse("the exchange body is not the three keys", "APPLE_EXCHANGE_INVALID");
    auto it = tickets.find(json_text(body, "ticket").value_or(""));
    if (it == tickets.end() || it->second.used) return refuse("unknown or spent ticket", "APPLE_TICKET_INVALID");
    // Spent before the verifier is checked, so a wrong verifier costs the client its ticket.
    it->second.used = true;
    auto verifier = json_text(body, "codeVerifier").value_or("");
    if (!is_verifier(verifier) || pkce_s256(verifier) != it->second.challenge)
      return refuse("the code verifier does not match the start's challenge", "APPLE_VERIFIER_MISMATCH");
    auto link_challenge = json_text(body, "linkChallenge").value_or("");
    if (!is_challenge(link_challenge)) return refuse("no link challenge", "APPLE_EXCHANGE_INVALID");
    return answer_for("apple", link_challenge);
  }

  Reply link(const std::string& provider, const Recorded& r) {
    auto body = json_body(r);
    std::lock_guard lock(mutex);
    auto token = json_text(body, "linkToken").value_or("");
    auto verifier = json_text(body, "linkVerifier").value_or("");
    // Looked up by provider and token together, so a token from a Google sign-in is unknown to the
    // Apple route.
    auto it = link_challenges.find({provider, token});
    if (it == link_challenges.end()) return refuse("unknown link token", "LINK_TOKEN_INVALID");
    if (!is_verifier(verifier) || pkce_s256(verifier) != it->second)
      return refuse("the link verifier does not match the link challenge", "LINK_VERIFIER_MISMATCH");
    // Erased only on success: a wrong verifier leaves the token open for another try, while
    // repeating a completed link gets LINK_TOKEN_INVALID.
    link_challenges.erase(it);
    return Reply::json(200, {{"linked", true}, {"provider", provider}});
  }
};

FakeProviderSignIn::FakeProviderSignIn(FakeServices& fake, const FakeGoogle* google)
    : state_(std::make_shared<State>()) {
  // Shares Google's state and not the object, so issued tokens can still be looked up after the
  // FakeGoogle is gone.
  if (google) state_->google = google->state_;
  auto s = state_;
  fake.on("GET", "/api/user/auth/providers", Handler([s](const Recorded&) {
            std::lock_guard lock(s->mutex);
            return s->providers;
          }));
  fake.on("POST", "/api/user/auth/google/verify", Handler([s](const Recorded& r) { return s->verify(r); }));
  fake.on("GET", "/api/user/auth/apple/start", Handler([s](const Recorded& r) { return s->apple_start(r); }));
  fake.on("POST", "/api/user/auth/apple/exchange", Handler([s](const Recorded& r) { return s->apple_exchange(r); }));
  // Each handler captures its provider by value, because the loop variable does not outlive its
  // round.
  for (std::string provider : {"google", "apple"})
    fake.on("POST", "/api/user/auth/" + provider + "/link",
            Handler([s, provider](const Recorded& r) { return s->link(provider, r); }));
}

// Lets a held Apple start go on at once; without this its thread could wait up to 30 s.
FakeProviderSignIn::~FakeProviderSignIn() {
  {
    std::lock_guard lock(state_->mutex);
    state_->closing = true;
  }
  state_->cv.notify_all();
}

// Needed for each provider before its sign-in can succeed. The JSON goes out unchanged with status
// 200.
void FakeProviderSignIn::set_answer(std::string provider, nlohmann::json answer) {
  std::lock_guard lock(state_->mutex);
  state_->answers[std::move(provider)] = std::move(answer);
}
void FakeProviderSignIn::set_providers(Reply reply) {
  std::lock_guard lock(state_->mutex);
  state_->providers = std::move(reply);
}
void FakeProviderSignIn::set_apple_redirect(std::optional<std::string> query) {
  std::lock_guard lock(state_->mutex);
  state_->apple_redirect = std::move(query);
}
// Holds only the Apple start; the exchange, verify and link calls do not wait.
void FakeProviderSignIn::hold_apple() {
  std::lock_guard lock(state_->mutex);
  state_->holding = true;
}
// The flag is cleared under the lock and the waiters are woken after it, so they can take the
// mutex straight away.
void FakeProviderSignIn::release_apple() {
  {
    std::lock_guard lock(state_->mutex);
    state_->holding = false;
  }
  state_->cv.notify_all();
}
// In order of issue, spent tickets included. Starts answered from set_apple_redirect add none.
std::vector<std::string> FakeProviderSignIn::tickets() const {
  std::lock_guard lock(state_->mutex);
  return state_->ticket_order;
}
std::vector<std::string> FakeProviderSignIn::refusals() const {
  std::lock_guard lock(state_->mutex);
  return state_->refusals;
}

}  // namespace fakes
