// The HTTP transport against the local fake: connection reuse, failure classes, the refusal
// to send a request twice, redirects and the checks on what reaches libcurl.
#include "net/http.hpp"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <future>
#include <thread>

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <sys/socket.h>
#include <unistd.h>

#include "fakes/fake_paths.hpp"
#include "fakes/test_ca.hpp"
#include "net_fixture.hpp"
#include "session_fixture.hpp"

namespace {

using namespace std::chrono_literals;
using fakes::Reply;
using net::http::Error;
using nettest::run;

class Http : public ::testing::Test {
 protected:
  fakes::FakeServices fake;
  std::shared_ptr<net::http::Transport> transport = make_transport(fake.ca_pem());

  static std::shared_ptr<net::http::Transport> make_transport(std::string ca) {
    auto t = net::http::Transport::create({.extra_ca_pem = std::move(ca)});
    if (!t) throw std::runtime_error(t.error());
    return *t;
  }

  // Far above what a request takes here even on a loaded machine: only the tests of a
  // time-out, which give their own, meet one.
  static constexpr std::chrono::milliseconds kRoomy = 60s;

  net::http::Client client(std::chrono::milliseconds timeout = kRoomy, bool fresh = false,
                           std::shared_ptr<net::http::Transport> over = nullptr) {
    return *net::http::Client::create(
        over ? over : transport,
        {.user_agent = "ua-test", .timeout = timeout, .connect_timeout = kRoomy, .fresh_connections = fresh});
  }

  std::string url(std::string path) { return "https://" + fake.host() + path; }

  net::http::Result<net::http::Response> perform(const net::http::Client& c, net::http::Request r) {
    return run(c.perform(std::move(r)));
  }
};

TEST_F(Http, SequentialCallsShareOneConnection) {
  fake.on("GET", "/a", Reply::json(200, {{"n", 1}}));
  auto c = client();
  for (int i = 0; i < 4; ++i) {
    auto r = perform(c, {.url = url("/a")});
    ASSERT_TRUE(r) << r.error().message;
    EXPECT_EQ(r->status, 200);
    EXPECT_EQ(r->body, R"({"n":1})");
  }
  auto seen = fake.requests();
  ASSERT_EQ(seen.size(), 4u);
  for (const auto& s : seen) EXPECT_EQ(s.connection, seen[0].connection);
}

TEST_F(Http, RenewalStyleClientOpensAConnectionPerRequest) {
  fake.on("POST", "/renew", Reply::json(200, {}));
  auto c = client(kRoomy, /*fresh=*/true);
  ASSERT_TRUE(perform(c, {.method = "POST", .url = url("/renew"), .body = "{}"}));
  ASSERT_TRUE(perform(c, {.method = "POST", .url = url("/renew"), .body = "{}"}));
  auto seen = fake.requests();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_NE(seen[0].connection, seen[1].connection);
}

// The server reads the request and closes the reused connection without a byte of answer:
// libcurl's habit is to send the same request again on a new connection. A POST, or any
// request of a renewal client, must reach the server once.
TEST_F(Http, NoSilentResendOnAReusedConnection) {
  fake.on("GET", "/warm", Reply::json(200, {}));
  fake.on("POST", "/spend", Reply::close());
  fake.on("GET", "/gone", Reply::close());
  auto c = client();
  ASSERT_TRUE(perform(c, {.url = url("/warm")}));

  auto r = perform(c, {.method = "POST", .url = url("/spend"), .body = R"({"refreshToken":"t"})"});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, Error::Kind::receive);
  EXPECT_TRUE(r.error().sent);
  EXPECT_EQ(fake.requests_to("/spend").size(), 1u);

  // A GET is idempotent: libcurl may try it once more on a fresh connection.
  ASSERT_TRUE(perform(c, {.url = url("/warm")}));
  auto g = perform(c, {.url = url("/gone")});
  ASSERT_FALSE(g);
  EXPECT_TRUE(g.error().sent);
  EXPECT_LE(fake.requests_to("/gone").size(), 2u);
}

