// The main-session renewal: its time rules, the grace window for lost answers, one renewal
// shared by many requests, refusals, and requests of a student who left.
#include "net/renewal.hpp"

#include <future>

#include <gtest/gtest.h>

#include "net/api_command.hpp"
#include "net/session_commands.hpp"
#include "net/sign_out.hpp"
#include "session_fixture.hpp"

namespace {

using fakes::Reply;
using net::ApiError;
using nlohmann::json;
using std::chrono::milliseconds;
using std::chrono::nanoseconds;
using namespace sessiontest;
using namespace std::chrono_literals;

// Slots lie at 2 s, 6 s and 15 s after the first presentation. The delay is the slot minus the
// time elapsed, never below zero, and a try is granted only if its start plus the 10 s budget
// stays under 25 s. For slot 2 at 100 ms that is 6000 - 100 = 5900 ms.
TEST(GraceRules, RetryDelay) {
  struct Case {
    // The number of the retry, counted from 1. Zero and anything past the last slot get no delay
    // at all.
    std::uint64_t n;
    nanoseconds elapsed;
    std::optional<nanoseconds> want;
  };
  const Case cases[] = {
      {1, 100ms, 1900ms},                     // a connection dropped at once: again at the 2 s slot
      {1, 500ms, 1500ms},     {1, 10s, 0ns},  // ran into the 10 s time-out: at once
      {2, 12s, 0ns},                          // 12 + 10 = 22
      {2, 14900ms, 0ns},                      // 24.9 s is still inside
      {2, 15s, std::nullopt}, {2, 100ms, 5900ms},
      {3, 0ns, std::nullopt},  // 15 + 10 reaches 25: the third slot never serves
      {0, 0ns, std::nullopt}, {4, 0ns, std::nullopt},
  };
  for (const auto& c : cases)
    EXPECT_EQ(net::grace_retry_delay(c.n, c.elapsed, net::renewal::kRequestBudget), c.want)
        << c.n << " at " << c.elapsed.count();
}

// Either clock alone can run short, so the longer reading counts. A wall clock that went backwards
// cannot be used, and the fixed 30 s put in its place lies beyond the 25 s window, so no slot is
// left.
TEST(GraceRules, ElapsedTakesTheLongerClock) {
  const auto wall = std::chrono::system_clock::now();
  const auto mono = std::chrono::steady_clock::now();
  EXPECT_EQ(net::renewal_elapsed(wall, mono, wall + 3s, mono + 1s), 3s);
  EXPECT_EQ(net::renewal_elapsed(wall, mono, wall + 1s, mono + 4s), 4s);
  EXPECT_EQ(net::renewal_elapsed(wall, mono, wall - 1h, mono + 1s), 30s) << "the system clock went back";
}

class Renewal : public SessionTest {
 protected:
  Renewal() = default;
  explicit Renewal(Patient p) : SessionTest(p) {}
  // The tokens as the service saw them, oldest first, counted since the requests were last
  // cleared.
  std::vector<std::string> presented() {
    std::vector<std::string> out;
    for (const auto& r : fake.requests_to(kRefresh)) out.push_back(refresh_token_sent(r));
    return out;
  }
  // A call that needs the main session, as refresh_session makes it.
  std::expected<net::SessionStatus, ApiError> refresh_now() { return run(net::refresh_session(net)); }
};

// A closed connection leaves it open whether the service has already used up the token, so the
// same one is presented again, but only for a limited time. The manual clock moves during sleeps:
// 0 s, then 2 s, then 6 s, and the third retry is refused because 15 + 10 reaches 25.
TEST_F(Renewal, LostAnswersArePresentedAgainInsideTheGraceWindow) {
  adopt("acc-1", "r-0");
  fake.on("POST", kRefresh, Reply::close());
  auto s = refresh_now();
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().kind, ApiError::Kind::offline);
  EXPECT_EQ(presented(), (std::vector<std::string>{"r-0", "r-0", "r-0"}));
  EXPECT_EQ(clock->sleeps(), (std::vector<milliseconds>{2000ms, 4000ms})) << "at 2 s and 6 s after the first";
  EXPECT_EQ(log.count("[session] the refresh answer was lost in transit; presenting the same token again in 2000 ms, "
                      "inside the grace window"),
            1);
  EXPECT_EQ(log.count("presenting the same token again in 4000 ms"), 1);
  EXPECT_EQ(log.count("[session] the refresh answer was lost and another try could no longer land inside the grace "
                      "window; not retried"),
            1);
  // Three lost answers give three hub calls: two that announce another try and one that gives up.
  EXPECT_EQ(exam_log->calls(),
            (std::vector<std::string>{"clear-context", "close-streaks", "retrying hub call 0 retrying",
                                      "retrying hub call 0 retrying", "retrying hub call 0 gave-up"}));
  EXPECT_TRUE(state().main) << "a lost answer signs nobody out";

