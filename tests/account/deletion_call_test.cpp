// The two service calls and the record of what this process saw of the deletion.
#include "account/deletion_call.hpp"

#include "deletion_fixture.hpp"

namespace {

using deletiontest::DeletionTest;
using deletiontest::kDeletion;
using Kind = net::ApiError::Kind;

// Drives the service call to its end against the local fake, once as a status read and once as a
// confirmed request, and reads back the record that the call leaves behind.
class DeletionCall : public DeletionTest {
 protected:
  net::ApiResult status() { return run(account::deletion_call(*net, {"GET", std::nullopt})); }
  net::ApiResult request() {
    return run(account::deletion_call(
        *net, {"POST", nlohmann::json{{"confirm", true}, {"reauth", {{"method", "password"}}}}}));
  }
  exam::SeenDeletion seen() { return seen_deletion().copy(); }
  // The refresh is refused as well as the read; otherwise the client could renew the token and the
  // session would not count as ended.
  void revoked() {
    fake.on("GET", kDeletion, fakes::Reply::json(401, {{"message", "revoked"}}));
    fake.on("POST", "/api/user/auth/signin/refresh", fakes::Reply::json(401, {{"message", "revoked"}}));
  }
};

// The connection closes without a reply, so the request may or may not have been carried out. The
// record notes this as `answer_lost`, and the later revocation turns it into `scheduled_seen`.
TEST_F(DeletionCall, ALostAnswerCountsAsDoneOnceTheSessionIsRevoked) {
  sign_in();
  fake.on("POST", kDeletion, fakes::Reply::close());
  auto r = request();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, Kind::offline);
  EXPECT_TRUE(seen().answer_lost);
  EXPECT_FALSE(seen().scheduled_seen);

  revoked();
  auto s = status();
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().kind, Kind::no_session) << "the page still sees the failure";
  EXPECT_TRUE(seen().scheduled_seen);
  EXPECT_FALSE(seen().answer_lost);
  EXPECT_EQ(log.count("[deletion] the session was revoked after a deletion request whose answer was lost; it went "
                      "through"),
            1);
}

TEST_F(DeletionCall, WhatARequestsOutcomeLeavesOfALostAnswer) {
  // `lost` and `scheduled` are the flags expected after the reply. A status given as text, or an
  // error with a code, settles the doubt; a reply without either leaves it standing, as with the
  // 503 that has no code.
  struct Case {
    const char* what;
    fakes::Reply reply;
    bool lost, scheduled;
  } cases[] = {
      {"cancelled", fakes::Reply::json(200, {{"status", "cancelled"}}), false, false},
      {"scheduled", fakes::Reply::json(200, {{"status", "scheduled"}, {"deletionId", "d1"}}), false, true},
      {"no status", fakes::Reply::json(200, nlohmann::json::object()), true, false},
      {"a status that is not text", fakes::Reply::json(200, {{"status", 1}}), true, false},
      {"503 without a code", fakes::Reply::json(503, {{"message", "busy"}}), true, false},
      {"503 with a code", fakes::Reply::json(503, {{"message", "busy"}, {"code", "RECORDING_UPLOAD_PENDING"}}), false,
       false},
      {"refused", fakes::Reply::json(400, {{"message", "no"}, {"code", "REAUTH_FAILED"}}), false, false},
      {"not json", fakes::Reply::html(502), true, false},
  };
  sign_in();
  for (const auto& c : cases) {
    // Each case starts from a lost answer, so a false `answer_lost` afterwards shows that this
    // reply cleared it and not that it was never set.
    seen_deletion().with([](exam::SeenDeletion& r) {
      r = {};
      r.account_id = "acc1";
      r.answer_lost = true;
    });
    fake.on("POST", kDeletion, c.reply);
    (void)request();
    EXPECT_EQ(seen().answer_lost, c.lost) << c.what;
    EXPECT_EQ(seen().scheduled_seen, c.scheduled) << c.what;
  }
}

// No request was made by this process, yet reading `scheduled` is enough to set the flag and to
// tie the record to the signed-in account.
TEST_F(DeletionCall, AStatusReadSeesADeletionScheduledElsewhere) {
  sign_in();
  fake.on("GET", kDeletion, fakes::Reply::json(200, {{"status", "scheduled"}, {"graceDays", 30}}));
  auto s = status();
  ASSERT_TRUE(s);
  EXPECT_EQ((*s)["graceDays"], 30) << "the answer passes unchanged";
  EXPECT_TRUE(seen().scheduled_seen);
  EXPECT_EQ(seen().account_id, "acc1");
}

// The revoked session belongs to acc2, which says nothing about the request acc1 sent, so the
// doubt about acc1 remains.
TEST_F(DeletionCall, ALostAnswerOfAnotherAccountIsNotSettled) {
  sign_in("acc1");
  fake.on("POST", kDeletion, fakes::Reply::close());
  (void)request();
  sign_in("acc2");
  revoked();
  (void)status();
  EXPECT_FALSE(seen().scheduled_seen);
  EXPECT_TRUE(seen().answer_lost);
}

// The record is filled by hand and nobody is signed in. The missing session settles the lost
// answer by itself, with no request reaching the fake.
TEST_F(DeletionCall, WithoutASessionNothingIsSentButALostAnswerIsSettled) {
  seen_deletion().with([](exam::SeenDeletion& r) {
    r.account_id = "acc1";
    r.answer_lost = true;
  });
  auto s = status();
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().kind, Kind::no_session);
  EXPECT_EQ(s.error().message, "Sign in first.");
  EXPECT_TRUE(seen().scheduled_seen);
  EXPECT_EQ(fake.requests().size(), 0u);
}

TEST_F(DeletionCall, SignOutEmptiesTheRecord) {
  // Joining comes first because it ties the record to the client's sign-out; the call through
  // `sign_out_neighbours` below relies on it.
  account::join_sign_out(*net);
  seen_deletion().add_own_applications("acc1", {"a1"});
  seen_deletion().with([](exam::SeenDeletion& r) { r.scheduled_seen = true; });
  net->sign_out_neighbours().forget_seen_deletion();
  EXPECT_FALSE(seen().account_id);
  // `take` is refused although the account and the application match what was recorded, because
  // the emptied record no longer holds a scheduled deletion.
  EXPECT_FALSE(seen_deletion().take("acc1", {"a1"})) << "the clean-up is refused until the deletion is seen again";
}

TEST_F(DeletionCall, AnotherAccountsWriteEmptiesTheRecordFirst) {
  auto& record = seen_deletion();
  // The repeated a1 is stored once, and the order of first appearance is kept.
  record.add_own_applications("acc1", {"a1", "a2", "a1"});
  record.add_tenant_user_ids("acc1", {"tu1"});
  EXPECT_EQ(seen().own_applications, (std::vector<std::string>{"a1", "a2"}));
  // Writing for acc2 drops the tenant user ids too, although this call adds applications only;
  // otherwise ids of two students would mix in one record.
  record.add_own_applications("acc2", {"b1"});
  EXPECT_EQ(seen().own_applications, std::vector<std::string>{"b1"});
  EXPECT_TRUE(seen().tenant_user_ids.empty());
}

}  // namespace
