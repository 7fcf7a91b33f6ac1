// Sign in with Apple end to end: the stand-in browser opens the sign-in service's start
// address on the fake, which sends it back to our listener with a ticket; the exchange
// presents the verifier whose challenge the start address carried.
#include <regex>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/json/json.hpp"
#include "net/browser_fixture.hpp"

namespace {

using namespace std::chrono_literals;
using browsertest::SignInTest;
using testing::ElementsAre;
using testing::IsEmpty;

// Also the base for the malformed ones: dropping its first character leaves 42, and putting "+"
// there keeps 43 but uses a character outside the base64url alphabet.
const std::string kChallenge = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJ-_01234";  // 43 base64url characters

class AppleSignIn : public SignInTest {
 protected:
  // The defaults are an ordinary sign-in with ample time; the timeout test shortens the wait so
  // that it does not last 30 seconds.
  std::expected<net::SignInResult, net::ApiError> sign_in(std::string mode = "signin",
                                                          std::optional<std::string> challenge = std::nullopt,
                                                          std::chrono::milliseconds wait = 30s) {
    return run(net::apple_sign_in(*net, apple_options(wait), false, std::move(mode), std::move(challenge)));
  }
  // For failures decided on our side, because it also insists on the client kind. A server error
  // has to be checked directly, as the two-ticket case does. A success becomes a text that matches
  // no expected sentence, so the comparison fails and prints what came back.
  std::string failure(std::expected<net::SignInResult, net::ApiError> r) {
    if (r) return "<succeeded: " + core::json::to_text(*r) + ">";
    EXPECT_EQ(r.error().kind, net::ApiError::Kind::client) << r.error().fmt();
    return r.error().message;
  }
  fakes::FormPairs start_query(std::size_t i = 0) { return fakes::form_pairs(fake.requests_to(kStart).at(i).query); }
  static constexpr std::string_view kStart = "/api/user/auth/apple/start";
};

TEST_F(AppleSignIn, SignsInThroughTheServiceStartAndTheExchange) {
  auto answer = browsertest::signed_in_answer("acc-a1");
  // Entries that are not strings are dropped and the order of the rest is kept, hence "a" and "b"
  // below.
  answer["notices"] = {1, "a", nullptr, "b"};
  service.set_answer("apple", answer);

  auto r = sign_in("signin", "");  // an empty challenge counts as none
  ASSERT_TRUE(r) << r.error().fmt();
  const auto* done = std::get_if<net::sign_in::SignedIn>(&*r);
  ASSERT_TRUE(done) << core::json::to_text(*r);
  EXPECT_EQ(done->session.svo_user_id, "acc-a1");
  EXPECT_THAT(done->notices, ElementsAre("a", "b"));
  EXPECT_FALSE(done->account_deletion);

  // Availability first, then the start address in the browser, then the exchange.
  auto requests = fake.requests();
  // Fatal, because the lines below index into the list.
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_EQ(requests[0].path, "/api/user/auth/providers");
  EXPECT_EQ(requests[1].path, kStart);
  EXPECT_EQ(requests[2].path, "/api/user/auth/apple/exchange");

  // Needs this-> because the new variable hides the fixture's method of the same name within its
  // own initialiser.
  auto visits = this->visits(1);
  ASSERT_EQ(visits.size(), 1u);
  // The host's dots are escaped so that they match dots alone. regex_match covers the whole
  // address, so this fixes the order of the parameters and also proves that the empty challenge
  // added none.
  EXPECT_TRUE(std::regex_match(visits[0].address,
                               std::regex("https://" + std::regex_replace(fake.host(), std::regex(R"(\.)"), R"(\.)") +
                                          R"(/api/user/auth/apple/start\?mode=signin&client=desktop&port=[0-9]+)"
                                          R"(&code_challenge=[A-Za-z0-9_-]{43}&code_challenge_method=S256)")))
      << visits[0].address;
  EXPECT_EQ(visits[0].body, net::kReturnPage);

  // The exchange: its three keys in their order, the verifier of the start's challenge.
  auto exchange = fake.requests_to("/api/user/auth/apple/exchange").at(0);
  EXPECT_FALSE(exchange.header("Authorization"));
  auto body = nlohmann::json::parse(exchange.body);
  // rfind from position 0 tests whether the text starts this way.
  EXPECT_EQ(exchange.body.rfind(R"({"codeVerifier":")", 0), 0u);
  // Order is checked in the raw body, since nlohmann::json sorts an object's keys when parsing and
  // would hide a change.
  EXPECT_LT(exchange.body.find("\"linkChallenge\""), exchange.body.find("\"ticket\""));
  EXPECT_EQ(body.size(), 3u);
  std::string verifier = body["codeVerifier"];
  EXPECT_TRUE(std::regex_match(verifier, std::regex("[0-9a-f]{96}")));
  // Ties the two ends together: hashing the verifier sent in the exchange must give the challenge
  // that went through the browser earlier.
  EXPECT_EQ(fakes::pkce_s256(verifier), fakes::form_value(start_query(), "code_challenge"));
  EXPECT_EQ(body["ticket"], service.tickets().at(0));
  // The link challenge is a value of its own, not the browser's challenge sent a second time.
  EXPECT_NE(body["linkChallenge"], fakes::form_value(start_query(), "code_challenge"));
  EXPECT_THAT(service.refusals(), IsEmpty());
}

// A re-authentication stops after the redirect. The caller receives the ticket with its verifier,
// and this client makes no exchange itself.
TEST_F(AppleSignIn, ReauthenticationHandsTicketAndVerifierBack) {
  auto r = sign_in("reauth", kChallenge);
  ASSERT_TRUE(r) << r.error().fmt();
  const auto& q = start_query();
  // The five parameters of a normal start plus the server's challenge, which comes last.
  ASSERT_EQ(q.size(), 6u);
  // The extra parentheses keep the comma between the template arguments from splitting the macro's
  // arguments.
  EXPECT_EQ(q[0], (std::pair<std::string, std::string>("mode", "reauth")));
  EXPECT_EQ(q[5], (std::pair<std::string, std::string>("challenge", kChallenge)));
  const auto* reauth = std::get_if<net::sign_in::Reauth>(&*r);
  ASSERT_TRUE(reauth);
  EXPECT_EQ(reauth->ticket, service.tickets().at(0));
  ASSERT_TRUE(reauth->code_verifier);
  EXPECT_EQ(fakes::pkce_s256(*reauth->code_verifier), fakes::form_value(q, "code_challenge"));
  // Compared as text, so the names and their order are fixed for whoever reads the result.
  EXPECT_EQ(core::json::to_text(*r), R"({"status":"reauth","ticket":")" + *reauth->ticket + R"(","codeVerifier":")" +
                                         *reauth->code_verifier + "\"}");
  EXPECT_THAT(fake.requests_to("/api/user/auth/apple/exchange"), IsEmpty());
}

// Mode names are matched with case, and a challenge is demanded for reauth and refused for the
// other modes. An empty challenge counts as none, so for reauth it is missing.
TEST_F(AppleSignIn, ModeAndChallengeAreCheckedBeforeAnythingIsAsked) {
  struct Case {
    std::string mode;
    std::optional<std::string> challenge;
    std::string failure;
  } cases[] = {
      {"Signin", std::nullopt, "Signin is not an Apple sign-in mode"},
      {"", std::nullopt, " is not an Apple sign-in mode"},
      {"signin", kChallenge, "Only a re-authentication carries a challenge."},
      {"link", "x", "Only a re-authentication carries a challenge."},
      {"reauth", std::nullopt, "An Apple re-authentication needs the server's challenge."},
      {"reauth", "", "An Apple re-authentication needs the server's challenge."},
      {"reauth", kChallenge.substr(1), "An Apple re-authentication needs the server's challenge."},
      {"reauth", "+" + kChallenge.substr(1), "An Apple re-authentication needs the server's challenge."},
  };
  for (const auto& c : cases) EXPECT_EQ(failure(sign_in(c.mode, c.challenge)), c.failure) << c.mode;
  // Not even the availability request may go out for a bad call.
  EXPECT_THAT(fake.requests(), IsEmpty());
  EXPECT_EQ(visits_started(), 0u);
}

TEST_F(AppleSignIn, StartsOnlyWhenOfferedToDesktopClients) {
  // Made by the client in the shape of a server error: the service itself answered 200, yet the
  // caller sees a 404 with a code.
  const net::ApiError not_offered =
      net::ApiError::server("Sign in with Apple is not available right now. Use another way to sign in.",
                            "APPLE_NOT_AVAILABLE", std::nullopt, 404);
  // Availability needs the boolean true under apple.desktop. The string "true", another platform's
  // flag, a missing entry and a plain true for apple all count as not offered, whereas a failed
  // request keeps its own error.
  struct Case {
    fakes::Reply providers;
    std::optional<net::ApiError> error;  // none: the service's own failure
  } cases[] = {
      {fakes::Reply::json(200, {{"apple", {{"desktop", "true"}}}}), not_offered},
      {fakes::Reply::json(200, {{"apple", {{"desktop", false}, {"ios", true}}}}), not_offered},
      {fakes::Reply::json(200, {{"password", true}}), not_offered},
      {fakes::Reply::json(200, {{"apple", true}}), not_offered},
      {fakes::Reply::json(503, {{"message", "Providers are resting."}}), std::nullopt},
  };
  for (const auto& c : cases) {
    service.set_providers(c.providers);
    auto r = sign_in();
    ASSERT_FALSE(r);
    if (c.error) {
      EXPECT_EQ(r.error(), *c.error);
    } else {
      EXPECT_EQ(r.error().kind, net::ApiError::Kind::server);
      EXPECT_EQ(r.error().status, 503);
    }
  }
  EXPECT_THAT(fake.requests_to(kStart), IsEmpty());
  EXPECT_EQ(visits_started(), 0u);
  // None of those held the waiting flag.
  service.set_providers(fakes::Reply::json(200, {{"apple", {{"desktop", true}}}}));
  service.set_answer("apple", browsertest::signed_in_answer("acc-a2"));
  // A flag left behind by one of the refused attempts would make this one fail.
  EXPECT_TRUE(sign_in());
}

TEST_F(AppleSignIn, WhatTheRedirectCarries) {
  // An error outranks a ticket whichever comes first. Names are matched with case, and an unknown
  // or empty error gives the general sentence. Of repeated tickets the first counts: empty, it is
  // treated as missing although a second one follows.
  struct Case {
    std::string query;
    std::string outcome;  // "cancelled", or the failure
  } cases[] = {
      {"error=user_cancelled_authorize", "cancelled"},
      {"error=signin_suspended", "Sign-in is temporarily unavailable. Please try again later."},
      {"ticket=tk_x&error=account_unavailable", "This account cannot sign in here. Please contact support."},
      {"error=exchange_failed&ticket=tk_x", "Apple did not confirm your identity. Please try again."},
      {"error=SIGNIN_SUSPENDED", "Something went wrong. Please try again."},
      {"error=", "Something went wrong. Please try again."},
      {"", "Apple did not confirm your identity. Please try again."},
      {"ticket=&ticket=tk_second", "Apple did not confirm your identity. Please try again."},
  };
  for (const auto& c : cases) {
    service.set_apple_redirect(c.query);
    auto r = sign_in();
    if (c.outcome == "cancelled") {
      ASSERT_TRUE(r) << r.error().fmt();
      EXPECT_EQ(core::json::to_text(*r), R"({"status":"cancelled"})");
    } else {
      EXPECT_EQ(failure(r), c.outcome) << c.query;
    }
  }
  EXPECT_THAT(fake.requests_to("/api/user/auth/apple/exchange"), IsEmpty());

  // Two tickets: the first one is exchanged (here one the service never issued, which it refuses).
  service.set_apple_redirect("ticket=tk_first&ticket=tk_second");
  auto r = sign_in();
  ASSERT_FALSE(r);
  // A server error, as opposed to the local failures above, proves that the exchange was really
  // asked.
  EXPECT_EQ(r.error().kind, net::ApiError::Kind::server);
  EXPECT_EQ(nlohmann::json::parse(fake.requests_to("/api/user/auth/apple/exchange").at(0).body)["ticket"], "tk_first");
}

TEST_F(AppleSignIn, TimesOutWhenTheBrowserNeverComesBack) {
  // Makes the fake keep the browser instead of sending it back to the listener.
  service.set_apple_redirect("stay");
  EXPECT_EQ(failure(sign_in("signin", std::nullopt, 1s)),
            "Sign in with Apple timed out. Press the button again when you are ready.");
  // The page was opened, so the timeout comes from waiting for the return and not from a failed
  // start.
  EXPECT_EQ(visits(1).size(), 1u);
}

TEST(AppleRules, ErrorTexts) {
  EXPECT_EQ(net::apple_error_message("signin_suspended"),
            "Sign-in is temporarily unavailable. Please try again later.");
  EXPECT_EQ(net::apple_error_message("exchange_failed"), "Apple did not confirm your identity. Please try again.");
  EXPECT_EQ(net::apple_error_message("account_unavailable"),
            "This account cannot sign in here. Please contact support.");
  // Case matters here too, so a near miss gets the general sentence.
  EXPECT_EQ(net::apple_error_message("Exchange_failed"), "Something went wrong. Please try again.");
}

}  // namespace