  // Another call while the window holds presents the token once more (at 6 s: 6 + 10 < 25) ...
  ASSERT_FALSE(refresh_now());
  // Three from the first call and one more here. This one, sent at 6 s, is lost too, and no
  // further slot follows it.
  EXPECT_EQ(presented().size(), 4u);
  // ... but at 15 s after the first presentation it is not sent at all.
  clock->advance(9s);
  // Cleared so that the empty list checked below speaks for the late call alone.
  fake.clear_requests();
  auto late = refresh_now();
  ASSERT_FALSE(late);
  // The caller gets an offline error, not a sign-out: the session stays, and only this token is
  // held back.
  EXPECT_EQ(late.error(), ApiError::offline("the session could not be renewed in time; it is not presented again", true,
                                            ApiError::Network::timeout));
  EXPECT_TRUE(fake.requests().empty());
  EXPECT_EQ(log.count("[session] the refresh token's earlier answer was lost and its grace window has passed; it is "
                      "not presented again in this run"),
            1);
}

// The first answer is lost at 10 s, past the 2 s slot, so the retry goes out with no delay: 10 +
// 10 = 20 is under 25. It is lost at 20 s, and 20 + 10 leaves no room for a third.
TEST_F(Renewal, AnAnswerLostToTheTimeOutIsPresentedOnceMore) {
  adopt("acc-1", "r-0");
  auto slow = clock;
  fake.on("POST", kRefresh, [slow](const fakes::Recorded&) {
    slow->advance(10s);  // the request ran into the renewal client's time-out
    return Reply::close();
  });
  ASSERT_FALSE(refresh_now());
  EXPECT_EQ(presented().size(), 2u);
  EXPECT_EQ(clock->sleeps(), (std::vector<milliseconds>{0ms}));
  EXPECT_EQ(log.count("presenting the same token again in 0 ms, inside the grace window"), 1);
}

TEST_F(Renewal, ASystemClockSetBackClosesTheWindow) {
  adopt("acc-1", "r-0");
  auto c = clock;
  fake.on("POST", kRefresh, [c](const fakes::Recorded&) {
    // Setting the wall clock back makes the elapsed time count as 30 s, whatever the steady clock
    // says.
    c->set_wall_back(1h);
    return Reply::close();
  });
  ASSERT_FALSE(refresh_now());
  EXPECT_EQ(presented().size(), 1u) << "no slot is granted once the clock went back";
}

// A request that never left cannot have used up the token. It therefore opens no grace window and
// leaves nothing pending, and a later call can present the token as if for the first time.
TEST_F(Renewal, ARequestThatNeverLeftIsNotRetriedAndForgotten) {
  adopt("acc-1", "r-0");
  // A second Net with its own directory, pointed at an address that cannot be reached.
  auto offline = make_net(dir / "data2", kNowhere);
  ASSERT_TRUE(run(net::adopt_sign_in(*offline, sign_in_answer("acc-1", "r-0"), true)));
  auto s = run(net::refresh_session(offline));
  ASSERT_FALSE(s);
  EXPECT_TRUE(s.error().never_sent);
  EXPECT_FALSE(offline->pending_refresh) << "the token never reached the service";
  EXPECT_EQ(log.count("[session] the refresh never left this computer; not retried"), 1);
  EXPECT_TRUE(clock->sleeps().empty());
  offline->api().shutdown();
}

TEST_F(Renewal, RenewedOnDemandWithTheNewClaims) {
  // Adopted with one olympiad, so that the empty list after the renewal is a change the test can
  // see.
  adopt("acc-1", "r-0", true, json::array({{{"organization", "brevolt"}}}));
  rotating_refresh("acc-1");
  auto s = refresh_now();
  ASSERT_TRUE(s) << s.error().fmt();
  EXPECT_EQ(presented(), (std::vector<std::string>{"r-0"}));
  EXPECT_EQ((*s->profile)["tag"], "renewed-1");
  EXPECT_EQ(stored(), "r1");
  ASSERT_TRUE(state().olympiads);
  EXPECT_TRUE(state().olympiads->empty()) << "an answer without a list empties it";
  // The refresh request carries its token without an Authorization header, so the old access token
  // is not sent along.
  EXPECT_EQ(fake.requests_to(kRefresh)[0].header("Authorization"), std::nullopt);
}

