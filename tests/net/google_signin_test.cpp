// Google sign-in end to end: the real opener starts the stand-in browser, which follows
// Google's authorization page on the fake back to our listener; the code is exchanged at the
// fake token endpoint, which checks the PKCE verifier against the challenge it was given.
#include <regex>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/json/json.hpp"
#include "net/browser_fixture.hpp"

namespace {

using namespace std::chrono_literals;
using browsertest::SignInTest;
using testing::ElementsAre;
using testing::ElementsAreArray;
using testing::IsEmpty;

// Keeps the pairs' order and any repeats, so an ElementsAre on the result checks at once which
// parameters were sent, in what order, and that there were no others.
std::vector<std::string> names(const fakes::FormPairs& pairs) {
  std::vector<std::string> out;
  for (const auto& p : pairs) out.push_back(p.first);
  return out;
}
std::string value(const fakes::FormPairs& pairs, std::string_view name) {
  return fakes::form_value(pairs, name).value_or("<none>");
}

// Runs a whole sign-in on top of the fakes SignInTest sets up. Tests first script the fakes
// (consent, claims, replies, the service's answer), then call sign_in(), then read back what the
// fakes recorded.
class GoogleSignIn : public SignInTest {
 protected:
  // Blocks until the sign-in has ended, so a test that needs one still pending calls start() with
  // net::google_sign_in itself. The default wait of 30 s leaves room for a slow machine; only the
  // time-out test shortens it.
  std::expected<net::SignInResult, net::ApiError> sign_in(std::optional<std::string> intent = std::nullopt,
                                                          std::optional<std::string> nonce = std::nullopt,
                                                          std::chrono::milliseconds wait = 30s) {
    return run(net::google_sign_in(*net, google_options(wait), false, std::move(intent), std::move(nonce)));
  }
  // Turns a result into the text to compare. An unexpected success becomes "<succeeded: ...>" with
  // its JSON, so the mismatch shows what came back. Each failure passed through here is also
  // checked to be of the client kind, which is why the tests compare only messages.
  std::string failure(std::expected<net::SignInResult, net::ApiError> r) {
    if (r) return "<succeeded: " + core::json::to_text(*r) + ">";
    EXPECT_EQ(r.error().kind, net::ApiError::Kind::client) << r.error().fmt();
    return r.error().message;
  }
};

TEST_F(GoogleSignIn, SignsInThroughTheBrowserAndTheService) {
  auto answer = browsertest::signed_in_answer("acc-g1");
  // Only the strings survive, in their order: the number and the null are dropped and "a", "b"
  // remain. A malformed notice must not fail the sign-in.
  answer["notices"] = {1, "a", nullptr, "b"};
  // An empty object is still a value and has to come through as one, not be taken for a missing
  // field.
  answer["accountDeletion"] = nlohmann::json::object();
  service.set_answer("google", answer);

  auto r = sign_in();
  ASSERT_TRUE(r) << r.error().fmt();
  // get_if gives null when the result holds another outcome, so the next line can stop the test
  // and print that outcome as JSON.
  const auto* done = std::get_if<net::sign_in::SignedIn>(&*r);
  ASSERT_TRUE(done) << core::json::to_text(*r);
  EXPECT_TRUE(done->session.signed_in);
  EXPECT_EQ(done->session.svo_user_id, "acc-g1");
  EXPECT_THAT(done->notices, ElementsAre("a", "b"));
  EXPECT_EQ(done->account_deletion, nlohmann::json::object());
  // rfind with position 0 matches at the start or not at all, which makes this a prefix test: the
  // first fields and their order are fixed, the rest of the text is left open.
  EXPECT_EQ(core::json::to_text(*r).rfind(R"({"status":"signedIn","session":{"signedIn":true,"svoUserId":"acc-g1")", 0),
            0u);
  EXPECT_FALSE(store->value("svo-refresh-token"));  // remember was off

  // The authorization address: Google's parameters in their order.
  auto auth = google.authorizations();
  ASSERT_EQ(auth.size(), 1u);
  EXPECT_THAT(names(auth[0]), ElementsAre("client_id", "redirect_uri", "response_type", "scope", "code_challenge",
                                          "code_challenge_method", "state", "nonce", "prompt", "access_type"));
  // The listener's port is not known beforehand, so the address is taken from the request and
  // compared later with the browser's final address and with the token form, which must repeat it
  // exactly.
  std::string redirect = value(auth[0], "redirect_uri");
  EXPECT_TRUE(std::regex_match(redirect, std::regex(R"(http://127\.0\.0\.1:[0-9]+/callback)"))) << redirect;
  EXPECT_EQ(value(auth[0], "client_id"), google.options().client_id);
  EXPECT_EQ(value(auth[0], "response_type"), "code");
  EXPECT_EQ(value(auth[0], "scope"), "openid email profile");
  EXPECT_EQ(value(auth[0], "code_challenge_method"), "S256");
  EXPECT_EQ(value(auth[0], "prompt"), "select_account");
  EXPECT_EQ(value(auth[0], "access_type"), "online");
  // 32 hex digits are 16 bytes. State ties the redirect to this sign-in and nonce ties the ID
  // token to it, so they are checked below to be two different values.
  EXPECT_TRUE(std::regex_match(value(auth[0], "state"), std::regex("[0-9a-f]{32}")));
  EXPECT_TRUE(std::regex_match(value(auth[0], "nonce"), std::regex("[0-9a-f]{32}")));
  EXPECT_NE(value(auth[0], "state"), value(auth[0], "nonce"));

  // The browser was opened on that address, came back to the listener and got the return page.
  auto visits = visits_started() ? this->visits(1) : std::vector<browsertest::Visit>{};
  // With no browser started the list is empty and the test ends here, before visits[0] is read.
  ASSERT_EQ(visits.size(), 1u);
  EXPECT_EQ(visits[0].address.rfind(google.auth_url() + "?client_id=", 0), 0u) << visits[0].address;
  // The scope's spaces travel as plus signs in the query, while the fake's parsed form above shows
  // them as spaces again.
  EXPECT_NE(visits[0].address.find("&scope=openid+email+profile&"), std::string::npos);
  EXPECT_EQ(visits[0].final_address.rfind(redirect + "?state=", 0), 0u) << visits[0].final_address;
  EXPECT_EQ(visits[0].body, net::kReturnPage);
  EXPECT_EQ(visits[0].exit_code, 0);

  // The token exchange: the form in its order; the fake's PKCE check passed.
  auto token = google.token_requests();
  ASSERT_EQ(token.size(), 1u);
  EXPECT_THAT(names(token[0]),
              ElementsAre("client_id", "client_secret", "code", "code_verifier", "grant_type", "redirect_uri"));
  EXPECT_EQ(value(token[0], "redirect_uri"), redirect);
  // 96 hex digits lie within the 43 to 128 characters PKCE allows for a verifier.
  EXPECT_TRUE(std::regex_match(value(token[0], "code_verifier"), std::regex("[0-9a-f]{96}")));
  EXPECT_THAT(google.refusals(), IsEmpty());
  for (const auto& r : fake.requests_to("/token")) {
    EXPECT_FALSE(r.header("x-device-id")) << "the token exchange carries none of the service client's headers";
    EXPECT_FALSE(r.header("Authorization"));
  }

  // The verify call: the five keys, the ID token as Google issued it, the nonce sent to Google.
  auto verify = fake.requests_to("/api/user/auth/google/verify");
  ASSERT_EQ(verify.size(), 1u);
  EXPECT_FALSE(verify[0].header("Authorization"));
  auto body = nlohmann::json::parse(verify[0].body);
  // Counted before the keys are read, because operator[] on a non-const json adds a null for a key
  // that is missing. Together with the five names below it rules out any extra key.
  EXPECT_EQ(body.size(), 5u);
  EXPECT_EQ(body["idToken"], google.issued().at(0).first);
  // sign_in() was given no intent, and "signin" is what that becomes on the wire.
  EXPECT_EQ(body["intent"], "signin");
  EXPECT_EQ(body["nonce"], value(auth[0], "nonce"));
  EXPECT_EQ(body["organization"], "svo");
  // The link challenge must be a value of its own, not the PKCE challenge already shown to Google.
  EXPECT_NE(body["linkChallenge"], value(auth[0], "code_challenge"));
  EXPECT_THAT(service.refusals(), IsEmpty());
}

TEST_F(GoogleSignIn, AGivenNonceGoesToGoogleAndToTheService) {
  service.set_answer("google", browsertest::signed_in_answer("acc-g2"));
  // The nonce given here is not 32 hex digits like a generated one, so finding it at both ends
  // shows that it was passed on unchanged.
  auto r = sign_in("link", "nonce-from-the-page");
  ASSERT_TRUE(r) << r.error().fmt();
  EXPECT_EQ(value(google.authorizations().at(0), "nonce"), "nonce-from-the-page");
  auto body = nlohmann::json::parse(fake.requests_to("/api/user/auth/google/verify").at(0).body);
  EXPECT_EQ(body["nonce"], "nonce-from-the-page");
  EXPECT_EQ(body["intent"], "link");
}

// A re-authentication ends with the ID token in the caller's hands: the flow runs through Google
// as usual, but the service's verify call is left out. Its nonce must come from the caller, and an
// empty one is refused like a missing one.
TEST_F(GoogleSignIn, ReauthenticationHandsTheIdTokenBack) {
  EXPECT_EQ(failure(sign_in("reauth")), "A Google re-authentication needs the server's challenge.");
  EXPECT_EQ(failure(sign_in("reauth", "")), "A Google re-authentication needs the server's challenge.");
  // Intents are matched exactly, capitals included, and the refused text is repeated in the
  // message.
  EXPECT_EQ(failure(sign_in("Link")), "Link is not a Google sign-in intent");
  EXPECT_THAT(fake.requests(), IsEmpty());
  EXPECT_EQ(visits_started(), 0u) << "nothing may be opened before the arguments are checked";

  auto r = sign_in("reauth", "server-challenge");
  ASSERT_TRUE(r) << r.error().fmt();
  // A JWT consists of base64url characters and dots, so it can be put into the expected JSON
  // without escaping.
  EXPECT_EQ(core::json::to_text(*r), R"({"status":"reauth","idToken":")" + google.issued().at(0).first + "\"}");
  EXPECT_EQ(value(google.authorizations().at(0), "nonce"), "server-challenge");
  EXPECT_THAT(fake.requests_to("/api/user/auth/google/verify"), IsEmpty());
}

