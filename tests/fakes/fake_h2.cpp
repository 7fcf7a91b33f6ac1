/*
 * Serves canned replies over HTTP/2 and TLS on a loopback port, and records the requests it gets.
 * An acceptor thread gives each connection its own thread, which runs the nghttp2 session; the
 * callbacks run on that same thread, inside the session's receive and send calls. Received frames
 * build up a Stream, its end triggers the route lookup, and the next pass of the serve loop sends
 * the queued answer. The routes, the request record, the idle count and the thread list are shared
 * under one mutex. Destruction stops and joins the acceptor before the connection threads.
 */
#include "fakes/fake_h2.hpp"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <map>
#include <mutex>
#include <stdexcept>
#include <thread>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <nghttp2/nghttp2.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

namespace fakes {

namespace {

using Clock = std::chrono::steady_clock;

// One request and its answer. The answer lives here because nghttp2 pulls the body later, after
// frame_cb has returned; a std::map entry keeps its address while other streams come and go.
struct Stream {
  std::string method, path, body;
  std::string answer;
  std::size_t sent = 0;
};

}  // namespace

struct FakeH2::State {
  H2Options options;
  TestCertificates certs = make_test_certificates();
  SSL_CTX* ctx = nullptr;
  int listener = -1;
  int port = 0;
  std::atomic<bool> stopping{false};
  std::thread acceptor;
  std::vector<std::thread> connections;  // joined at the end
  std::atomic<std::uint64_t> last_connection{0};

  // Guards connections, routes, seen and idle_closed. The context, listener, port and options need
  // no lock: they are set before the acceptor thread starts.
  mutable std::mutex mutex;
  mutable std::condition_variable changed;
  std::map<std::pair<std::string, std::string>, Reply> routes;
  std::vector<H2Recorded> seen;
  int idle_closed = 0;

  void accept_loop() {
    while (!stopping) {
      pollfd p{listener, POLLIN, 0};
      // The 20 ms limit lets the loop notice stopping even when nobody connects.
      if (::poll(&p, 1, 20) <= 0) continue;
      const int fd = ::accept(listener, nullptr, nullptr);
      if (fd < 0) continue;
      const std::uint64_t id = ++last_connection;
      std::lock_guard lock(mutex);
      connections.emplace_back([this, fd, id] { serve(fd, id); });
    }
  }