TEST_F(Renewal, KeepSignedInOffKeepsTheRenewedTokenInMemoryOnly) {
  store->put(kEntry, "untouched");
  adopt("acc-1", "r-0", false);
  // Put back after the adoption, which may have touched the entry itself, so the check at the end
  // is about the renewal alone.
  store->put(kEntry, "untouched");
  rotating_refresh("acc-1");
  auto s = refresh_now();
  ASSERT_TRUE(s);
  // Not storing the token is the student's choice here, so it must not be reported as a failure to
  // store it.
  EXPECT_FALSE(s->unpersisted);
  EXPECT_EQ(stored(), "untouched");
  EXPECT_EQ(state().main->refresh_token, "r1");
}

// Being signed out is a normal status, not an error, and no request is spent on finding it out.
TEST_F(Renewal, NothingToRenewSendsNothing) {
  auto s = refresh_now();
  ASSERT_TRUE(s);
  EXPECT_FALSE(s->signed_in);
  EXPECT_TRUE(fake.requests().empty());
}

TEST_F(Renewal, CallsMadeTogetherShareOneRenewal) {
  adopt("acc-1", "r-0");
  // The delayed answer keeps the first renewal open long enough for the other two calls to join
  // it.
  rotating_refresh("acc-1", 300ms);
  std::vector<std::future<std::expected<net::SessionStatus, ApiError>>> calls;
  // All three are spawned before any result is awaited. With run() each call would finish before
  // the next began, and nothing would be shared.
  for (int i = 0; i < 3; ++i) calls.push_back(rt.spawn(net::refresh_session(net), boost::asio::use_future));
  for (auto& c : calls) {
    auto s = c.get();
    ASSERT_TRUE(s) << s.error().fmt();
    EXPECT_EQ((*s->profile)["tag"], "renewed-1");
  }
  EXPECT_EQ(presented().size(), 1u);
}

class ManyRequests : public Renewal {
 protected:
  ManyRequests() : Renewal(Patient{}) {}
};

// All ten requests go out with the old token, get a 401, wait for the same renewal and are sent
// once more with the new token: 20 requests in all, but a single refresh.
TEST_F(ManyRequests, TenRequestsMeetingOneExpiredSessionCauseOneRefresh) {
  adopt("acc-1", "r-0");
  const std::string old_access = access_for("acc-1");
  rotating_refresh("acc-1", 300ms);
  fake.on("GET", "/api/user/my/app-sessions", [old_access](const fakes::Recorded& r) {
    // Only the old token is refused, so a request that was resent without the new one would show
    // up as a failure.
    if (r.header("Authorization") == "Bearer " + old_access) return Reply::json(401, {{"message", "Expired."}});
    return Reply::json(200, {{"ok", true}});
  });
  std::vector<std::future<net::ApiResult>> calls;
  for (int i = 0; i < 10; ++i)
    calls.push_back(rt.spawn(
        net::api(net, net::Target::svo, "get", "/api/user/my/app-sessions", std::nullopt, std::nullopt, std::nullopt),
        boost::asio::use_future));
  for (auto& c : calls) {
    auto r = c.get();
    ASSERT_TRUE(r) << r.error().fmt();
    EXPECT_EQ(*r, json({{"ok", true}}));
  }
  EXPECT_EQ(presented().size(), 1u);
  auto sent = fake.requests_to("/api/user/my/app-sessions");
  ASSERT_EQ(sent.size(), 20u);
  int resent = 0;
  for (const auto& r : sent) resent += r.header("Authorization") == "Bearer " + access_for("acc-1", "renewed-1");
  // Exactly half carry the renewed token, so each request was repeated once and none was sent a
  // third time.
  EXPECT_EQ(resent, 10);
  // The call was made with "get" and has to reach the service in upper case.
  EXPECT_EQ(sent[0].method, "GET");
}

// The service refuses every token. One renewal and one repeat are allowed, and the second 401 then
// goes back to the caller, which keeps a request from looping.
TEST_F(Renewal, ASecond401IsTheAnswer) {
  adopt("acc-1", "r-0");
  rotating_refresh("acc-1");
  fake.on("GET", "/api/gf/x", Reply::json(401, {{"message", "No."}}));
  auto r = run(net::api(net, net::Target::gf, "GET", "/api/gf/x", std::nullopt, std::nullopt, std::nullopt));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().status, 401);
  EXPECT_EQ(fake.requests_to("/api/gf/x").size(), 2u);
  EXPECT_EQ(presented().size(), 1u);
}