TEST_F(GoogleSignIn, WithoutAClientIdNothingOpens) {
  auto options = google_options(5s);  // a sign-in that did open the browser would wait no longer
  options.google.client_id.clear();
  // Called directly because sign_in() builds its own options, with the client id filled in.
  auto r = run(net::google_sign_in(*net, std::move(options), false, std::nullopt, std::nullopt));
  EXPECT_EQ(failure(r), "Google sign-in is not available in this version of Corvantis.");
  EXPECT_THAT(fake.requests(), IsEmpty());
  EXPECT_EQ(visits_started(), 0u);
}

TEST_F(GoogleSignIn, WhatTheRedirectCarries) {
  struct Case {
    fakes::FakeGoogle::Consent consent;
    std::string error;
    std::optional<std::string> state;
    std::string outcome;  // "cancelled" or the failure
  } cases[] = {
      {fakes::FakeGoogle::Consent::deny, "access_denied", std::nullopt, "cancelled"},
      // An error is reported even when the state is not ours.
      {fakes::FakeGoogle::Consent::deny, "server_error", "someone-else", "Google refused the sign-in: server_error"},
      {fakes::FakeGoogle::Consent::grant, "", "someone-else",
       "The sign-in that came back was not the one this app started."},
      {fakes::FakeGoogle::Consent::grant, "", "", "The sign-in that came back was not the one this app started."},
  };
  // Both settings are replaced on every pass, so no case inherits the consent or the state of the
  // one before.
  for (const auto& c : cases) {
    google.set_consent(c.consent, c.error);
    google.set_state_override(c.state);
    auto r = sign_in();
    // Declining at Google is an outcome, not an error: access_denied gives a result with the
    // status "cancelled", while server_error goes through failure().
    if (c.outcome == "cancelled") {
      ASSERT_TRUE(r) << r.error().fmt();
      EXPECT_EQ(core::json::to_text(*r), R"({"status":"cancelled"})");
    } else {
      EXPECT_EQ(failure(r), c.outcome) << c.error;
    }
  }
  // Checked after all four cases: a code that arrives with a foreign state is never exchanged.
  EXPECT_THAT(fake.requests_to("/token"), IsEmpty());
  EXPECT_THAT(fake.requests_to("/api/user/auth/google/verify"), IsEmpty());
}