  // One connection: TLS with "h2" chosen, then frames until the client leaves, the server
  // closes it for idleness, a route closes it, or the fake stops.
  void serve(int fd, std::uint64_t id);
};

namespace {

// Lives on the stack of serve and is handed to the callbacks as their user pointer. Only that
// thread touches it, so it needs no lock.
struct Connection {
  FakeH2::State* state;
  SSL* ssl;
  int fd;
  std::uint64_t id;
  std::map<std::int32_t, Stream> streams;
  bool close_now = false;
};

// A failed write makes nghttp2_session_send return an error, which ends the serve loop.
ssize_t send_cb(nghttp2_session*, const std::uint8_t* data, std::size_t length, int, void* user) {
  auto* c = static_cast<Connection*>(user);
  const int n = SSL_write(c->ssl, data, static_cast<int>(length));
  return n > 0 ? n : NGHTTP2_ERR_CALLBACK_FAILURE;
}

int begin_headers_cb(nghttp2_session*, const nghttp2_frame* frame, void* user) {
  // Only a request's opening headers create a stream; trailers arrive in another category and add
  // to the existing one.
  if (frame->hd.type == NGHTTP2_HEADERS && frame->headers.cat == NGHTTP2_HCAT_REQUEST)
    static_cast<Connection*>(user)->streams[frame->hd.stream_id];
  return 0;
}

int header_cb(nghttp2_session*, const nghttp2_frame* frame, const std::uint8_t* name, std::size_t namelen,
              const std::uint8_t* value, std::size_t valuelen, std::uint8_t, void* user) {
  auto* c = static_cast<Connection*>(user);
  auto it = c->streams.find(frame->hd.stream_id);
  if (it == c->streams.end()) return 0;
  const std::string_view n(reinterpret_cast<const char*>(name), namelen);
  const std::string v(reinterpret_cast<const char*>(value), valuelen);
  if (n == ":method") it->second.method = v;
  // The query is dropped, so "/a?x=1" is recorded and matched as "/a". Without a question mark
  // find gives npos and the whole path stays.
  if (n == ":path") it->second.path = v.substr(0, v.find('?'));
  return 0;
}

int data_cb(nghttp2_session*, std::uint8_t, std::int32_t stream_id, const std::uint8_t* data, std::size_t len,
            void* user) {
  auto* c = static_cast<Connection*>(user);
  if (auto it = c->streams.find(stream_id); it != c->streams.end())
    it->second.body.append(reinterpret_cast<const char*>(data), len);
  return 0;
}

// Copies the next piece of the answer and moves the offset on. With a 16384-byte buffer a
// 40000-byte answer goes out as 16384, 16384 and 7232 bytes, the last one flagged as the end. An
// empty answer is flagged on the first call.
ssize_t read_answer(nghttp2_session*, std::int32_t, std::uint8_t* buf, std::size_t length, std::uint32_t* flags,
                    nghttp2_data_source* source, void*) {
  auto* s = static_cast<Stream*>(source->ptr);
  const std::size_t n = std::min(length, s->answer.size() - s->sent);
  std::memcpy(buf, s->answer.data() + s->sent, n);
  s->sent += n;
  if (s->sent == s->answer.size()) *flags |= NGHTTP2_DATA_FLAG_EOF;
  return static_cast<ssize_t>(n);
}

// Answers once the client has ended its side of the stream: at the headers for a request without a
// body, otherwise at the last data frame.
int frame_cb(nghttp2_session* session, const nghttp2_frame* frame, void* user) {
  auto* c = static_cast<Connection*>(user);
  const bool ends = (frame->hd.type == NGHTTP2_HEADERS || frame->hd.type == NGHTTP2_DATA) &&
                    (frame->hd.flags & NGHTTP2_FLAG_END_STREAM);
  if (!ends) return 0;
  auto it = c->streams.find(frame->hd.stream_id);
  if (it == c->streams.end()) return 0;
  Stream& s = it->second;
  Reply reply{404, R"({"message":"no route"})"};
  {
    std::lock_guard lock(c->state->mutex);
    // Recorded before any answer is queued, so a client that holds its answer already finds the
    // request in requests(). Unrouted requests and those closed without an answer are recorded
    // too.
    c->state->seen.push_back({s.method, s.path, s.body, c->id});
    if (auto r = c->state->routes.find({s.method, s.path}); r != c->state->routes.end()) reply = r->second;
  }
  c->state->changed.notify_all();
  if (reply.close_without_answer) {
    // The session cannot be freed inside its own callback, so this only sets a flag that the serve
    // loop checks after its next send.
    c->close_now = true;
    return 0;
  }
  s.answer = reply.body;
  const std::string status = std::to_string(reply.status);
  std::vector<nghttp2_nv> headers;
  // The entries point into the strings passed in, which must live until the submit call. With no
  // flags set nghttp2 copies them there, so the locals may go afterwards.
  auto add = [&](const char* name, const std::string& value) {
    headers.push_back({reinterpret_cast<std::uint8_t*>(const_cast<char*>(name)),
                       reinterpret_cast<std::uint8_t*>(const_cast<char*>(value.data())), std::strlen(name),
                       value.size(), NGHTTP2_NV_FLAG_NONE});
  };
  const std::string length = std::to_string(s.answer.size());
  add(":status", status);
  add("content-length", length);
  if (!reply.content_type.empty()) add("content-type", reply.content_type);
  nghttp2_data_provider provider{};
  provider.source.ptr = &s;
  provider.read_callback = read_answer;
  nghttp2_submit_response(session, frame->hd.stream_id, headers.data(), headers.size(), &provider);
  return 0;
}

int stream_close_cb(nghttp2_session*, std::int32_t stream_id, std::uint32_t, void* user) {
  static_cast<Connection*>(user)->streams.erase(stream_id);
  return 0;
}

int choose_h2(SSL*, const unsigned char** out, unsigned char* outlen, const unsigned char* in, unsigned int inlen,
              void*) {
  // HTTP/2 only: a client that does not offer it is turned away.
  for (unsigned int i = 0; i < inlen; i += 1u + in[i]) {
    // The offer is a run of names, each after a length byte. For "http/1.1" then "h2" (12 bytes),
    // i goes from 0 to 9, where the length is 2 and 9 + 2 is still inside the buffer.
    if (in[i] == 2 && i + 2 < inlen && std::memcmp(in + i + 1, "h2", 2) == 0) {
      *out = in + i + 1;
      *outlen = 2;
      return SSL_TLSEXT_ERR_OK;
    }
  }
  return SSL_TLSEXT_ERR_ALERT_FATAL;
}

}  // namespace

void FakeH2::State::serve(int fd, std::uint64_t id) {
  SSL* ssl = SSL_new(ctx);
  SSL_set_fd(ssl, fd);
  if (SSL_accept(ssl) != 1) {
    SSL_free(ssl);
    ::close(fd);
    return;
  }
  Connection c{this, ssl, fd, id, {}, false};
  nghttp2_session_callbacks* callbacks = nullptr;
  nghttp2_session_callbacks_new(&callbacks);
  nghttp2_session_callbacks_set_send_callback(callbacks, send_cb);
  nghttp2_session_callbacks_set_on_begin_headers_callback(callbacks, begin_headers_cb);
  nghttp2_session_callbacks_set_on_header_callback(callbacks, header_cb);
  nghttp2_session_callbacks_set_on_data_chunk_recv_callback(callbacks, data_cb);
  nghttp2_session_callbacks_set_on_frame_recv_callback(callbacks, frame_cb);
  nghttp2_session_callbacks_set_on_stream_close_callback(callbacks, stream_close_cb);
  nghttp2_session* session = nullptr;
  nghttp2_session_server_new(&session, callbacks, &c);
  // The session keeps its own copy of the callbacks.
  nghttp2_session_callbacks_del(callbacks);
  nghttp2_settings_entry settings{NGHTTP2_SETTINGS_MAX_CONCURRENT_STREAMS, 100};
  // Queued before the loop, so the first send carries the settings, which must be the server's
  // first frame.
  nghttp2_submit_settings(session, NGHTTP2_FLAG_NONE, &settings, 1);

  bool idle_end = false;
  Clock::time_point idle_since = Clock::now();
  while (!stopping) {
    // Sending comes first in each pass: it flushes what the previous receive queued, before the
    // loop may wait or leave.
    if (nghttp2_session_send(session) != 0) break;
    if (c.close_now) break;
    if (!c.streams.empty()) idle_since = Clock::now();
    if (c.streams.empty() && Clock::now() - idle_since >= options.keep_alive) {
      // Tells the client the last stream that was handled. It needs its own send, as the loop ends
      // here.
      nghttp2_submit_goaway(session, NGHTTP2_FLAG_NONE, nghttp2_session_get_last_proc_stream_id(session),
                            NGHTTP2_NO_ERROR, nullptr, 0);
      (void)nghttp2_session_send(session);
      idle_end = true;
      break;
    }
    // Bytes OpenSSL has already decrypted are invisible to poll, so they are read without waiting.
    // Otherwise the 10 ms limit brings the loop back to check stopping and idleness.
    if (SSL_pending(ssl) == 0) {
      pollfd p{fd, POLLIN, 0};
      if (::poll(&p, 1, 10) <= 0) continue;
    }
    std::uint8_t buf[16384];
    const int n = SSL_read(ssl, buf, sizeof buf);
    if (n <= 0) break;  // the client left
    if (nghttp2_session_mem_recv(session, buf, static_cast<std::size_t>(n)) < 0) break;
  }
  nghttp2_session_del(session);
  SSL_shutdown(ssl);
  ::shutdown(fd, SHUT_RDWR);
  SSL_free(ssl);
  ::close(fd);
  // Counted only after the socket is closed, so a waiter that wakes finds the connection gone.
  // Other endings do not count.
  if (idle_end) {
    {
      std::lock_guard lock(mutex);
      ++idle_closed;
    }
    changed.notify_all();
  }
}

FakeH2::FakeH2(H2Options options) : state_(std::make_shared<State>()) {
  State& s = *state_;
  s.options = options;
  // A write to a connection the client has already closed must fail, not end the test program.
  ::signal(SIGPIPE, SIG_IGN);
  s.ctx = SSL_CTX_new(TLS_server_method());
  SSL_CTX_set_min_proto_version(s.ctx, TLS1_2_VERSION);
  BIO* cert_bio = BIO_new_mem_buf(s.certs.server_cert_pem.data(), static_cast<int>(s.certs.server_cert_pem.size()));
  X509* cert = PEM_read_bio_X509(cert_bio, nullptr, nullptr, nullptr);
  BIO_free(cert_bio);
  BIO* key_bio = BIO_new_mem_buf(s.certs.server_key_pem.data(), static_cast<int>(s.certs.server_key_pem.size()));
  EVP_PKEY* key = PEM_read_bio_PrivateKey(key_bio, nullptr, nullptr, nullptr);
  BIO_free(key_bio);
  const bool loaded =
      cert && key && SSL_CTX_use_certificate(s.ctx, cert) == 1 && SSL_CTX_use_PrivateKey(s.ctx, key) == 1;
  // The context holds its own references by now; both calls accept null.
  X509_free(cert);
  EVP_PKEY_free(key);
  if (!loaded) throw std::runtime_error("the HTTP/2 fake could not load its certificate");
  SSL_CTX_set_alpn_select_cb(s.ctx, choose_h2, nullptr);

  s.listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  // The port stays zero, so the system picks a free one, and getsockname reads it back into addr.
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  if (s.listener < 0 || ::bind(s.listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::listen(s.listener, 64) != 0 || ::getsockname(s.listener, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
    throw std::runtime_error("the HTTP/2 fake could not listen");
  s.port = ntohs(addr.sin_port);
  // Started last, since the thread uses the context and the listener at once.
  s.acceptor = std::thread([&s] { s.accept_loop(); });
}

FakeH2::~FakeH2() {
  State& s = *state_;
  s.stopping = true;
  // After this join no new connection thread can be added, so the list taken below is complete.
  s.acceptor.join();
  std::vector<std::thread> connections;
  {
    std::lock_guard lock(s.mutex);
    // The threads are joined outside the lock, because serve takes the same mutex when it counts
    // an idle close; joining under it could deadlock.
    connections.swap(s.connections);
  }
  for (auto& t : connections) t.join();
  ::close(s.listener);
  SSL_CTX_free(s.ctx);
}

std::string FakeH2::host() const { return "127.0.0.1:" + std::to_string(state_->port); }

const std::string& FakeH2::ca_pem() const { return state_->certs.ca_pem; }

// A later call for the same method and path replaces the reply, which then serves every matching
// request. The path must carry no query, as the lookup uses the path without one.
void FakeH2::on(std::string method, std::string path, Reply reply) {
  std::lock_guard lock(state_->mutex);
  state_->routes.insert_or_assign({std::move(method), std::move(path)}, std::move(reply));
}

std::vector<H2Recorded> FakeH2::requests() const {
  std::lock_guard lock(state_->mutex);
  return state_->seen;
}

// Filters a copy from requests(), which takes the lock itself; the mutex is not recursive, so it
// must not be held here.
std::vector<H2Recorded> FakeH2::requests_to(std::string_view path) const {
  std::vector<H2Recorded> out;
  for (auto& r : requests())
    if (r.path == path) out.push_back(r);
  return out;
}

// The count runs from construction, not from this call: after two idle closes, waiting for 2
// returns true at once. False means the bound passed first.
bool FakeH2::wait_idle_closed(int count, std::chrono::milliseconds bound) const {
  std::unique_lock lock(state_->mutex);
  return state_->changed.wait_for(lock, bound, [&] { return state_->idle_closed >= count; });
}

}  // namespace fakes
