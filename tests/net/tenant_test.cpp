// Olympiad entry and tenant sessions: the exchange, the entered olympiad and the device's
// last olympiad, the tenant refresh after a portal's 401 with its retries and fallback, and
// answers that arrive after the student left.
#include "net/tenant.hpp"

#include <fstream>

#include <gtest/gtest.h>

#include "net/api_command.hpp"
#include "net/sign_out.hpp"
#include "net/tenant_renewal.hpp"
#include "session_fixture.hpp"

namespace {

using fakes::Reply;
using net::ApiError;
using nlohmann::json;
using std::chrono::milliseconds;
using namespace sessiontest;
using namespace std::chrono_literals;

constexpr const char* kExchange = "/api/user/oauth/tenant-session";
constexpr const char* kExams = "/api/exam/list";

// Takes the data folder as a parameter and reads what was really written; an absent key and a null
// one both come back as null.
json last_olympiad_on_disk(const std::filesystem::path& data) {
  std::ifstream in(data / "device.json");
  return json::parse(in)["last_olympiad"];
}

// Plays the exchange, the refresh and the portal through one fake service, and gives each token a
// telling prefix so that a test can see which session a request used.
class Tenant : public SessionTest {
 protected:
  std::shared_ptr<std::atomic<int>> minted = std::make_shared<std::atomic<int>>(0);