// For a refusal the description is preferred to the error code, and only a string counts. With
// error "x" and description 5 the message says "no reason given": the unusable description does
// not fall back to "x". A body that is not JSON is not quoted either. A 200 still needs an
// id_token that is a string and can be decoded.
TEST_F(GoogleSignIn, WhatTheTokenEndpointAnswers) {
  struct Case {
    fakes::Reply reply;
    std::string failure;
  } cases[] = {
      {fakes::Reply::json(400, {{"error", "invalid_grant"}}),
       "Google refused the sign-in (400 Bad Request): invalid_grant"},
      {fakes::Reply::json(400, {{"error", "invalid_grant"}, {"error_description", "Bad Request"}}),
       "Google refused the sign-in (400 Bad Request): Bad Request"},
      {fakes::Reply::json(401, {{"error", "x"}, {"error_description", 5}}),
       "Google refused the sign-in (401 Unauthorized): no reason given"},
      {fakes::Reply::text(500, "", ""), "Google refused the sign-in (500 Internal Server Error): no reason given"},
      {fakes::Reply::text(503, "<html>down</html>", "text/html"),
       "Google refused the sign-in (503 Service Unavailable): no reason given"},
      {fakes::Reply::json(200, {{"access_token", "ya29"}}), "Google answered without an id_token."},
      {fakes::Reply::json(200, {{"id_token", 7}}), "Google answered without an id_token."},
      {fakes::Reply::json(200, {{"id_token", "no-dots"}}), "Google answered with a token this app could not read."},
  };
  for (const auto& c : cases) {
    google.set_token_reply(c.reply);
    EXPECT_EQ(failure(sign_in()), c.failure);
  }
  EXPECT_THAT(fake.requests_to("/api/user/auth/google/verify"), IsEmpty());
  // The secret went to the token endpoint only and never into a message.
  EXPECT_EQ(value(google.token_requests().at(0), "client_secret"), google.options().client_secret);
}

