// The loopback listener and the secrets of a browser exchange, without a browser: raw
// connections show what the listener reads and answers, byte for byte.
#include "net/loopback.hpp"

#include <future>
#include <thread>

#include <arpa/inet.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "core/crypto.hpp"
#include "net/pkce.hpp"
#include "net/web_text.hpp"

namespace {

using namespace std::chrono_literals;
using net::CallbackPairs;
using testing::ElementsAre;
using testing::Pair;

// --- secrets -----------------------------------------------------------------------------

TEST(Pkce, ChallengeIsTheS256OfTheVerifier) {
  // RFC 7636, appendix B.
  EXPECT_EQ(net::pkce_challenge("dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk"),
            "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM");
  // "-" and "_" in place of "+" and "/", no padding.
  auto c = net::pkce_challenge("a");
  // A SHA-256 digest is 32 bytes, or 256 bits. At 6 bits a character that takes 43 characters once
  // the padding is left off, however short the verifier is.
  EXPECT_EQ(c.size(), 43u);
  EXPECT_EQ(c.find_first_of("+/="), std::string::npos);
}

// The verifier is base64url text of two 16-byte UUIDs set end to end. Decoding it again lets the
// test look at the fixed version and variant bits, which random bytes alone would seldom match in
// both halves.
TEST(Pkce, TheLinkPairIsTwoUuidsOfRandomBytes) {
  auto a = net::pkce_pair(), b = net::pkce_pair();
  EXPECT_NE(a.verifier, b.verifier);
  // An ASSERT rather than an EXPECT here and on the decoded size, because the loops below index
  // into the bytes.
  ASSERT_EQ(a.verifier.size(), 43u);
  EXPECT_EQ(a.challenge, net::pkce_challenge(a.verifier));
  auto bytes = core::base64url_decode(a.verifier);
  ASSERT_TRUE(bytes);
  ASSERT_EQ(bytes->size(), 32u);
  // Byte 6 of a UUID holds the version in its high four bits, so the second UUID has it at 16 + 6
  // = 22. The cast to unsigned char keeps the shift from working on a negative number where char
  // is signed.
  for (std::size_t at : {6u, 22u}) EXPECT_EQ(static_cast<unsigned char>((*bytes)[at]) >> 4, 4u) << at;
  // The variant is the top two bits, binary 10, of byte 8 in each UUID: offsets 8 and 16 + 8 = 24.
  for (std::size_t at : {8u, 24u}) EXPECT_EQ(static_cast<unsigned char>((*bytes)[at]) >> 6, 2u) << at;
}

// Unlike the link pair, this verifier is the hex text itself: three UUIDs without hyphens, 3 * 32
// = 96 characters. The challenge is taken over that text, not over the bytes it spells.
TEST(Pkce, TheSignInVerifierAndTheNonceAreLowerCaseHex) {
  auto v = net::sign_in_verifier();
  EXPECT_EQ(v.verifier.size(), 96u);
  EXPECT_EQ(v.verifier.find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_EQ(v.challenge, net::pkce_challenge(v.verifier));
  // The version is hex digit 12 of a UUID written without hyphens, so the digits checked are at
  // 12, 44 and 76.
  for (std::size_t uuid = 0; uuid < 3; ++uuid) EXPECT_EQ(v.verifier[uuid * 32 + 12], '4');
  auto n = net::oauth_nonce();
  EXPECT_EQ(n.size(), 32u);
  EXPECT_EQ(n.find_first_not_of("0123456789abcdef"), std::string::npos);
  // A second call must give another value, so the nonce cannot be computed once and kept.
  EXPECT_NE(n, net::oauth_nonce());
}

// --- reading the redirect ----------------------------------------------------------------

TEST(FormDecode, ReadsQueriesAsBrowsersWriteThem) {
  struct Case {
    std::string query;
    // An ordered list rather than a map: repeated names stay, in the order they came, and choosing
    // between them is left to a later step.
    CallbackPairs pairs;
  } cases[] = {
      {"v=a+b", {{"v", "a b"}}},
      {"v=a%20b", {{"v", "a b"}}},
      {"v=%zz%4", {{"v", "%zz%4"}}},           // invalid escapes stay
      {"v=%FFok", {{"v", "\xEF\xBF\xBDok"}}},  // invalid UTF-8 is replaced
      {"a=1&&b&=c&a=2", {{"a", "1"}, {"b", ""}, {"", "c"}, {"a", "2"}}},
      {"k=x%3Dy=z", {{"k", "x=y=z"}}},
      {"", {}},
  };
  // The text is split at "&", then each piece at its first "=", and only then decoded, so
  // "k=x%3Dy=z" gives the value "x=y=z". Empty pieces vanish, while "b" alone gets an empty value
  // and "=c" an empty name.
  for (const auto& c : cases) EXPECT_EQ(net::form_decode(c.query), c.pairs) << c.query;
}

// The target is resolved as a URL before its path is compared. "/x/../callback" therefore matches,
// "/callback/." becomes "/callback/" and is refused, and a fragment is dropped with everything
// behind it. A target without a leading slash is read as more of the authority: ":99999" fails as
// a port, while "@[::1]:80/callback" passes because its path is still /callback.
TEST(RequestTarget, AcceptsOnlyAGetOfTheExpectedPath) {
  struct Case {
    std::string line;
    std::optional<CallbackPairs> pairs;  // none: refused
    // Compared word for word, so a changed error text in the parser needs a change here too.
    std::string reason;
  } cases[] = {
      {"GET /callback?code=c&state=s HTTP/1.1", CallbackPairs{{"code", "c"}, {"state", "s"}}, ""},
      {"GET /callback HTTP/1.1", CallbackPairs{}, ""},
      {"GET /callback", CallbackPairs{}, ""},
      {"GET\xE3\x80\x80/callback?x=1\tHTTP/1.1", CallbackPairs{{"x", "1"}}, ""},  // Unicode white space
      {"GET /x/../callback?x=1#top", CallbackPairs{{"x", "1"}}, ""},
      {"GET /callback#?x=1", CallbackPairs{}, ""},
      {"", std::nullopt, "empty request"},
      {"   ", std::nullopt, "empty request"},
      {"GET", std::nullopt, "no request target"},
      {"POST /callback HTTP/1.1", std::nullopt, "POST is not a GET"},
      {"get /callback HTTP/1.1", std::nullopt, "get is not a GET"},
      {"GET /callback/ HTTP/1.1", std::nullopt, "/callback/ is not /callback"},
      {"GET /Callback HTTP/1.1", std::nullopt, "/Callback is not /callback"},
      {"GET /favicon.ico HTTP/1.1", std::nullopt, "/favicon.ico is not /callback"},
      {"GET /callback/. HTTP/1.1", std::nullopt, "/callback/ is not /callback"},
      {"GET :99999/callback HTTP/1.1", std::nullopt, "invalid port number"},
      {"GET x]/callback HTTP/1.1", std::nullopt, "invalid domain character"},
      {"GET @[::1]:80/callback HTTP/1.1", CallbackPairs{}, ""},
  };
  for (const auto& c : cases) {
    auto r = net::loopback_request_target(c.line, "/callback");
    if (c.pairs) {
      // The streamed message is evaluated only when the assertion fails, so r.error() is read only
      // when r really holds an error.
      ASSERT_TRUE(r) << c.line << ": " << r.error();
      EXPECT_EQ(*r, *c.pairs) << c.line;
    } else {
      ASSERT_FALSE(r) << c.line;
      EXPECT_EQ(r.error(), c.reason) << c.line;
    }
  }
}

// Of the two "code" pairs the later one, "2", is kept. The unknown name "other" is passed over
// without becoming an error.
TEST(RequestTarget, GoogleTakesTheLastOfEachName) {
  auto r = net::loopback_query({{"code", "1"}, {"state", "s"}, {"code", "2"}, {"other", "x"}});
  EXPECT_EQ(r.code, "2");
  EXPECT_EQ(r.state, "s");
  EXPECT_FALSE(r.error);
}

// --- the listener ------------------------------------------------------------------------

std::string answer(std::string_view status, std::string_view body) {
  // The whole answer is spelled out, header order included, because the tests compare it as one
  // string. Content-Length is computed from the body, so a page can change without touching this
  // helper.
  return "HTTP/1.1 " + std::string(status) +
         "\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: " + std::to_string(body.size()) +
         "\r\nCache-Control: no-store\r\nConnection: close\r\n\r\n" + std::string(body);
}

// One connection of a local client: sends the pieces with the given pauses, reads to the end.
class Client {
 public:
  // A failed connect is recorded rather than asserted, since some tests expect the refusal as
  // proof that the port is closed.
  explicit Client(std::uint16_t port) {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  }
  ~Client() { ::close(fd_); }
  bool connected() const { return connected_; }
  // Sends everything in one call and fails the test on a short write. The ASSERT works here only
  // because the function returns void, and it leaves this function, not the test that called it.
  void send(std::string_view bytes) { ASSERT_EQ(try_send(bytes), ssize_t(bytes.size())); }
  // MSG_NOSIGNAL turns a write to a closed connection into a -1 result. Without it SIGPIPE would
  // end the whole test process.
  ssize_t try_send(std::string_view bytes) { return ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL); }
  // Blocks until the listener closes its side, so a returned answer also shows that the connection
  // was ended. An error ends the loop as well and gives back what had arrived by then.
  std::string read_all() {
    std::string out;
    char buf[4096];
    while (true) {
      ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
      if (n <= 0) return out;
      out.append(buf, static_cast<std::size_t>(n));
    }
  }

 private:
  int fd_ = -1;
  bool connected_ = false;
};

class Listener : public ::testing::Test {
 protected:
  std::uint16_t port = 0;
  // A future from std::async waits for its task when destroyed, so a test that fails early still
  // lasts until the listener ends, at the latest around its deadline.
  std::future<std::expected<CallbackPairs, net::ApiError>> result;

