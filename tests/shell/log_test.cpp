#include "shell/log.hpp"

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <latch>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "fakes/manual_clock.hpp"

namespace {

namespace fs = std::filesystem;
namespace chr = std::chrono;
using namespace std::chrono_literals;

fs::path make_temp_dir() {
  std::string tmpl = (fs::temp_directory_path() / "cv-log-XXXXXX").string();
  if (::mkdtemp(tmpl.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  return tmpl;
}

std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

void write_file(const fs::path& p, const std::string& content) {
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out << content;
}

std::vector<std::string> split_lines(const std::string& s) {
  std::vector<std::string> lines;
  std::istringstream in(s);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

constexpr auto fixed_day = chr::sys_days{chr::year{2024} / 3 / 5};

chr::system_clock::time_point at(chr::nanoseconds since_midnight) {
  return chr::system_clock::time_point{
      chr::duration_cast<chr::system_clock::duration>(fixed_day.time_since_epoch() + since_midnight)};
}

// A clock standing at that time of the fixed day.
std::shared_ptr<const core::Clock> clock_at(chr::nanoseconds since_midnight) {
  auto clock = std::make_shared<fakes::ManualClock>();
  clock->set_wall(at(since_midnight));
  return clock;
}

// Every test starts with no log directory and a fixed clock, and leaves neither behind.
class LogTest : public testing::Test {
 protected:
  void SetUp() override {
    shell::log_detail::reset_log_dir();
    shell::log_detail::set_clock(clock_at(7h + 8min + 9s));
    dir_ = make_temp_dir();
  }
  void TearDown() override {
    shell::log_detail::reset_log_dir();
    shell::log_detail::set_clock(nullptr);
    fs::remove_all(dir_);
  }
  fs::path log_file() const { return dir_ / "logs" / "corvantis.log"; }
  fs::path older_file() const { return dir_ / "logs" / "corvantis.log.1"; }

  fs::path dir_;
};

struct MaskCase {
  const char* name;
  std::string in;
  std::string want;
};

template <std::size_t N>
void expect_masked(const MaskCase (&cases)[N]) {
  for (const auto& c : cases) {
    EXPECT_EQ(shell::mask_secrets(c.in), c.want) << c.name;
  }
}

TEST(MaskSecrets, Cases) {
  const MaskCase cases[] = {
      {"query parameter keeps the ampersand and what follows", "GET https://h/x?access_token=abc.123-_~&page=2 failed",
       "GET https://h/x?access_token=[redacted]&page=2 failed"},
      {"the same value twice is masked twice", "access_token=abc then access_token=abc",
       "access_token=[redacted] then access_token=[redacted]"},
      {"an empty value writes nothing", "access_token=&x=1", "access_token=&x=1"},
      {"value ends at the end of the line", "access_token=abc", "access_token=[redacted]"},
      {"value ends at a closing parenthesis", "(access_token=abc) rest", "(access_token=[redacted]) rest"},
      {"value ends at a closing brace and bracket", "{u:[access_token=a]} {access_token=b}",
       "{u:[access_token=[redacted]]} {access_token=[redacted]}"},
      {"value ends at a semicolon, comma, apostrophe and angle bracket",
       "access_token=a;access_token=b,access_token=c'access_token=d<access_token=e>",
       "access_token=[redacted];access_token=[redacted],access_token=[redacted]'access_token=[redacted]<access_token=["
       "redacted]>"},
      {"value ends at Unicode white space", "access_token=abc\u00a0rest access_token=def\u3000x",
       "access_token=[redacted]\u00a0rest access_token=[redacted]\u3000x"},
      {"value ends at a tab", "access_token=abc\tx", "access_token=[redacted]\tx"},
      {"a stray byte is part of the value",
       "access_token=ab\xff"
       "cd e",
       "access_token=[redacted] e"},
      {"upper-case signature", "https://b.s3/x?X-Amz-Signature=deadbeef&X-Amz-Date=1",
       "https://b.s3/x?X-Amz-Signature=[redacted]&X-Amz-Date=1"},
      {"lower-case signature", "x-amz-signature=deadbeef", "x-amz-signature=[redacted]"},
      {"other spellings of the signature stay", "X-AMZ-SIGNATURE=deadbeef", "X-AMZ-SIGNATURE=deadbeef"},
      {"security token in any case", "?X-Amz-Security-Token=FwoGZX%2Fab&x-amz-security-token=q X-AMZ-SECURITY-TOKEN=z",
       "?X-Amz-Security-Token=[redacted]&x-amz-security-token=[redacted] X-AMZ-SECURITY-TOKEN=[redacted]"},
      {"refreshToken JSON string keeps its closing quote", R"({"refreshToken":"r-1.2","x":1})",
       R"({"refreshToken":"[redacted]","x":1})"},
      {"refreshToken with spaces around the colon", R"({"refreshToken" : "r1"})", R"({"refreshToken" : "[redacted]"})"},
      {"refreshToken as a parameter", "refreshToken=r1&a=b", "refreshToken=[redacted]&a=b"},
      {"refreshToken inside a longer name stays", R"({"refreshTokenExpiresAt":5})", R"({"refreshTokenExpiresAt":5})"},
      {"refreshToken in escaped JSON", R"("body":"{\"refreshToken\":\"r1\"}")",
       R"("body":"{\"refreshToken\":\"[redacted]\"}")"},
      {"JSON access, refresh and id tokens",
       R"({"access_token":"a1","refresh_token": "r1","id_token":"eyJ.x.y","token_type":"Bearer"})",
       R"({"access_token":"[redacted]","refresh_token": "[redacted]","id_token":"[redacted]","token_type":"Bearer"})"},
      {"JSON access token in escaped JSON", R"({\"access_token\":\"a1\"})", R"({\"access_token\":\"[redacted]\"})"},
      {"longer JSON names stay", R"({"access_token_expires_in":3600,"id_token_hint":1})",
       R"({"access_token_expires_in":3600,"id_token_hint":1})"},
      {"grant type naming refresh_token stays", "grant_type=refresh_token&x=1", "grant_type=refresh_token&x=1"},
      {"a bearer token of any form", "Authorization: Bearer eyJhbGciOi.e30.c2ln-_x sent",
       "Authorization: Bearer [redacted] sent"},
      {"a header in another case and scheme", "authorization: Basic dXNlcjpwdw== then",
       "authorization: Basic [redacted] then"},
      {"a header written as JSON", R"({"Authorization":"Bearer tok.en","Accept":"*/*"})",
       R"({"Authorization":"Bearer [redacted]","Accept":"*/*"})"},
      {"a header with its credential alone", "Authorization=abc123", "Authorization=[redacted]"},
      {"the word in a sentence stays", "the authorization was refused", "the authorization was refused"},
      {"the recording token header", "x-recording-token: rec-9f8e X-Recording-Token:\"rec-2\"",
       "x-recording-token: [redacted] X-Recording-Token:\"[redacted]\""},
      {"JSON access token of the services", R"({"accessToken":"eyJ.a.b","oauth":[]})",
       R"({"accessToken":"[redacted]","oauth":[]})"},
      {"tenant refresh token", R"({"tenantRefreshToken": "tr-1","tenantUserId":"tu-1"})",
       R"({"tenantRefreshToken": "[redacted]","tenantUserId":"tu-1"})"},
      {"grant secret", R"({"grantSecret":"gs-77"})", R"({"grantSecret":"[redacted]"})"},
      {"link token", "linkToken=lt-5&provider=google", "linkToken=[redacted]&provider=google"},
      {"password", R"({"username":"ada","password":"hunter2"})", R"({"username":"ada","password":"[redacted]"})"},
      {"a quoted value runs to its closing quote", R"({"password":"correct horse, battery;staple","x":1})",
       R"({"password":"[redacted]","x":1})"},
      {"an escaped quote inside a quoted value", R"({"password" : "a\"b c","x":1})",
       R"({"password" : "[redacted]","x":1})"},
      {"a quoted value in escaped JSON", R"("body":"{\"password\":\"p w\\\"q\",\"x\":1}")",
       R"("body":"{\"password\":\"[redacted]\",\"x\":1}")"},
      {"an empty quoted value masks nothing", R"({"password":"","x":"y"})", R"({"password":"","x":"y"})"},
      {"an unclosed quoted value is masked to the end", R"(echo {"password":"p q)", R"(echo {"password":"[redacted])"},
      {"sign-in proofs and the registration token",
       R"({"idToken":"eyJ.i","codeVerifier":"cv-1","token":"reg-1","token_type":"x"})",
       R"({"idToken":"[redacted]","codeVerifier":"[redacted]","token":"[redacted]","token_type":"x"})"},
      {"the Google token request's form", "client_secret=GOCSPX-1&code=4/0Ab&code_verifier=v9&grant_type=x",
       "client_secret=[redacted]&code=[redacted]&code_verifier=[redacted]&grant_type=x"},
      {"the sign-in redirect's code", "GET /callback?code=4/0Ab-x&state=s1 HTTP/1.1 code: 7",
       "GET /callback?code=[redacted]&state=s1 HTTP/1.1 code: 7"},
      {"a name holding password is masked, the words stay", R"(request_password_link {"passwordHint":"x"} password reset)",
       R"(request_password_link {"passwordHint":"[redacted]"} password reset)"},
      {"token prefix masks the token run", "Bearer sv1_AbC-9_z.rest", "Bearer sv1_[redacted].rest"},
      {"token prefix inside a longer word", "xsv1_abc", "xsv1_[redacted]"},
      {"token prefix followed by a space masks nothing", "sv1_ next", "sv1_ next"},
      {"nothing to mask", "plain text, no secrets", "plain text, no secrets"},
  };
  expect_masked(cases);
}

// A credential is known by its name, whatever its case and however the name is split
// (refresh_token, refreshToken, REFRESH-TOKEN), in every syntax a line may carry it in.
TEST(MaskSecrets, EveryKindOfNameInEverySyntax) {
  const MaskCase cases[] = {
      {"every field holding password, as JSON",
       R"({"oldPassword":"o1","newPassword":"n1","passwordConfirm":"c1","confirmPassword":"c2","x":1})",
       R"({"oldPassword":"[redacted]","newPassword":"[redacted]","passwordConfirm":"[redacted]","confirmPassword":"[redacted]","x":1})"},
      {"password fields in any case, as a form and a header", "NEW_PASSWORD=n1&Old-Password=o1 then Password: p2",
       "NEW_PASSWORD=[redacted]&Old-Password=[redacted] then Password: [redacted]"},
      {"the cookie header runs to the end of its line", "Cookie: sid=abc; theme=dark",
       "Cookie: [redacted]"},
      {"the set-cookie header and the next header", "Set-Cookie: sid=abc; Path=/; HttpOnly\r\nvary: accept",
       "Set-Cookie: [redacted]\r\nvary: accept"},
      {"a cookie as a JSON field", R"({"cookie":"sid=abc; a=b","x":1})", R"({"cookie":"[redacted]","x":1})"},
      {"refresh token in a form body", "grant_type=refresh_token&refresh_token=r1&client_id=c",
       "grant_type=refresh_token&refresh_token=[redacted]&client_id=c"},
      {"id token in a fragment and a form", "http://127.0.0.1:5/cb#id_token=eyJ.a.b&state=s id_token=eyJ.c",
       "http://127.0.0.1:5/cb#id_token=[redacted]&state=s id_token=[redacted]"},
      {"code at the start of a body", "code=4/0Ab&redirect_uri=http://127.0.0.1:5/cb",
       "code=[redacted]&redirect_uri=http://127.0.0.1:5/cb"},
      {"code at the start of a body in a JSON text", R"({"body":"code=4/0Ab&x=1"})", R"({"body":"code=[redacted]&x=1"})"},
      {"the link verifier", R"({"linkVerifier":"lv-1"} linkVerifier=lv-2)",
       R"({"linkVerifier":"[redacted]"} linkVerifier=[redacted])"},
      {"the Apple sign-in's ticket", R"({"codeVerifier":"cv","linkChallenge":"lc","ticket":"t-1"} /cb?ticket=t-2&state=s)",
       R"({"codeVerifier":"[redacted]","linkChallenge":"lc","ticket":"[redacted]"} /cb?ticket=[redacted]&state=s)"},
      {"names in other cases", R"(Client_Secret=s1&ID_TOKEN=i1 {"Refresh-Token":"r1","ACCESSTOKEN":"a1"})",
       R"(Client_Secret=[redacted]&ID_TOKEN=[redacted] {"Refresh-Token":"[redacted]","ACCESSTOKEN":"[redacted]"})"},
      {"single-quoted keys and values", R"({'password': 'p w, q', 'refreshToken': 'r1', 'token': 't1', 'x': 1})",
       R"({'password': '[redacted]', 'refreshToken': '[redacted]', 'token': '[redacted]', 'x': 1})"},
      {"a single-quoted parameter with an escaped quote", R"(ticket='t\'1 2' linkToken='l1')",
       R"(ticket='[redacted]' linkToken='[redacted]')"},
      {"another header's authorization keeps its scheme", "Proxy-Authorization: Basic dXNlcjpwdw==",
       "Proxy-Authorization: Basic [redacted]"},
      {"a value masked twice stays one mask", "ACCESS_TOKEN=a1&access_token=a2", "ACCESS_TOKEN=[redacted]&access_token=[redacted]"},
  };
  expect_masked(cases);
}

// The places beside the names' own syntaxes: an address's password, a query carried encoded
// inside another address, and tabs where a header or a JSON text puts its blanks.
TEST(MaskSecrets, AddressesEncodedQueriesAndTabs) {
  const MaskCase cases[] = {
      {"the password in an address", "GET https://user:pass@host/x failed, proxy http://alice:s3cr%40t@proxy:8080",
       "GET https://user:[redacted]@host/x failed, proxy http://alice:[redacted]@proxy:8080"},
      {"an address without a password, and an @ past the host",
       "https://user@host/x https://h/x?a=b@c at https://h:443/x and me@mail",
       "https://user@host/x https://h/x?a=b@c at https://h:443/x and me@mail"},
      {"a return address's code and token, encoded",
       "GET /signin?state=s&redirect=http%3A%2F%2Fh%2Fcb%3Fcode%3D4%2F0Ab%26state%3Ds next=%2Fcb%3Faccess_token%3Dabc%26x%3D1",
       "GET /signin?state=s&redirect=http%3A%2F%2Fh%2Fcb%3Fcode%3D[redacted]%26state%3Ds next=%2Fcb%3Faccess_token%3D[redacted]%26x%3D1"},
      {"names with an encoded underscore", "refresh%5Ftoken=abc&x=1 a=1%26ID%5FTOKEN%3Dxyz%23frag",
       "refresh%5Ftoken=[redacted]&x=1 a=1%26ID%5FTOKEN%3D[redacted]%23frag"},
      {"encoded names that only look like a credential's", "next=%2Fcb%3Fqrcode%3Dq1%26valid%5Ftoken%3Dyes 100%25 done",
       "next=%2Fcb%3Fqrcode%3Dq1%26valid%5Ftoken%3Dyes 100%25 done"},
      {"tabs around the separator", "Password:\tsecret next {\"password\":\t\"x y\"} Authorization:\tBearer\tabc",
       "Password:\t[redacted] next {\"password\":\t\"[redacted]\"} Authorization:\tBearer\t[redacted]"},
  };
  expect_masked(cases);
}

// Ordinary words, and names that only look like a credential's, stay as they are.
TEST(MaskSecrets, WordsWithoutAValueStay) {
  const MaskCase cases[] = {
      {"password in a sentence", "the password was wrong; reset your password, then sign in",
       "the password was wrong; reset your password, then sign in"},
      {"the services' error code", R"(server 400: {"code":"INVALID_TICKET","error_code":"E1"} exit code: 1)",
       R"(server 400: {"code":"INVALID_TICKET","error_code":"E1"} exit code: 1)"},
      {"names that end in another word", R"({"cookieConsent":true,"ticketId":"t-9","tickets":[],"codeLength":6})",
       R"({"cookieConsent":true,"ticketId":"t-9","tickets":[],"codeLength":6})"},
      {"ticket and token as words", "ticket: none left, token: expired", "ticket: none left, token: expired"},
      {"a name merely ending like a credential", "valid_token=yes qrcode=q1", "valid_token=yes qrcode=q1"},
  };
  expect_masked(cases);
}

TEST_F(LogTest, TimeAtTheHeadOfTheLine) {
  struct Case {
    chr::nanoseconds since_midnight;
    const char* want;
  };
  const Case cases[] = {
      {7h + 8min + 9s, "2024-03-05T07:08:09Z [t] x\n"},
      {7h + 8min + 9s + 100ms, "2024-03-05T07:08:09.1Z [t] x\n"},
      {7h + 8min + 9s + 120ms, "2024-03-05T07:08:09.12Z [t] x\n"},
      {7h + 8min + 9s + 123ms, "2024-03-05T07:08:09.123Z [t] x\n"},
      {7h + 8min + 9s + 123'499'999ns, "2024-03-05T07:08:09.123Z [t] x\n"},
      {7h + 8min + 9s + 123'500'000ns, "2024-03-05T07:08:09.124Z [t] x\n"},
      {7h + 8min + 9s + 999'500'000ns, "2024-03-05T07:08:10Z [t] x\n"},
  };
  for (const auto& c : cases) {
    shell::log_detail::set_clock(clock_at(c.since_midnight));
    testing::internal::CaptureStderr();
    shell::log_line("t", "x");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), c.want);
  }
}

TEST_F(LogTest, MaskingCoversTheWholeLineAndLineBreaksAreEscaped) {
  ASSERT_TRUE(shell::set_log_dir(dir_ / "logs"));
  testing::internal::CaptureStderr();
  shell::log_line("sv1_scope", "first\nforged [net] access_token=abc\r\nthird");
  const std::string want =
      "2024-03-05T07:08:09Z [sv1_[redacted]] first\\nforged [net] access_token=[redacted]\\r\\nthird\n";
  EXPECT_EQ(testing::internal::GetCapturedStderr(), want);
  EXPECT_EQ(read_file(log_file()), want);
}

// A cause is written once within the hold-off, timings and positions aside, and again once
// the hold-off has passed on the log's clock.
TEST_F(LogTest, AHeldCauseIsWrittenOncePerHoldOff) {
  auto clock = std::make_shared<fakes::ManualClock>();
  clock->set_wall(at(7h));
  shell::log_detail::set_clock(clock);
  ASSERT_TRUE(shell::set_log_dir(dir_ / "logs"));
  testing::internal::CaptureStderr();
  auto held = [](std::string_view scope, std::string_view text) { shell::log_held(scope, text, 10min); };
  held("invoke.api", "timeout: Operation timed out after 30001 milliseconds");
  held("invoke.api", "timeout: Operation timed out after 30004 milliseconds");
  held("invoke.session", "timeout: Operation timed out after 30001 milliseconds");
  held("invoke.api", "unreachable: Failed to connect to h port 443");
  // The hold-off runs on the steady time: a wall clock put back neither lengthens nor ends it.
  clock->set_wall_back(1h);
  clock->advance(10min - 1ms);
  held("invoke.api", "timeout: Operation timed out after 30002 milliseconds");
  clock->advance(1ms);
  held("invoke.api", "timeout: Operation timed out after 30003 milliseconds");
  testing::internal::GetCapturedStderr();
  const auto lines = split_lines(read_file(log_file()));
  const std::vector<std::string> want = {
      "2024-03-05T07:00:00Z [invoke.api] timeout: Operation timed out after 30001 milliseconds",
      "2024-03-05T07:00:00Z [invoke.session] timeout: Operation timed out after 30001 milliseconds",
      "2024-03-05T07:00:00Z [invoke.api] unreachable: Failed to connect to h port 443",
      "2024-03-05T06:10:00Z [invoke.api] timeout: Operation timed out after 30003 milliseconds",
  };
  EXPECT_EQ(lines, want);
}

// However the text varies (here by a hex id, in letters as well as digits), a scope writes a
// bounded count of lines in one hold-off; the rest are counted, and the count is written once
// the hold-off has passed. Another scope is not held back by it.
TEST_F(LogTest, AScopeWritesABoundedCountOfLinesPerHoldOff) {
  auto clock = std::make_shared<fakes::ManualClock>();
  clock->set_wall(at(7h));
  shell::log_detail::set_clock(clock);
  ASSERT_TRUE(shell::set_log_dir(dir_ / "logs"));
  // Hex ids whose digits are all alike: only their letters tell them apart.
  auto message = [](int i) {
    std::string id = "40";
    for (int n = i, k = 0; k < 4; ++k, n /= 6) id += char('a' + n % 6);
    return "server 404: no recording " + id + "9 here";
  };
  const std::size_t most = shell::log_detail::held_lines_per_scope;
  testing::internal::CaptureStderr();
  for (int i = 0; i < 300; ++i) shell::log_held("invoke.api", message(i), 10min);
  shell::log_held("invoke.session", "offline: no route", 10min);
  clock->advance(10min);
  shell::log_held("invoke.api", message(300), 10min);
  testing::internal::GetCapturedStderr();
  const auto lines = split_lines(read_file(log_file()));
  ASSERT_EQ(lines.size(), most + 3);
  for (std::size_t i = 0; i < most; ++i) EXPECT_TRUE(lines[i].ends_with("[invoke.api] " + message(i))) << lines[i];
  EXPECT_EQ(lines[most], "2024-03-05T07:00:00Z [invoke.session] offline: no route");
  EXPECT_EQ(lines[most + 1], "2024-03-05T07:10:00Z [invoke.api] " + std::to_string(300 - most) + " more held");
  EXPECT_EQ(lines[most + 2], "2024-03-05T07:10:00Z [invoke.api] " + message(300));
}

// A burst that stops is followed by no more held lines: the count it held back comes with the
// next line of any scope once the hold-off has passed, and at the program's end with none.
TEST_F(LogTest, AHeldCountComesWithTheNextLineOfAnyScopeOrAtTheEnd) {
  auto clock = std::make_shared<fakes::ManualClock>();
  clock->set_wall(at(7h));
  shell::log_detail::set_clock(clock);
  ASSERT_TRUE(shell::set_log_dir(dir_ / "logs"));
  const std::size_t most = shell::log_detail::held_lines_per_scope;
  auto burst = [](std::string_view scope) {
    for (int i = 0; i < 300; ++i)
      shell::log_held(scope, "no recording " + std::string(1, char('a' + i % 26)) + char('a' + i / 26), 10min);
  };
  testing::internal::CaptureStderr();
  burst("invoke.api");
  shell::log_line("net", "still offline");
  clock->advance(10min);
  shell::log_line("net", "online again");
  shell::log_line("net", "online");
  burst("invoke.docs");
  shell::write_held_counts();
  testing::internal::GetCapturedStderr();
  const auto lines = split_lines(read_file(log_file()));
  ASSERT_EQ(lines.size(), 2 * most + 5);
  const std::vector<std::string> want = {
      "2024-03-05T07:00:00Z [net] still offline",
      "2024-03-05T07:10:00Z [invoke.api] " + std::to_string(300 - most) + " more held",
      "2024-03-05T07:10:00Z [net] online again",
      "2024-03-05T07:10:00Z [net] online",
  };
  EXPECT_EQ(std::vector(lines.begin() + most, lines.begin() + most + 4), want);
  EXPECT_EQ(lines.back(), "2024-03-05T07:10:00Z [invoke.docs] " + std::to_string(300 - most) + " more held")
      << "the end writes the count of a scope still in its hold-off";
}

// Past the causes it remembers, the log lets the oldest go rather than falling silent: a
// new cause is written, and so is the oldest again, while the others stay held.
TEST_F(LogTest, HeldCausesPastTheMostLetTheOldestGo) {
  ASSERT_TRUE(shell::set_log_dir(dir_ / "logs"));
  // Letters, not digits: digits do not tell causes apart. Eight causes a scope, which a scope
  // may write in one hold-off.
  ASSERT_GT(shell::log_detail::held_lines_per_scope, 9u);
  auto cause = [](int i) { return std::string("failed at ") + char('a' + i / 26 % 26) + char('a' + i % 26); };
  auto scope = [](int i) { return "invoke.c" + std::to_string(i / 8); };
  testing::internal::CaptureStderr();
  for (int i = 0; i <= 256; ++i) shell::log_held(scope(i), cause(i));
  shell::log_held(scope(0), cause(0));
  shell::log_held(scope(2), cause(2));
  testing::internal::GetCapturedStderr();
  const auto lines = split_lines(read_file(log_file()));
  ASSERT_EQ(lines.size(), 258u);
  EXPECT_TRUE(lines[256].ends_with(cause(256))) << lines[256];
  EXPECT_TRUE(lines[257].ends_with(cause(0))) << lines[257];
}

// A failure can carry a whole answer a service echoed: the line keeps its head, masked, cut
// where a character begins, and says how long the text was.
TEST_F(LogTest, AHeldTextIsWrittenAsItsHead) {
  ASSERT_TRUE(shell::set_log_dir(dir_ / "logs"));
  std::string text = R"(server 500: {"password":"p1",")";
  while (text.size() < 1'048'576) text += "\u20ac";
  testing::internal::CaptureStderr();
  shell::log_held("invoke.api", text);
  testing::internal::GetCapturedStderr();
  const auto lines = split_lines(read_file(log_file()));
  ASSERT_EQ(lines.size(), 1u);
  const std::string& line = lines[0];
  EXPECT_LT(line.size(), 2200u);
  EXPECT_NE(line.find("[invoke.api] server 500: {\"password\":\"[redacted]\",\"\u20ac\u20ac"), std::string::npos)
      << line;
  EXPECT_TRUE(line.ends_with("\u20ac... (" + std::to_string(text.size()) + " bytes in all)"))
      << line.substr(line.size() - 40);
}

TEST_F(LogTest, StandardErrorOnlyUntilTheDirectoryIsSet) {
  const fs::path previous = fs::current_path();
  fs::current_path(dir_);
  testing::internal::CaptureStderr();
  shell::log_line("launch", "early");
  const std::string err = testing::internal::GetCapturedStderr();
  fs::current_path(previous);

  EXPECT_EQ(err, "2024-03-05T07:08:09Z [launch] early\n");
  EXPECT_TRUE(fs::is_empty(dir_));
}

TEST_F(LogTest, DirectoryIsSetOnceAndCreatedWithItsParents) {
  const fs::path deep = dir_ / "a" / "b" / "logs";
  EXPECT_FALSE(shell::set_log_dir(""));
  EXPECT_TRUE(shell::set_log_dir(deep));
  EXPECT_FALSE(shell::set_log_dir(dir_ / "other"));

  testing::internal::CaptureStderr();
  shell::log_line("a", "one");
  shell::log_line("b", "two");
  testing::internal::GetCapturedStderr();

  EXPECT_EQ(read_file(deep / "corvantis.log"), "2024-03-05T07:08:09Z [a] one\n2024-03-05T07:08:09Z [b] two\n");
  EXPECT_FALSE(fs::exists(dir_ / "other"));
}

TEST_F(LogTest, RotatesAtTheThreshold) {
  struct Case {
    const char* name;
    std::uintmax_t size;
    bool rotates;
  };
  const Case cases[] = {
      {"one byte under the threshold appends", shell::log_detail::rotate_at - 1, false},
      {"exactly the threshold rotates", shell::log_detail::rotate_at, true},
  };
  const std::string line = "2024-03-05T07:08:09Z [r] next\n";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    shell::log_detail::reset_log_dir();
    fs::remove_all(dir_ / "logs");
    fs::create_directories(dir_ / "logs");
    const std::string big(c.size, 'p');
    write_file(log_file(), big);
    write_file(older_file(), "an older generation\n");
    ASSERT_TRUE(shell::set_log_dir(dir_ / "logs"));

    testing::internal::CaptureStderr();
    shell::log_line("r", "next");
    testing::internal::GetCapturedStderr();

    if (c.rotates) {
      EXPECT_EQ(fs::file_size(older_file()), c.size);
      EXPECT_EQ(read_file(log_file()), line);
    } else {
      EXPECT_EQ(read_file(older_file()), "an older generation\n");
      EXPECT_EQ(fs::file_size(log_file()), c.size + line.size());
    }
  }
}

// Several threads start at once on a file that has just reached the threshold: exactly one
// rotation must happen, the older generation must be the full old file, and every long line
// must arrive in the new file whole and exactly once. Repeated, since a race shows only
// some of the time.
TEST_F(LogTest, ConcurrentWritersLoseAndSplitNothing) {
  constexpr int rounds = 60;
  constexpr int threads = 16;
  constexpr int lines_per_thread = 2;
  const std::string payload(3000, 'z');
  const std::string head = "2024-03-05T07:08:09Z [w] ";

  fs::create_directories(dir_ / "logs");
  ASSERT_TRUE(shell::set_log_dir(dir_ / "logs"));

  for (int round = 0; round < rounds; ++round) {
    SCOPED_TRACE(round);
    fs::remove(older_file());
    write_file(log_file(), "");
    fs::resize_file(log_file(), shell::log_detail::rotate_at);  // sparse, so cheap

    testing::internal::CaptureStderr();
    {
      std::latch start{threads};
      std::vector<std::jthread> writers;
      for (int t = 0; t < threads; ++t) {
        writers.emplace_back([t, &payload, &start] {
          start.arrive_and_wait();
          for (int i = 0; i < lines_per_thread; ++i) {
            shell::log_line("w", std::to_string(t) + ":" + std::to_string(i) + ":" + payload);
          }
        });
      }
    }
    const auto err_lines = split_lines(testing::internal::GetCapturedStderr());
    EXPECT_EQ(err_lines.size(), static_cast<std::size_t>(threads * lines_per_thread));

    ASSERT_TRUE(fs::exists(older_file()));
    EXPECT_EQ(fs::file_size(older_file()), shell::log_detail::rotate_at);

    std::map<std::string, int> seen;
    for (const auto& l : split_lines(read_file(log_file()))) {
      ASSERT_EQ(l.compare(0, head.size(), head), 0) << l.substr(0, 60);
      const std::string body = l.substr(head.size());
      const auto tail = body.find(':', body.find(':') + 1);
      ASSERT_NE(tail, std::string::npos);
      EXPECT_EQ(body.substr(tail + 1), payload);
      ++seen[body.substr(0, tail)];
    }
    EXPECT_EQ(seen.size(), static_cast<std::size_t>(threads * lines_per_thread));
    for (const auto& [key, count] : seen) EXPECT_EQ(count, 1) << key;
    if (HasFailure()) break;
  }
}

}  // namespace