TEST_F(GoogleSignIn, TheIdTokenMustBeForThisAppFromGoogleWithOurNonce) {
  service.set_answer("google", browsertest::signed_in_answer("acc-g3"));
  const std::string id = google.options().client_id;
  struct Case {
    // Laid over the claims the fake would issue anyway: the case with only "iss" signs in although
    // audience and nonce are checked too. An audience list passes if our id is anywhere in it. The
    // issuer is compared whole, so a trailing slash or http in place of https is refused.
    nlohmann::json claims;
    std::string failure;  // empty: signs in
  } cases[] = {
      {{{"aud", {"another-app", id}}}, ""},
      {{{"iss", google.options().issuer}}, ""},
      {{{"exp", 1}}, ""},  // expiry is the service's to judge
      {{{"aud", "another-app"}}, "The Google sign-in was issued for a different application."},
      {{{"aud", {"another-app"}}}, "The Google sign-in was issued for a different application."},
      {{{"aud", nullptr}}, "The Google sign-in was issued for a different application."},
      {{{"iss", "https://" + google.options().issuer + "/"}}, "The Google sign-in did not come from Google."},
      {{{"iss", "http://" + google.options().issuer}}, "The Google sign-in did not come from Google."},
      {{{"nonce", "another"}}, "The Google sign-in that came back was not the one this app started."},
      {{{"nonce", nullptr}}, "The Google sign-in that came back was not the one this app started."},
  };
  for (const auto& c : cases) {
    google.set_claims(c.claims);
    auto r = sign_in();
    if (c.failure.empty()) {
      // Testing r first keeps a failed result from being dereferenced; any other outcome than
      // SignedIn fails as well.
      EXPECT_TRUE(r && std::holds_alternative<net::sign_in::SignedIn>(*r)) << c.claims.dump();
    } else {
      EXPECT_EQ(failure(r), c.failure) << c.claims.dump();
    }
  }
}

