// The demo student's account on the fake sign-in service: the facts the account screen shows,
// the places the account is signed in, a deletion that signs it out everywhere and that a later
// sign-in cancels, and the Grand Final place the account can hold. Requests are written by hand,
// as a client would send them.
#include <gtest/gtest.h>

#include "fakes/demo.hpp"
#include "net/api_client.hpp"
#include "net/api_error.hpp"

namespace {

using nlohmann::json;

// Each TEST_F gets a new fixture, so a changed password, a scheduled deletion or a joined place in
// one test never reaches the next. No state file is passed to install_demo, so the sign-ins live
// only as long as this fake does.
class DemoAccount : public ::testing::Test {
 protected:
  fakes::FakeServices fake;
  // Must stay below `fake`: members are initialised in declaration order, and install_demo needs a
  // constructed service to put its routes on.
  fakes::DemoAccess access = fakes::install_demo(fake);

  // Has no constructor on purpose of use: `send` fills it by aggregate initialisation from the
  // RawAnswer that split_answer gives, which a user-written constructor here would stop.
  struct Answer : fakes::RawAnswer {
    // Parses the body anew at each call and without exceptions, so a body that is not JSON gives a
    // discarded value, on which contains() is false. Reading a missing key with [] on the returned
    // temporary gives null, so a comparison fails instead of crashing.
    json value() const { return json::parse(body, nullptr, false); }
  };
  // Sends one request and splits the raw answer into status and body. An empty token leaves the
  // Authorization header out altogether, which is how the tests ask as someone not signed in.
  Answer send(const std::string& method, const std::string& target, const std::string& body = "",
              const std::string& token = "") {
    // Content-Length has to equal the bytes of `body`, so it is computed here and not by callers.
    // The device and version headers matter too: the sessions test expects "Test Laptop" and
    // "1.6.8" back in the row of the current sign-in.
    std::string req =
        method + " " + target + " HTTP/1.1\r\nHost: " + fake.host() +
        "\r\nConnection: close\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) +
        "\r\nx-device-model: Test Laptop\r\nx-os-version: Debian 12\r\nx-app-version: 1.6.8\r\n";
    if (!token.empty()) req += "Authorization: Bearer " + token + "\r\n";
    // `req` already ends its last header with a line break, so the one added here makes the blank
    // line that closes the headers. Any further header has to be appended before this point.
    return {fakes::split_answer(fakes::send_raw(fake, req + "\r\n" + body))};
  }
  // Returns the answer's JSON whether or not the sign-in succeeded; the status is not looked at. A
  // caller that expects a refusal checks that "accessToken" is absent, as the password reset test
  // does. Each successful call opens a further session.
  json sign_in(const std::string& password = std::string(fakes::kDemoPassword)) {
    auto a = send("POST", "/api/user/auth/signin/local",
                  json{{"username", fakes::kDemoUsername}, {"password", password}}.dump());
    return a.value();
  }
  // Gives back only the JSON, so a test that needs the status of a refusal sends the request
  // itself. Once it succeeds, `token` no longer works and later calls need a new sign-in.
  json delete_account(const std::string& token, const std::string& password) {
    return send("POST", "/api/user/my/account-deletion",
                json{{"confirm", true}, {"reauth", {{"method", "password"}, {"password", password}}}}.dump(), token)
        .value();
  }
};

// The code the fake "e-mails" while `send_it` runs: the last one it printed.
template <typename F>
std::string emailed_code(F send_it) {
  ::testing::internal::CaptureStdout();
  // The code is read from standard output, so the fake has to run in this process. GoogleTest
  // allows one stdout capture at a time, so `send_it` must not itself call emailed_code.
  send_it();
  const std::string out = ::testing::internal::GetCapturedStdout();
  // The last marker wins when several codes were printed. For "... code 123456", `at` is the space
  // before "code"; the marker is six characters long, so at + 6 is the "1" and six characters are
  // taken. Without a marker the result is empty, which callers catch by checking for size 6.
  auto at = out.rfind(" code ");
  return at == std::string::npos ? std::string() : out.substr(at + 6, 6);
}

TEST_F(DemoAccount, TheAccountScreenReadsTheStudentIdAndEmail) {
  const std::string token = sign_in()["accessToken"];
  auto details = send("GET", "/api/user/my/real-details", "", token);
  ASSERT_EQ(details.status, 200) << details.body;
  EXPECT_EQ(details.value()["username"], fakes::kDemoUsername);
  EXPECT_EQ(details.value()["email"], "demo.student@example.org");
  EXPECT_EQ(send("GET", "/api/user/my/real-details").status, 401);

  // Reading the school back below shows that the update was stored, not merely answered with 200.
  ASSERT_EQ(
      send("POST", "/api/user/my/updates", json{{"school", "North School"}, {"city", "Porto"}}.dump(), token).status,
      200);
  EXPECT_EQ(send("GET", "/api/user/my/real-details", "", token).value()["school"], "North School");
  EXPECT_EQ(send("GET", "/api/user/my/sign-in-methods", "", token).value()["password"]["set"], true);
}

TEST_F(DemoAccount, EachSignInIsAPlaceThatCanBeSignedOutFromAnother) {
  // `here` is the session that makes the requests and `there` the one that gets signed out. The
  // whole answer of the second is kept because its refresh token is tried later as well.
  const std::string here = sign_in()["accessToken"];
  const json there = sign_in();
  auto rows = send("GET", "/api/user/my/app-sessions", "", here).value()["sessions"];
  ASSERT_EQ(rows.size(), 3u) << "this computer, the other sign-in and the demo phone";
  std::string other;
  int current = 0;
  for (const auto& row : rows) {
    // Both sign-ins send the same device headers, so the model cannot tell them apart; only
    // "current", which follows the token of the asking request, can. The phone matches neither
    // branch because its model differs.
    if (row["current"] == true) {
      ++current;
      EXPECT_EQ(row["deviceModel"], "Test Laptop");
      EXPECT_EQ(row["appVersion"], "1.6.8");
    } else if (row["deviceModel"] == "Test Laptop") {
      other = row["id"];
    }
  }
  EXPECT_EQ(current, 1);
  // An empty id would turn the DELETE below into a request for the bare collection path, so the
  // test stops here instead.
  ASSERT_FALSE(other.empty());

  ASSERT_EQ(send("DELETE", "/api/user/my/app-sessions/" + other, "", here).status, 200);
  EXPECT_EQ(send("GET", "/api/user/my/real-details", "", there["accessToken"]).status, 401) << "its session ended";
  // Ending a session has to end its refresh token too; otherwise the signed-out place could simply
  // renew its access.
  EXPECT_EQ(send("POST", "/api/user/auth/signin/refresh", json{{"refreshToken", there["refreshToken"]}}.dump()).status,
            401);
  EXPECT_EQ(send("DELETE", "/api/user/my/app-sessions/" + other, "", here).status, 404);

  // "all" spares the session that asks. With the other laptop already gone, only the phone is left
  // to revoke, hence 1, and the list then holds just the caller's own row.
  EXPECT_EQ(send("DELETE", "/api/user/my/app-sessions/all", "", here).value()["revoked"], 1) << "the phone";
  EXPECT_EQ(send("GET", "/api/user/my/app-sessions", "", here).value()["sessions"].size(), 1u);
}

TEST_F(DemoAccount, ADeletionNeedsThePasswordSignsOutEverywhereAndASignInCancelsIt) {
  const json session = sign_in();
  const std::string token = session["accessToken"];
  auto status = send("GET", "/api/user/my/account-deletion", "", token).value();
  EXPECT_EQ(status["status"], "none");
  EXPECT_EQ(status["reauth"]["methods"], json::array({"password"}));
  // Kept for later: the date promised before the request must be the very purge date the scheduled
  // deletion reports.
  ASSERT_TRUE(status["purgeDateIfRequestedNow"].is_string());

  auto refused =
      send("POST", "/api/user/my/account-deletion",
           json{{"confirm", true}, {"reauth", {{"method", "password"}, {"password", "wrong"}}}}.dump(), token);
  EXPECT_EQ(refused.status, 403);
  EXPECT_EQ(refused.value()["code"], "REAUTH_FAILED");
  // A failed password check must leave the account untouched and the session alive; this read with
  // the same token shows both.
  EXPECT_EQ(send("GET", "/api/user/my/account-deletion", "", token).value()["status"], "none");

  auto done = delete_account(token, std::string(fakes::kDemoPassword));
  EXPECT_EQ(done["status"], "scheduled");
  EXPECT_EQ(done["purgeDate"], status["purgeDateIfRequestedNow"]);
  EXPECT_EQ(done["alreadyScheduled"], false);
  EXPECT_EQ(send("GET", "/api/user/my/account-deletion", "", token).status, 401) << "every session is revoked";
  EXPECT_EQ(
      send("POST", "/api/user/auth/signin/refresh", json{{"refreshToken", session["refreshToken"]}}.dump()).status,
      401);
  // The student's tokens are dead by now, so the scheduled state is read through the fake's own
  // view, which is asked without a token. Signing in to look would cancel the deletion.
  EXPECT_EQ(send("GET", "/__fake/account").value()["deletion"]["status"], "scheduled");

  // Signing in again before the purge keeps the account and tells the student once.
  const std::string again = sign_in()["accessToken"];
  auto kept = send("GET", "/api/user/my/account-deletion", "", again).value();
  EXPECT_EQ(kept["status"], "none");
  ASSERT_EQ(kept["notice"]["status"], "cancelled");
  // The same notice has to appear on the account details as on the deletion status, so a client
  // may read it from either.
  EXPECT_EQ(send("GET", "/api/user/my/real-details", "", again).value()["accountDeletion"], kept["notice"]);
  // The acknowledgement names the notice by its own "cancelledAt" value, so that value is sent
  // back as received. Afterwards the status no longer carries a "notice" key.
  ASSERT_EQ(send("POST", "/api/user/my/account-deletion/notice/ack",
                 json{{"cancelledAt", kept["notice"]["cancelledAt"]}}.dump(), again)
                .status,
            200);
  EXPECT_FALSE(send("GET", "/api/user/my/account-deletion", "", again).value().contains("notice"));
}

// What a newcomer can press on the demo's Grand Final place answers in words the client shows: a
// place reserved and not yet accepted opens the platforms as an accepted one does, and a refusal
// carries a code of the service's Grand Final list, whose own message the client shows (another
// code of that family would read as "update the app").
TEST_F(DemoAccount, TheGrandFinalPlaceRefusesOnlyWithCodesTheClientWords) {
  const std::string token = sign_in()["accessToken"];
  const std::string season = "/api/gf/64de0000000000000000f027";
  const std::string place = "gf-demo-place-1";
  // A missing code or message reads as an empty string through the defaults, so an answer without
  // a message fails the last check instead of throwing.
  auto refused_in_words = [](const Answer& a) {
    EXPECT_GE(a.status, 400) << a.body;
    const std::string code = a.value().value("code", "");
    EXPECT_TRUE(net::is_grand_final_code(code)) << code;
    EXPECT_FALSE(a.value().value("message", "").empty()) << a.body;
  };
  // Reserves the place that the following requests name; it stays pending until the "accept"
  // response further down.
  ASSERT_EQ(send("POST", season + "/ind-participant/add-me",
                 json{{"type", "individual"}, {"programId", "gf-demo-program-1"}}.dump(), token)
                .status,
            200);
  for (const char* type : {"coco", "codementum"}) {
    auto link = send("GET", season + "/participant/" + place + "/external/redirect-link?type=" + type, "", token);
    EXPECT_EQ(link.status, 200) << type << ": " << link.body;
    EXPECT_TRUE(link.value()["url"].is_string()) << type;
  }
  const std::string add = season + "/participant/gf-demo-group-1/add-parent-to-me/" + place;
  // The same request is refused twice in this test for different reasons: here because the place
  // is still pending, and at the end because four companions have been added, so the fifth is one
  // too many.
  refused_in_words(send("POST", add, "{}", token));

  ASSERT_EQ(send("POST", season + "/participant/user/demo-student-1/participant-id/" + place + "/set-response",
                 json{{"action", "accept"}}.dump(), token)
                .status,
            200);
  for (int i = 0; i < 4; ++i) ASSERT_EQ(send("POST", add, "{}", token).status, 200) << "companion " << i + 1;
  refused_in_words(send("POST", add, "{}", token));
}

// Every refusal the demo's Grand Final routes and the account's deletion give to what a newcomer
// can press, as the client reads it: the service's own sentence. A code the client does not know
// would read "update the app" instead, and the walk of the demo presses each control only once.
TEST_F(DemoAccount, EveryRefusalOfTheDemoReadsAsTheServicesOwnSentence) {
  const std::string token = sign_in()["accessToken"];
  const std::string season = "/api/gf/64de0000000000000000f027";
  const std::string me = season + "/participant/gf-demo-place-1";
  const std::string group = season + "/participant/gf-demo-group-1";
  const std::string pay = "/api/payment/stripe/payment-intent?seasonId=64de0000000000000000f027";
  const std::string contract = season + "/contract/64de0000000000000000f0b1";
  struct Refusal {
    const char* what;
    const char* method;
    std::string target;
    json body;
  };
  // Sends the rows in order with the one token. An ASSERT inside a lambda leaves only the lambda:
  // a row that is not refused skips the rest of its batch, while the test itself goes on.
  // SCOPED_TRACE names the row in the failure.
  auto expect_refused_in_words = [&](const std::vector<Refusal>& rows) {
    for (const auto& row : rows) {
      SCOPED_TRACE(row.what);
      auto a = send(row.method, row.target, row.body.dump(), token);
      ASSERT_GE(a.status, 400) << a.body;
      const std::string said = a.value().value("message", "");
      EXPECT_FALSE(said.empty()) << a.body;
      // server_error gets the path without its query:
      // "/api/payment/stripe/payment-intent?seasonId=..." is cut before the "?". A target without
      // one is passed whole, since find gives npos and substr then takes everything.
      EXPECT_EQ(net::server_error(a.value(), a.status, row.target.substr(0, row.target.find('?'))).user_message(), said)
          << a.body;
    }
  };
  // For the steps that must succeed to bring the account into the state the next batch needs. It
  // uses EXPECT because ASSERT cannot be used in a function that returns a value.
  auto fine = [&](const char* method, const std::string& target, const json& body = json::object()) {
    auto a = send(method, target, body.dump(), token);
    EXPECT_EQ(a.status, 200) << target << ": " << a.body;
    return a;
  };

  const json program = {{"type", "individual"}, {"programId", "gf-demo-program-1"}};
  // Sent before any place exists, so the refusal cannot come from already holding one; the next
  // batch covers that case with a valid programme.
  expect_refused_in_words({{"another season's programme",
                            "POST",
                            season + "/ind-participant/add-me",
                            {{"type", "individual"}, {"programId", "gf-demo-program-9"}}}});
  fine("POST", season + "/ind-participant/add-me", program);
  // The hash comes from the template the service currently serves, because starting and signing
  // are both refused when it differs, as the rows sending "0" show.
  const std::string sha =
      fine("GET", season + "/contract/current?participantId=gf-demo-place-1").value()["template"]["sha256"];
  json start = {{"participantId", "gf-demo-place-1"},
                {"templateId", "64de0000000000000000f0a1"},
                {"templateSha256", sha},
                {"readToEnd", true},
                {"signer", {{"fullName", "Demo Student"}}},
                {"place", "Porto"}};
  // Copies the acceptable body and replaces one key, so a refused row differs from a good request
  // in a single point. `start` itself stays unchanged and is sent as it is later.
  auto but = [&start](const char* key, json value) {
    json b = start;
    b[key] = std::move(value);
    return b;
  };
  // These rows depend on the state at this moment: the place is reserved but not accepted, no visa
  // choice is made and no agreement is started. Moving a successful step above them would change
  // the reason for a refusal or remove it.
  expect_refused_in_words({
      {"a second place", "POST", season + "/ind-participant/add-me", program},
      {"a companion on a pending place", "POST", group + "/add-parent-to-me/gf-demo-place-1", json::object()},
      {"a ceremony ticket on a pending place",
       "POST",
       group + "/add-award-ceremony/gf-demo-place-1",
       {{"package", "ceremony"}, {"firstName", "Ana"}, {"lastName", "Lee"}}},
      {"a visa body without a choice", "PUT", me + "/visa-date", json::object()},
      {"an appointment date that is not one", "PUT", me + "/visa-date", {{"date", "2027-13"}}},
      {"an appointment date in the past", "PUT", me + "/visa-date", {{"date", "2001-01-01"}}},
      {"a letter without the existing-visa choice", "POST", me + "/invitation-request", json::object()},
      {"a payment before the agreement", "POST", pay, {{"paymentIds", {"gf-demo-pay-deposit"}}}},
      {"a code sent again before signing began", "POST", contract + "/resend", json::object()},
      {"an agreement read from an old template", "POST", season + "/contract/start", but("templateSha256", "0")},
      {"an agreement not read to the end", "POST", season + "/contract/start", but("readToEnd", false)},
      {"an agreement without the signer's name", "POST", season + "/contract/start",
       but("signer", {{"fullName", "D"}})},
      {"an agreement without the place of signing", "POST", season + "/contract/start", but("place", "")},
  });
  // With the visa choice made, the same invitation request gets past that check and meets the next
  // one, the unpaid deposit.
  fine("PUT", me + "/visa-date", {{"alreadyHasVisa", true}});
  expect_refused_in_words({{"a letter before the deposit", "POST", me + "/invitation-request", json::object()}});

  std::string code = emailed_code([&] { fine("POST", season + "/contract/start", start); });
  // One code from the start plus four resends makes five, so the next resend is the sixth and is
  // refused. `code` is overwritten each time because the latest one is used to sign.
  for (int i = 0; i < 4; ++i) code = emailed_code([&] { fine("POST", contract + "/resend"); });
  ASSERT_EQ(code.size(), 6u);
  const json signature = {{"code", code}, {"signaturePng", "data:image/png;base64,AA"}, {"templateSha256", sha}};
  auto signed_with = [&signature](const char* key, json value) {
    json b = signature;
    b[key] = std::move(value);
    return b;
  };
  // The wrong code is picked so that it can never be the real one: "000000" normally, "111111" if
  // the real code happens to be "000000".
  expect_refused_in_words({
      {"a sixth code", "POST", contract + "/resend", json::object()},
      {"a wrong code", "POST", contract + "/sign", signed_with("code", code == "000000" ? "111111" : "000000")},
      {"a signature that is no picture", "POST", contract + "/sign", signed_with("signaturePng", "")},
      {"a signature on an old template", "POST", contract + "/sign", signed_with("templateSha256", "0")},
  });
  // The refused attempts above must not use the code up, since the same one has to sign here. This
  // also has to precede the payment below, which is refused before the agreement.
  fine("POST", contract + "/sign", signature);
  fine("POST", season + "/participant/user/demo-student-1/participant-id/gf-demo-place-1/set-response",
       {{"action", "accept"}});
  // Someone travelling with the student and two ceremony tickets, the second one paid.
  fine("POST", group + "/add-parent-to-me/gf-demo-place-1");
  for (const char* name : {"Ana", "Rui"})
    fine("POST", group + "/add-award-ceremony/gf-demo-place-1",
         {{"package", "ceremony"}, {"firstName", name}, {"lastName", "Lee"}});
  // The ids of the companion and the tickets are given out by the service, so they are read back
  // from the participation.
  const json held = fine("GET", season + "/participant/demo-student-1/my-participation").value()["participation"];
  const std::string companion = held["linkedParticipants"][0]["_id"];
  std::vector<std::string> tickets;
  for (const auto& p : held["payments"])
    if (p["kind"] == "ceremony") tickets.push_back(p["_id"]);
  // Guards the indexing that follows: tickets[0] stays unpaid and tickets[1] is paid.
  ASSERT_EQ(tickets.size(), 2u);
  // Paying takes two requests: the intent returns a transaction id, and confirming that id
  // completes the payment.
  const std::string txid = fine("POST", pay, {{"paymentIds", {tickets[1]}}}).value()["txid"];
  fine("POST", "/api/payment/stripe/confirm-intent", {{"txid", txid}, {"seasonId", "64de0000000000000000f027"}});
  // The rename sends a complete name, so only the payment can be the reason for its refusal, and
  // the second start repeats a body that was accepted before. The deletion uses a wrong password;
  // the right one would end the session the rows are sent with.
  expect_refused_in_words({
      {"a companion's details left out",
       "PUT",
       group + "/parent-participant-id/" + companion + "/update-details",
       {{"title", "Mother"}}},
      {"a ticket's name left out", "PUT", group + "/update-award-ceremony-user/" + tickets[0], json::object()},
      {"a paid ticket renamed",
       "PUT",
       group + "/update-award-ceremony-user/" + tickets[1],
       {{"firstName", "Eva"}, {"lastName", "Lee"}}},
      {"a paid ticket removed", "DELETE", group + "/remove-award-ceremony/" + tickets[1], json::object()},
      {"an agreement signed again", "POST", season + "/contract/start", start},
      {"a code sent again once signed", "POST", contract + "/resend", json::object()},
      {"a payment that is not on the fee list", "POST", pay, {{"paymentIds", {"gf-demo-pay-none"}}}},
      {"a payment of nothing", "POST", pay, {{"paymentIds", json::array()}}},
      {"a ceremony ticket without a name",
       "POST",
       group + "/add-award-ceremony/gf-demo-place-1",
       {{"package", "ceremony"}}},
      {"a ticket of no package",
       "POST",
       group + "/add-award-ceremony/gf-demo-place-1",
       {{"package", "dinner"}, {"firstName", "Ana"}, {"lastName", "Lee"}}},
      {"a guest ticket without a birth date",
       "POST",
       group + "/add-guest-ceremony/gf-demo-place-1",
       {{"fullName", "Ana Lee"}}},
      {"a platform the place has no link for", "GET", me + "/external/redirect-link?type=scratch", json::object()},
      {"an account deletion with a wrong password",
       "POST",
       "/api/user/my/account-deletion",
       {{"confirm", true}, {"reauth", {{"method", "password"}, {"password", "wrong"}}}}},
  });
}

TEST_F(DemoAccount, RegistrationNeedsTheEmailedCodeAndSignsTheNewAccountIn) {
  const std::string email = "new.student@example.org";
  EXPECT_EQ(send("POST", "/api/user/pre-signup/email-confirmation/send-code",
                 json{{"email", "demo.student@example.org"}}.dump())
                .status,
            409)
      << "the demo student's address already has an account";
  const std::string code = emailed_code([&] {
    EXPECT_EQ(send("POST", "/api/user/pre-signup/email-confirmation/send-code", json{{"email", email}}.dump()).status,
              200);
  });
  ASSERT_EQ(code.size(), 6u);
  // A wrong code is refused without spoiling the right one, which is confirmed next and exchanged
  // for the token that proves the address.
  EXPECT_EQ(send("POST", "/api/user/pre-signup/email-confirmation/confirm",
                 json{{"email", email}, {"code", code == "000000" ? "111111" : "000000"}}.dump())
                .status,
            400);
  const std::string token =
      send("POST", "/api/user/pre-signup/email-confirmation/confirm", json{{"email", email}, {"code", code}}.dump())
          .value()
          .value("token", "");
  ASSERT_FALSE(token.empty());

  // Only the mail token varies, so the forged, the genuine and the repeated registration are
  // otherwise the same request.
  auto body = [&](const std::string& mail_token) {
    return json{
        {"contactInfo",
         {{"email", email}, {"mailToken", mail_token}, {"password", "new-pass-1"}, {"confirmPassword", "new-pass-1"}}}}
        .dump();
  };
  EXPECT_EQ(send("POST", "/api/user/auth/register/student", body("mail_forged")).status, 400);
  auto made = send("POST", "/api/user/auth/register/student", body(token));
  ASSERT_EQ(made.status, 200) << made.body;
  EXPECT_TRUE(made.value().contains("accessToken"));
  EXPECT_EQ(send("POST", "/api/user/auth/register/student", body(token)).status, 400) << "a proof is spent once";
  EXPECT_EQ(
      send("POST", "/api/user/auth/signin/local", json{{"username", email}, {"password", "new-pass-1"}}.dump()).status,
      200);
}

TEST_F(DemoAccount, ThePasswordResetSetsANewPasswordWithTheEmailedCode) {
  const std::string code = emailed_code([&] {
    EXPECT_EQ(send("POST", "/api/user/auth/password/reset", json{{"username", fakes::kDemoUsername}}.dump()).status,
              200);
  });
  ASSERT_EQ(code.size(), 6u);
  // Checking a code does not spend it: the same code still sets the password below.
  EXPECT_EQ(send("GET", "/api/user/auth/password/check?code=" + code).value()["status"], true);
  EXPECT_EQ(send("GET", "/api/user/auth/password/check?code=x" + code).value()["status"], false);
  // `again` is only the confirmation; the password itself is "fresh-pass-1" in each call. The
  // mismatch with "fresh-pass-2" is refused and leaves the code usable for the call after it.
  auto set = [&](const std::string& again) {
    return send("POST", "/api/user/auth/password/execute",
                json{{"code", code}, {"password", "fresh-pass-1"}, {"passwordConfirm", again}}.dump())
        .status;
  };
  EXPECT_EQ(set("fresh-pass-2"), 400);
  EXPECT_EQ(set("fresh-pass-1"), 200);
  EXPECT_EQ(set("fresh-pass-1"), 400) << "a code is spent once";
  // The old password has to stop working as well, not just the new one start.
  EXPECT_FALSE(sign_in().contains("accessToken"));
  EXPECT_TRUE(sign_in("fresh-pass-1").contains("accessToken"));
}

}  // namespace