  // Binds on the test's own thread, so the port is known before the listener's thread starts and a
  // client can use it once start returns. The deadline is fixed here too, so the time the thread
  // takes to start counts against the wait.
  void start(std::chrono::milliseconds wait = 20s, net::ListenerTiming timing = {}) {
    auto socket = net::LoopbackSocket::bind();
    ASSERT_TRUE(socket);
    auto p = socket->port();
    ASSERT_TRUE(p);
    port = *p;
    auto deadline = std::chrono::steady_clock::now() + wait;
    // launch::async is required: a deferred task would not run until get(), and the clients would
    // find nobody answering. The lambda is mutable so that the socket it owns can be moved on into
    // the listener.
    result = std::async(std::launch::async, [s = std::move(*socket), deadline, timing]() mutable {
      return net::loopback_listener(std::move(s), deadline, "/callback", "timed out, try again", timing);
    });
  }
  // One whole connection: connect, send, read to the end. It returns a value, so it has to use
  // EXPECT where start can use ASSERT.
  std::string exchange(std::string_view request) {
    Client c(port);
    EXPECT_TRUE(c.connected());
    c.send(request);
    return c.read_all();
  }
  // A zero wait only polls the future and leaves the result in place for a later get().
  bool still_waiting() { return result.wait_for(0ms) == std::future_status::timeout; }
};

// A wrong path, a wrong method with a body, a trailing slash and an empty request line each get a
// complete 404, and none of them ends the wait. Only the matching GET does.
TEST_F(Listener, AnswersOtherRequestsWithTheEmptyPageAndKeepsWaiting) {
  start();
  for (std::string request : {"GET /favicon.ico HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n",
                              "POST /callback?code=x HTTP/1.1\r\nContent-Length: 3\r\n\r\nabc",
                              "GET /callback/ HTTP/1.1\r\n\r\n", "\r\n\r\n"}) {
    EXPECT_EQ(exchange(request), answer("404 Not Found", net::kEmptyPage)) << request;
    EXPECT_TRUE(still_waiting());
  }
  EXPECT_EQ(exchange("GET /callback?code=a+b&state=a%20b HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"),
            answer("200 OK", net::kReturnPage));
  auto r = result.get();
  ASSERT_TRUE(r) << r.error().message;
  // Both spellings of a space, "+" and "%20", arrive as "a b". ElementsAre also fixes the order
  // and rules out extra pairs.
  EXPECT_THAT(*r, ElementsAre(Pair("code", "a b"), Pair("state", "a b")));
  // The port is closed with the wait.
  EXPECT_FALSE(Client(port).connected());
}

// A bare /callback is a success with an empty list, not an error, so whoever takes the result must
// check for the parameters itself.
TEST_F(Listener, TheEndOfTheWaitCanCarryNoParameters) {
  start();
  EXPECT_EQ(exchange("GET /callback HTTP/1.1\r\n\r\n"), answer("200 OK", net::kReturnPage));
  auto r = result.get();
  ASSERT_TRUE(r);
  EXPECT_TRUE(r->empty());
}

TEST_F(Listener, JoinsAHeadThatArrivesInPieces) {
  start();
  Client c(port);
  c.send("GE");
  // The pause lets the listener read "GE" by itself. It must hold that as the start of a request
  // rather than refuse it as an unknown method.
  std::this_thread::sleep_for(200ms);
  c.send("T /callback?x=1 HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
  EXPECT_EQ(c.read_all(), answer("200 OK", net::kReturnPage));
  auto r = result.get();
  ASSERT_TRUE(r);
  EXPECT_THAT(*r, ElementsAre(Pair("x", "1")));
}

// The client connects and sends nothing. After the silence time-out it gets the 404 page, and the
// listener must still serve the next connection from the same wait.
TEST_F(Listener, GivesUpASilentConnectionAndWaitsOn) {
  start(20s, {.silence = 300ms});
  Client silent(port);
  auto before = std::chrono::steady_clock::now();
  EXPECT_EQ(silent.read_all(), answer("404 Not Found", net::kEmptyPage));
  EXPECT_GE(std::chrono::steady_clock::now() - before, 300ms);
  EXPECT_TRUE(still_waiting());
  EXPECT_EQ(exchange("GET /callback?ok=1 HTTP/1.1\r\n\r\n"), answer("200 OK", net::kReturnPage));
  EXPECT_TRUE(result.get());
}

TEST_F(Listener, EndsAtTheDeadlineWithTheTimeOutText) {
  // Taken before start computes its deadline, so the time measured cannot come out shorter than
  // the 400 ms wait.
  auto before = std::chrono::steady_clock::now();
  start(400ms);
  auto r = result.get();
  EXPECT_GE(std::chrono::steady_clock::now() - before, 400ms);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), net::ApiError::client("timed out, try again"));
  EXPECT_FALSE(Client(port).connected());
}