  // The exchange mints "ta-<n>" with tenant refresh token "tr-<n>" for tenant user "tu-1".
  void minting(std::string user = "tu-1") {
    // The handler holds its own copy of the counter pointer, so it does not depend on the fixture
    // object.
    auto n = minted;
    fake.on("POST", kExchange, [n, user](const fakes::Recorded&) {
      // Counts before use, so the first exchange gives "ta-1" and "tr-1". The number in a token
      // therefore tells how many exchanges had been made.
      int i = ++*n;
      return Reply::json(200, {{"accessToken", "ta-" + std::to_string(i)},
                               {"tenantRefreshToken", "tr-" + std::to_string(i)},
                               {"tenantUserId", user}});
    });
  }
  std::expected<net::SessionStatus, ApiError> enter(const std::string& org) {
    return run(net::enter_olympiad(net, org));
  }
  net::ApiResult exams() {
    return run(net::api(net, net::Target::tenant, "GET", kExams, std::nullopt, std::nullopt, std::nullopt));
  }
  // Main and tenant refreshes go to the same path, so they are told apart by the token in the
  // body: "tr-1" is counted, the main session's "r-0" is not.
  std::vector<fakes::Recorded> tenant_refreshes() {
    std::vector<fakes::Recorded> out;
    for (auto& r : fake.requests_to(kRefresh))
      if (refresh_token_sent(r).starts_with("tr-")) out.push_back(r);
    return out;
  }
  // The portal: 401 to the first tenant token, the list to any other.
  void portal_expiring_first_token() {
    fake.on("GET", kExams, [](const fakes::Recorded& r) {
      // Just "ta-1" is refused, so a retry passes only if it really carries a different token.
      if (r.header("Authorization") == "Bearer ta-1") return Reply::json(401, {{"message", "Expired."}});
      return Reply::json(200, json::array({"exam"}));
    });
  }
};

TEST_F(Tenant, EnteringNeedsASignInAndASlug) {
  minting();
  // The sign-in is checked before the slug: the unknown "Brevolt" and the valid "brevolt" get the
  // same error.
  for (const char* org : {"Brevolt", "brevolt"}) {
    auto s = enter(org);
    ASSERT_FALSE(s);
    EXPECT_EQ(s.error(), ApiError::no_session("Sign in before entering an olympiad."));
  }
  adopt("acc-1", "r-0");
  auto s = enter("Brevolt");
  ASSERT_FALSE(s);
  // Slugs are case-sensitive. "Brevolt" is refused here, while the next test enters "brevolt".
  EXPECT_EQ(s.error(), ApiError::client("this build has no host for the olympiad 'Brevolt'"));
  // Both refusals happen locally, before any exchange is sent.
  EXPECT_TRUE(fake.requests().empty());
}

TEST_F(Tenant, EnteringKeepsTheSessionAndTheLastOlympiad) {
  adopt("acc-1", "r-0");
  minting();
  auto s = enter("brevolt");
  ASSERT_TRUE(s) << s.error().fmt();
  EXPECT_EQ(s->organization, "brevolt");
  EXPECT_EQ(s->brand, "brevolt");
  EXPECT_EQ(s->last_olympiad, "brevolt");
  EXPECT_EQ(last_olympiad_on_disk(dir / "data"), "brevolt");
  auto sent = fake.requests_to(kExchange);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(json::parse(sent[0].body), json({{"organization", "brevolt"}}));
  // The exchange is authorised with the main session's access token; the body names only the
  // olympiad.
  EXPECT_EQ(sent[0].header("Authorization"), "Bearer " + access_for("acc-1"));
  EXPECT_EQ(exam_log->calls().back(), "upload");

  ASSERT_TRUE(enter("caskene"));
  auto d = enter("svo");
  ASSERT_TRUE(d);
  EXPECT_EQ(d->organization, "svo");
  EXPECT_EQ(state().tenants.size(), 3u) << "olympiads entered earlier keep their sessions";
  ASSERT_TRUE(enter("svo"));
  // The exchanges were brevolt 1, caskene 2, svo 3 and svo again 4, so "ta-4" shows that the
  // second entry fetched a new session and did not reuse "ta-3".
  EXPECT_EQ(state().tenants.at("svo").access_token, "ta-4") << "entering again replaces the session";
}

TEST_F(Tenant, WithoutKeepSignedInTheLastOlympiadStays) {
  adopt("acc-1", "r-0", false);
  minting();
  auto s = enter("dovrani");
  ASSERT_TRUE(s);
  EXPECT_EQ(s->organization, "dovrani");
  // The olympiad is entered for this run, but neither the status nor the file remembers it.
  EXPECT_EQ(s->last_olympiad, std::nullopt);
  EXPECT_EQ(last_olympiad_on_disk(dir / "data"), nullptr);
}

TEST_F(Tenant, AnUnwritableDataFolderDoesNotStopTheEntry) {
  // A plain file stands where a parent folder is needed, so creating the data folder fails
  // whatever the user's permissions are.
  std::ofstream(dir / "a-file") << "x";
  // The new `net` has to be in place before `adopt`, so that the session goes into the one under
  // test.
  net = make_net(dir / "a-file" / "data");
  adopt("acc-1", "r-0");
  minting();
  auto s = enter("estrelia");
  ASSERT_TRUE(s) << s.error().fmt();
  // The status still names the olympiad although it could not be saved to disk.
  EXPECT_EQ(s->last_olympiad, "estrelia");
}

TEST_F(Tenant, ExchangeAnswered401RenewsTheMainSessionOnce) {
  adopt("acc-1", "r-0");
  rotating_refresh("acc-1");
  const std::string renewed = access_for("acc-1", "renewed-1");
  // The first exchange carries the old token and gets 401, one refresh follows, and the second
  // exchange carries the renewed token: two exchanges and one refresh.
  fake.on("POST", kExchange, [renewed](const fakes::Recorded& r) {
    if (r.header("Authorization") != "Bearer " + renewed) return Reply::json(401, {{"message", "Expired."}});
    return Reply::json(200, {{"accessToken", "ta-1"}, {"tenantUserId", "tu-1"}});
  });
  ASSERT_TRUE(enter("fonmarra"));
  EXPECT_EQ(fake.requests_to(kExchange).size(), 2u);
  EXPECT_EQ(fake.requests_to(kRefresh).size(), 1u);

  // Now the exchange refuses whatever token it gets, so renewing cannot help and the 401 must
  // reach the caller.
  fake.on("POST", kExchange, Reply::json(401, {{"message", "Still no."}}));
  auto s = enter("brevolt");
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().status, 401);
  EXPECT_EQ(state().entered_olympiad, "fonmarra") << "a failed entry changes nothing";
}