// The server ends an idle connection with its close_notify before the client's safe idle age
// is up: a POST is not written on it (libcurl's own check takes the waiting close_notify for
// life) but goes, once, on a new connection.
TEST(HttpIdle, APostSkipsAConnectionTheServerHasClosed) {
  fakes::FakeServices quick({.keep_alive = 100ms});
  quick.on("GET", "/warm", Reply::json(200, {}));
  quick.on("POST", "/spend", Reply::json(200, {{"ok", true}}));
  // The connection stays young on this clock however long the fake takes to close it.
  auto clock = std::make_shared<fakes::ManualClock>();
  auto t = net::http::Transport::create({.extra_ca_pem = quick.ca_pem(), .clock = clock});
  ASSERT_TRUE(t);
  auto c = *net::http::Client::create(*t, {.user_agent = "ua-test", .timeout = 5s, .connect_timeout = 5s});
  const std::string base = "https://" + quick.host();
  ASSERT_TRUE(run(c.perform({.url = base + "/warm"})));
  ASSERT_TRUE(quick.wait_idle_closed(1));

  auto r = run(c.perform({.method = "POST", .url = base + "/spend", .body = "{}"}));
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_EQ(r->status, 200);
  auto seen = quick.requests();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[1].path, "/spend");
  EXPECT_NE(seen[1].connection, seen[0].connection);
}

// A request that must not go twice goes on a connection idle for less than 3 s (on the
// transport's clock) and on a new one from then on; a GET takes an idle connection of any age.
TEST(HttpIdle, APostGoesOnlyOnAConnectionIdleUnderThreeSeconds) {
  fakes::FakeServices fake;
  fake.on("GET", "/warm", Reply::json(200, {}));
  fake.on("POST", "/spend", Reply::json(200, {{"ok", true}}));
  auto clock = std::make_shared<fakes::ManualClock>();
  auto t = net::http::Transport::create({.extra_ca_pem = fake.ca_pem(), .clock = clock});
  ASSERT_TRUE(t);
  auto c = *net::http::Client::create(*t, {.user_agent = "ua-test", .timeout = 5s, .connect_timeout = 5s});
  const std::string base = "https://" + fake.host();
  auto post = [&] { return run(c.perform({.method = "POST", .url = base + "/spend", .body = "{}"})); };
  ASSERT_TRUE(run(c.perform({.url = base + "/warm"})));
  clock->advance(2999ms);
  ASSERT_TRUE(post());
  clock->advance(3s);
  ASSERT_TRUE(post());
  clock->advance(1h);
  ASSERT_TRUE(run(c.perform({.url = base + "/warm"})));
  auto seen = fake.requests();
  ASSERT_EQ(seen.size(), 4u);
  EXPECT_EQ(seen[1].connection, seen[0].connection) << "idle 2.999 s";
  EXPECT_NE(seen[2].connection, seen[1].connection) << "idle 3 s";
  EXPECT_TRUE(seen[3].connection == seen[1].connection || seen[3].connection == seen[2].connection)
      << "a GET after an hour";
  EXPECT_EQ(fake.requests_to("/spend").size(), 2u);
}

