// The API client against the local fake: what goes out (headers, query, body, credential) and
// how every kind of answer comes back.
#include "net/api_client.hpp"

#include <gtest/gtest.h>

#include "core/time.hpp"
#include "fakes/test_ca.hpp"
#include "net_fixture.hpp"
#include "platform/system_info.hpp"

namespace {

using namespace std::chrono_literals;
using fakes::Reply;
using net::ApiError;
using nettest::run;
using nlohmann::json;

// The fixture supplies `fake`, `api`, `get` and `send` to the tests below. Deriving an empty class
// gives them a suite name of their own.
class Api : public nettest::WithFake {};

// Header names are compared without regard to case, so they are folded first. The loop takes each
// pair by value, which leaves the recorded request as it arrived. A set also hides order and
// repeats: a header sent twice looks the same here as one sent once.
std::set<std::string> lower_names(const fakes::Recorded& r) {
  std::set<std::string> out;
  for (auto [n, v] : r.headers) {
    // std::tolower is undefined for negative values, and a plain char may be signed, so the byte
    // goes through unsigned char first.
    for (auto& c : n) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    out.insert(n);
  }
  return out;
}

// Comparing the whole set of names makes an extra header fail the test just as a missing one does.
// A GET without token or body therefore carries neither Authorization nor Content-Type.
TEST_F(Api, SendsExactlyTheIdentityHeaders) {
  fake.on("GET", "/api/me", Reply::json(200, {{"ok", true}}));
  auto answer = send(get("/api/me"));
  ASSERT_TRUE(answer) << answer.error().fmt();
  EXPECT_EQ(*answer, json({{"ok", true}}));

  auto seen = fake.requests();
  // ASSERT rather than EXPECT, because seen[0] is read next and must exist.
  ASSERT_EQ(seen.size(), 1u);
  const auto& r = seen[0];
  EXPECT_EQ(r.method, "GET");
  EXPECT_EQ(lower_names(r), (std::set<std::string>{"host", "user-agent", "accept", "accept-encoding", "x-device-id",
                                                   "x-app-version", "x-device-model", "x-os-version"}));
  EXPECT_EQ(r.header("User-Agent"), "Corvantis/1.6.8+1 (desktop)");
  EXPECT_EQ(r.header("Accept"), "application/json");
  EXPECT_EQ(r.header("x-device-id"), "dev-1");
  EXPECT_EQ(r.header("x-app-version"), "1.6.8+1");
  // The expected values come from the same platform calls, so they fit whatever machine runs the
  // test. The check for "Linux" below ties the test to that system.
  EXPECT_EQ(r.header("x-device-model"), platform::device_model());
  EXPECT_EQ(r.header("x-os-version"), platform::device_os_description());
  EXPECT_TRUE(platform::device_os_description().starts_with("Linux"));
}

TEST_F(Api, IdentityHeaderWithAControlCharacterIsLeftOut) {
  // A second client, whose device id holds a newline. The request must still go out with its other
  // identity headers; the one unusable value costs just its own header.
  auto odd = nettest::client_for(fake, "dev\n1");
  fake.on("GET", "/api/me", Reply::json(200, {}));
  net::ApiRequest r = get("/api/me");
  // The call goes to `odd` directly, since the odd device id belongs to that client.
  ASSERT_TRUE(run(odd->read_answer(r)));
  auto seen = fake.requests();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].header("x-device-id"), std::nullopt);
  EXPECT_EQ(seen[0].header("x-app-version"), "1.6.8+1");
}

TEST_F(Api, BodyAndCredentials) {
  fake.on("POST", "/api/user/auth/signin/local", Reply::json(200, {}));
  // The first pair is what the request is given, the second what must arrive. An empty expected
  // value means that the header must be absent, not blank.
  struct Case {
    std::optional<std::string> bearer, recording;
    std::optional<std::string> authorization, recording_header;
  };
  const Case cases[] = {
      {std::nullopt, std::nullopt, std::nullopt, std::nullopt},
      {"tok", std::nullopt, "Bearer tok", std::nullopt},
      {std::nullopt, "grant", std::nullopt, "grant"},
      {"tok", "grant", std::nullopt, "grant"},  // the recording token wins; no Authorization
  };
  for (const auto& c : cases) {
    // The fake keeps adding to its record, so it is emptied per case to make seen[0] the request
    // of this case.
    fake.clear_requests();
    auto r = get("/api/user/auth/signin/local");
    r.method = "POST";
    r.body = json{{"password", "p w"}, {"email", "a@b"}};
    r.bearer = c.bearer;
    r.recording_token = c.recording;
    ASSERT_TRUE(send(r));
    auto seen = fake.requests();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].header("Authorization"), c.authorization);
    EXPECT_EQ(seen[0].header("x-recording-token"), c.recording_header);
    EXPECT_EQ(seen[0].header("Content-Type"), "application/json");
    // The password was put in first but the email comes out first: nlohmann's json keeps object
    // keys sorted. That fixed order is what lets the body be compared byte for byte.
    EXPECT_EQ(seen[0].body, R"({"email":"a@b","password":"p w"})");
  }
}

