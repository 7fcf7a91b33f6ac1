// ApiError and RecordingCallError as case tables: the three views of an error, the code rules
// and the mapping of a recording call's failure.
#include "net/api_error.hpp"

#include <gtest/gtest.h>

#include "net/recording_error.hpp"

namespace {

using net::ApiError;
using nlohmann::json;

// Shown to the user in place of the server's own message for codes of class 0 and 1. ClassAndRetry
// and the OGC_INTERNAL row compare with this one copy, so a new wording is changed here once.
const std::string kUpdate = "That request wasn't accepted. Please update the app or try again.";

// One error has three readers: to_json for the page, to_json_text for the same object as text, and
// fmt for the log. The page gets a calm sentence while the log keeps the technical cause: the
// unreachable row tells the user to try again in a moment, but logs the refused connection with
// its port. Plain offline is the exception, logging its fixed sentence instead of the text it was
// given.
TEST(ApiErrorViews, EveryKind) {
  struct Case {
    ApiError error;
    // Compared as a whole object, so a key too many fails the test just as a missing one does.
    json page;
    // The exact result of fmt, which also labels the row when a page comparison fails.
    std::string log;
  };
  // Keys such as status, contentType, code, serverMessage and details appear when there is
  // something to put in them. The OGC_INTERNAL row has an empty server message, so the page has no
  // serverMessage key and the log line ends right after the colon and space. An empty content type
  // is written out as "no content type" in both views, so neither shows a blank.
  const Case cases[] = {
      {ApiError::offline("Failed to connect to x port 443", true),
       {{"kind", "offline"}, {"message", "You are offline."}, {"retryable", true}},
       "offline: You are offline."},
      {ApiError::offline("Failed to connect to x port 443: Connection refused", true, ApiError::Network::unreachable),
       {{"kind", "unreachable"},
        {"message", "The service could not be reached. Try again in a moment."},
        {"retryable", true}},
       "unreachable: Failed to connect to x port 443: Connection refused"},
      {ApiError::offline("end of response with 90 bytes missing", false, ApiError::Network::interrupted),
       {{"kind", "interrupted"},
        {"message", "The connection to the service broke before its answer was complete. Try again in a moment."},
        {"retryable", true}},
       "interrupted: end of response with 90 bytes missing"},
      {ApiError::offline("Operation timed out after 30000 milliseconds", false, ApiError::Network::timeout),
       {{"kind", "timeout"},
        {"message", "The service took too long to answer. Try again in a moment."},
        {"retryable", true}},
       "timeout: Operation timed out after 30000 milliseconds"},
      {ApiError::malformed("application/json", 200, "unexpected end of input at line 1 column 15"),
       {{"kind", "not-json"},
        {"message", "Something answered, but not with what we expected. Try again in a moment."},
        {"retryable", true},
        {"status", 200},
        {"contentType", "application/json"}},
       "expected JSON, got application/json with status 200 that does not parse: unexpected end of input at line 1 "
       "column 15"},
      {ApiError::too_large(200, 1024),
       {{"kind", "too-large"},
        {"message", "The service's answer was too large to read."},
        {"retryable", false},
        {"status", 200}},
       "answer too large with status 200: the answer is longer than 1024 bytes; reading stopped there"},
      {ApiError::not_json("text/html", 502),
       {{"kind", "not-json"},
        {"message", "Something answered, but not with what we expected. Try again in a moment."},
        {"retryable", true},
        {"status", 502},
        {"contentType", "text/html"}},
       "expected JSON, got text/html with status 502"},
      {ApiError::not_json("", 200),
       {{"kind", "not-json"},
        {"message", "Something answered, but not with what we expected. Try again in a moment."},
        {"retryable", true},
        {"status", 200},
        {"contentType", "no content type"}},
       "expected JSON, got no content type with status 200"},
      {net::session_replaced_text(),
       {{"kind", "no-session"}, {"message", "This session was replaced on this computer."}, {"retryable", false}},
       "no session: This session was replaced on this computer."},
      {ApiError::no_olympiad("/api/exam/list"),
       {{"kind", "no-olympiad"}, {"message", "no olympiad session for /api/exam/list"}, {"retryable", false}},
       "no olympiad session for /api/exam/list"},
      {ApiError::storage("the keyring is locked"),
       {{"kind", "storage"}, {"message", "the keyring is locked"}, {"retryable", false}},
       "secure storage: the keyring is locked"},
      {ApiError::client("bad address"),
       {{"kind", "client"}, {"message", "bad address"}, {"retryable", false}},
       "client: bad address"},
      {ApiError::server("The server answered 500.", std::nullopt, std::nullopt, 500),
       {{"kind", "server"},
        {"message", "The server answered 500."},
        {"retryable", true},
        {"status", 500},
        {"serverMessage", "The server answered 500."}},
       "server 500: The server answered 500."},
      {ApiError::server("", "OGC_INTERNAL", std::nullopt, 500),
       {{"kind", "server"}, {"message", kUpdate}, {"retryable", true}, {"status", 500}, {"code", "OGC_INTERNAL"}},
       "server 500 OGC_INTERNAL: "},
      {ApiError::server("Too soon.", "cooldown", json{{"retryAfterMs", 5}}, 429),
       {{"kind", "server"},
        {"message", "Too soon."},
        {"retryable", true},
        {"status", 429},
        {"code", "cooldown"},
        {"serverMessage", "Too soon."},
        {"details", {{"retryAfterMs", 5}}}},  // no retryAfterMs outside the OGC_ family
       "server 429 cooldown: Too soon."},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.error.to_json(), c.page) << c.log;
    // Parsed again before comparing, so key order and spacing in the text are free to change while
    // the content is not.
    EXPECT_EQ(json::parse(c.error.to_json_text()), c.page) << c.log;
    EXPECT_EQ(c.error.fmt(), c.log);
  }
}