TEST_F(Listener, AConnectionThatTricklesDoesNotOutlastTheDeadline) {
  // Each byte comes well within the silence time-out, but the wait's deadline still holds.
  start(600ms, {.silence = 5s});
  Client slow(port);
  std::atomic<bool> stop{false};
  std::thread trickle([&] {
    while (!stop) {
      slow.try_send("G");  // fails once the listener has hung up
      std::this_thread::sleep_for(50ms);
    }
  });
  auto r = result.get();
  // Stop and join come before the assertions: a failed ASSERT leaves the function at once, and
  // destroying a thread that is still joinable ends the process.
  stop = true;
  trickle.join();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "timed out, try again");
}

TEST(LoopbackPages, HaveTheirSizes) {
  // Sizes in bytes, so any edit to a page's text or markup has to change the number here as well.
  EXPECT_EQ(net::kReturnPage.size(), 450u);
  EXPECT_EQ(net::kEmptyPage.size(), 130u);
  EXPECT_NE(net::kReturnPage.find("<title>Corvantis</title>"), std::string_view::npos);
  EXPECT_NE(net::kReturnPage.find("<h1>You can return to Corvantis</h1><p>This tab can be closed.</p>"),
            std::string_view::npos);
  EXPECT_EQ(net::kReturnPage.find("<script"), std::string_view::npos);
  EXPECT_NE(net::kEmptyPage.find("<body><p>Nothing here.</p></body>"), std::string_view::npos);
}

}  // namespace