// Three requests that cannot be written as valid HTTP: a line break in the token, a line break in
// the method, a host with a space. Each ends as a `client` error, the kind for a request refused
// on this side.
TEST_F(Api, TokenThatWouldSplitTheHeaderIsRefusedUnsent) {
  auto r = get("/api/me");
  r.bearer = "tok\r\nx-admin: yes";
  auto answer = send(r);
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error().kind, ApiError::Kind::client);
  // The earlier field is put right before the next is spoiled, so each refusal has a single cause.
  r.bearer.reset();
  r.method = "GET /api/other HTTP/1.1\r\n";
  answer = send(r);
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error().kind, ApiError::Kind::client);
  r.method = "GET";
  r.host = "bad host";  // an address that does not parse
  answer = send(r);
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error().kind, ApiError::Kind::client) << answer.error().fmt();
  // Checked once at the end, which covers all three attempts.
  EXPECT_TRUE(fake.requests().empty());
}

// The target is built in a fixed order: the query already in the path, then the client id, then
// the members of the JSON query sorted by key. So {"b":1,"a":"x y"} on "/api/q?z=1" would end in
// "z=1&", the id, "&a=x+y&b=1".
TEST_F(Api, QueryIsFormEncodedAfterTheClientId) {
  const std::string id = "quorvel_client_id=org.selvane.corvantis.desktop";
  struct Case {
    // The path and the query escape differently: a space becomes %20 in the path and + in the
    // query.
    std::string path;
    // Strings are encoded as they are, other values as their JSON text: null gives "null", and
    // {"k":[1,true]} is written compactly and then escaped. Form encoding leaves * - . _ alone but
    // turns ~ into %7E, and é becomes its two UTF-8 bytes, %C3%A9.
    std::optional<json> query;
    std::string target;
  };
  const Case cases[] = {
      {"/api/q", json{{"b", 1}, {"a", "x y"}, {"c", nullptr}}, "/api/q?" + id + "&a=x+y&b=1&c=null"},
      {"/api/q?z=1&y=two", json{{"a", "1"}}, "/api/q?z=1&y=two&" + id + "&a=1"},
      {"/api/q", json{{"t", "a~b*c-d._e/\xc3\xa9&=+"}}, "/api/q?" + id + "&t=a%7Eb*c-d._e%2F%C3%A9%26%3D%2B"},
      {"/api/q", json{{"o", {{"k", json::array({1, true})}}}, {"f", 1.5}},
       "/api/q?" + id + "&f=1.5&o=%7B%22k%22%3A%5B1%2Ctrue%5D%7D"},
      {"/api/q", json::array({1, 2}), "/api/q?" + id},  // not an object: ignored
      {"/api/a b", std::nullopt, "/api/a%20b?" + id},
  };
  for (const auto& c : cases) {
    fake.clear_requests();
    auto r = get(c.path);
    r.query = c.query;
    (void)send(r);
    // No reply is registered for these paths, so the outcome of the call is dropped and just the
    // recorded request counts.
    auto seen = fake.requests();
    ASSERT_EQ(seen.size(), 1u) << c.path;
    EXPECT_EQ(seen[0].target, c.target);
  }
}

// How the content type, the path and the body decide between a value and `not_json`. No row ends
// in a `server` error, not even the HTML page with status 502: a page in place of JSON is reported
// as such, with its status kept.
TEST_F(Api, AnswersThatAreNotServerErrors) {
  struct Case {
    const char* name;
    // The path matters for HTML: the same page is an error under /api/x but reads as null at
    // /page.
    std::string path;
    Reply reply;
    std::optional<json> value;  // none: an error is expected
    // The type the error must name. An answer without any type is reported with the words "no
    // content type".
    std::optional<std::string> not_json_type;
  };
  // The empty last argument stands for an answer without a content type.
  Reply no_type_text = Reply::text(200, "hello", "");
  // The object itself is valid JSON, but text follows it, so the answer as a whole must be refused
  // instead of being read up to the closing brace.
  Reply trailing = Reply::text(200, R"({"a":1} x)", "application/json");
  Reply with_body_204 = Reply::no_content();
  // An answer with nothing in it is a value, not an error: the 204 and the body of blanks both
  // read as null. The problem+json row shows that a type ending in +json is parsed like plain
  // JSON.
  const Case cases[] = {
      {"204", "/api/x", with_body_204, json(nullptr), std::nullopt},
      {"json", "/api/x", Reply::json(200, {{"a", 1}}), json{{"a", 1}}, std::nullopt},
      {"html on /api", "/api/x", Reply::html(200), std::nullopt, "text/html; charset=utf-8"},
      {"html elsewhere", "/page", Reply::html(200), json(nullptr), std::nullopt},
      {"text without type", "/api/x", no_type_text, std::nullopt, "no content type"},
      {"json with trailing text", "/api/x", trailing, std::nullopt, "application/json"},
      {"octet-stream garbage", "/api/x", Reply::text(200, "\x01\x02", "application/octet-stream"), std::nullopt,
       "application/octet-stream"},
      {"blank json", "/api/x", Reply::text(200, " \n", "application/json"), json(nullptr), std::nullopt},
      {"problem+json", "/api/x", Reply::text(200, R"([1])", "application/problem+json"), json::array({1}),
       std::nullopt},
      {"html with error status", "/api/x", Reply::html(502), std::nullopt, "text/html; charset=utf-8"},
  };
  for (const auto& c : cases) {
    // Most rows share the path /api/x, so each registration has to take the place of the one
    // before.
    fake.on("GET", c.path, c.reply);
    auto answer = send(get(c.path));
    if (c.value) {
      ASSERT_TRUE(answer) << c.name << ": " << answer.error().fmt();
      EXPECT_EQ(*answer, *c.value) << c.name;
    } else {
      ASSERT_FALSE(answer) << c.name;
      EXPECT_EQ(answer.error().kind, ApiError::Kind::not_json) << c.name;
      EXPECT_EQ(answer.error().content_type, *c.not_json_type) << c.name;
      EXPECT_EQ(answer.error().status, c.reply.status) << c.name;
    }
  }
}