// Sorts the library's failures into two kinds: trouble on the way to the service becomes offline,
// while a request that could not be built or was redirected becomes client. The finer names that
// pages see, such as unreachable or timeout, are checked in TransportFailures.
TEST(ApiErrorViews, FromHttp) {
  using K = net::http::Error::Kind;
  struct Case {
    K kind;
    ApiError::Kind expected;
  };
  // no_network has no row because a plain offline error logs its own sentence, which would not end
  // with the library's text as the check below demands.
  const Case cases[] = {
      {K::connect, ApiError::Kind::offline},   {K::timeout, ApiError::Kind::offline},
      {K::send, ApiError::Kind::offline},      {K::receive, ApiError::Kind::offline},
      {K::decode, ApiError::Kind::offline},    {K::cancelled, ApiError::Kind::offline},
      {K::untrusted, ApiError::Kind::offline}, {K::build, ApiError::Kind::client},
      {K::redirect, ApiError::Kind::client},
  };
  for (const auto& c : cases) {
    // The false is the same sent flag that TransportFailures varies. The kind expected here does
    // not depend on it.
    auto e = ApiError::from_http({c.kind, false, "text", 0});
    EXPECT_EQ(e.kind, c.expected);
    // Just the ending is compared, since the words before the colon differ from kind to kind.
    EXPECT_TRUE(e.fmt().ends_with(": text")) << "the library's text stays in the log: " << e.fmt();
    EXPECT_FALSE(e.never_sent) << "from_http leaves the mark to the request procedures";
  }
}