// A laptop asleep stops the monotonic clock but not the server's idle limit: a connection
// left an hour on the wall clock and a second on the monotonic one is not trusted with a POST.
TEST(HttpIdle, SleepCountsTowardsAConnectionsIdleAge) {
  fakes::FakeServices fake;
  fake.on("POST", "/spend", Reply::json(200, {{"ok", true}}));
  auto clock = std::make_shared<fakes::ManualClock>();
  auto t = net::http::Transport::create({.extra_ca_pem = fake.ca_pem(), .clock = clock});
  ASSERT_TRUE(t);
  auto c = *net::http::Client::create(*t, {.user_agent = "ua-test", .timeout = 5s, .connect_timeout = 5s});
  auto post = [&] {
    return run(c.perform({.method = "POST", .url = "https://" + fake.host() + "/spend", .body = "{}"}));
  };
  ASSERT_TRUE(post());
  clock->set_wall(clock->wall_now() + 1h);
  clock->advance(1s);
  ASSERT_TRUE(post());
  // A wall clock set back does not make a connection look fresher than it is, nor older.
  clock->set_wall_back(2h);
  clock->advance(1s);
  ASSERT_TRUE(post());
  auto seen = fake.requests();
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_NE(seen[1].connection, seen[0].connection) << "an hour asleep";
  EXPECT_EQ(seen[2].connection, seen[1].connection) << "the wall clock set back, a second idle";
}

TEST_F(Http, RenewalClientNeverResendsEvenAGet) {
  fake.on("GET", "/gone", Reply::close());
  auto c = client(kRoomy, /*fresh=*/true);
  auto r = perform(c, {.url = url("/gone")});
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().sent);
  EXPECT_EQ(fake.requests_to("/gone").size(), 1u);
}

TEST_F(Http, TimeOutAfterSendingIsSent) {
  Reply slow = Reply::json(200, {});
  slow.delay = 3s;
  fake.on("GET", "/slow", slow);
  fake.on("GET", "/warm", Reply::json(200, {}));
  auto c = client(300ms);
  // The connection is made first, so the short budget counts only the wait for the answer,
  // not a handshake on a loaded machine.
  ASSERT_TRUE(perform(c, {.url = url("/warm"), .timeout = 5s}));
  auto r = perform(c, {.url = url("/slow")});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, Error::Kind::timeout);
  EXPECT_TRUE(r.error().sent);
  EXPECT_EQ(fake.requests_to("/slow").size(), 1u);
}

TEST_F(Http, RequestTimeOutOverridesTheClients) {
  Reply slow = Reply::json(200, {{"late", true}});
  slow.delay = 600ms;
  fake.on("GET", "/slow", slow);
  auto c = client(200ms);
  auto r = perform(c, {.url = url("/slow"), .timeout = 5s});
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_EQ(r->status, 200);
}

int closed_port() {
  int s = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t n = sizeof a;
  ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &n);
  ::close(s);  // nothing listens there now
  return ntohs(a.sin_port);
}

TEST_F(Http, RefusedConnectIsNeverSent) {
  auto r = perform(client(), {.url = "https://127.0.0.1:" + std::to_string(closed_port()) + "/x"});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, Error::Kind::connect);
  EXPECT_TRUE(r.error().never_sent());
}

TEST_F(Http, UntrustedCertificateIsNeverSent) {
  fake.on("GET", "/a", Reply::json(200, {}));
  auto stranger = make_transport("");
  auto r = perform(client(kRoomy, false, stranger), {.url = url("/a")});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, Error::Kind::untrusted);
  EXPECT_TRUE(r.error().never_sent());
  EXPECT_TRUE(fake.requests().empty());
}

// Where a transport's connections find the authorities they trust: the system's bundle and
// folder (here a test's own) and the extra ones. The bundle is read once for all of the
// transport's connections, not by each, and again once a day has passed.
class HttpTrust : public ::testing::Test {
 protected:
  fakes::FakeServices fake;
  fakes::TempFolder dir;
  // Signed nothing the fake shows.
  std::string stranger = fakes::make_test_certificates(std::chrono::hours(24), "Another test authority").ca_pem;
  std::shared_ptr<fakes::ManualClock> clock = std::make_shared<fakes::ManualClock>();

  HttpTrust() { fake.on("GET", "/a", Reply::json(200, {})); }

  std::string bundle() const { return (dir.path() / "bundle.pem").string(); }
  std::string folder() const { return (dir.path() / "certs").string(); }

