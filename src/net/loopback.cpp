/*
 * Receives a browser's sign-in redirect on a local port that is open for one exchange.
 * browser_exchange binds the port, puts its number into the address, opens the browser and then
 * runs loopback_listener on a blocking thread. The port must be listening before the browser
 * opens, so that an early connection waits in the queue instead of being refused. The listener
 * takes one connection at a time and answers 404 until a GET for the expected path arrives, whose
 * decoded query it returns. One deadline limits both the wait for connections and the reading of
 * each request.
 */
#include "net/loopback.hpp"

#include <algorithm>
#include <thread>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/write.hpp>

#include "core/runtime.hpp"
#include "net/web_text.hpp"
#include "platform/opener.hpp"

namespace net {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using std::chrono::steady_clock;

// The switch has no default, so a compiler can warn when a new mode is not handled; a value
// outside the enumerators falls through to "signin".
std::string_view mode_name(SignInMode mode) {
  switch (mode) {
    case SignInMode::signin:
      return "signin";
    case SignInMode::link:
      return "link";
    case SignInMode::reauth:
      return "reauth";
  }
  return "signin";
}

// --- the pages ---------------------------------------------------------------------------

const std::string_view kReturnPage =
    "<!DOCTYPE html><html lang=\"en\"><head><meta charset=\"utf-8\"><title>Corvantis</title><style>"
    "body{font-family:system-ui,-apple-system,Segoe UI,sans-serif;margin:0;min-height:100vh;display:grid;"
    "place-items:center;background:#f6f6f7;color:#1c1c1e}main{text-align:center;padding:32px}"
    "h1{font-size:22px;margin:0 0 8px}p{margin:0;color:#5a5a5f}</style></head><body><main>"
    "<h1>You can return to Corvantis</h1><p>This tab can be closed.</p></main></body></html>";

// Goes out with a 404, for instance when the browser asks for an icon, while the listener keeps
// waiting for the redirect.
const std::string_view kEmptyPage =
    "<!DOCTYPE html><html lang=\"en\"><head><meta charset=\"utf-8\"><title>Corvantis</title></head>"
    "<body><p>Nothing here.</p></body></html>";

// --- the request line --------------------------------------------------------------------

namespace {

// The path starts with "/" and has its dot segments resolved; the query comes without its "?" and
// is still percent-encoded.
struct RequestTarget {
  std::string path;
  std::string query;
};

// Browsers treat a backslash in an http address as a slash.
bool is_separator(char c) { return c == '/' || c == '\\'; }

bool ascii_iequals(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}
bool single_dot(std::string_view s) { return s == "." || ascii_iequals(s, "%2e"); }
bool double_dot(std::string_view s) {
  return s == ".." || ascii_iequals(s, ".%2e") || ascii_iequals(s, "%2e.") || ascii_iequals(s, "%2e%2e");
}

// "http://127.0.0.1" followed by the request target, read the way a browser's address parser
// reads an http address: the authority up to the first "/", "\", "?" or "#", the path with
// its dot segments resolved, the query up to the fragment.
std::expected<RequestTarget, std::string> parse_target(std::string_view word) {
  std::string full = "127.0.0.1" + std::string(word);
  std::string_view rest = full;
  std::size_t end = 0;
  while (end < rest.size() && !is_separator(rest[end]) && rest[end] != '?' && rest[end] != '#') ++end;
  std::string_view authority = rest.substr(0, end);
  rest = rest.substr(end);

  // Everything up to the last "@" is user information and is dropped.
  if (auto at = authority.rfind('@'); at != std::string_view::npos) authority = authority.substr(at + 1);
  std::string_view host = authority, port;
  if (!authority.empty() && authority.front() != '[') {
    if (auto colon = authority.rfind(':'); colon != std::string_view::npos) {
      host = authority.substr(0, colon);
      port = authority.substr(colon + 1);
    }
  } else if (auto close = authority.find(']'); close != std::string_view::npos) {
    // The brackets stay part of the host, which is how the check below tells an IPv6 address from
    // a name.
    host = authority.substr(0, close + 1);
    std::string_view after = authority.substr(close + 1);
    if (!after.empty() && after.front() != ':') return std::unexpected("invalid IPv6 address");
    if (!after.empty()) port = after.substr(1);
  } else {
    return std::unexpected("invalid IPv6 address");
  }
  if (host.empty()) return std::unexpected("empty host");
  if (host.front() == '[') {
    // A host that starts with "[" comes from the branch that found "]", so it has at least two
    // characters and the subtraction cannot wrap. Only the characters are checked, not the form of
    // the address.
    std::string_view inner = host.substr(1, host.size() - 2);
    if (inner.empty() || inner.find_first_not_of("0123456789abcdefABCDEF:.") != std::string_view::npos)
      return std::unexpected("invalid IPv6 address");
  } else {
    for (char c : host) {
      unsigned char u = static_cast<unsigned char>(c);
      if (u < 0x20 || u == 0x7F || std::string_view(" #%/:<>?@[\\]^|").find(c) != std::string_view::npos)
        return std::unexpected("invalid domain character");
    }
  }
  if (!port.empty()) {
    if (!std::all_of(port.begin(), port.end(), [](char c) { return c >= '0' && c <= '9'; }))
      return std::unexpected("invalid port number");
    // Leading zeros do not count: "00080" becomes "80", and "000" becomes empty and passes.
    // Comparing text is enough for the range because both sides then have five digits, so "65536"
    // is refused without a conversion that could overflow.
    auto digits = port.substr(std::min(port.find_first_not_of('0'), port.size()));
    if (digits.size() > 5 || (digits.size() == 5 && digits > "65535")) return std::unexpected("invalid port number");
  }

  // The fragment is cut off before the query is looked for, so "/a#b?c" has the path "/a" and no
  // query.
  if (auto hash = rest.find('#'); hash != std::string_view::npos) rest = rest.substr(0, hash);
  std::string_view path = rest, query;
  if (auto q = rest.find('?'); q != std::string_view::npos) {
    path = rest.substr(0, q);
    query = rest.substr(q + 1);
  }

  // Dot segments resolved as a browser resolves them.
  std::vector<std::string_view> segments;
  if (!path.empty()) path.remove_prefix(1);  // the separator the path starts with
  // For "/a/b/../c" the list grows to a, b, loses b at "..", then gains c, which gives "/a/c".
  // Empty segments are kept, so "/a//b" keeps both slashes.
  while (true) {
    std::size_t cut = 0;
    while (cut < path.size() && !is_separator(path[cut])) ++cut;
    std::string_view seg = path.substr(0, cut);
    bool last = cut == path.size();
    if (double_dot(seg)) {
      // A ".." at the root has nothing to remove and is ignored.
      if (!segments.empty()) segments.pop_back();
      // A closing dot segment leaves an empty one behind, so "/a/b/.." becomes "/a/" with its
      // slash.
      if (last) segments.emplace_back();
    } else if (single_dot(seg)) {
      if (last) segments.emplace_back();
    } else {
      segments.push_back(seg);
    }
    if (last) break;
    path.remove_prefix(cut + 1);
  }
  RequestTarget t;
  // Segments are joined with "/" even where the target used a backslash; a single empty segment
  // gives "/".
  for (auto s : segments) t.path.append("/").append(s);
  if (t.path.empty()) t.path = "/";
  t.query = std::string(query);
  return t;
}

}  // namespace

std::expected<CallbackPairs, std::string> loopback_request_target(std::string_view line,
                                                                  std::string_view expected_path) {
  // "GET /cb?code=1 HTTP/1.1" gives three words, of which the first two are used. The method must
  // be in capitals.
  auto w = split_unicode_space(line);
  if (w.empty()) return std::unexpected("empty request");
  if (w.size() < 2) return std::unexpected("no request target");
  if (w[0] != "GET") return std::unexpected(std::string(w[0]) + " is not a GET");
  auto target = parse_target(w[1]);
  if (!target) return std::unexpected(target.error());
  // The path is compared exactly, and percent-encoded characters other than dot segments are not
  // decoded for it.
  if (target->path != expected_path) return std::unexpected(target->path + " is not " + std::string(expected_path));
  // The pairs are returned whatever they hold, so a redirect that carries "error" also counts as
  // received.
  return form_decode(target->query);
}

GoogleRedirect loopback_query(const CallbackPairs& pairs) {
  GoogleRedirect r;
  // When a name is repeated, its last value wins; names other than these three are ignored.
  for (const auto& [name, value] : pairs) {
    if (name == "code")
      r.code = value;
    else if (name == "state")
      r.state = value;
    else if (name == "error")
      r.error = value;
  }
  return r;
}

// --- the socket and the listener --------------------------------------------------------

struct LoopbackSocket::Impl {
  // Must stay before the acceptor, which is built from it; members are destroyed in reverse order,
  // so the acceptor goes first.
  asio::io_context io;
  tcp::acceptor acceptor{io};
};

LoopbackSocket::LoopbackSocket(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
LoopbackSocket::LoopbackSocket(LoopbackSocket&&) noexcept = default;
LoopbackSocket& LoopbackSocket::operator=(LoopbackSocket&&) noexcept = default;
LoopbackSocket::~LoopbackSocket() { close(); }

std::expected<LoopbackSocket, ApiError> LoopbackSocket::bind() {
  auto impl = std::make_unique<Impl>();
  boost::system::error_code ec;
  // Port 0 lets the system pick a free port, and the loopback address keeps the listener
  // unreachable from other machines.
  tcp::endpoint endpoint(asio::ip::address_v4::loopback(), 0);
  impl->acceptor.open(endpoint.protocol(), ec);
  // Each step runs only if the one before it succeeded, so `ec` holds the first failure.
  if (!ec) impl->acceptor.bind(endpoint, ec);
  if (!ec) impl->acceptor.listen(asio::socket_base::max_listen_connections, ec);
  if (ec) return std::unexpected(ApiError::client("no local port for the sign-in: " + ec.message()));
  return LoopbackSocket(std::move(impl));
}

std::expected<std::uint16_t, ApiError> LoopbackSocket::port() const {
  boost::system::error_code ec;
  // Asks the acceptor for the port the system chose. The socket must not have been moved from,
  // since impl_ is used without a test.
  auto endpoint = impl_->acceptor.local_endpoint(ec);
  if (ec) return std::unexpected(ApiError::client(ec.message()));
  return endpoint.port();
}

bool LoopbackSocket::is_open() const { return impl_ && impl_->acceptor.is_open(); }

void LoopbackSocket::close() {
  // A moved-from socket has no Impl. Closing twice does no harm, which matters because the
  // listener closes the socket before its destructor does so again.
  if (!impl_) return;
  boost::system::error_code ec;
  impl_->acceptor.close(ec);
}

namespace {

constexpr std::size_t kPiece = 1024;
// Tested after a piece has been added, so a head can reach 8191 + 1024 = 9215 bytes.
constexpr std::size_t kHeadCap = 8192;

// One read of at most `limit`, waiting at most `wait`; 0 bytes on a failure, a time-out or
// the end of the stream.
std::size_t read_piece(asio::io_context& io, tcp::socket& conn, char* buffer, std::size_t limit,
                       std::chrono::milliseconds wait) {
  std::size_t got = 0;
  bool done = false;
  asio::steady_timer timer(io, wait);
  // Whichever of the read and the timer finishes first cancels the other. run() returns once both
  // handlers have run, so the local variables they refer to are still there.
  conn.async_read_some(asio::buffer(buffer, limit), [&](boost::system::error_code ec, std::size_t n) {
    done = true;
    got = ec ? 0 : n;
    timer.cancel();
  });
  timer.async_wait([&](boost::system::error_code ec) {
    // The timer may expire just as the read completes; `done` then keeps it from cancelling
    // anything.
    if (!ec && !done) {
      boost::system::error_code ignored;
      conn.cancel(ignored);
    }
  });
  // An earlier run() leaves the context stopped, and without the restart this one would return at
  // once with both operations still pending.
  io.restart();
  io.run();
  return got;
}

// The request head: pieces of up to 1024 bytes until an empty line, 8192 bytes, the end of
// the stream, a failure, a silent piece, or the deadline.
std::string read_head(asio::io_context& io, tcp::socket& conn, Deadline deadline, std::chrono::milliseconds silence) {
  std::string head;
  char buffer[kPiece];
  while (true) {
    // The cast drops fractions, so less than a millisecond left counts as none.
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - steady_clock::now());
    if (left <= std::chrono::milliseconds::zero()) break;
    // With a silence limit of 2000 ms and 300 ms left, the read waits 300 ms.
    std::size_t n = read_piece(io, conn, buffer, sizeof buffer, std::min(silence, left));
    if (n == 0) break;
    head.append(buffer, n);
    // The whole head is searched each time because the empty line may be split between two pieces.
    if (head.size() >= 4 && (head.find("\r\n\r\n") != std::string::npos || head.size() >= kHeadCap)) break;
  }
  return head;
}

void loopback_reply(tcp::socket& conn, std::string_view status, std::string_view body) {
  std::string head = "HTTP/1.1 " + std::string(status) +
                     "\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: " + std::to_string(body.size()) +
                     "\r\nCache-Control: no-store\r\nConnection: close\r\n\r\n";
  // Write errors stay in this function: a browser that has gone away does not stop the listener.
  boost::system::error_code ec;
  // asio::write retries interrupted writes and stops at the first failure.
  asio::write(conn, asio::buffer(head), ec);
  if (!ec) asio::write(conn, asio::buffer(body.data(), body.size()), ec);
  // Our side ends first, so the browser reads the whole answer before the connection closes.
  conn.shutdown(tcp::socket::shutdown_send, ec);
  conn.close(ec);
}

std::string first_line(std::string_view text) {
  // Without a newline the whole text is the line, and a "\r" at its end is kept.
  auto nl = text.find('\n');
  std::string_view line = text.substr(0, nl);
  if (nl != std::string_view::npos && !line.empty() && line.back() == '\r') line.remove_suffix(1);
  return std::string(line);
}

}  // namespace

std::expected<CallbackPairs, ApiError> loopback_listener(LoopbackSocket socket, Deadline deadline,
                                                         std::string_view expected_path, std::string_view timeout_text,
                                                         ListenerTiming timing) {
  auto& impl = socket.impl();
  boost::system::error_code ec;
  // A blocking accept would sit past the deadline if no browser ever connected, so the loop polls
  // instead.
  impl.acceptor.non_blocking(true, ec);
  if (ec) return std::unexpected(ApiError::client("the sign-in listener could not be configured: " + ec.message()));
  while (true) {
    // The port is open for the wait's time at most: a connection that is still pending at
    // the deadline is not taken any more.
    auto now = steady_clock::now();
    if (now >= deadline) return std::unexpected(ApiError::client(std::string(timeout_text)));
    tcp::socket conn(impl.io);
    impl.acceptor.accept(conn, ec);
    if (ec == asio::error::would_block || ec == asio::error::try_again) {
      // The sleep is cut short at the deadline: with a poll of 50 ms and 20 ms left, it lasts 20
      // ms.
      std::this_thread::sleep_for(std::min<steady_clock::duration>(timing.poll, deadline - now));
      continue;
    }
    if (ec) return std::unexpected(ApiError::client("the sign-in listener failed: " + ec.message()));
    // Back to blocking, so that the writes of the reply wait for the socket instead of failing
    // when it cannot take more.
    conn.non_blocking(false, ec);

    // No line at all reads as an empty request.
    std::string line = first_line(utf8_lossy(read_head(impl.io, conn, deadline, timing.silence)));
    if (auto pairs = loopback_request_target(line, expected_path)) {
      loopback_reply(conn, "200 OK", kReturnPage);
      // Closed once the reply is out, so the port takes no further connections after the redirect.
      socket.close();
      return std::move(*pairs);
    }
    // The reason for the refusal is dropped and the loop goes on, so a stray request does not end
    // the sign-in.
    loopback_reply(conn, "404 Not Found", kEmptyPage);
  }
}

// --- the waiting flag and the exchange ---------------------------------------------------

std::optional<WaitingHold> WaitingHold::take(std::atomic<bool>& flag) {
  // exchange sets the flag and returns its earlier value in one step, so of two simultaneous calls
  // one gets the hold and the other nothing. The flag must outlive the hold.
  if (flag.exchange(true, std::memory_order_acq_rel)) return std::nullopt;
  return WaitingHold(&flag);
}

WaitingHold::~WaitingHold() {
  if (flag_) flag_->exchange(false, std::memory_order_acq_rel);
}

// The exchange is held by reference and read again after the browser has opened, so the caller
// must keep it alive until this coroutine finishes.
boost::asio::awaitable<std::expected<CallbackPairs, ApiError>> browser_exchange(const BrowserExchange& exchange) {
  auto bound = LoopbackSocket::bind();
  if (!bound) co_return std::unexpected(bound.error());
  auto port = bound->port();
  if (!port) co_return std::unexpected(port.error());

  std::string address = exchange.address_for(*port);
  // Handing the address to the system may touch the session bus: never on a runtime worker.
  auto open = [address = std::move(address)] { return platform::open_address(address); };
  auto opened = co_await core::spawn_blocking(std::move(open));
  // There are two layers of failure: the outer one means the blocking task itself failed, the
  // inner one that the address could not be opened.
  if (!opened) co_return std::unexpected(ApiError::client(opened.error().message));
  if (!*opened) co_return std::unexpected(ApiError::client("the browser could not be opened: " + opened->error()));

  // The wait is counted from here, so the time spent opening the browser does not shorten it.
  Deadline deadline = steady_clock::now() + exchange.timing.wait;
  // The socket moves into the closure and from there into the listener, which is why the lambda is
  // mutable and can run only once.
  auto wait = [socket = std::move(*bound), deadline, path = exchange.path, text = exchange.timeout_text,
               timing = exchange.timing.listener]() mutable {
    return loopback_listener(std::move(socket), deadline, path, text, timing);
  };
  auto waited = co_await core::spawn_blocking(std::move(wait));
  if (!waited) co_return std::unexpected(ApiError::client(waited.error().message));
  // This is the listener's own outcome, its time-out error included.
  co_return std::move(*waited);
}

}  // namespace net
