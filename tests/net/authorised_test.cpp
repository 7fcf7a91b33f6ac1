// The client's own requests by brand: which tenant session they carry, and when a 401 renews.
#include "net/authorised.hpp"

#include <gtest/gtest.h>

#include "net/tenant.hpp"
#include "session_fixture.hpp"

namespace {

using fakes::Reply;
using net::ApiError;
using nlohmann::json;
using namespace sessiontest;

class ByBrand : public SessionTest {
 protected:
  // Signs in and enters the olympiad, so that brand 1 holds the tenant token ta-1 and can renew
  // it. The recorded requests are then cleared, so that the tests count their own alone.
  void entered_caskene() {
    adopt("acc-1", "r-0");
    fake.on("POST", "/api/user/oauth/tenant-session",
            Reply::json(200, {{"accessToken", "ta-1"}, {"tenantRefreshToken", "tr-1"}, {"tenantUserId", "tu-1"}}));
    ASSERT_TRUE(run(net::enter_olympiad(net, "caskene")));
    fake.clear_requests();
  }
  net::ApiResult send(net::Brand brand, std::optional<std::string> recording = std::nullopt) {
    net::BrandRequest r;
    r.brand = brand;
    // Lower case on purpose: the first test expects POST on the wire.
    r.method = "post";
    r.path = "/api/record/heartbeat";
    r.body = json({{"beat", 1}});
    r.recording_token = std::move(recording);
    return run(net::request(*net, std::move(r)));
  }
};

TEST_F(ByBrand, CarriesTheBrandsTenantSessionAndRenewsIt) {
  entered_caskene();
  // Refuses the first token and accepts others, so success depends on the second attempt carrying
  // the renewed ta-2.
  fake.on("POST", "/api/record/heartbeat", [](const fakes::Recorded& r) {
    if (r.header("Authorization") == "Bearer ta-1") return Reply::json(401, {});
    return Reply::json(200, {{"ok", true}});
  });
  fake.on("POST", kRefresh, Reply::json(200, {{"accessToken", "ta-2"}, {"tenantUserId", "tu-1"}}));
  auto r = send(1);
  ASSERT_TRUE(r) << r.error().fmt();
  auto sent = fake.requests_to("/api/record/heartbeat");
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0].method, "POST");
  EXPECT_EQ(sent[1].header("Authorization"), "Bearer ta-2");
  // The body must survive the first attempt to be sent again unchanged.
  EXPECT_EQ(sent[1].body, R"({"beat":1})");
}

TEST_F(ByBrand, A401WithoutATenantSessionOrWithARecordingTokenIsReturned) {
  entered_caskene();
  fake.on("POST", "/api/record/heartbeat", Reply::json(401, {{"message", "Gone."}}));
  // Brand 2 has no tenant session to renew. Brand 1 has one, but a recording token takes its
  // place, so the 401 concerns the grant and renewing would not help.
  for (auto [brand, recording] : {std::pair<net::Brand, std::optional<std::string>>{2, std::nullopt},
                                  std::pair<net::Brand, std::optional<std::string>>{1, "grant-1"}}) {
    fake.clear_requests();
    auto r = send(brand, recording);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().status, 401);
    auto sent = fake.requests();
    ASSERT_EQ(sent.size(), 1u) << "nothing renewed, nothing sent again";
    EXPECT_EQ(sent[0].header("Authorization"), std::nullopt);
    // Compares optionals, so the brand 2 round also proves that the header is absent.
    EXPECT_EQ(sent[0].header("x-recording-token"), recording);
  }
}

TEST_F(ByBrand, AMethodThatIsNoTokenIsRefused) {
  net::BrandRequest r;
  // The space makes it invalid as an HTTP token, and it is refused before anything is sent.
  r.method = "PO ST";
  r.path = "/api/x";
  auto a = run(net::request(*net, std::move(r)));
  ASSERT_FALSE(a);
  EXPECT_EQ(a.error(), ApiError::client("PO ST is not an HTTP method"));
  EXPECT_TRUE(fake.requests().empty());
}

}  // namespace