// What the pages receive for each failed answer: the whole JSON form.
TEST_F(Api, ServerErrorTable) {
  // The text shown when the service's own words are not passed on. In the rows that expect it
  // `serverMessage` is absent. GF_NEW_THING gets it although the service did send a message, while
  // OGC_NOT_FOUND and APP_OUTDATED sent none.
  const std::string update = "That request wasn't accepted. Please update the app or try again.";
  struct Case {
    // Whether a code is kept depends on the path it came from. GF_NOT_ELIGIBLE survives under
    // /api/gf/ but is dropped under /api/exam/; LOYALTY_FX_STALE survives under /api/payment/ but
    // is dropped under /api/gf/. The message is the same either way.
    std::string path;
    // The status alone does not settle `retryable`. A 503 may be retried with GF_SEASON_LOCKED but
    // not with GF_NEW_THING or OGC_NOT_FOUND, and a 409 may be with OGC_BUSY_RETRY. Without a code
    // the 502 is retryable and the 400 is not.
    int status;
    // Extra text fields become `details` after trimming: grade " 7 " arrives as "7", and the blank
    // reason is left out. A message that is nothing but a link is replaced by "The server answered
    // 400.", whereas a link inside a sentence stays.
    json body;
    // The whole object is compared, so a member not listed must be absent. A `retryAfterMs` of
    // 1500.5 is rounded up to 1501 at the top level while `details` keeps the fraction; a value of
    // -1 stays in `details` and yields no top-level member.
    json expected;
  };
  // The last row has a path that starts with "/api" but not "/api/": its code is still kept, and
  // `details` passes through even though it is an array.
  const Case cases[] = {
      {"/api/user/x",
       429,
       {{"code", "RATE_LIMITED"}, {"message", "Slow down."}},
       {{"kind", "server"},
        {"message", "Slow down."},
        {"retryable", true},
        {"status", 429},
        {"code", "RATE_LIMITED"},
        {"serverMessage", "Slow down."}}},
      {"/api/gf/x",
       503,
       {{"code", "GF_NEW_THING"}, {"message", "New."}},
       {{"kind", "server"}, {"message", update}, {"retryable", false}, {"status", 503}, {"code", "GF_NEW_THING"}}},
      {"/api/gf/x",
       503,
       {{"code", "GF_SEASON_LOCKED"}, {"message", "Locked."}},
       {{"kind", "server"},
        {"message", "Locked."},
        {"retryable", true},
        {"status", 503},
        {"code", "GF_SEASON_LOCKED"},
        {"serverMessage", "Locked."}}},
      {"/api/exam/x",
       500,
       {{"code", "EXAM_REMOVE_CLOSED"}, {"message", "Closed."}, {"grade", " 7 "}, {"reason", " "}},
       {{"kind", "server"},
        {"message", "Closed."},
        {"retryable", false},
        {"status", 500},
        {"code", "EXAM_REMOVE_CLOSED"},
        {"serverMessage", "Closed."},
        {"details", {{"grade", "7"}}}}},
      {"/api/exam/x",
       500,
       {{"code", "EXAM_REMOVE_CLOSED"}},
       {{"kind", "server"},
        {"message", "The server answered 500."},
        {"retryable", false},
        {"status", 500},
        {"code", "EXAM_REMOVE_CLOSED"},
        {"serverMessage", "The server answered 500."}}},
      {"/api/exam/ogc/x",
       409,
       {{"code", "OGC_BUSY_RETRY"}, {"details", {{"retryAfterMs", 1500.5}}}},
       {{"kind", "server"},
        {"message", update},
        {"retryable", true},
        {"status", 409},
        {"code", "OGC_BUSY_RETRY"},
        {"details", {{"retryAfterMs", 1500.5}}},
        {"retryAfterMs", 1501}}},
      {"/api/exam/ogc/x",
       409,
       {{"code", "OGC_BUSY_RETRY"}, {"details", {{"retryAfterMs", -1}}}},
       {{"kind", "server"},
        {"message", update},
        {"retryable", true},
        {"status", 409},
        {"code", "OGC_BUSY_RETRY"},
        {"details", {{"retryAfterMs", -1}}}}},
      {"/api/exam/ogc/x",
       503,
       {{"code", "OGC_NOT_FOUND"}},
       {{"kind", "server"}, {"message", update}, {"retryable", false}, {"status", 503}, {"code", "OGC_NOT_FOUND"}}},
      {"/api/x",
       502,
       json(nullptr),
       {{"kind", "server"},
        {"message", "The server answered 502."},
        {"retryable", true},
        {"status", 502},
        {"serverMessage", "The server answered 502."}}},
      {"/api/x",
       400,
       {{"message", " https://example.org/help "}},
       {{"kind", "server"},
        {"message", "The server answered 400."},
        {"retryable", false},
        {"status", 400},
        {"serverMessage", "The server answered 400."}}},
      {"/api/x",
       400,
       {{"message", "See https://example.org/help for more."}},
       {{"kind", "server"},
        {"message", "See https://example.org/help for more."},
        {"retryable", false},
        {"status", 400},
        {"serverMessage", "See https://example.org/help for more."}}},
      {"/api/gf/x",
       409,
       {{"code", "GF_NOT_ELIGIBLE"}},
       {{"kind", "server"},
        {"message", "The server answered 409."},
        {"retryable", false},
        {"status", 409},
        {"code", "GF_NOT_ELIGIBLE"},
        {"serverMessage", "The server answered 409."}}},
      {"/api/exam/x",
       409,
       {{"code", "GF_NOT_ELIGIBLE"}},
       {{"kind", "server"},
        {"message", "The server answered 409."},
        {"retryable", false},
        {"status", 409},
        {"serverMessage", "The server answered 409."}}},
      {"/api/payment/x",
       400,
       {{"code", "LOYALTY_FX_STALE"}, {"message", "Rates moved."}},
       {{"kind", "server"},
        {"message", "Rates moved."},
        {"retryable", false},
        {"status", 400},
        {"code", "LOYALTY_FX_STALE"},
        {"serverMessage", "Rates moved."}}},
      {"/api/gf/x",
       400,
       {{"code", "LOYALTY_FX_STALE"}, {"message", "Rates moved."}},
       {{"kind", "server"},
        {"message", "Rates moved."},
        {"retryable", false},
        {"status", 400},
        {"serverMessage", "Rates moved."}}},
      {"/api/utils/log/set",
       403,
       {{"code", "LOG_NOT_OWNER"}, {"message", "Not yours."}},
       {{"kind", "server"},
        {"message", "Not yours."},
        {"retryable", false},
        {"status", 403},
        {"code", "LOG_NOT_OWNER"},
        {"serverMessage", "Not yours."}}},
      {"/api/user/x",
       401,
       {{"code", "guardian_declined"}, {"message", "Declined."}},
       {{"kind", "server"},
        {"message", "Declined."},
        {"retryable", false},
        {"status", 401},
        {"code", "guardian_declined"},
        {"serverMessage", "Declined."}}},
      {"/apix",
       500,
       {{"code", "APP_OUTDATED"}, {"details", json::array({1})}},
       {{"kind", "server"},
        {"message", update},
        {"retryable", false},
        {"status", 500},
        {"code", "APP_OUTDATED"},
        {"details", json::array({1})}}},
  };
  for (const auto& c : cases) {
    fake.on("GET", c.path, Reply::json(c.status, c.body));
    auto answer = send(get(c.path));
    ASSERT_FALSE(answer) << c.path;
    // Path and body are printed because several rows share a path and would otherwise look alike
    // in a failure.
    EXPECT_EQ(answer.error().to_json(), c.expected) << c.path << " " << c.body.dump();
  }
  // The record is not cleared inside the loop, so it holds the requests of all rows. An error
  // answer must leave its connection fit for the next request; a new connection would show up here
  // as a different number.
  auto seen = fake.requests();
  for (const auto& r : seen) EXPECT_EQ(r.connection, seen.front().connection) << "one connection for them all";
}

