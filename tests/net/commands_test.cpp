// The command rows of the service client: the pages' argument keys reach the feature
// functions, and answers and failures come back in their JSON forms.
#include "net/commands.hpp"

#include <gtest/gtest.h>

#include "fakes/table_caller.hpp"
#include "fakes/test_ca.hpp"
#include "session_fixture.hpp"

namespace {

using fakes::Reply;
using nlohmann::json;
using namespace sessiontest;

class Rows : public SessionTest {
 protected:
  // Takes the body as raw text, so a row can send wrong types and leave keys out just as a page
  // could.
  platform::IpcAnswer call(std::string command, std::string body) {
    return table.call(std::move(command), std::move(body));
  }
  fakes::TableCaller table{rt, net};
};

// These commands must be settled without the network: the refusals come before a request is sent,
// and the signed-out answers need none. The last check, that the fake saw no request, holds for
// all the rows together.
TEST_F(Rows, ArgumentsReachTheirCommands) {
  const std::string signed_out =
      R"({"signedIn":false,"svoUserId":null,"brand":null,"organization":null,"lastOlympiad":null,)"
      R"("profile":null,"unpersisted":false,"hasStoredCredential":false})";
  // Three kinds of refusal appear in the rows: a JSON string for arguments that do not fit the
  // command, and an object with kind "client" or one naming the missing session. For "localOnly",
  // null is accepted like an absent value, while the text "yes" is refused.
  struct Case {
    std::string command, body;
    int status;
    std::string answer;  // the whole body, or its beginning when it ends in "…"
  } cases[] = {
      {"api", R"({"target":"portal","method":"GET","path":"/x"})", 400,
       R"("invalid args `target` for command `api`: unknown variant `portal`, expected one of `svo`, `tenant`, `gf`")"},
      {"api", R"({"target":"svo","method":"GET","path":"x","query":null,"body":null,"patient":false})", 400,
       R"({"kind":"client","message":"a path must start with /","retryable":false})"},
      {"api", R"({"target":"tenant","method":"GET","path":"/api/exam/list"})", 400,
       R"({"kind":"no-olympiad","message":"no olympiad session for /api/exam/list","retryable":false})"},
      {"session", "{}", 200, signed_out},
      {"restore", "{}", 200, signed_out},
      {"refresh_session", "{}", 200, signed_out},
      {"sign_out", R"({"localOnly":"yes"})", 400,
       R"("invalid args `localOnly` for command `sign_out`: invalid type: string \"yes\", expected a boolean")"},
      {"sign_out", R"({"localOnly":null})", 200, signed_out},
      {"sign_in", R"({"username":"a","password":"b"})", 400, R"("command sign_in missing required key remember")"},
      {"corvantis", "{}", 400, R"({"kind":"no-session","message":"Sign in first.","retryable":false})"},
      {"enter_olympiad", R"({"organization":"brevolt"})", 400,
       R"({"kind":"no-session","message":"Sign in before entering an olympiad.","retryable":false})"},
      {"instruction_image", R"({"path":"/instructions/../a.png"})", 400,
       R"({"kind":"server","message":"That is not an instruction image.","retryable":false,)"
       R"("serverMessage":"That is not an instruction image.","status":400})"},
      {"exam_image", R"({"fileName":"a","entityType":"","entityId":""})", 400,
       R"({"kind":"no-olympiad","message":"no olympiad session for /api/file/s3/fetch/file","retryable":false})"},
      {"register_student", R"({"remember":true})", 400, R"("command register_student missing required key body")"},
  };
  for (const auto& c : cases) {
    auto a = call(c.command, c.body);
    EXPECT_EQ(a.status, c.status) << c.command << " " << c.body;
    // The body is compared as text, so the order of the keys and the explicit nulls count as well.
    EXPECT_EQ(a.body, c.answer) << c.command << " " << c.body;
  }
  // Without this a row could pass with the right error after having sent something.
  EXPECT_TRUE(fake.requests().empty());
}

TEST_F(Rows, SignInAnswersInTheRecordsKeyOrder) {
  fake.on("POST", "/api/user/auth/signin/local", Reply::json(200, sign_in_answer("acc-1", "r-1")));
  auto a = call("sign_in", R"({"username":"a","password":"b","remember":false})");
  EXPECT_EQ(a.status, 200);
  // Searching backwards from position 0 can match only at the start: the result is 0 for a body
  // with this beginning and npos otherwise. A comparison of parsed JSON would not notice a changed
  // key order.
  EXPECT_EQ(a.body.rfind(R"({"signedIn":true,"svoUserId":"acc-1","brand":null,)", 0), 0u) << a.body;
  auto sig = call("arena_signature", "{}");
  // The bare signature is answered as a JSON string, hence the added quotes.
  EXPECT_EQ(sig.body, "\"" + net->identity.signature + "\"");
  // nlohmann::json keeps an object's keys sorted, so "z" before "a" in this literal is already "a"
  // before "z" when served. The call below gives its method in lower case and must still reach the
  // GET route.
  fake.on("GET", "/api/user/my/x", Reply::json(200, {{"z", 1}, {"a", 2}}));
  EXPECT_EQ(call("api", R"({"target":"svo","method":"get","path":"/api/user/my/x"})").body, R"({"a":2,"z":1})");
}

// The lines of the log that hold `needle`.
std::vector<std::string> lines_with(const std::string& log, const std::string& needle) {
  std::vector<std::string> out;
  std::istringstream lines(log);
  // The last line counts even when no newline ends it.
  for (std::string line; std::getline(lines, line);)
    if (line.find(needle) != std::string::npos) out.push_back(line);
  return out;
}

// A failure whose record keeps back what went wrong (the transport's or the parser's text, a
// message the pages are not shown, the developer's detail behind the student's sentence)
// leaves that once in the log, under the command's scope, while the page still reads the
// sentence; the same failure again at once writes nothing more.
TEST_F(Rows, AFailuresDetailReachesTheLogWhileThePageReadsTheSentence) {
  // This server's certificate comes from an authority of its own, so the connection is refused
  // before the password is sent.
  fakes::FakeServices stranger({.certificates = fakes::make_test_certificates(std::chrono::hours(24), "Stranger")});
  // Shares the first fake's certificates, so trust would not stop a client that followed the
  // redirect here. An empty request list at the end therefore shows that the redirect itself was
  // not followed.
  fakes::FakeServices other({.certificates = fake.certificates()});
  fakes::PlainHttp plain;
  // Status 307 asks for the same method and body again, so following it would hand the user name
  // and password to the other host.
  Reply away = Reply::json(307, {});
  away.headers = {{"Location", "https://" + other.host() + "/steal"}};
  // A complete answer but for one key: status and JSON are fine, and the sign-in must still fail.
  nlohmann::json no_refresh = sign_in_answer("acc-1", "r-1");
  no_refresh.erase("refreshToken");
  // Answers only once its row is over: the shortened request time-out comes first.
  auto never = std::make_shared<fakes::Gate>();
  Reply held = Reply::json(200, sign_in_answer("acc-1", "r-1"));
  held.held = never;
  // The JSON is cut off inside a string while status and content type promise a good answer, so
  // the failure can come only from parsing.
  const Reply garbled = Reply::text(200, R"({"accessToken":"eyJ)", "application/json");
  const Reply withheld =
      Reply::json(409, {{"code", "APP_SIGNIN_PAUSED"}, {"message", "Sign-in rests until the 18:00 release."}});
  const std::function<void(net::ApiClientOptions&)> shortened = [](net::ApiClientOptions& o) { o.time_scale = 0.05; };
  // Names a bundle that does not exist. The path is built from the test's directory, so the row
  // can expect it word for word in the log.
  const std::function<void(net::ApiClientOptions&)> no_trust_store = [this](net::ApiClientOptions& o) {
    o.system_authorities = platform::AuthorityFiles{(dir / "no-such-bundle.pem").string(), ""};
  };
  const std::string unreachable = "The service could not be reached. Try again in a moment.";
  struct Case {
    const char* name;
    std::string host;  // where the sign-in goes
    Reply reply;       // what the fake answers there
    // The sentence is compared whole with the page's message. The detail is looked for directly
    // after the scope in the log line and may be just its beginning, since library texts go on
    // with timings or codes.
    std::string sentence, detail;
    std::function<void(net::ApiClientOptions&)> adjust = {};
    // Needed where the detail opens with words the page's record would not hold in that form:
    // looking for "server 409 APP_SIGNIN_PAUSED: ..." would find nothing even if the server's
    // message leaked, so that row looks for "Sign-in rests".
    std::string hidden = {};                    // kept from the page's record; the detail unless given
    std::shared_ptr<fakes::Gate> release = {};  // lets the fake's held answer go after the row
  } cases[] = {
      {"a refused certificate", stranger.host(), Reply::json(200, {}),
       "The connection to the service was not trusted, so nothing was sent. A network that asks you to sign in first "
       "(at a hotel or a school, say) or a program that inspects connections can cause this.",
       "untrusted: SSL certificate problem"},
      {"an incomplete sign-in answer", fake.host(), Reply::json(200, no_refresh),
       "The service's answer was incomplete, so this did not go through. Try again in a moment.",
       "client: the sign-in response carried no refreshToken"},
      {"a redirect to another site", fake.host(), away,
       "The service sent this request on to another address, and Corvantis did not follow it. Try again later.",
       "client: the service sent this request on to another site"},
      {"a refused connection", kNowhere, Reply::json(200, {}), unreachable,
       "unreachable: Failed to connect to 127.0.0.1 port 1"},
      {"plain HTTP on the service's port", plain.host(), Reply::json(200, {}), unreachable, "unreachable: OpenSSL"},
      {"an unreadable trust store", fake.host(), Reply::json(200, {}), unreachable,
       "unreachable: the system's certificate authorities could not be read from " +
           (dir / "no-such-bundle.pem").string(),
       no_trust_store},
      {"a time-out",
       fake.host(),
       held,
       "The service took too long to answer. Try again in a moment.",
       "timeout: Operation timed out after",
       shortened,
       {},
       never},
      {"a connection closed before the answer", fake.host(), Reply::close(),
       "The connection to the service broke before its answer was complete. Try again in a moment.",
       "interrupted: Empty reply from server"},
      {"a body that does not parse", fake.host(), garbled,
       "Something answered, but not with what we expected. Try again in a moment.",
       "expected JSON, got application/json with status 200 that does not parse: "},
      {"a message the page is not shown",
       fake.host(),
       withheld,
       "That request wasn't accepted. Please update the app or try again.",
       "server 409 APP_SIGNIN_PAUSED: Sign-in rests until the 18:00 release.",
       {},
       "Sign-in rests"},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fake.on("POST", "/api/user/auth/signin/local", c.reply);
    // Each row gets a Net with a data directory of its own, "data-1", "data-2" and so on, so
    // nothing stored for one row reaches the next.
    auto to = make_net(dir / ("data-" + std::to_string(++n)), c.host, c.adjust);
    fakes::TableCaller caller{rt, to};
    // Both calls must give the page the same sentence, while the line count below must still be 1
    // after the second.
    for (int call = 1; call <= 2; ++call) {
      auto a = caller.call("sign_in", R"({"username":"ada","password":"hunter2","remember":false})");
      EXPECT_EQ(a.status, 400) << call;
      auto page = json::parse(a.body);
      EXPECT_EQ(page["message"], c.sentence) << call << ": the form reads the sentence";
      EXPECT_EQ(a.body.find(c.hidden.empty() ? c.detail : c.hidden), std::string::npos)
          << call << ": the page's record holds no detail";
    }
    // The client is shut down before the gate opens, so the late answer cannot turn into a
    // successful sign-in. The gate must still be opened, or the fake would go on holding its
    // reply.
    to->api().shutdown();
    if (c.release) c.release->open();
    auto lines = lines_with(log.text(), "[invoke.sign_in] ");
    // One line for two calls: 0 would mean the detail was lost, 2 that the repeat was written
    // again.
    EXPECT_EQ(lines.size(), 1u) << log.text();
    for (const auto& line : lines) {
      EXPECT_NE(line.find("[invoke.sign_in] " + c.detail), std::string::npos) << line;
      // The password was in the request body of both calls and must not come along with the
      // detail.
      EXPECT_EQ(line.find("hunter2"), std::string::npos);
    }
    // Removes this row's line, so that the next row's count of 1 is its own.
    std::filesystem::remove(dir / "log" / "corvantis.log");
  }
  // Checked after the loop, once the redirect row has made both of its calls.
  EXPECT_TRUE(other.requests().empty());
}

// A failure that tells the whole story in its record writes nothing; one whose detail holds a
// token writes the line without it.
TEST(CommandFailure, TheLoggedDetailHoldsNoToken) {
  // The process id in the name keeps runs at the same time from reading each other's log.
  const auto dir = std::filesystem::temp_directory_path() / ("cv-command-failure-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir / "log");
  sessiontest::LogFile log{dir / "log"};
  struct Case {
    const char* name;
    net::ApiError error;
    // Also decides the expected number of log lines: an empty list means 0, any entry means 1.
    std::vector<std::string> secrets;  // none: nothing is logged
  } cases[] = {
      {"a keyring's refusal", net::ApiError::storage("the keyring is locked"), {}},
      {"a server's refusal", net::ApiError::server("Bad password.", std::nullopt, std::nullopt, 401), {}},
      {"a certificate text with an address",
       net::ApiError::offline("SSL certificate problem at https://h/f?access_token=ta-secret-1&x=1", true,
                              net::ApiError::Network::untrusted),
       {"ta-secret-1"}},
      {"a detail with the answer's tokens",
       net::ApiError::incomplete_answer(
           R"(the answer {"refreshToken":"rt-secret-2","accessToken":"at-secret-3"} carried sv1_secret4 only)"),
       {"rt-secret-2", "at-secret-3", "sv1_secret4"}},
  };
  for (const auto& c : cases) {
    std::filesystem::remove(dir / "log" / "corvantis.log");
    // Called directly, without a runtime or a Net; the command's name "api" becomes the scope
    // "[invoke.api] " that is counted below.
    auto outcome = net::failure_outcome("api", c.error);
    EXPECT_EQ(outcome.kind, shell::Outcome::Kind::Failure) << c.name;
    // Logging must not alter what the page gets: the outcome carries the error's own JSON.
    EXPECT_EQ(outcome.value, c.error.to_json()) << c.name;
    const std::string text = log.text();
    EXPECT_EQ(log.count("[invoke.api] "), c.secrets.empty() ? 0 : 1) << c.name << ": " << text;
    // Searches the whole log text and not just the scoped line, so a token written under another
    // scope would be found too.
    for (const auto& secret : c.secrets) EXPECT_EQ(text.find(secret), std::string::npos) << c.name << ": " << text;
  }
  std::error_code ec;
  std::filesystem::remove_all(dir, ec);
}

}  // namespace