TEST_F(Tenant, AnUnreadableExchangeStoresNothing) {
  adopt("acc-1", "r-0");
  // The status is 200, but without a tenant user the session cannot be tied to anyone, so it
  // counts as a failure.
  fake.on("POST", kExchange, Reply::json(200, {{"accessToken", "opaque"}}));
  auto s = enter("brevolt");
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error(), ApiError::incomplete_answer("the tenant session named no user"));
  EXPECT_TRUE(state().tenants.empty());
  EXPECT_FALSE(state().entered_olympiad);
}

TEST_F(Tenant, AnExchangeThatFinishesAfterASignOutIsDropped) {
  adopt("acc-1", "r-0");
  auto n = net;
  core::Runtime* runtime = &rt;
  fake.on("POST", kExchange, [n, runtime](const fakes::Recorded&) {
    // Waits for the sign-out to finish before the exchange is answered, which fixes the order: the
    // answer always arrives after the student has left.
    runtime->spawn(net::sign_out(n, true), boost::asio::use_future).get();
    // The answer itself is complete and valid, so it can be dropped only because of the sign-out
    // in between.
    return Reply::json(200, {{"accessToken", "ta-1"}, {"tenantUserId", "tu-1"}});
  });
  auto s = enter("brevolt");
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error(), net::session_replaced_text());
  EXPECT_TRUE(state().tenants.empty());
  EXPECT_FALSE(state().entered_olympiad);
  // The late answer must not bring back the last olympiad on disk either.
  EXPECT_EQ(last_olympiad_on_disk(dir / "data"), nullptr);
  EXPECT_EQ(log.count("[session] a tenant session arrived after the student it was minted for left this computer; "
                      "dropped"),
            1);
}

TEST_F(Tenant, NoOlympiadBeforeEntering) {
  adopt("acc-1", "r-0");
  auto r = exams();
  ASSERT_FALSE(r);
  // A sign-in alone is not enough for a tenant call; the error names the path that was asked for,
  // and nothing is sent.
  EXPECT_EQ(r.error(), ApiError::no_olympiad(kExams));
  EXPECT_TRUE(fake.requests().empty());
}

TEST_F(Tenant, A401IsRenewedAtThePortalWithoutAToken) {
  adopt("acc-1", "r-0");
  minting();
  ASSERT_TRUE(enter("caskene"));
  portal_expiring_first_token();
  fake.on("POST", kRefresh,
          Reply::json(200, {{"accessToken", "ta-renewed"}, {"tenantUserId", "tu-1"}}));  // no new refresh token
  exam_log->clear();
  auto r = exams();
  ASSERT_TRUE(r) << r.error().fmt();
  auto refreshes = tenant_refreshes();
  ASSERT_EQ(refreshes.size(), 1u);
  // The refresh token in the body is the only credential: the expired access token is not sent
  // along.
  EXPECT_EQ(refreshes[0].header("Authorization"), std::nullopt);
  EXPECT_EQ(json::parse(refreshes[0].body), json({{"refreshToken", "tr-1"}}));
  // The list is asked for twice, first with "ta-1", which gets 401, then with the renewed token.
  auto sent = fake.requests_to(kExams);
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[1].header("Authorization"), "Bearer ta-renewed");
  EXPECT_EQ(state().tenants.at("caskene").refresh_token, "tr-1") << "kept when the answer has none";
  EXPECT_EQ(exam_log->calls(), (std::vector<std::string>{"recovered tenant 401"}));
  // The one exchange is the entry itself.
  EXPECT_EQ(fake.requests_to(kExchange).size(), 1u) << "no fallback";
}

