// The command `api`: its checks, what goes out for each target, query and body, patience.
#include "net/api_command.hpp"

#include <future>

#include <gtest/gtest.h>

#include "net/tenant.hpp"
#include "session_fixture.hpp"

namespace {

using fakes::Reply;
using net::ApiError;
using net::Target;
using nlohmann::json;
using namespace sessiontest;
using namespace std::chrono_literals;

// `call` runs the command to its end and returns the result, so the tests read as plain sequential
// code. Leaving out `patient` passes no value, which leaves the choice to the command.
class ApiCommand : public SessionTest {
 protected:
  net::ApiResult call(Target target, std::string method, std::string path, std::optional<json> query = std::nullopt,
                      std::optional<json> body = std::nullopt, std::optional<bool> patient = std::nullopt) {
    return run(net::api(net, target, std::move(method), std::move(path), std::move(query), std::move(body), patient));
  }
};

// Whole errors are compared, message included. The method is quoted as it was given: "get\n"
// appears in lower case with its line break, and an empty method leaves a message that starts with
// a space.
TEST_F(ApiCommand, PathAndMethodAreCheckedBeforeAnythingIsSent) {
  struct Case {
    std::string method, path;
    ApiError want;
  };
  const Case cases[] = {
      {"GET", "", ApiError::client("a path must start with /")},
      {"GET", "api/user/my", ApiError::client("a path must start with /")},
      {"GE T", "api/user/my", ApiError::client("a path must start with /")},  // the path is reported first
      {"", "/api/user/my", ApiError::client(" is not an HTTP method")},
      {"GE T", "/api/user/my", ApiError::client("GE T is not an HTTP method")},
      {"get\n", "/api/user/my", ApiError::client("get\n is not an HTTP method")},
  };
  for (const auto& c : cases) {
    auto r = call(Target::svo, c.method, c.path);
    ASSERT_FALSE(r) << c.path;
    EXPECT_EQ(r.error(), c.want) << c.method << " " << c.path;
  }
  // Nothing arrived for any row, so both checks come before the network is used.
  EXPECT_TRUE(fake.requests().empty());
}

TEST_F(ApiCommand, MethodUpperCasedQueryAndBodyAsGiven) {
  // Signs the account in first, so that the request has an access token to carry.
  adopt("acc-1", "r-0");
  fake.on("DELETE", "/api/user/my/thing", Reply::json(200, {{"b", 1}, {"a", 2}}));
  auto r = call(Target::svo, "delete", "/api/user/my/thing?keep=1", json({{"b", 1}, {"a", "x y"}, {"c", nullptr}}),
                json(false));
  ASSERT_TRUE(r) << r.error().fmt();
  EXPECT_EQ(*r, json({{"a", 2}, {"b", 1}}));
  auto seen = fake.requests()[0];
  EXPECT_EQ(seen.method, "DELETE");
  // The query from the path comes first, then the client id, then the given members sorted by key,
  // with null written as text.
  EXPECT_EQ(seen.query, "keep=1&quorvel_client_id=org.selvane.corvantis.desktop&a=x+y&b=1&c=null");
  // A body of `false` is a body. It must not be mistaken for no body at all.
  EXPECT_EQ(seen.body, "false");
  EXPECT_EQ(seen.header("Content-Type"), "application/json");
  EXPECT_EQ(seen.header("Authorization"), "Bearer " + access_for("acc-1"));
}

TEST_F(ApiCommand, QueryThatIsNoObjectAndNoBody) {
  fake.on("POST", "/api/statics/grade/fetch", Reply::no_content());
  // A missing query and an array must lead to the same request, with the client id as its whole
  // query.
  for (std::optional<json> query : {std::optional<json>(), std::optional<json>(json::array({1}))}) {
    auto r = call(Target::svo, "POST", "/api/statics/grade/fetch", query, std::nullopt);
    ASSERT_TRUE(r) << r.error().fmt();
    EXPECT_EQ(*r, nullptr) << "a 204 answers null";
  }
  for (const auto& seen : fake.requests()) {
    EXPECT_EQ(seen.query, "quorvel_client_id=org.selvane.corvantis.desktop");
    EXPECT_EQ(seen.body, "");
    EXPECT_EQ(seen.header("Content-Type"), std::nullopt);
  }
  // Sends one body and returns the bytes that arrived. Clearing first makes requests()[0] the one
  // just sent.
  auto sent = [&](json body) {
    fake.clear_requests();
    EXPECT_TRUE(call(Target::svo, "POST", "/api/statics/grade/fetch", std::nullopt, body));
    return fake.requests()[0].body;
  };
  // Zero and the empty string are bodies too. The empty string goes out as JSON, so two quotation
  // marks arrive.
  EXPECT_EQ(sent(0), "0");
  EXPECT_EQ(sent(""), "\"\"");
}

TEST_F(ApiCommand, EachTargetReachesItsHostWithItsToken) {
  // Both extra servers share the certificates of `fake`, so the one authority given to the client
  // below covers all three.
  fakes::FakeServices gf_fake(fakes::FakeOptions{.certificates = fake.certificates()});
  fakes::FakeServices portal(fakes::FakeOptions{.certificates = fake.certificates()});
  net::NetOptions o;
  // Three different hosts show where each target goes; the five portal entries all point to the
  // same server.
  o.hosts = net::HostSettings{
      fake.host(), gf_fake.host(), {portal.host(), portal.host(), portal.host(), portal.host(), portal.host()}};
  o.api = net::ApiClientOptions{fake.ca_pem()};
  o.credential_store = store;
  o.clock = clock;
  // The old client is shut down before `net` is replaced by one that knows the three hosts.
  net->api().shutdown();
  net = *net::Net::create(dir / "data2", std::move(o));
  // Done after the replacement, so that the new `net` holds the session.
  adopt("acc-1", "r-0");
  fake.on("POST", "/api/user/oauth/tenant-session", Reply::json(200, {{"accessToken", "ta-1"}, {"tenantUserId", "u"}}));
  // Entering exchanges the account's session for the tenant token "ta-1". The tenant call below
  // depends on it.
  ASSERT_TRUE(run(net::enter_olympiad(net, "dovrani")));
  for (auto* f : {&fake, &gf_fake, &portal}) f->on("GET", "/api/x", Reply::json(200, {{"ok", true}}));
  fake.on("GET", "/api/user/x", Reply::json(200, {{"ok", true}}));

  ASSERT_TRUE(call(Target::svo, "GET", "/api/user/x"));
  ASSERT_TRUE(call(Target::svo, "GET", "/api/x"));
  ASSERT_TRUE(call(Target::gf, "GET", "/api/x"));
  ASSERT_TRUE(call(Target::tenant, "GET", "/api/x"));
  ASSERT_EQ(fake.requests_to("/api/user/x").size(), 1u);
  EXPECT_EQ(fake.requests_to("/api/x").size(), 0u);
  ASSERT_EQ(gf_fake.requests().size(), 2u) << "svo paths outside the sign-in prefixes go to the Grand Final host";
  // Index 1 is the call with `Target::gf`, as the `svo` call came first. It carries the account's
  // token, while the portal gets the tenant's.
  EXPECT_EQ(gf_fake.requests()[1].header("Authorization"), "Bearer " + access_for("acc-1"));
  ASSERT_EQ(portal.requests().size(), 1u);
  EXPECT_EQ(portal.requests()[0].header("Authorization"), "Bearer ta-1");
}

// The transport's time-outs and the fake's delays shortened by one factor: the general 30 s
// time-out and the patient 120 s one keep their order and their distance to a reply's delay.
// A time-out also covers the handshake, so the patient request keeps 9 s of real time for it.
class ApiCommandTimeOuts : public SessionTest {
 protected:
  // At a tenth, the 30 s time-out becomes 3 s, the patient one 12 s and the 31 s delay 3.1 s.
  ApiCommandTimeOuts() : SessionTest(1.0 / 10) {}
};

TEST_F(ApiCommandTimeOuts, PatientRequestsWaitPastTheGeneralTimeOut) {
  Reply slow = Reply::json(200, {{"done", true}});
  slow.delay = 31s;  // counted from the request's arrival, so past the general time-out however slow the way there
  fake.on("POST", "/api/slow", slow);
  // Both requests are started before either is waited for, so their waits overlap and the test
  // takes little longer than the slower one.
  auto impatient = rt.spawn(net::api(net, Target::gf, "POST", "/api/slow", std::nullopt, std::nullopt, false),
                            boost::asio::use_future);
  auto patient = rt.spawn(net::api(net, Target::gf, "POST", "/api/slow", std::nullopt, std::nullopt, true),
                          boost::asio::use_future);
  auto given_up = impatient.get();
  ASSERT_FALSE(given_up);
  // The general time-out ends this one just before the reply is due; the other request gets the
  // same reply in full.
  EXPECT_EQ(given_up.error().kind, ApiError::Kind::offline);
  auto waited = patient.get();
  ASSERT_TRUE(waited) << waited.error().fmt();
  EXPECT_EQ(*waited, json({{"done", true}}));
}

}  // namespace
