// The transport over HTTP/2, which it asks for on every TLS connection and which the
// organiser's front servers speak: connections are shared, a request that must not go twice
// keeps off a connection the server has ended (GOAWAY and close_notify) or that has been idle
// for 3 s, and one the server read and then dropped is not sent again.
#include <gtest/gtest.h>

#include "fakes/fake_h2.hpp"
#include "net/http.hpp"
#include "net_fixture.hpp"
#include "session_fixture.hpp"

namespace {

using namespace std::chrono_literals;
using fakes::Reply;
using net::http::Error;
using nettest::run;

class Http2 : public ::testing::Test {
 protected:
  explicit Http2(fakes::H2Options options = {}) : h2(options) {
    h2.on("GET", "/warm", Reply::json(200, {}));
    h2.on("POST", "/spend", Reply::json(200, {{"ok", true}}));
  }

  net::http::Result<net::http::Response> get(std::string path) { return run(client.perform({.url = base + path})); }
  net::http::Result<net::http::Response> post(std::string path) {
    return run(client.perform({.method = "POST", .url = base + path, .body = "{}"}));
  }

  fakes::FakeH2 h2;
  // The connections' idle age is read on this clock, which moves only when a test moves it.
  std::shared_ptr<fakes::ManualClock> clock = std::make_shared<fakes::ManualClock>();
  std::shared_ptr<net::http::Transport> transport = [this] {
    auto t = net::http::Transport::create({.extra_ca_pem = h2.ca_pem(), .clock = clock});
    if (!t) throw std::runtime_error(t.error());
    return *t;
  }();
  net::http::Client client =
      *net::http::Client::create(transport, {.user_agent = "ua-test", .timeout = 30s, .connect_timeout = 30s});
  std::string base = "https://" + h2.host();
};

TEST_F(Http2, RequestsShareOneConnection) {
  for (int i = 0; i < 3; ++i) {
    auto g = get("/warm");
    ASSERT_TRUE(g) << g.error().message;
    EXPECT_EQ(g->status, 200);
    auto p = post("/spend");
    ASSERT_TRUE(p) << p.error().message;
    EXPECT_EQ(p->body, R"({"ok":true})");
  }
  auto seen = h2.requests();
  ASSERT_EQ(seen.size(), 6u);
  for (const auto& s : seen) EXPECT_EQ(s.connection, seen[0].connection) << s.method << " " << s.path;
  EXPECT_EQ(seen[1].body, "{}");
}

// A POST goes on a connection idle for less than 3 s and on a new one from then on; a GET
// takes an idle connection of any age.
TEST_F(Http2, APostGoesOnlyOnAConnectionIdleUnderThreeSeconds) {
  ASSERT_TRUE(get("/warm"));
  clock->advance(2999ms);
  ASSERT_TRUE(post("/spend"));
  clock->advance(3s);
  ASSERT_TRUE(post("/spend"));
  clock->advance(1h);
  ASSERT_TRUE(get("/warm"));
  auto seen = h2.requests();
  ASSERT_EQ(seen.size(), 4u);
  EXPECT_EQ(seen[1].connection, seen[0].connection) << "idle 2.999 s";
  EXPECT_NE(seen[2].connection, seen[1].connection) << "idle 3 s";
  EXPECT_TRUE(seen[3].connection == seen[1].connection || seen[3].connection == seen[2].connection)
      << "a GET after an hour";
  EXPECT_EQ(h2.requests_to("/spend").size(), 2u);
}

// The server read the POST and dropped the connection without an answer: the request may
// have taken effect, so it is not sent again and the failure says it was sent.
TEST_F(Http2, APostTheServerDroppedIsNotSentAgain) {
  h2.on("POST", "/lost", Reply::close());
  ASSERT_TRUE(get("/warm"));
  auto r = post("/lost");
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().sent);
  EXPECT_EQ(h2.requests_to("/lost").size(), 1u);
  // The next request finds its way on a new connection.
  ASSERT_TRUE(post("/spend"));
  auto seen = h2.requests();
  EXPECT_NE(seen.back().connection, seen.front().connection);
}

class Http2Idle : public Http2 {
 protected:
  Http2Idle() : Http2({.keep_alive = 100ms}) {}
};

// The server ends the idle connection with GOAWAY and close_notify while the transport's
// clock still calls it young: the POST is not written on it but goes, once, on a new one.
TEST_F(Http2Idle, APostSkipsAConnectionTheServerHasEnded) {
  ASSERT_TRUE(get("/warm"));
  ASSERT_TRUE(h2.wait_idle_closed(1));
  auto r = post("/spend");
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_EQ(r->status, 200);
  auto seen = h2.requests();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[1].path, "/spend");
  EXPECT_NE(seen[1].connection, seen[0].connection);
}

}  // namespace