TEST_F(GoogleSignIn, TimesOutWhenTheBrowserNeverComesBack) {
  google.set_consent(fakes::FakeGoogle::Consent::stay);
  auto before = std::chrono::steady_clock::now();
  EXPECT_EQ(failure(sign_in(std::nullopt, std::nullopt, 1s)),
            "Google sign-in timed out. Press the button again when you are ready.");
  // Only a lower bound: a loaded machine may take longer than the 1 s wait, but giving up sooner
  // would be wrong.
  EXPECT_GE(std::chrono::steady_clock::now() - before, 1s);
  // One visit shows that the browser did open, so the time-out came from waiting and not from a
  // failed start.
  ASSERT_EQ(visits(1).size(), 1u);
  // The flag went with the command: the next sign-in runs.
  google.set_consent(fakes::FakeGoogle::Consent::grant);
  service.set_answer("google", browsertest::signed_in_answer("acc-g4"));
  EXPECT_TRUE(sign_in());
}

TEST_F(GoogleSignIn, OneSignInPerProviderAtATime) {
  service.set_answer("google", browsertest::signed_in_answer("acc-g5"));
  service.set_answer("apple", browsertest::signed_in_answer("acc-a5"));
  // Held before the first sign-in starts, so that it cannot finish while the others are tried.
  google.hold();
  auto first = start(net::google_sign_in(*net, google_options(), false, std::nullopt, std::nullopt));
  // Waits up to 5 s (500 times 10 ms) for the first sign-in to reach Google. Without this the
  // second could start first and be the one that is let through.
  for (int i = 0; i < 500 && google.authorizations().empty(); ++i) std::this_thread::sleep_for(10ms);
  ASSERT_EQ(google.authorizations().size(), 1u);

  EXPECT_EQ(failure(sign_in()), "A Google sign-in is already waiting for you in the browser.");
  // Completes while the Google sign-in is still waiting: each provider has its own flag.
  auto apple = run(net::apple_sign_in(*net, apple_options(), false, "signin", std::nullopt));
  ASSERT_TRUE(apple) << apple.error().fmt();
  EXPECT_TRUE(std::holds_alternative<net::sign_in::SignedIn>(*apple));

  service.hold_apple();
  auto second_apple = start(net::apple_sign_in(*net, apple_options(), false, "signin", std::nullopt));
  // The Apple sign-in that finished above has already made one start request, so the second one is
  // under way once there are two.
  for (int i = 0; i < 500 && fake.requests_to("/api/user/auth/apple/start").size() < 2; ++i)
    std::this_thread::sleep_for(10ms);
  EXPECT_EQ(failure(run(net::apple_sign_in(*net, apple_options(), false, "signin", std::nullopt))),
            "A Sign in with Apple is already waiting for you in the browser.");

  google.release();
  auto g = first.get();
  ASSERT_TRUE(g) << g.error().fmt();
  EXPECT_TRUE(std::holds_alternative<net::sign_in::SignedIn>(*g));
  service.release_apple();
  EXPECT_TRUE(second_apple.get());
  EXPECT_TRUE(sign_in()) << "the flag is clear once the first sign-in ended";
}

TEST(GoogleRules, Intents) {
  EXPECT_EQ(net::google_mode(std::nullopt), net::SignInMode::signin);
  EXPECT_EQ(net::google_mode(""), net::SignInMode::signin);
  EXPECT_EQ(net::google_mode("link"), net::SignInMode::link);
  EXPECT_EQ(net::google_mode("reauth"), net::SignInMode::reauth);
  // The trailing space is neither trimmed nor ignored, hence the two spaces in the message.
  EXPECT_EQ(net::google_mode("signin "),
            std::unexpected(net::ApiError::client("signin  is not a Google sign-in intent")));
}

TEST(GoogleRules, StatusWithItsReason) {
  EXPECT_EQ(net::status_with_reason(400), "400 Bad Request");
  EXPECT_EQ(net::status_with_reason(429), "429 Too Many Requests");
  // A code without a known reason gives the number alone, with no space after it.
  EXPECT_EQ(net::status_with_reason(599), "599");
}

}  // namespace
