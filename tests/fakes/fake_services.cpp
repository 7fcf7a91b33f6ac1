#include "fakes/fake_services.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <ctime>
#include <map>
#include <mutex>
#include <stdexcept>
#include <thread>

#include <httplib.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>

namespace fakes {

namespace {

std::string http_date_now() {
  std::time_t t = std::time(nullptr);
  std::tm tm{};
  gmtime_r(&t, &tm);
  char buf[64];
  std::strftime(buf, sizeof buf, "%a, %d %b %Y %H:%M:%S GMT", &tm);
  return buf;
}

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

Reply Reply::text(int status, std::string body, std::string content_type) {
  Reply r;
  r.status = status;
  r.body = std::move(body);
  r.content_type = std::move(content_type);
  return r;
}

Reply Reply::html(int status) {
  return text(status, "<html><body><h1>502 Bad Gateway</h1></body></html>", "text/html; charset=utf-8");
}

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

std::optional<std::string> Recorded::header(std::string_view name) const {
  for (const auto& [n, v] : headers)
    if (iequals(n, name)) return v;
  return std::nullopt;
}

nlohmann::json to_json(const Recorded& r) {
  nlohmann::json headers = nlohmann::json::array();
  for (const auto& [n, v] : r.headers) headers.push_back({n, v});
  return {{"method", r.method}, {"target", r.target}, {"path", r.path},          {"query", r.query},
          {"headers", headers}, {"body", r.body},     {"connection", r.connection}};
}

struct FakeServices::Impl {
  TestCertificates certs;
  std::unique_ptr<httplib::SSLServer> server;
  std::thread thread;
  int port = 0;

  mutable std::mutex mutex;
  std::map<std::pair<std::string, std::string>, Route> routes;
  std::vector<Recorded> recorded;

  // The connections requests came on (socket, client address as recorded), so that stopping
  // need not wait for the idle ones to time out.
  std::map<std::string, int> connections;

  std::mutex stop_mutex;
  std::condition_variable stop_cv;
  bool stopping = false;

  Handler pick(const std::string& method, const std::string& path) {
    std::lock_guard lock(mutex);
    auto it = routes.find({method, path});
    if (it == routes.end() && method == "HEAD") it = routes.find({"GET", path});
    if (it == routes.end()) return {};
    Route& r = it->second;
    std::size_t i = std::min(r.next, r.handlers.size() - 1);
    if (r.next < r.handlers.size()) ++r.next;
    return r.handlers[i];
  }