// This looks at the fields of the error itself, not at the JSON form for the pages. A bare link is
// replaced in the table above when no code comes with it; here, next to a GF_ code the table does
// not know, it stays word for word.
TEST_F(Api, OpenFamilyCodeKeepsTheMessageExactly) {
  fake.on("GET", "/api/exam/x", Reply::json(409, {{"code", "GF_BRAND_NEW"}, {"message", "https://x.org/y"}}));
  auto answer = send(get("/api/exam/x"));
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error().code, "GF_BRAND_NEW");
  EXPECT_EQ(answer.error().message, "https://x.org/y");
  // The form for the log puts kind, status and code before the message.
  EXPECT_EQ(answer.error().fmt(), "server 409 GF_BRAND_NEW: https://x.org/y");
}

TEST_F(Api, TimeOutIsATimeOutAndSent) {
  Reply slow = Reply::json(200, {});
  // Ten times the 300 ms budget below, so the time-out comes first even on a slow machine.
  slow.delay = 3s;
  fake.on("GET", "/api/slow", slow);
  fake.on("GET", "/api/warm", Reply::json(200, {}));
  // The connection is made first, so the short budget counts only the wait for the answer.
  ASSERT_TRUE(send(get("/api/warm")));
  auto r = get("/api/slow");
  r.own_timeout = 300ms;
  auto answer = run(api->request(r));
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error().kind, ApiError::Kind::offline);
  // The request had reached the server before the wait ended, so a caller must not take it as one
  // without effect.
  EXPECT_FALSE(answer.error().never_sent);
  // In code a time-out has the kind `offline`, but the pages see "timeout" with a message of its
  // own.
  EXPECT_EQ(answer.error().to_json(), json({{"kind", "timeout"},
                                            {"message", "The service took too long to answer. Try again in a moment."},
                                            {"retryable", true}}));
  // Exactly one arrival also shows that the client did not repeat the request by itself.
  EXPECT_EQ(fake.requests_to("/api/slow").size(), 1u);
}