  static void write(const std::filesystem::path& path, const std::string& text) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
  }
  // The authority in the folder under the name OpenSSL looks it up by, as c_rehash names it.
  void put_in_folder(const std::string& pem) {
    BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
    X509* ca = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr);
    BIO_free(bio);
    ASSERT_NE(ca, nullptr);
    char name[16];
    std::snprintf(name, sizeof name, "%08lx.0",
                  X509_NAME_hash_ex(X509_get_subject_name(ca), nullptr, nullptr, nullptr));
    X509_free(ca);
    write(std::filesystem::path(folder()) / name, pem);
  }

  std::shared_ptr<net::http::Transport> transport(std::string extra = "") {
    return transport_over(platform::AuthorityFiles{bundle(), folder()}, std::move(extra));
  }
  std::shared_ptr<net::http::Transport> transport_over(net::http::SystemAuthorities system, std::string extra) {
    auto t = net::http::Transport::create(
        {.extra_ca_pem = std::move(extra), .system_authorities = std::move(system), .clock = clock});
    if (!t) throw std::runtime_error(t.error());
    return *t;
  }
  static void expect_trusted(const net::http::Result<net::http::Response>& r) {
    ASSERT_TRUE(r) << r.error().message;
    EXPECT_EQ(r->status, 200);
  }
  // The connection failed and no request reached the server: its certificate was refused, or
  // (`kind` connect) this computer's own store could not be read to check it.
  void expect_refused(const net::http::Result<net::http::Response>& r, std::size_t before,
                      Error::Kind kind = Error::Kind::untrusted) {
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, kind);
    EXPECT_TRUE(r.error().never_sent());
    EXPECT_EQ(fake.requests().size(), before);
  }
  // A request on a new connection of its own.
  net::http::Result<net::http::Response> get(const std::shared_ptr<net::http::Transport>& t) {
    auto c = *net::http::Client::create(
        t, {.user_agent = "ua-test", .timeout = 60s, .connect_timeout = 60s, .fresh_connections = true});
    return run(c.perform({.url = "https://" + fake.host() + "/a"}));
  }
};

TEST_F(HttpTrust, TheServerIsTrustedOnlyWhereItsAuthorityIs) {
  struct Case {
    const char* where;
    bool in_bundle, in_folder, extra, bundle_missing, trusted;
  };
  const Case cases[] = {
      {"in the system's bundle", true, false, false, false, true},
      {"in the system's folder", false, true, false, false, true},
      {"an extra authority", false, false, true, false, true},
      {"nowhere", false, false, false, false, false},
      // As libcurl had it: an unreadable system store fails every connection, the extra
      // authority's too.
      {"extra, with the system's bundle missing", false, false, true, true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.where);
    std::filesystem::remove_all(folder());
    std::filesystem::create_directories(folder());
    std::filesystem::remove(bundle());
    if (!c.bundle_missing) write(bundle(), c.in_bundle ? fake.ca_pem() : stranger);
    if (c.in_folder) put_in_folder(fake.ca_pem());
    const auto before = fake.requests().size();
    auto r = get(transport(c.extra ? fake.ca_pem() : ""));
    if (c.trusted) {
      expect_trusted(r);
      continue;
    }
    expect_refused(r, before, c.bundle_missing ? Error::Kind::connect : Error::Kind::untrusted);
    if (c.bundle_missing && !r) {
      EXPECT_NE(r.error().message.find(bundle()), std::string::npos) << r.error().message;
    }
  }
}