  // Ends the connections still open, so their server threads stop waiting for a next request.
  // A socket is ended only while it still joins our port to the client it was recorded for.
  void end_idle_connections() {
    std::lock_guard lock(mutex);
    for (const auto& [client, fd] : connections) {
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
    std::unique_lock lock(stop_mutex);
    stop_cv.wait_for(lock, d, [&] { return stopping; });
  }

  void handle(const httplib::Request& req, httplib::Response& res) {
    Recorded rec;
    rec.method = req.method;
    rec.target = req.target;
    auto q = req.target.find('?');
    rec.path = req.target.substr(0, q);
    rec.query = q == std::string::npos ? "" : req.target.substr(q + 1);
    for (const auto& [n, v] : req.headers)
      if (!library_header(n)) rec.headers.emplace_back(n, v);
    rec.body = req.body;
    rec.connection = req.remote_addr + ":" + std::to_string(req.remote_port);
    {
      std::lock_guard lock(mutex);
      recorded.push_back(rec);
      if (req.ssl) connections[rec.connection] = SSL_get_fd(req.ssl);
    }
    Handler h = pick(rec.method, rec.path);
    Reply reply = h ? h(rec) : Reply::json(404, {{"message", "no route"}});
    if (reply.delay.count() > 0) pause(reply.delay);
    if (reply.close_without_answer) {
      // Nothing of an answer goes out: the connection ends under the server library, whose
      // own write then fails and closes it.
      if (req.ssl) ::shutdown(SSL_get_fd(req.ssl), SHUT_RDWR);
      return;
    }
    std::string date = reply.date.value_or(http_date_now());
    if (reply.content_type.empty() && !reply.body.empty() && req.ssl) {
      // The server library would add "text/plain": this answer is written here, whole.
      std::string raw = "HTTP/1.1 " + std::to_string(reply.status) + " Answer\r\n";
      if (!date.empty()) raw += "Date: " + date + "\r\n";
      for (const auto& [n, v] : reply.headers) raw += n + ": " + v + "\r\n";
      raw += "Content-Length: " + std::to_string(reply.body.size()) + "\r\nConnection: close\r\n\r\n" + reply.body;
      SSL* ssl = const_cast<SSL*>(req.ssl);
      SSL_write(ssl, raw.data(), static_cast<int>(raw.size()));
      SSL_shutdown(ssl);
      ::shutdown(SSL_get_fd(ssl), SHUT_RDWR);
      return;
    }
    res.status = reply.status;
    if (!date.empty()) res.set_header("Date", date);
    for (const auto& [n, v] : reply.headers) res.set_header(n, v);
    if (reply.status != 204 && reply.status != 304) {
      if (reply.chunked) {
        auto body = std::make_shared<std::string>(reply.body);
        res.set_chunked_content_provider(reply.content_type.empty() ? "application/octet-stream" : reply.content_type,
                                         [body](size_t offset, httplib::DataSink& sink) {
                                           if (offset < body->size()) {
                                             size_t n = std::min<size_t>(1024, body->size() - offset);
                                             sink.write(body->data() + offset, n);
                                           }
                                           if (offset + 1024 >= body->size()) sink.done();
                                           return true;
                                         });
      } else if (!reply.content_type.empty()) {
        res.set_content(reply.body, reply.content_type.c_str());
      }
    }
  }
};

namespace {

X509* read_cert(const std::string& pem) {
  BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
  X509* c = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr);
  BIO_free(bio);
  return c;
}

EVP_PKEY* read_key(const std::string& pem) {
  BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
  EVP_PKEY* k = PEM_read_bio_PrivateKey(bio, nullptr, nullptr, nullptr);
  BIO_free(bio);
  return k;
}

}  // namespace

FakeServices::FakeServices(FakeOptions options) : impl_(std::make_unique<Impl>()) {
  impl_->certs = options.certificates ? std::move(*options.certificates) : make_test_certificates();
  X509* cert = read_cert(impl_->certs.server_cert_pem);
  EVP_PKEY* key = read_key(impl_->certs.server_key_pem);
  if (!cert || !key) throw std::runtime_error("fake services: the server certificate does not read");
  impl_->server = std::make_unique<httplib::SSLServer>([&](SSL_CTX& ctx) {
    SSL_CTX_set_min_proto_version(&ctx, TLS1_2_VERSION);
    return SSL_CTX_use_certificate(&ctx, cert) == 1 && SSL_CTX_use_PrivateKey(&ctx, key) == 1;
  });
  X509_free(cert);
  EVP_PKEY_free(key);
  if (!impl_->server->is_valid()) throw std::runtime_error("fake services: TLS set-up failed");

  auto& s = *impl_->server;
  s.new_task_queue = [] { return new httplib::ThreadPool(32); };
  s.set_tcp_nodelay(true);  // answers go out whole at once, not held back for an acknowledgement
  s.set_keep_alive_max_count(100000);
  s.set_keep_alive_timeout(30);
  s.set_read_timeout(30);
  s.set_payload_max_length(64u << 20);
  auto handler = [impl = impl_.get()](const httplib::Request& req, httplib::Response& res) { impl->handle(req, res); };
  s.Get(".*", handler);
  s.Post(".*", handler);
  s.Put(".*", handler);
  s.Patch(".*", handler);
  s.Delete(".*", handler);
  s.Options(".*", handler);

  if (options.port == 0) {
    impl_->port = s.bind_to_any_port("127.0.0.1");
  } else {
    impl_->port = s.bind_to_port("127.0.0.1", options.port) ? options.port : -1;
  }
  if (impl_->port <= 0) throw std::runtime_error("fake services: could not listen on 127.0.0.1");
  impl_->thread = std::thread([&s] { s.listen_after_bind(); });
  while (!s.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

FakeServices::~FakeServices() {
  {
    std::lock_guard lock(impl_->stop_mutex);
    impl_->stopping = true;
  }
  impl_->stop_cv.notify_all();
  impl_->server->stop();
  impl_->end_idle_connections();
  if (impl_->thread.joinable()) impl_->thread.join();
}

int FakeServices::port() const { return impl_->port; }
std::string FakeServices::host() const { return "127.0.0.1:" + std::to_string(impl_->port); }
const TestCertificates& FakeServices::certificates() const { return impl_->certs; }

void FakeServices::on(std::string method, std::string path, Reply reply) {
  on(std::move(method), std::move(path), Handler([reply](const Recorded&) { return reply; }));
}

void FakeServices::on(std::string method, std::string path, Handler handler) {
  std::lock_guard lock(impl_->mutex);
  impl_->routes[{std::move(method), std::move(path)}] = Route{{std::move(handler)}, 0};
}

void FakeServices::on_sequence(std::string method, std::string path, std::vector<Reply> replies) {
  if (replies.empty()) throw std::invalid_argument("fake services: a sequence needs a reply");
  Route r;
  for (auto& reply : replies) r.handlers.push_back([reply](const Recorded&) { return reply; });
  std::lock_guard lock(impl_->mutex);
  impl_->routes[{std::move(method), std::move(path)}] = std::move(r);
}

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
    on(r.value("method", "GET"), r.at("path").get<std::string>(), std::move(reply));
  }
}

std::vector<Recorded> FakeServices::requests() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->recorded;
}

std::vector<Recorded> FakeServices::requests_to(std::string_view path) const {
  std::vector<Recorded> out;
  for (auto& r : requests())
    if (r.path == path) out.push_back(r);
  return out;
}

void FakeServices::clear_requests() {
  std::lock_guard lock(impl_->mutex);
  impl_->recorded.clear();
}

}  // namespace fakes