TEST_F(Api, RefusedConnectIsOfflineNeverSent) {
  std::string host;
  {
    // The server lives just long enough to be given a real port. Its address is copied into the
    // outer string, and the end of the block closes the port.
    fakes::FakeServices gone;
    host = gone.host();
  }  // its port now refuses
  net::ApiRequest r;
  r.host = host;
  r.path = "/api/user/auth/signin/refresh";
  auto answer = send(r);
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error().kind, ApiError::Kind::offline);
  // No connection came about, so nothing was handed over. For a renewal this matters: the refresh
  // token cannot have been used up.
  EXPECT_TRUE(answer.error().never_sent);
}

// How each way of not getting an answer reaches the pages: only a computer without a network
// reads "You are offline.", an answer cut short never reads as an empty one, and a refused
// certificate (a captive portal, an intercepting proxy) is not offered again.
TEST_F(Api, FailuresAreToldApart) {
  // Set the same way as in the test above: an address that was in use a moment ago and now
  // refuses.
  std::string gone_host;
  {
    fakes::FakeServices gone;
    gone_host = gone.host();
  }  // its port now refuses
  // These certificates are still valid for a day but come from an authority the client was not
  // told about. The next server's lifetime of minus one hour makes its certificate expired from
  // the start.
  fakes::FakeServices stranger({.certificates = fakes::make_test_certificates(std::chrono::hours(24), "Stranger")});
  fakes::FakeServices expired({.certificates = fakes::make_test_certificates(std::chrono::hours(-1))});
  const std::string body = R"({"accessToken":"a.b.c","refreshToken":"r"})";
  // The body is cut after 20 bytes, which is `{"accessToken":"a.b.`, in the middle of the token.
  // Here the transfer breaks off, so the answer is "interrupted". /api/truncated sends the same 20
  // bytes as a complete answer, and that is "not-json".
  Reply cut = Reply::json(200, json::parse(body));
  cut.cut_body_at = 20;
  Reply away = Reply::json(302, {});
  // The first server does answer; it is the one it points to that refuses. So the failure reads
  // "unreachable", yet `never_sent` is false, because the original request was delivered.
  away.headers = {{"Location", "https://" + gone_host + "/api/elsewhere"}};
  fake.on("GET", "/api/cut", cut);
  fake.on("GET", "/api/away", away);
  fake.on("GET", "/api/truncated", Reply::text(200, body.substr(0, 20), "application/json"));
  fake.on("GET", "/api/garbled", Reply::text(200, "{accessToken: a}", "application/json; charset=utf-8"));

  struct Case {
    const char* name;
    std::string host;
    std::string path;
    const char* kind;
    // Compared just for errors whose kind in code is `offline`; see the condition at the end of
    // the loop.
    bool never_sent;
    // True unless a row says otherwise, which the two certificate rows do.
    bool retryable = true;
  };
  const Case cases[] = {
      {"no network", "no-such-host.invalid", "/api/x", "offline", true},
      {"server not reached", gone_host, "/api/x", "unreachable", true},
      {"redirect to a server not reached", fake.host(), "/api/away", "unreachable", false},
      {"cut after part of the body", fake.host(), "/api/cut", "interrupted", false},
      {"a JSON answer cut short", fake.host(), "/api/truncated", "not-json", false},
      {"a JSON answer that does not parse", fake.host(), "/api/garbled", "not-json", false},
      {"an authority not trusted here", stranger.host(), "/api/x", "untrusted", true, false},
      {"an expired certificate", expired.host(), "/api/x", "untrusted", true, false},
  };
  for (const auto& c : cases) {
    net::ApiRequest r;
    r.host = c.host;
    r.path = c.path;
    auto answer = send(r);
    ASSERT_FALSE(answer) << c.name;
    // The pages get a finer division than the enum offers, so the JSON form is what the table
    // describes.
    const json page = answer.error().to_json();
    EXPECT_EQ(page["kind"], c.kind) << c.name << ": " << answer.error().fmt();
    // Both sides are truth values, so this checks two things at once: the "offline" row must have
    // this message, and no other row may have it. The check for "not trusted" below works in the
    // same way.
    EXPECT_EQ(page["message"] == "You are offline.", std::string_view(c.kind) == "offline") << c.name;
    EXPECT_EQ(page["retryable"], c.retryable) << c.name;
    EXPECT_EQ(page["message"].get<std::string>().find("not trusted") != std::string::npos,
              std::string_view(c.kind) == "untrusted")
        << c.name;
    if (answer.error().kind == ApiError::Kind::offline) {
      EXPECT_EQ(answer.error().never_sent, c.never_sent) << c.name;
    }
  }
}