// With the bundle gone after the first connection, the next ones verify as before: none of
// them read it. Once a day has passed on the transport's clock it is read again.
TEST_F(HttpTrust, TheBundleIsReadOncePerTransportAndAgainAfterADay) {
  write(bundle(), fake.ca_pem());
  auto t = transport();
  ASSERT_TRUE(get(t));
  std::filesystem::remove(bundle());
  for (int i = 0; i < 3; ++i) {
    auto r = get(t);
    ASSERT_TRUE(r) << "connection " << i + 2 << ": " << r.error().message;
  }
  clock->advance(23h);
  ASSERT_TRUE(get(t));
  auto seen = fake.requests();
  ASSERT_EQ(seen.size(), 5u);
  for (std::size_t i = 1; i < seen.size(); ++i) EXPECT_NE(seen[i].connection, seen[i - 1].connection);

  clock->advance(1h);
  auto r = get(t);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, Error::Kind::connect);
  EXPECT_TRUE(r.error().never_sent());
  write(bundle(), fake.ca_pem());
  auto again = get(t);
  EXPECT_TRUE(again) << "once the bundle is back: " << again.error().message;
}

// A system that keeps its authorities in a store of its own (Windows) leaves each connection
// to the TLS back end's verification against it, with the extra authorities beside it; here
// that is libcurl's own default, which knows nothing of the fake's authority.
TEST_F(HttpTrust, OverTheSystemsOwnStoreOnlyTheExtraAuthorityAddsTrust) {
  for (const bool extra : {true, false}) {
    SCOPED_TRACE(extra ? "with the fake's authority as an extra one" : "with no extra authority");
    const auto before = fake.requests().size();
    auto r = get(transport_over(platform::SystemCertificateStore{}, extra ? fake.ca_pem() : ""));
    if (extra)
      expect_trusted(r);
    else
      expect_refused(r, before);
  }
}

TEST_F(Http, UnresolvableHostIsNoNetworkAndNeverSent) {
  auto r = perform(client(), {.url = "https://no-such-host.invalid/x"});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, Error::Kind::no_network);
  EXPECT_TRUE(r.error().never_sent());
}

TEST_F(Http, WhatLibcurlWouldSendRawIsCheckedFirst) {
  struct Case {
    const char* name;
    net::http::Request request;
  };
  const Case cases[] = {
      {"line break in a value", {.url = url("/a"), .headers = {{"Authorization", "Bearer x\r\nX-Evil: 1"}}}},
      {"NUL in a value", {.url = url("/a"), .headers = {{"x-recording-token", std::string("a\0b", 3)}}}},
      {"DEL in a value", {.url = url("/a"), .headers = {{"x-a", "a\x7f"}}}},
      {"space in a name", {.url = url("/a"), .headers = {{"Bad Name", "v"}}}},
      {"method with a space", {.method = "GET /other", .url = url("/a")}},
      {"empty method", {.method = "", .url = url("/a")}},
      {"method with a line break", {.method = "POST\r\n", .url = url("/a")}},
  };
  for (const auto& c : cases) {
    auto r = perform(client(), c.request);
    ASSERT_FALSE(r) << c.name;
    EXPECT_EQ(r.error().kind, Error::Kind::build) << c.name;
  }
  EXPECT_TRUE(fake.requests().empty());

  // Tabs and bytes from 128 up pass.
  auto ok = perform(client(), {.url = url("/a"), .headers = {{"x-a", "t\tab \xc3\xa9"}}});
  ASSERT_TRUE(ok) << ok.error().message;
  EXPECT_EQ(fake.requests().back().header("x-a"), "t\tab \xc3\xa9");
}

TEST_F(Http, BadUserAgentFailsTheClient) {
  auto c = net::http::Client::create(transport, {.user_agent = "Corvantis/1\n"});
  ASSERT_FALSE(c);
  EXPECT_EQ(c.error().kind, Error::Kind::build);
}