TEST_F(Tenant, LostTenantRefreshAnswersFallBackToAFreshSession) {
  adopt("acc-1", "r-0");
  minting();
  ASSERT_TRUE(enter("caskene"));
  portal_expiring_first_token();
  // A closed connection leaves open whether the refresh was carried out, so it is retried, unlike
  // a refusal.
  fake.on("POST", kRefresh, Reply::close());
  exam_log->clear();
  auto r = exams();
  ASSERT_TRUE(r) << r.error().fmt();
  EXPECT_EQ(tenant_refreshes().size(), 4u) << "three presentations again, at 2, 6 and 15 s";
  // The waits are the gaps between presentations: 2 s, then 4 s more makes 6, then 9 s more makes
  // 15. The fake clock records them.
  EXPECT_EQ(clock->sleeps(), (std::vector<milliseconds>{2000ms, 4000ms, 9000ms}));
  EXPECT_EQ(log.count("[session] the tenant refresh answer was lost again; not retried"), 1);
  EXPECT_EQ(fake.requests_to(kExchange).size(), 2u) << "the fallback exchange";
  // The entry took "ta-1" and the fallback exchange "ta-2", which the portal accepts.
  EXPECT_EQ(fake.requests_to(kExams).back().header("Authorization"), "Bearer ta-2");
  // The 0 stands where a refused refresh shows its status, since no answer came. Each of the three
  // waits leaves a "retrying", the fourth loss a "gave-up"; then the fresh session is opened and
  // the call recovers.
  EXPECT_EQ(exam_log->calls(),
            (std::vector<std::string>{"retrying tenant 401 0 retrying", "retrying tenant 401 0 retrying",
                                      "retrying tenant 401 0 retrying", "retrying tenant 401 0 gave-up", "upload",
                                      "recovered tenant 401"}));
}

TEST_F(Tenant, ALostAnswerAfterTheBudgetIsNotRetried) {
  adopt("acc-1", "r-0");
  minting();
  ASSERT_TRUE(enter("caskene"));
  portal_expiring_first_token();
  auto c = clock;
  fake.on("POST", kRefresh, [c](const fakes::Recorded&) {
    // Moves the fake clock on while the refresh is under way, so when the loss is noticed the time
    // for retries has already run out and the first presentation stays the only one.
    c->advance(26s);
    return Reply::close();
  });
  // The call still succeeds, through a fresh exchange.
  ASSERT_TRUE(exams());
  EXPECT_EQ(tenant_refreshes().size(), 1u);
  EXPECT_EQ(log.count("the tenant refresh answer was lost again; not retried"), 1);
}

TEST_F(Tenant, ARefusedOrMissingTenantRefreshOpensAFreshSession) {
  adopt("acc-1", "r-0");
  minting();
  ASSERT_TRUE(enter("caskene"));
  portal_expiring_first_token();
  fake.on("POST", kRefresh, Reply::json(401, {{"message", "Refused."}}));
  exam_log->clear();
  ASSERT_TRUE(exams());
  // A 401 is a real answer, so there is no second try: the very first record is "gave-up". The
  // first 401 is the portal's, the second the refresh's.
  EXPECT_EQ(exam_log->calls().front(), "retrying tenant 401 401 gave-up");
  EXPECT_EQ(fake.requests_to(kExchange).size(), 2u);

  // A session minted without a tenant refresh token is renewed by a fresh exchange at once.
  fake.clear_requests();
  // Gives "ta-1" again because that is the token the portal refuses, and leaves out the tenant
  // refresh token.
  fake.on("POST", kExchange, Reply::json(200, {{"accessToken", "ta-1"}, {"tenantUserId", "tu-1"}}));
  ASSERT_TRUE(enter("dovrani"));
  // Changed only after the entry, so the renewal gets "ta-9", which the portal accepts.
  fake.on("POST", kExchange, Reply::json(200, {{"accessToken", "ta-9"}, {"tenantUserId", "tu-1"}}));
  ASSERT_TRUE(exams());
  EXPECT_TRUE(tenant_refreshes().empty());
  // The requests were cleared before this part, so the two are the entry to dovrani and its
  // renewal.
  EXPECT_EQ(fake.requests_to(kExchange).size(), 2u);
}

TEST_F(Tenant, ARenewalForAnotherTenantUserIsDropped) {
  adopt("acc-1", "r-0");
  minting();
  ASSERT_TRUE(enter("caskene"));
  portal_expiring_first_token();
  // The refresh succeeds but names another user than the "tu-1" the session was opened for.
  fake.on("POST", kRefresh, Reply::json(200, {{"accessToken", "ta-x"}, {"tenantUserId", "someone-else"}}));
  auto r = exams();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), net::session_replaced_text());
  // The old token stays: the foreign one must not be stored, even though the old one has expired.
  EXPECT_EQ(state().tenants.at("caskene").access_token, "ta-1");
  EXPECT_EQ(log.count("[session] a tenant refresh arrived after the student it was for left this computer; dropped"),
            1);
}

}  // namespace