TEST_F(Api, AnEndlessAnswerStopsAtTheCap) {
  // The reply and the test share this counter. It is atomic because the fake may still be adding
  // to it while the test reads it.
  auto sent = std::make_shared<std::atomic<std::uint64_t>>(0);
  Reply endless = Reply::json(200, {});
  // One block of 65536 bytes: an opening bracket and blanks. It could be the start of valid JSON,
  // so nothing but its size gives a reason to stop.
  endless.body = "[" + std::string(65535, ' ');
  endless.endless = sent;
  fake.on("GET", "/api/endless", endless);
  // One byte over the cap, with the length known in advance. A body of blanks would otherwise read
  // as null, so the error can come from the size alone.
  fake.on("GET", "/api/announced", Reply::text(200, std::string(net::kServiceAnswerCap + 1, ' '), "application/json"));

  for (const char* path : {"/api/endless", "/api/announced"}) {
    auto answer = send(get(path));
    ASSERT_FALSE(answer) << path;
    EXPECT_EQ(answer.error().to_json()["kind"], "too-large") << path << ": " << answer.error().fmt();
    EXPECT_EQ(answer.error().user_message(), "The service's answer was too large to read.");
  }
  // Reading stopped at the cap: what the fake got out is the cap and what the connection's
  // buffers held, not the stream a 30 s time-out would have let through.
  EXPECT_LT(sent->load(), net::kServiceAnswerCap + (32u << 20));
}

TEST_F(Api, RenewalIsSentOnceWhenItsAnswerIsLost) {
  fake.on("GET", "/api/warm", Reply::json(200, {}));
  // The fake takes the request and closes the connection without an answer, so the client cannot
  // know whether the renewal took effect.
  fake.on("POST", "/api/user/auth/signin/refresh", Reply::close());
  // Each kind of client is tried, since a repeat by any of them could present a refresh token that
  // is already used.
  for (auto kind :
       {net::HttpClientKind::general, net::HttpClientKind::main_renewal, net::HttpClientKind::tenant_renewal}) {
    fake.clear_requests();
    // The warm-up leaves an open connection for this kind of client. A close on a reused
    // connection is where an HTTP client is most tempted to send again, so the renewal is tested
    // in that state.
    auto warm = get("/api/warm");
    warm.client = kind;
    ASSERT_TRUE(send(warm));
    auto r = get("/api/user/auth/signin/refresh");
    r.method = "POST";
    r.client = kind;
    r.body = json{{"refreshToken", "rt"}};
    auto answer = send(r);
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error().kind, ApiError::Kind::offline);
    EXPECT_FALSE(answer.error().never_sent) << "the token may be spent";
    // Counted at the server, where a silent repeat would be seen as a second request.
    EXPECT_EQ(fake.requests_to("/api/user/auth/signin/refresh").size(), 1u);
  }
}

TEST_F(Api, SecretsNeverFollowARedirectToAnotherSite) {
  // The other server shows the same certificates, so TLS gives no reason to fail. If the redirect
  // is not followed, that is the client's decision.
  fakes::FakeServices other({.certificates = fake.certificates()});
  // Both handlers would answer 200, so a redirect that was followed would turn into a success and
  // fail the test.
  other.on_prefix("POST", "/", [](const fakes::Recorded&) { return Reply::json(200, {{"accessToken", "stolen"}}); });
  other.on_prefix("GET", "/", [](const fakes::Recorded&) { return Reply::json(200, {{"at", "other"}}); });
  // Builds a redirect to an absolute address on the other server. 307 and 308 tell a client to
  // repeat the method and the body, which would hand over the password; 302 is used for the GET
  // requests.
  auto away = [&](int status, std::string path) {
    Reply r = Reply::json(status, {});
    r.headers = {{"Location", "https://" + other.host() + path}};
    return r;
  };
  fake.on("POST", "/api/user/auth/signin/local", away(307, "/steal"));
  fake.on("POST", "/api/user/auth/signin/refresh", away(308, "/steal"));
  fake.on("GET", "/api/user/me", away(302, "/steal"));
  fake.on("GET", "/api/public", away(302, "/public"));

  struct Case {
    const char* name;
    net::ApiRequest request;
  };
  // These requests have no bearer token. Their secret is in the body, and that has to be enough to
  // keep them from following.
  auto post = [&](std::string path, net::HttpClientKind client) {
    auto r = get(std::move(path));
    r.method = "POST";
    r.client = client;
    r.body = json{{"password", "hunter2"}, {"username", "ada"}};
    return r;
  };
  auto bearer = get("/api/user/me");
  bearer.bearer = "access-token";
  const Case cases[] = {
      {"sign-in", post("/api/user/auth/signin/local", net::HttpClientKind::general)},
      {"renewal", post("/api/user/auth/signin/refresh", net::HttpClientKind::main_renewal)},
      {"account call", bearer},
  };
  for (const auto& c : cases) {
    auto answer = send(c.request);
    ASSERT_FALSE(answer) << c.name;
    // The kind is `client`, not `offline`: the network worked and the redirect was turned down on
    // this side.
    EXPECT_EQ(answer.error().kind, ApiError::Kind::client) << c.name;
    EXPECT_EQ(answer.error().user_message(),
              "The service sent this request on to another address, and Corvantis did not follow it. Try again later.")
        << c.name;
    EXPECT_NE(answer.error().fmt().find("another site"), std::string::npos) << "the log keeps why: " << c.name;
  }
  // This has to come before the plain GET below, which does reach the other server.
  EXPECT_TRUE(other.requests().empty()) << "nothing of a credentialed request reaches the other site";

  // A plain GET that carries nothing of the student's still follows.
  auto plain = send(get("/api/public"));
  ASSERT_TRUE(plain) << plain.error().fmt();
  EXPECT_EQ(*plain, json({{"at", "other"}}));
}