// The class of a code settles two things: whether the server's message may be shown, and whether
// the code or the status decides about a retry. In classes 0, 1 and 3 the status has no say:
// OGC_NOT_FOUND stays final at 503, and OGC_BUSY_RETRY may be repeated at 409. In classes 2 and 4
// the status decides, so GF_SEASON_LOCKED may be repeated at 503 but not at 409.
TEST(ApiErrorCodes, ClassAndRetry) {
  struct Case {
    std::string code;
    int status;
    // 0 is the OGC_ family, 1 a code with another open prefix that is not listed, 2 a listed code
    // or one with no known prefix, 3 the exam codes and 4 the log code.
    unsigned cls;
    bool retryable;
  };
  // A bare prefix such as "OGC_" or "APP_" already falls into its family's class. Prefixes are
  // case-sensitive: gf_lower lands in class 2 with the unlisted codes, so its message is shown and
  // its 500 may be retried, unlike GF_NEW_THING.
  const Case cases[] = {
      {"OGC_BUSY_RETRY", 409, 0, true},      {"OGC_STORAGE_UNAVAILABLE", 400, 0, true},
      {"OGC_NOT_FOUND", 503, 0, false},      {"OGC_", 500, 0, false},
      {"GF_NEW_THING", 503, 1, false},       {"AI_LIMIT", 500, 1, false},
      {"PROMO_SPRING_SALE", 429, 1, false},  {"APP_", 500, 1, false},
      {"GF_SEASON_LOCKED", 503, 2, true},    {"GF_SEASON_LOCKED", 409, 2, false},
      {"RATE_LIMITED", 429, 2, true},        {"LOYALTY_FX_STALE", 400, 2, false},
      {"UNLISTED_THING", 500, 2, true},      {"gf_lower", 500, 2, true},
      {"EXAM_REMOVE_CLOSED", 500, 3, false}, {"EXAM_QUESTIONS_NOT_READY", 429, 3, false},
      {"LOG_NOT_OWNER", 403, 4, false},      {"LOG_NOT_OWNER", 503, 4, true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(net::server_code_class(c.code), c.cls) << c.code;
    auto e = ApiError::server("m", c.code, std::nullopt, static_cast<std::uint16_t>(c.status));
    EXPECT_EQ(e.is_retryable(), c.retryable) << c.code << " " << c.status;
    // Classes 0 and 1 hide the server's text behind the update sentence; from class 2 upwards the
    // "m" passed in must come through unchanged.
    EXPECT_EQ(e.user_message(), c.cls <= 1 ? kUpdate : "m") << c.code;
  }
  // Without a code only the status decides.
  for (int s : {400, 401, 404, 428}) EXPECT_FALSE(ApiError::server("m", {}, {}, s).is_retryable()) << s;
  // 429 and the 5xx range up to its last value, 599, may be retried.
  for (int s : {429, 500, 502, 599}) EXPECT_TRUE(ApiError::server("m", {}, {}, s).is_retryable()) << s;
}

// The wait is read from the details as a number and rounded to whole milliseconds, halves upwards:
// 1500.5 gives 1501, 1500.4 gives 1500 and 0.5 gives 1. A value too big for 64 bits, such as 1e30,
// is held at UINT64_MAX instead of overflowing in the conversion.
TEST(ApiErrorCodes, RetryAfter) {
  struct Case {
    json details;
    std::optional<std::uint64_t> expected;
  };
  // The sign counts before rounding: -0.4 would round to zero, yet it gives no wait at all. A
  // number written as a string, a null, a missing key and details that are no object are likewise
  // treated as absent and not as errors.
  const Case cases[] = {
      {{{"retryAfterMs", 1500}}, 1500},
      {{{"retryAfterMs", 1500.5}}, 1501},
      {{{"retryAfterMs", 1500.4}}, 1500},
      {{{"retryAfterMs", 0.5}}, 1},
      {{{"retryAfterMs", 2e3}}, 2000},
      {{{"retryAfterMs", 1e30}}, UINT64_MAX},
      {{{"retryAfterMs", -1}}, std::nullopt},
      {{{"retryAfterMs", -0.4}}, std::nullopt},
      {{{"retryAfterMs", "1500"}}, std::nullopt},
      {{{"retryAfterMs", nullptr}}, std::nullopt},
      {{{"other", 5}}, std::nullopt},
      {json::array({1500}), std::nullopt},
  };
  for (const auto& c : cases) {
    // The code has to be from the OGC_ family. With "cooldown", as in EveryKind, the page gets no
    // retryAfterMs even though the details hold one.
    auto e = ApiError::server("", "OGC_BUSY_RETRY", c.details, 409);
    EXPECT_EQ(e.retry_after_ms(), c.expected) << c.details.dump();
    // The page's key must be there exactly when the getter has a value, so a page never has to
    // handle a null wait.
    EXPECT_EQ(e.to_json().contains("retryAfterMs"), c.expected.has_value()) << c.details.dump();
  }
  // An error that did not come from the server has no details to read and gives no wait.
  EXPECT_EQ(ApiError::offline("x").retry_after_ms(), std::nullopt);
}

// These functions pick a code out of an answer's body and return it unchanged, or nothing if it is
// unknown or does not belong to the request's path. A new code or path therefore needs a row for
// where it is kept and one for where it is dropped.
TEST(ApiErrorCodes, ExtractionByFamilyAndPath) {
  auto with = [](std::string code) { return json{{"code", code}}; };
  // Open families: 2 to 48 upper-case letters or "_" after the prefix; listed GF codes are not.
  struct Family {
    std::string code;
    bool kept;
  };
  // The length limit leaves out the prefix: "APP_" with 48 letters, 52 characters in all, is kept
  // and one letter more is not. OGC_A1 fails for its digit and OGC_A for having a single letter.
  // GF_NOT_ELIGIBLE has a valid form but is a listed code, which payment_or_account_code looks
  // after.
  const Family families[] = {
      {"OGC_A1", false},
      {"OGC_A", false},
      {"OGC_AB", true},
      {"PROMO_SPRING_SALE", true},
      {"GF_lower", false},
      {"APP_" + std::string(48, 'X'), true},
      {"APP_" + std::string(49, 'X'), false},
      {"GF_NOT_ELIGIBLE", false},
      {"AI_X_Y", true},
      {"XYZ_ABC", false},
  };
  for (const auto& f : families) {
    EXPECT_EQ(net::open_family_code(with(f.code)), f.kept ? std::optional(f.code) : std::nullopt) << f.code;
  }
  // A code that is no string, or a body that is no object, yields nothing and must not throw,
  // because the body comes from outside.
  EXPECT_EQ(net::open_family_code(json{{"code", 5}}), std::nullopt);
  EXPECT_EQ(net::open_family_code(json::array({"OGC_AB"})), std::nullopt);

  struct ByPath {
    std::string path;
    std::string code;
    bool kept;
  };
  // The path prefixes end in a slash, so /api/gf, /api/gfx/x and /api/users/x match none of them.
  // Payment paths accept the loyalty and the GF code, /api/gf/ accepts the GF one alone, and
  // /api/user/ has codes of its own, matched with case: cooldown is kept and COOLDOWN is not.
  const ByPath paths[] = {
      {"/api/payment/intent", "LOYALTY_FX_STALE", true},
      {"/api/payment/intent", "GF_DEPOSIT_FIRST", true},
      {"/api/gf/x", "LOYALTY_FX_STALE", false},
      {"/api/gf/x", "GF_DEPOSIT_FIRST", true},
      {"/api/gf", "GF_DEPOSIT_FIRST", false},
      {"/api/gfx/x", "GF_DEPOSIT_FIRST", false},
      {"/api/user/x", "cooldown", true},
      {"/api/user/x", "COOLDOWN", false},
      {"/api/users/x", "cooldown", false},
      {"/api/user/x", "GF_DEPOSIT_FIRST", false},
  };
  for (const auto& p : paths) {
    EXPECT_EQ(net::payment_or_account_code(p.path, with(p.code)), p.kept ? std::optional(p.code) : std::nullopt)
        << p.path << " " << p.code;
  }
  // Exam and log codes need both the right path prefix and a listed code; the next lines break one
  // of the two at a time.
  EXPECT_EQ(net::exam_code("/api/exam/x", with("EXAM_REMOVE_TEAM")), "EXAM_REMOVE_TEAM");
  EXPECT_EQ(net::exam_code("/api/exams/x", with("EXAM_REMOVE_TEAM")), std::nullopt);
  EXPECT_EQ(net::exam_code("/api/exam/x", with("EXAM_OTHER")), std::nullopt);
  EXPECT_EQ(net::log_code("/api/utils/log/set", with("LOG_NOT_OWNER")), "LOG_NOT_OWNER");
  EXPECT_EQ(net::log_code("/api/utils/logs", with("LOG_NOT_OWNER")), std::nullopt);

  // The grade is trimmed and the reason taken as it is.
  EXPECT_EQ(net::exam_details(json{{"grade", " 7 "}, {"reason", "late"}}), (json{{"grade", "7"}, {"reason", "late"}}));
  // A blank grade and a reason that is no string leave nothing to report, so the result is nullopt
  // and not an empty object.
  EXPECT_EQ(net::exam_details(json{{"grade", "  "}, {"reason", 3}}), std::nullopt);
}

TEST(ApiErrorCodes, BareAddress) {
  struct Case {
    std::string message;
    bool bare;
  };
  const Case cases[] = {
      {"https://x.org/a", true},    {"  http://x  ", true},           {"http://", true}, {"https:/", false},
      {"HTTPS://x.org", false},     {"See https://x.org now", false}, {"", false},       {"ftp://x.org", false},
      {"https://x.org/a b", false},
  };
  // The brackets make leading and trailing spaces visible in a failure message.
  for (const auto& c : cases) EXPECT_EQ(net::is_bare_address(c.message), c.bare) << "[" << c.message << "]";
}

TEST(RecordingCallErrors, FromStatus) {
  using K = net::RecordingCallError::Kind;
  struct Case {
    int status;
    // Whether the call carried a recording grant. It decides what a 401 means: with a grant the
    // recording session is over, without one just the access token has run out and can be renewed.
    bool grant;
    K kind;
    std::string shown;
  };
  // Statuses without a rule of their own, even 200, fall through to retryable. The expired access
  // token is the one row whose text drops the server's message.
  const Case cases[] = {
      {400, false, K::fatal, "fatal: m"},
      {401, true, K::session_gone, "session gone: the recording grant is no longer valid: m"},
      {401, false, K::access_token_expired, "the access token expired"},
      {403, false, K::refused_for_identity, "refused for this identity: m"},
      {404, false, K::session_gone, "session gone: m"},
      {409, true, K::session_gone, "session gone: m"},
      {410, false, K::session_gone, "session gone: this code has already been used: m"},
      {405, false, K::retryable, "retryable: m"},
      {429, false, K::retryable, "retryable: m"},
      {500, false, K::retryable, "retryable: m"},
      {503, true, K::retryable, "retryable: m"},
      {200, false, K::retryable, "retryable: m"},
  };
  for (const auto& c : cases) {
    auto e = net::RecordingCallError::from_status(static_cast<std::uint16_t>(c.status), "m", c.grant);
    EXPECT_EQ(e.kind, c.kind) << c.status;
    EXPECT_EQ(e.fmt(), c.shown) << c.status;
  }
}

// Each way the transport fails, as the pages and the student see it: only a computer without
// a network is "offline".
TEST(ApiErrorViews, TransportFailures) {
  using HK = net::http::Error::Kind;
  struct Case {
    HK kind;
    // Among these rows the flag matters for a timeout alone: before sending it is reported as
    // unreachable, afterwards as timeout. A failed connect reads the same either way.
    bool sent;
    const char* page_kind;
    const char* sentence;
  };
  // The build row shows the library's text to the user as it is. A redirect gets a fixed sentence
  // here, while FromHttp shows that its log line still ends with the library's text.
  const Case cases[] = {
      {HK::no_network, false, "offline", "You are offline."},
      {HK::connect, false, "unreachable", "The service could not be reached. Try again in a moment."},
      {HK::connect, true, "unreachable", "The service could not be reached. Try again in a moment."},
      {HK::timeout, false, "unreachable", "The service could not be reached. Try again in a moment."},
      {HK::timeout, true, "timeout", "The service took too long to answer. Try again in a moment."},
      {HK::send, true, "interrupted",
       "The connection to the service broke before its answer was complete. Try again in a moment."},
      {HK::receive, true, "interrupted",
       "The connection to the service broke before its answer was complete. Try again in a moment."},
      {HK::decode, true, "interrupted",
       "The connection to the service broke before its answer was complete. Try again in a moment."},
      {HK::untrusted, false, "untrusted",
       "The connection to the service was not trusted, so nothing was sent. A network that asks you to sign in first "
       "(at a hotel or a school, say) or a program that inspects connections can cause this."},
      {HK::redirect, true, "client",
       "The service sent this request on to another address, and Corvantis did not follow it. Try again later."},
      {HK::build, false, "client", "the library's text"},
  };
  for (const auto& c : cases) {
    auto e = ApiError::from_http({c.kind, c.sent, "the library's text", 0});
    // Read from the JSON because ApiError::kind is offline for all the network rows and would not
    // tell them apart.
    EXPECT_EQ(e.to_json()["kind"], c.page_kind) << c.page_kind << " " << c.sent;
    EXPECT_EQ(e.user_message(), c.sentence) << c.page_kind << " " << c.sent;
    EXPECT_FALSE(e.never_sent) << "set by the request procedures, not here";
    // A redirect may be a maintenance page that is gone a little later; a certificate refused
    // once is refused again.
    const bool again = c.kind != HK::untrusted && c.kind != HK::build;
    EXPECT_EQ(e.to_json()["retryable"], again) << c.page_kind << " " << c.sent;
  }
}

// A failed call made on behalf of a recording is turned into the few outcomes the recorder acts
// on. Offline and server errors are mapped without a word on stderr; the other kinds also leave a
// line there, since the mapped error no longer tells the cause.
TEST(RecordingCallErrors, FromApiError) {
  using K = net::RecordingCallError::Kind;
  struct Case {
    ApiError error;
    // Its presence alone changes the outcome: the same 401 is session_gone with "g" and
    // access_token_expired without.
    std::optional<std::string> grant;
    K kind;
    std::string shown;
    // The complete output, newline included. An empty string means that nothing may be printed.
    std::string stderr_line;
  };
  // Retryable for a page is not retryable here: a 502 with HTML may be tried again in EveryKind,
  // but ends the recording call as fatal. A missing session, of either sort, is reported as an
  // expired access token.
  const Case cases[] = {
      {ApiError::offline("curl text"), std::nullopt, K::offline, "offline: You are offline.", ""},
      {ApiError::server("Gone.", std::nullopt, std::nullopt, 401), "g", K::session_gone,
       "session gone: the recording grant is no longer valid: Gone.", ""},
      {ApiError::server("Gone.", std::nullopt, std::nullopt, 401), std::nullopt, K::access_token_expired,
       "the access token expired", ""},
      {ApiError::server("The server answered 503.", std::nullopt, std::nullopt, 503), std::nullopt, K::retryable,
       "retryable: The server answered 503.", ""},
      {ApiError::not_json("text/html", 502), std::nullopt, K::fatal,
       "fatal: Something answered, but not with what we expected. Try again in a moment.",
       "[recording] caskene: expected JSON, got text/html with status 502\n"},
      {net::session_replaced_text(), std::nullopt, K::access_token_expired, "the access token expired",
       "[recording] caskene: no session (This session was replaced on this computer.)\n"},
      {ApiError::no_olympiad("/api/file/recording/v1/session/start"), std::nullopt, K::access_token_expired,
       "the access token expired",
       "[recording] caskene: no olympiad session for /api/file/recording/v1/session/start\n"},
      {ApiError::storage("locked"), std::nullopt, K::fatal, "fatal: locked",
       "[recording] caskene: secure storage: locked\n"},
      {ApiError::client("bad"), std::nullopt, K::fatal, "fatal: bad", "[recording] caskene: client: bad\n"},
  };
  for (const auto& c : cases) {
    // Must come before the call. GoogleTest allows one stderr capture at a time, so each round has
    // to end its own through GetCapturedStderr before the next begins; an early exit between the
    // two would upset the following row.
    testing::internal::CaptureStderr();
    auto e = net::session_error_message({.brand = 1, .grant_token = c.grant}, c.error);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(e.kind, c.kind) << c.shown;
    EXPECT_EQ(e.fmt(), c.shown);
    EXPECT_EQ(err, c.stderr_line) << c.shown;
  }
}

}  // namespace
