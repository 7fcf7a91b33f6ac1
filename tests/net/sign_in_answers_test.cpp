// Reading the sign-in service's answers: tokens, tenant sessions, the olympiad list and the
// claims of an access token.
#include "net/sign_in_answers.hpp"

#include <gtest/gtest.h>

#include "session_fixture.hpp"

namespace {

using net::ApiError;
using nlohmann::json;
using sessiontest::access_for;
using sessiontest::token_with;

TEST(SignInTokens, ReadsOrSaysWhatIsMissing) {
  const std::string good = access_for("acc-1");
  struct Case {
    const char* name;
    json answer;
    std::string want;  // the account id, or the error's message
  };
  const Case cases[] = {
      {"both tokens", {{"accessToken", good}, {"refreshToken", "r1"}}, "acc-1"},
      {"both missing: the access token first", json::object(), "the sign-in response carried no accessToken"},
      {"refresh token null",
       {{"accessToken", good}, {"refreshToken", nullptr}},
       "the sign-in response carried no refreshToken \u2014 was quorvel_client_id sent?"},
      {"token without a dot",
       {{"accessToken", "opaque"}, {"refreshToken", "r"}},
       "the access token carried no _id claim"},
      {"padded claims",
       {{"accessToken", "h." + core::base64url_encode(std::string(R"({"_id":"a"})")) + "=.s"}, {"refreshToken", "r"}},
       "the access token carried no _id claim"},
      {"_id a number",
       {{"accessToken", token_with({{"_id", 5}})}, {"refreshToken", "r"}},
       "the access token carried no _id claim"},
      {"one dot only",
       {{"accessToken", "h." + core::base64url_encode(std::string(R"({"_id":"solo"})"))}, {"refreshToken", "r"}},
       "solo"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto t = net::SignInTokens::read(c.answer);
    if (t) {
      EXPECT_EQ(t->account_id, c.want);
      EXPECT_EQ(t->refresh_token, c.answer["refreshToken"]);
    } else {
      EXPECT_EQ(t.error(), ApiError::incomplete_answer(c.want));
      // The student reads a sentence; what was missing is for the log.
      EXPECT_EQ(t.error().to_json()["message"],
                "The service's answer was incomplete, so this did not go through. Try again in a moment.");
      EXPECT_EQ(t.error().fmt(), "client: " + c.want);
    }
  }
}

TEST(TenantSessionRead, RefreshTokenAndUserFallbacks) {
  const std::string with_id = access_for("t-from-token");
  struct Case {
    const char* name;
    json answer;
    std::string refresh, user, error;
  };
  const Case cases[] = {
      {"all given",
       {{"accessToken", "a"}, {"tenantRefreshToken", "tr"}, {"refreshToken", "r"}, {"tenantUserId", "u"}},
       "tr",
       "u",
       ""},
      {"refreshToken stands in", {{"accessToken", "a"}, {"refreshToken", "r"}, {"tenantUserId", "u"}}, "r", "u", ""},
      {"no refresh token at all", {{"accessToken", "a"}, {"tenantUserId", "u"}}, "", "u", ""},
      {"user from the token's claim", {{"accessToken", with_id}}, "", "t-from-token", ""},
      {"no user", {{"accessToken", "opaque"}}, "", "", "the tenant session named no user"},
      {"no access token", {{"tenantUserId", "u"}}, "", "", "the tenant session carried no accessToken"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto t = net::TenantSession::read(c.answer, "caskene", 1);
    if (!c.error.empty()) {
      ASSERT_FALSE(t);
      EXPECT_EQ(t.error(), ApiError::incomplete_answer(c.error));
      continue;
    }
    ASSERT_TRUE(t) << t.error().fmt();
    EXPECT_EQ(t->organization, "caskene");
    EXPECT_EQ(t->brand, 1);
    EXPECT_EQ(t->refresh_token, c.refresh);
    EXPECT_EQ(t->tenant_user_id, c.user);
  }
}

TEST(OauthBrands, KeepsReadableEntriesInOrder) {
  json answer = {{"oauth", json::array({{{"organization", "brevolt"}, {"name", "Brevolt Cup"}},
                                        {{"platform", "caskene"}},
                                        {{"slug", "Unheard Olympiad"}},
                                        {{"name", "no organization"}},
                                        5,
                                        {{"organization", 7}, {"platform", "fonmarra"}},
                                        {{"organization", "Dovrani"}},
                                        {{"organization", "brevolt"}}})}};
  auto list = net::oauth_brands(answer);
  json written = json::parse(core::json::to_text(list));
  EXPECT_EQ(written, json::parse(R"([
    {"organization":"brevolt","brand":"brevolt","name":"Brevolt Cup"},
    {"organization":"caskene","brand":"caskene","name":null},
    {"organization":"Unheard Olympiad","brand":null,"name":null},
    {"organization":"fonmarra","brand":"fonmarra","name":null},
    {"organization":"Dovrani","brand":null,"name":null},
    {"organization":"brevolt","brand":"brevolt","name":null}])"));
  EXPECT_TRUE(net::oauth_brands({{"oauth", {{"organization", "brevolt"}}}}).empty()) << "an object is not a list";
  EXPECT_TRUE(net::oauth_brands(json::object()).empty());
}

TEST(JwtClaims, AnyJsonOrNothing) {
  EXPECT_EQ(net::jwt_claims(token_with({{"_id", "a"}, {"grade", 9}})), json({{"_id", "a"}, {"grade", 9}}));
  EXPECT_EQ(net::jwt_claims("a." + core::base64url_encode(std::string("[1,2]")) + ".c"), json({1, 2}));
  EXPECT_EQ(net::jwt_claims("nodots"), std::nullopt);
  EXPECT_EQ(net::jwt_claims("a.b*c.d"), std::nullopt);
  EXPECT_EQ(net::jwt_claims("a." + core::base64url_encode(std::string("not json")) + ".c"), std::nullopt);
  EXPECT_EQ(net::token_account_id(token_with({{"_id", ""}})), "");
  EXPECT_EQ(net::token_account_id(token_with(json::array())), std::nullopt);
}

}  // namespace