// A 401 leads to a renewal only if the request carried a session. Without one there is nothing to
// renew, and the answer is passed on as it came.
TEST_F(Renewal, SignedOutRequestsCarryNoTokenAndAreNotRenewed) {
  fake.on("GET", "/api/user/x", Reply::json(401, {{"message", "Sign in."}}));
  auto r = run(net::api(net, net::Target::svo, "GET", "/api/user/x", std::nullopt, std::nullopt, std::nullopt));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().status, 401);
  EXPECT_EQ(fake.requests_to("/api/user/x")[0].header("Authorization"), std::nullopt);
  EXPECT_TRUE(presented().empty());
}

TEST_F(Renewal, A401AfterTheStudentChangedIsNotRetried) {
  adopt("acc-1", "r-0");
  auto n = net;
  // The handler gets the runtime by pointer so that it can run the second sign-in while the first
  // request is still open. Its get() holds back the 401 until the new session is in place.
  core::Runtime* runtime = &rt;
  fake.on("GET", "/api/user/y", [n, runtime](const fakes::Recorded&) {
    // While the request travels, the student signs out and another signs in.
    runtime->spawn(net::adopt_sign_in(*n, sign_in_answer("acc-2", "r-b"), true), boost::asio::use_future).get();
    return Reply::json(401, {{"message", "Expired."}});
  });
  auto r = run(net::api(net, net::Target::svo, "GET", "/api/user/y", std::nullopt, std::nullopt, std::nullopt));
  ASSERT_FALSE(r);
  // The caller learns that the session was replaced, not that it got a 401. Repeating the request
  // would have sent one student's call under the other's token.
  EXPECT_EQ(r.error(), net::session_replaced_text());
  EXPECT_TRUE(presented().empty());
  EXPECT_EQ(log.count("[session] a 401 came back after the student who sent the request left this computer; not "
                      "retried"),
            1);
  EXPECT_EQ(state().main->account_id, "acc-2");
}

TEST_F(Renewal, ASignOutDuringTheWaitEndsTheRetries) {
  // The store keeps the token whatever sign-out asks: only the session's generation can tell
  // that the student left while the renewal waited to present it again.
  store->put(kEntry, "stored-1");
  // With both deleting and writing set to fail, the stored token is still there after the sign-out
  // and says nothing about whether the student left.
  store->fail_erase = platform::CredentialError{platform::CredentialError::Kind::other, "no deleting"};
  store->fail_set = platform::CredentialError{platform::CredentialError::Kind::other, "no writing"};
  fake.on("POST", kRefresh, Reply::close());
  auto n = net;
  // The sign-out runs inside the first retry delay, between the lost answer and the next
  // presentation.
  clock->during_sleep = [n]() -> boost::asio::awaitable<void> { co_await net::sign_out(n, true); };
  auto s = run(net::restore(net));
  // The restore ends as a normal signed-out status, not as an error about the lost answer.
  ASSERT_TRUE(s) << s.error().fmt();
  EXPECT_FALSE(s->signed_in);
  EXPECT_EQ(presented().size(), 1u) << "not presented again after the sign-out";
  // The hook holds a reference to the Net, and clearing it lets that go before the fixture is
  // taken down.
  clock->during_sleep = nullptr;
}

// A 401 to the refresh itself is a clear answer, unlike a lost one, so there is no retry. The main
// session, the tenant sessions, the entered olympiad and the stored token all go together.
TEST_F(Renewal, ARefusalSignsOutAndRemovesTheStoredToken) {
  adopt("acc-1", "r-0");
  run([](std::shared_ptr<net::Net> n) -> boost::asio::awaitable<int> {
    auto g = co_await n->session_lock.write();
    // Tenant state is added first, so the checks below show it being removed and not merely
    // absent.
    n->session.tenants["caskene"] = {"caskene", "t", "tr", "u1", 1};
    n->session.entered_olympiad = "caskene";
    co_return 0;
  }(net));
  fake.on("POST", kRefresh, Reply::json(401, {{"message", "Signed in elsewhere."}}));
  fake.on("GET", "/api/user/z", Reply::json(401, {}));
  auto r = run(net::api(net, net::Target::svo, "GET", "/api/user/z", std::nullopt, std::nullopt, std::nullopt));
  ASSERT_FALSE(r);
  // The student sees the text of the refused renewal, not the bare 401 of the request that led to
  // it.
  EXPECT_EQ(r.error(), ApiError::no_session("Signed in elsewhere."));
  auto after = state();
  EXPECT_FALSE(after.main);
  EXPECT_TRUE(after.tenants.empty());
  EXPECT_FALSE(after.entered_olympiad);
  EXPECT_FALSE(after.has_stored_credential);
  EXPECT_EQ(stored(), std::nullopt);
  // The hub is told last, with the status of the refusal.
  EXPECT_EQ(exam_log->calls().back(), "signed-out hub 401 401");
}

}  // namespace