TEST_F(Api, SignInRedirectOnTheSameOriginKeepsItsBody) {
  Reply moved = Reply::json(307, {});
  // A Location without a host stays on the same server, so the credentials may go along.
  moved.headers = {{"Location", "/api/user/auth/signin/local2"}};
  fake.on("POST", "/api/user/auth/signin/local", moved);
  // Registered for POST, so a redirect that changed the method to GET would not find this reply.
  fake.on("POST", "/api/user/auth/signin/local2", Reply::json(200, {{"accessToken", "a"}}));
  auto r = get("/api/user/auth/signin/local");
  r.method = "POST";
  r.body = json{{"password", "hunter2"}, {"username", "ada"}};
  auto answer = send(r);
  ASSERT_TRUE(answer) << answer.error().fmt();
  EXPECT_EQ(*answer, json({{"accessToken", "a"}}));
  auto landed = fake.requests_to("/api/user/auth/signin/local2");
  ASSERT_EQ(landed.size(), 1u);
  // Parsed before comparing, so the check is about the content of the body and not its spelling.
  EXPECT_EQ(json::parse(landed[0].body), json({{"password", "hunter2"}, {"username", "ada"}}));
}

TEST_F(Api, FetchBytes) {
  // Eight bytes that are not text, line breaks and a control character among them. They must come
  // back unchanged.
  Reply png = Reply::text(200, std::string("\x89PNG\r\n\x1a\n", 8), "image/png");
  Reply untyped = Reply::text(200, "raw", "");
  fake.on("GET", "/img/a.png", png);
  fake.on("GET", "/img/raw", untyped);
  fake.on("GET", "/img/missing", Reply::json(404, {{"message", "no"}}));

  // The arguments after the path are the query, the bearer token and the size cap; without a cap
  // the body is taken whole.
  auto a = run(api->fetch_bytes(fake.host(), "/img/a.png", {{"fileName", "a b"}}, "tok", std::nullopt));
  ASSERT_TRUE(a) << a.error().fmt();
  auto& bytes = std::get<net::FetchedBytes>(*a);
  EXPECT_EQ(bytes.bytes, std::string("\x89PNG\r\n\x1a\n", 8));
  EXPECT_EQ(bytes.content_type, "image/png");
  EXPECT_EQ(bytes.status, 200);
  auto seen = fake.requests_to("/img/a.png");
  ASSERT_EQ(seen.size(), 1u);
  // Unlike an API call, a byte fetch adds no client id to the query and sends no device id. It
  // does keep the User-Agent and the token.
  EXPECT_EQ(seen[0].target, "/img/a.png?fileName=a+b");
  EXPECT_EQ(seen[0].header("Authorization"), "Bearer tok");
  EXPECT_EQ(seen[0].header("x-device-id"), std::nullopt);
  EXPECT_EQ(seen[0].header("User-Agent"), "Corvantis/1.6.8+1 (desktop)");

  auto raw = run(api->fetch_bytes(fake.host(), "/img/raw", {}, std::nullopt, std::nullopt));
  ASSERT_TRUE(raw);
  // An answer without a type is given the general binary type, so callers need not handle an empty
  // one.
  EXPECT_EQ(std::get<net::FetchedBytes>(*raw).content_type, "application/octet-stream");
  EXPECT_EQ(fake.requests_to("/img/raw").at(0).header("Authorization"), std::nullopt);

  auto missing = run(api->fetch_bytes(fake.host(), "/img/missing", {}, std::nullopt, std::nullopt));
  ASSERT_FALSE(missing);
  // The text is made from the status; the "no" in the service's JSON is not used.
  EXPECT_EQ(missing.error(), ApiError::server("the image did not load (404)", std::nullopt, std::nullopt, 404));
}

// A document's failed answer is the service's own record, its code kept, read only as far as
// a record goes: a longer one, told or only counted, leaves the status alone.
TEST_F(Api, FetchDocumentKeepsTheServicesRecordOfAFailure) {
  const json record = {{"code", "GF_CONTRACT_TEMPLATE_STALE"}, {"message", "The template was replaced."}};
  // Blanks after a JSON value are allowed, so this is still a valid record, longer than the cap by
  // the length of the record itself. If its code were to show up in the error, the client would
  // have read past the cap.
  const std::string padded = record.dump() + std::string(net::ApiClient::kFailureRecordCap, ' ');
  Reply chunked = Reply::text(500, padded, "application/json");
  // Chunked transfer names no length beforehand, so the client has to count while it reads.
  chunked.chunked = true;
  fake.on("GET", "/api/gf/doc/record", Reply::json(409, record));
  // An HTML page with status 502 gives a `server` error here, whereas `send` reports such a page
  // as `not_json`.
  fake.on("GET", "/doc/page", Reply::text(502, "<html>bad gateway</html>", "text/html"));
  fake.on("GET", "/doc/long", Reply::text(500, padded, "application/json"));
  fake.on("GET", "/doc/long-chunked", chunked);
  struct Case {
    const char* path;
    ApiError want;
  } cases[] = {
      {"/api/gf/doc/record", ApiError::server("The template was replaced.", "GF_CONTRACT_TEMPLATE_STALE", std::nullopt, 409)},
      {"/doc/page", ApiError::server("The server answered 502.", std::nullopt, std::nullopt, 502)},
      {"/doc/long", ApiError::server("The server answered 500.", std::nullopt, std::nullopt, 500)},
      {"/doc/long-chunked", ApiError::server("The server answered 500.", std::nullopt, std::nullopt, 500)},
  };
  for (const auto& c : cases) {
    // The last argument is the cap for the document itself, 20 MiB. The much longer padded record
    // is measured against `kFailureRecordCap`, not against this.
    auto got = run(api->fetch_document(fake.host(), c.path, {}, "tok", 20'971'520));
    ASSERT_FALSE(got) << c.path;
    EXPECT_EQ(got.error(), c.want) << c.path << ": " << got.error().fmt();
  }
}