TEST_F(Http, RedirectToAnotherOriginLeavesCredentialsBehind) {
  fakes::FakeServices other({.certificates = fake.certificates()});
  other.on("POST", "/landing", Reply::json(200, {{"at", "other"}}));
  Reply moved = Reply::json(307, {});
  moved.headers = {{"Location", "https://" + other.host() + "/landing"}};
  fake.on("POST", "/start", moved);

  auto r = perform(client(), {.method = "POST",
                              .url = url("/start"),
                              .headers = {{"Authorization", "Bearer secret"},
                                          {"x-recording-token", "grant"},
                                          {"Content-Type", "application/json"},
                                          {"x-device-id", "d"}},
                              .body = "{}"});
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_EQ(r->body, R"({"at":"other"})");
  auto first = fake.requests_to("/start");
  ASSERT_EQ(first.size(), 1u);
  EXPECT_EQ(first[0].header("Authorization"), "Bearer secret");
  auto landed = other.requests_to("/landing");
  ASSERT_EQ(landed.size(), 1u);
  EXPECT_EQ(landed[0].header("Authorization"), std::nullopt);
  EXPECT_EQ(landed[0].header("x-recording-token"), std::nullopt);
  EXPECT_EQ(landed[0].header("x-device-id"), "d");
  EXPECT_EQ(landed[0].body, "{}");  // 307 keeps method and body
}

TEST_F(Http, RedirectOnTheSameOriginKeepsCredentialsAnd303BecomesGet) {
  fake.on("GET", "/result", Reply::json(200, {{"done", true}}));
  Reply see_other = Reply::json(303, {});
  see_other.headers = {{"Location", "/result"}};
  fake.on("POST", "/act", see_other);
  auto r = perform(client(), {.method = "POST",
                              .url = url("/act"),
                              .headers = {{"Authorization", "Bearer secret"}, {"Content-Type", "application/json"}},
                              .body = R"({"a":1})"});
  ASSERT_TRUE(r) << r.error().message;
  auto landed = fake.requests_to("/result");
  ASSERT_EQ(landed.size(), 1u);
  EXPECT_EQ(landed[0].method, "GET");
  EXPECT_EQ(landed[0].header("Authorization"), "Bearer secret");
  EXPECT_EQ(landed[0].header("Content-Type"), std::nullopt);
  EXPECT_EQ(landed[0].body, "");
}

// A body read while it is sent arrives whole for PUT and POST, again from its start after a
// 307, and a reader that cannot give its bytes fails the request as a send failure.
TEST_F(Http, BodiesReadWhileSentArriveWhole) {
  std::string bytes(3 * 1024 * 1024 + 17, '\0');
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = char(i * 131 % 251);
  std::size_t largest_piece = 0;
  auto reader = [&](std::uint64_t length, std::uint64_t fail_at = UINT64_MAX) {
    return net::http::BodyReader{length, [&, fail_at](std::uint64_t at, char* into, std::size_t n) -> std::size_t {
                                   if (at >= fail_at) return 0;
                                   largest_piece = std::max(largest_piece, n);
                                   n = std::min<std::size_t>({n, bytes.size() - at, fail_at - at});
                                   std::copy_n(bytes.data() + at, n, into);
                                   return n;
                                 }};
  };
  fake.on("PUT", "/part", Reply::text(200, "ok", "text/plain"));
  fake.on("POST", "/form", Reply::text(200, "ok", "text/plain"));
  Reply again = Reply::text(307, "", "text/plain");
  again.headers = {{"Location", "/part"}};
  fake.on("PUT", "/moved", again);
  struct Case {
    std::string method, path;
    std::uint64_t length;
  };
  const Case cases[] = {
      {"PUT", "/part", bytes.size()}, {"POST", "/form", 1000}, {"PUT", "/moved", 5000}, {"PUT", "/part", 0}};
  for (const auto& c : cases) {
    fake.clear_requests();
    auto r = perform(client(), {.method = c.method, .url = url(c.path), .body_reader = reader(c.length)});
    ASSERT_TRUE(r) << c.method << " " << c.path << ": " << r.error().message;
    EXPECT_EQ(r->status, 200);
    auto landed = fake.requests_to("/" + std::string(c.method == "POST" ? "form" : "part"));
    ASSERT_EQ(landed.size(), 1u) << c.path;
    EXPECT_EQ(landed[0].method, c.method);
    EXPECT_TRUE(landed[0].body == bytes.substr(0, c.length))
        << c.method << " " << c.path << " " << landed[0].body.size();
  }
  EXPECT_LE(largest_piece, 2u << 20) << "never more than libcurl's upload buffer at once";

  auto failed = perform(client(), {.method = "PUT", .url = url("/part"), .body_reader = reader(100000, 4096)});
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().kind, Error::Kind::send);
  EXPECT_EQ(failed.error().message, "the request's body could not be read");
}

