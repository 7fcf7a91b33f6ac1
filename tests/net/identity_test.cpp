// Identity links and the sign-in methods commands: the reading of an identity-link answer,
// the pending link's hold, and the commands against the fake, with the link verifier checked
// by the fake against the challenge that went out with the sign-in.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/json/json.hpp"
#include "core/registry.hpp"
#include "fakes/manual_clock.hpp"
#include "net/browser_fixture.hpp"
#include "net/session.hpp"
#include "net/sign_out.hpp"

namespace {

using namespace std::chrono_literals;
using browsertest::SignInTest;
using testing::ElementsAre;
using testing::IsEmpty;

// Runs the answer through IdentityLink::read and serialises the result, so one string comparison
// checks field names, field order and defaults together. An answer that read does not accept as an
// identity link gives "none". The provider argument fills in when the answer names no provider.
std::string read_text(const nlohmann::json& answer, std::string provider = "google") {
  auto link = net::IdentityLink::read(answer, provider);
  return link ? core::json::to_text(link->result()) : "none";
}

TEST(IdentityLinkRead, ReadsTheThreeKindsByTheirStatus) {
  struct Case {
    nlohmann::json answer;
    std::string result;
  } cases[] = {
      {{{"status", "link"},
        {"email", "s@x.org"},
        {"isPrivateEmail", true},
        {"linkToken", "lt"},
        {"linkExpiresAt", "later"}},
       R"({"status":"link","provider":"google","email":"s@x.org","isPrivateEmail":true,"linkToken":"lt","linkExpiresAt":"later"})"},
      {{{"status", "LINK"}}, "none"},
      {{{"status", "signedIn"}}, "none"},
      {{{"accessToken", "a"}}, "none"},
      {nlohmann::json::array(), "none"},
      // An empty provider, organization or link token counts as missing.
      {{{"status", "existing-account"},
        {"provider", ""},
        {"organization", ""},
        {"linkToken", ""},
        {"signInOptions", {"password", 3, "apple"}}},
       R"({"status":"existingAccount","provider":"google","reason":"","email":"","organization":"common","signInOptions":["password","apple"]})"},
      {{{"status", "existing-account"},
        {"provider", "apple"},
        {"reason", "email-taken"},
        {"signInOptions", "password"}},
       R"({"status":"existingAccount","provider":"apple","reason":"email-taken","email":"","organization":"common","signInOptions":[]})"},
      {{{"status", "register"},
        {"isPrivateEmail", "true"},
        {"emailRequired", true},
        {"firstName", "Ana"},
        {"lastName", 5},
        {"nameSource", "apple"},
        {"token", "rt"},
        {"organization", "brevolt"}},
       R"({"status":"register","provider":"google","email":"","isPrivateEmail":false,"emailRequired":true,"firstName":"Ana","lastName":"","nameSource":"apple","token":"rt","organization":"brevolt"})"},
  };
  // A field of the wrong type reads as if it were absent: isPrivateEmail "true" gives false,
  // lastName 5 gives an empty string, and the 3 among the signInOptions is dropped. A missing
  // email is still written as an empty string, but a missing link token is left out. The status is
  // matched by case, so "LINK" is no link.
  for (const auto& c : cases) EXPECT_EQ(read_text(c.answer), c.result) << c.answer.dump();
}

// Works one slot on a manual clock, so the age limit is checked to the millisecond without
// waiting. A successful take hands over the verifier and empties the slot, which is what makes a
// link usable once.
TEST(PendingLinkHold, GivesTheVerifierOnceForItsTokenWithinFifteenMinutes) {
  auto clock = std::make_shared<fakes::ManualClock>();
  net::PendingLink slot(clock);
  slot.remember("lt-1", "verifier-1");
  EXPECT_EQ(slot.take("lt-2"), std::nullopt);  // another token leaves the link in place
  // Tokens are compared by case. This miss does not use up the link either, as the successful take
  // below shows.
  EXPECT_EQ(slot.take("LT-1"), std::nullopt);
  // At 899.999 s the link still counts. The case below shows that at exactly 900 s it no longer
  // does, so the limit itself is outside the hold.
  clock->advance(900s - 1ms);
  EXPECT_EQ(slot.take("lt-1"), "verifier-1");
  EXPECT_EQ(slot.take("lt-1"), std::nullopt);  // once

  slot.remember("lt-3", "verifier-3");
  clock->advance(900s);
  EXPECT_EQ(slot.take("lt-3"), std::nullopt);  // expired, and gone with that take
  // Back at the time of remember the link's age is 0 s again. If the expired take had refused but
  // kept the entry, the next take would return "verifier-3".
  clock->advance(-(900s));
  EXPECT_EQ(slot.take("lt-3"), std::nullopt);

  slot.remember("lt-4", "verifier-4");
  slot.remember("lt-5", "verifier-5");  // replaces
  // The slot holds one link, so lt-4 was lost when lt-5 came in. Asking for it must not disturb
  // lt-5, which the next line takes.
  EXPECT_EQ(slot.take("lt-4"), std::nullopt);
  EXPECT_EQ(slot.take("lt-5"), "verifier-5");

  slot.remember("lt-6", "verifier-6");
  // The link is 0 s old here, so the miss below can only come from clear and not from age.
  slot.clear();
  EXPECT_EQ(slot.take("lt-6"), std::nullopt);
}

TEST(PendingLinkHold, TheConfirmationBody) {
  // Without confirmation the body has just two keys: confirm is left out, not sent as false.
  EXPECT_EQ(net::link_confirm_body("lt", "v", false), nlohmann::json({{"linkToken", "lt"}, {"linkVerifier", "v"}}));
  EXPECT_EQ(net::link_confirm_body("lt", "v", true),
            nlohmann::json({{"linkToken", "lt"}, {"linkVerifier", "v"}, {"confirm", true}}));
}

// Helpers that run the commands against the fakes. A sign-in and its later confirmation must be
// given the same slot, because the link verifier passes from one to the other only through it.
class Identity : public SignInTest {
 protected:
  // Signs in with a password-style answer, so the sign-in service calls carry a token.
  void sign_in_first() {
    auto s = run(net::adopt_sign_in(*net, browsertest::signed_in_answer("acc-1"), false));
    // ASSERT_TRUE returns from this helper only. After a failure the calling test is marked failed
    // but carries on with its next line.
    ASSERT_TRUE(s) << s.error().fmt();
  }
  // Without a slot the options keep the fixture's pending link, the same one that link falls back
  // to. A slot passed in is used through its pointer and has to outlive the call.
  std::expected<net::SignInResult, net::ApiError> google_sign_in(net::PendingLink* slot = nullptr) {
    auto o = google_options();
    if (slot) o.pending = slot;
    return run(net::google_sign_in(*net, std::move(o), false, "link", std::nullopt));
  }
  std::expected<net::SignInResult, net::ApiError> apple_sign_in() {
    return run(net::apple_sign_in(*net, apple_options(), false, "link", std::nullopt));
  }
  // Confirms through the given slot, or through the fixture's pending link when slot is null.
  net::ApiResult link(std::string provider, std::string token, bool confirm, net::PendingLink* slot = nullptr) {
    return run(net::link_identity(*net, std::move(provider), std::move(token), confirm, slot ? *slot : pending));
  }
  // The full error link_identity gives when the slot yields no verifier for the token. It is of
  // the server kind with status 400 although no request was made. The provider is the display
  // name, so "Google" here goes with "google" in the command.
  static net::ApiError expired(std::string_view provider) {
    return net::ApiError::server(
        "This request has expired. Continue with " + std::string(provider) + " again to link your account.",
        "LINK_TOKEN_INVALID", std::nullopt, 400);
  }
};

// Follows one link verifier through the whole exchange: its challenge goes out with the verify
// request, the slot keeps it under "lt-g", and the confirmation takes it out and sends it.
TEST_F(Identity, ALinkOutcomeKeepsTheLinkVerifierForItsConfirmation) {
  sign_in_first();
  service.set_answer("google", {{"status", "link"}, {"email", "s@x.org"}, {"linkToken", "lt-g"}});
  auto r = google_sign_in();
  ASSERT_TRUE(r) << r.error().fmt();
  // The answer held neither isPrivateEmail nor linkExpiresAt. The first comes back as false, the
  // second is left out.
  EXPECT_EQ(core::json::to_text(*r),
            R"({"status":"link","provider":"google","email":"s@x.org","isPrivateEmail":false,"linkToken":"lt-g"})");
  EXPECT_EQ(run(net::session_status(*net)).svo_user_id, "acc-1") << "an identity-link answer adopts nothing";

  // The fake confirms only with the verifier of the challenge that went out with the verify.
  auto linked = link("google", "lt-g", true);
  ASSERT_TRUE(linked) << linked.error().fmt();
  EXPECT_EQ(*linked, nlohmann::json({{"linked", true}, {"provider", "google"}}));
  EXPECT_THAT(service.refusals(), IsEmpty());
  auto sent = fake.requests_to("/api/user/auth/google/link").at(0);
  // The confirmation runs under the session adopted at the start, so the identity is linked to
  // acc-1.
  EXPECT_EQ(sent.header("Authorization"), "Bearer " + browsertest::access_token_for("acc-1"));
  auto body = nlohmann::json::parse(sent.body);
  EXPECT_EQ(body["confirm"], true);
  auto verify = nlohmann::json::parse(fake.requests_to("/api/user/auth/google/verify").at(0).body);
  // Verify carried the S256 hash and the confirmation carries the value behind it, which ties the
  // two requests to the same client.
  EXPECT_EQ(fakes::pkce_s256(body["linkVerifier"].get<std::string>()), verify["linkChallenge"]);
  // The Google code exchange has a PKCE verifier of its own. The link verifier must be a different
  // value, since code_verifier has already gone out in the token request.
  EXPECT_NE(body["linkVerifier"], fakes::form_value(google.token_requests().at(0), "code_verifier"));

  // Spent: a second confirmation is refused here, without a request.
  EXPECT_EQ(link("google", "lt-g", true), std::unexpected(expired("Google")));
  EXPECT_EQ(fake.requests_to("/api/user/auth/google/link").size(), 1u);
}

TEST_F(Identity, OnlyTheLatestLinkCanBeConfirmed) {
  sign_in_first();
  // Neither answer here has the status "link". The verifier is kept for an existing-account or
  // register answer too, as long as it brings a link token.
  service.set_answer("google", {{"status", "existing-account"}, {"linkToken", "lt-g"}});
  service.set_answer("apple", {{"status", "register"}, {"linkToken", "lt-a"}, {"token", "reg"}});
  ASSERT_TRUE(google_sign_in());
  ASSERT_TRUE(apple_sign_in());
  // The Apple sign-in replaced lt-g in the shared slot. This refused confirmation must leave lt-a
  // there for the next one.
  EXPECT_EQ(link("google", "lt-g", false), std::unexpected(expired("Google")));
  auto linked = link("apple", "lt-a", false);
  ASSERT_TRUE(linked) << linked.error().fmt();
  auto body = nlohmann::json::parse(fake.requests_to("/api/user/auth/apple/link").at(0).body);
  EXPECT_EQ(body.size(), 2u) << "no confirm key when not confirming";
  EXPECT_THAT(fake.requests_to("/api/user/auth/google/link"), IsEmpty());
}

TEST_F(Identity, ALinkTakenAfterFifteenMinutesIsGone) {
  sign_in_first();
  auto clock = std::make_shared<fakes::ManualClock>();
  // A separate slot on a manual clock, handed to both the sign-in and the confirmation so that the
  // test controls the link's age.
  net::PendingLink slot(clock);
  service.set_answer("google", {{"status", "link"}, {"linkToken", "lt-late"}});
  ASSERT_TRUE(google_sign_in(&slot));
  clock->advance(900s + 1s);
  EXPECT_EQ(link("google", "lt-late", true, &slot), std::unexpected(expired("Google")));
  // Returns to the moment the link was stored. It would count as fresh again if the late take had
  // left it in place.
  clock->advance(-(900s + 1s));
  EXPECT_EQ(link("apple", "lt-late", true, &slot), std::unexpected(expired("Apple"))) << "the slot is empty now";
  EXPECT_THAT(fake.requests_to("/api/user/auth/google/link"), IsEmpty());
}

TEST_F(Identity, AnAnswerWithoutALinkTokenKeepsNothing) {
  pending.remember("lt-old", "v-old");
  net::PkcePair pair = net::pkce_pair();
  // Calls the step after the provider's answer directly. The outcome is still a Link, but without
  // a token there is nothing to store the verifier under, so the older link must stay confirmable.
  auto r = run(net::account_notices(*net, {{"status", "link"}, {"email", "e"}}, "apple", false, pair, pending));
  ASSERT_TRUE(r);
  EXPECT_TRUE(std::holds_alternative<net::sign_in::Link>(*r));
  EXPECT_EQ(pending.take("lt-old"), "v-old");

  // An answer without a recognised status is a sign-in; its failure is the adoption's.
  auto bad =
      run(net::account_notices(*net, {{"status", "signedIn"}, {"accessToken", "x"}}, "apple", false, pair, pending));
  ASSERT_FALSE(bad);
  // The escapes are the UTF-8 bytes of an em dash.
  EXPECT_EQ(bad.error().detail,
            "the sign-in response carried no refreshToken \xE2\x80\x94 was quorvel_client_id sent?");
}

TEST_F(Identity, SignOutForgetsThePendingLink) {
  auto slot = std::make_shared<net::PendingLink>();
  // The registry outlives a single test, so it is emptied before and after. Otherwise the slot
  // registered here would still be found by later tests.
  core::registry_detail::clear_for_tests();
  core::register_object(slot);
  // Neither this call nor sign_out is given the slot, so sign-out has to find it through the
  // registry. That is why the slot is registered first.
  net::join_sign_out(*net);
  sign_in_first();
  slot->remember("lt-out", "v");
  run(net::sign_out(net, true));
  EXPECT_EQ(slot->take("lt-out"), std::nullopt);
  core::registry_detail::clear_for_tests();
}

TEST_F(Identity, ProvidersAreNamedExactly) {
  // Names match only in exact lower case. "password" is a sign-in method but not a provider, and
  // the empty name gives a message that starts with a space.
  for (std::string provider : {"Google", "APPLE", "", "password"}) {
    auto expected = std::unexpected(net::ApiError::client(provider + " is not a sign-in provider"));
    EXPECT_EQ(run(net::remove_sign_in_method(*net, provider)), expected);
    pending.remember("lt", "v");
    // The name must be checked before the slot is read. In the other order a misspelt provider
    // would use up the link.
    EXPECT_EQ(link(provider, "lt", true), expected);
    EXPECT_EQ(pending.take("lt"), "v") << "a refused provider leaves the link";
  }
  // No session was adopted in this test, yet the error is about the name: the provider check comes
  // before any use of the session.
  EXPECT_THAT(fake.requests(), IsEmpty());
}

TEST_F(Identity, SignInMethodsGoToTheSignInServiceWithTheSession) {
  sign_in_first();
  fake.on("GET", "/api/user/my/sign-in-methods",
          fakes::Reply::json(200, {{"password", {{"set", true}}}, {"google", {{"linked", false}}}}));
  fake.on("DELETE", "/api/user/my/sign-in-methods/apple",
          fakes::Reply::json(200, {{"signInMethods", {{"apple", {{"linked", false}}}}}}));
  fake.on("DELETE", "/api/user/my/sign-in-methods/google",
          fakes::Reply::json(409, {{"message", "This is your only way to sign in."}, {"code", "LAST_METHOD"}}));

  auto methods = run(net::sign_in_methods(*net));
  ASSERT_TRUE(methods) << methods.error().fmt();
  EXPECT_EQ((*methods)["password"]["set"], true);
  auto removed = run(net::remove_sign_in_method(*net, "apple"));
  ASSERT_TRUE(removed);
  EXPECT_EQ((*removed)["signInMethods"]["apple"]["linked"], false);
  auto refused = run(net::remove_sign_in_method(*net, "google"));
  ASSERT_FALSE(refused);
  // The service's refusal reaches the caller with its own status and message.
  EXPECT_EQ(refused.error().status, 409);
  EXPECT_EQ(refused.error().message, "This is your only way to sign in.");

  // Covers each recorded request, the refused DELETE included.
  for (const auto& r : fake.requests())
    EXPECT_EQ(r.header("Authorization"), "Bearer " + browsertest::access_token_for("acc-1")) << r.target;
}

TEST_F(Identity, AnExpiredSessionIsRenewedOnceForTheMethods) {
  sign_in_first();
  // The first GET gets 401 and the second 200, so a successful result means the call was repeated
  // after the refresh.
  fake.on_sequence("GET", "/api/user/my/sign-in-methods",
                   {fakes::Reply::json(401, {{"message", "Token expired."}}), fakes::Reply::json(200, {{"ok", true}})});
  fake.on("POST", "/api/user/auth/signin/refresh", fakes::Reply::json(200, browsertest::signed_in_answer("acc-1")));
  auto methods = run(net::sign_in_methods(*net));
  ASSERT_TRUE(methods) << methods.error().fmt();
  EXPECT_EQ(fake.requests_to("/api/user/my/sign-in-methods").size(), 2u);
  EXPECT_EQ(fake.requests_to("/api/user/auth/signin/refresh").size(), 1u);
}

TEST_F(Identity, PasswordLinkAndProviders) {
  fake.on("POST", "/api/user/auth/password/reset", fakes::Reply::json(200, {{"sent", true}}));
  // The last case is U+3000, the ideographic space, in UTF-8. Blank therefore means blank after
  // trimming Unicode spaces, not just ASCII ones, and such an address is refused before any
  // request.
  for (std::string blank : {"", " \t ", "\xE3\x80\x80\n"}) {
    EXPECT_EQ(run(net::request_password_link(*net, blank)),
              std::unexpected(net::ApiError::client("There is no email address on this account to send the link to.")));
  }
  EXPECT_THAT(fake.requests(), IsEmpty());

  // The trailing bytes are a no-break space. Both ends are trimmed, and the body below holds the
  // bare address.
  auto sent = run(net::request_password_link(*net, " \tana@example.org\xC2\xA0"));
  ASSERT_TRUE(sent) << sent.error().fmt();
  EXPECT_EQ(*sent, nlohmann::json({{"sent", true}}));
  auto request = fake.requests_to("/api/user/auth/password/reset").at(0);
  EXPECT_EQ(request.body, R"({"username":"ana@example.org"})");
  // This test adopts no session: the link can be asked for while signed out.
  EXPECT_FALSE(request.header("Authorization"));

  fake.on("POST", "/api/user/auth/password/reset", fakes::Reply::json(429, {{"message", "Try again in a minute."}}));
  auto refused = run(net::request_password_link(*net, "ana@example.org"));
  ASSERT_FALSE(refused);
  // A refusal by the service is of the server kind, while the blank address above was a client
  // error.
  EXPECT_EQ(refused.error().kind, net::ApiError::Kind::server);
  EXPECT_EQ(refused.error().message, "Try again in a minute.");

  auto providers = run(net::auth_providers(*net));
  ASSERT_TRUE(providers);
  EXPECT_EQ(*providers,
            nlohmann::json(
                {{"password", true}, {"apple", {{"desktop", true}, {"ios", true}}}, {"google", {{"desktop", true}}}}));
  // A failed lookup comes back as an error with its status, not as an empty set of providers.
  service.set_providers(fakes::Reply::json(404, {{"message", "Not Found"}}));
  auto missing = run(net::auth_providers(*net));
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().status, 404);
}

}  // namespace