TEST_F(Api, FetchBytesCapBeforeAndWhileReading) {
  const std::string body(5000, 'x');
  Reply announced = Reply::text(200, body, "application/pdf");
  // A copy with the same 5000 bytes, so the two replies differ just in whether the length is told
  // beforehand.
  Reply chunked = announced;
  chunked.chunked = true;
  fake.on("GET", "/doc/announced", announced);
  fake.on("GET", "/doc/chunked", chunked);
  struct Case {
    const char* path;
    // The cap is inclusive: 5000 bytes pass a cap of 5000 and fail one of 4999. Without a value
    // there is no limit.
    std::optional<std::size_t> cap;
    bool over;
  };
  const Case cases[] = {
      {"/doc/announced", 4999, true}, {"/doc/announced", 5000, false},       {"/doc/chunked", 3000, true},
      {"/doc/chunked", 5000, false},  {"/doc/chunked", std::nullopt, false},
  };
  for (const auto& c : cases) {
    auto r = run(api->fetch_bytes(fake.host(), c.path, {}, std::nullopt, c.cap));
    // Going over the cap is not an error. The call succeeds and returns `OverCap` in place of the
    // bytes.
    ASSERT_TRUE(r) << c.path;
    if (c.over) {
      EXPECT_TRUE(std::holds_alternative<net::OverCap>(*r)) << c.path << " " << *c.cap;
    } else {
      ASSERT_TRUE(std::holds_alternative<net::FetchedBytes>(*r)) << c.path;
      EXPECT_EQ(std::get<net::FetchedBytes>(*r).bytes, body);
    }
  }
}

TEST_F(Api, ServerClockFollowsTheDateOfEveryAnswer) {
  // A reference to the client's live clock, so each check below sees what the last answer did to
  // it.
  const auto& clock = api->clock();
  EXPECT_EQ(clock.offset_ms(), 0);
  EXPECT_FALSE(clock.synced());

  Reply undated = Reply::json(200, {});
  // An empty date makes the fake answer without one. The clock then stays unsynced rather than
  // taking a wrong time.
  undated.date = "";
  fake.on("GET", "/api/undated", undated);
  ASSERT_TRUE(send(get("/api/undated")));
  EXPECT_FALSE(clock.synced());

  Reply epoch = Reply::json(401, {{"message", "Expired."}});
  // The epoch is 0 in Unix milliseconds, so the offset, server time minus local time, becomes the
  // negated local time.
  epoch.date = "Thu, 01 Jan 1970 00:00:00 GMT";
  fake.on("GET", "/api/epoch", epoch);
  // The client reads its own clock somewhere between these two calls, so the offset lies between
  // -after and -before. With before = 1000 and after = 1005 it must be from -1005 to -1000.
  auto before = core::unix_millis_now();
  (void)send(get("/api/epoch"));  // a 401 counts as much as a success
  auto after = core::unix_millis_now();
  EXPECT_TRUE(clock.synced());
  EXPECT_LE(clock.offset_ms(), -before);
  EXPECT_GE(clock.offset_ms(), -after);

  fake.on("GET", "/api/now", Reply::json(200, {}));  // the fake's own clock: this computer's
  ASSERT_TRUE(send(get("/api/now")));
  // The Date header has whole seconds, so the server seems up to 999 ms behind even when both
  // clocks agree. The lower bound of -2000 also leaves room for the time the answer took.
  EXPECT_LE(clock.offset_ms(), 0);
  EXPECT_GE(clock.offset_ms(), -2000);

  ASSERT_TRUE(send(get("/api/undated")));
  EXPECT_GE(clock.offset_ms(), -2000) << "an undated answer changes nothing";
  EXPECT_TRUE(clock.synced());

  // Byte fetches are dated too.
  Reply old = Reply::text(200, "b", "image/png");
  old.date = "Thu, 01 Jan 1970 00:00:00 GMT";
  fake.on("GET", "/img/old", old);
  ASSERT_TRUE(run(api->fetch_bytes(fake.host(), "/img/old", {}, std::nullopt, std::nullopt)));
  // Local time has moved on since `before`, so the new offset is at most -before. The clock was
  // close to zero just now, so this change must come from the byte fetch.
  EXPECT_LT(clock.offset_ms(), -before + 1);
}

}  // namespace