TEST_F(Http, RedirectsThatCannotBeFollowed) {
  Reply to_http = Reply::json(302, {});
  to_http.headers = {{"Location", "http://" + fake.host() + "/plain"}};
  fake.on("GET", "/downgrade", to_http);
  Reply loop = Reply::json(302, {});
  loop.headers = {{"Location", "/loop"}};
  fake.on("GET", "/loop", loop);

  for (const char* path : {"/downgrade", "/loop"}) {
    auto r = perform(client(), {.url = url(path)});
    ASSERT_FALSE(r) << path;
    EXPECT_EQ(r.error().kind, Error::Kind::redirect) << path;
  }
  EXPECT_TRUE(fake.requests_to("/plain").empty());
  EXPECT_EQ(fake.requests_to("/loop").size(), 11u);
}

TEST_F(Http, GzipIsDecoded) {
  fake.on("GET", "/big", Reply::json(200, {{"text", std::string(20000, 'a')}}));
  auto r = perform(client(), {.url = url("/big")});
  ASSERT_TRUE(r);
  EXPECT_EQ(r->body.size(), 20000u + 11u);
  auto seen = fake.requests_to("/big");
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_NE(seen[0].header("Accept-Encoding").value_or("").find("gzip"), std::string::npos);
}

TEST_F(Http, ShutdownEndsRunningRequestsAndRefusesNewOnes) {
  Reply slow = Reply::json(200, {});
  slow.delay = 5s;
  fake.on("GET", "/slow", slow);
  auto c = client(10s);
  boost::asio::io_context ctx;
  net::http::Request request{.url = url("/slow")};
  auto pending = boost::asio::co_spawn(ctx, c.perform(std::move(request)), boost::asio::use_future);
  std::thread runner([&] { ctx.run(); });
  while (fake.requests_to("/slow").empty()) std::this_thread::sleep_for(5ms);
  transport->shutdown();
  runner.join();
  auto r = pending.get();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, Error::Kind::cancelled);
  EXPECT_TRUE(r.error().sent);
  auto later = perform(c, {.url = url("/slow")});
  ASSERT_FALSE(later);
  EXPECT_EQ(later.error().kind, Error::Kind::cancelled);
  EXPECT_TRUE(later.error().never_sent());
}

TEST_F(Http, CancelledRequestEndsAtOnce) {
  using namespace boost::asio::experimental::awaitable_operators;
  // The answer comes only when the fake stops, and the client's own time-out is as long: the
  // request can end first only through its cancellation.
  Reply slow = Reply::json(200, {});
  slow.delay = 600s;
  fake.on("GET", "/slow", slow);
  auto c = client(600s);
  auto outcome = std::async(std::launch::async, [&] {
    return run([&]() -> boost::asio::awaitable<bool> {
      boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor, 200ms);
      net::http::Request request{.url = url("/slow")};
      auto r = co_await (c.perform(std::move(request)) || timer.async_wait(boost::asio::use_awaitable));
      co_return r.index() == 1;  // the timer won
    }());
  });
  const bool ended = outcome.wait_for(60s) == std::future_status::ready;
  if (!ended) fake.stop();  // lets the answer go, so that the request and the test can end
  ASSERT_TRUE(ended) << "the cancelled request went on";
  EXPECT_TRUE(outcome.get());
}

}  // namespace
