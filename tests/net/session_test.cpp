// The life of the main session: password sign-in and registration, the adoption of a sign-in
// answer with the credential store, the status the pages read, and restore at start.
#include "net/session.hpp"

#include <gtest/gtest.h>

#include "net/auth.hpp"
#include "net/renewal.hpp"
#include "net/session_commands.hpp"
#include "session_fixture.hpp"

namespace {

using fakes::Reply;
using net::ApiError;
using nlohmann::json;
using platform::CredentialError;
using namespace sessiontest;

constexpr const char* kSignIn = "/api/user/auth/signin/local";

CredentialError store_failure(std::string text) { return {CredentialError::Kind::other, std::move(text)}; }

class SignIn : public SessionTest {};

TEST_F(SignIn, RememberedStoresTheTokenAndAnswersTheStatus) {
  fake.on("POST", kSignIn,
          Reply::json(200, {{"accessToken", access_for("acc-1")},
                            {"refreshToken", "r-1"},
                            {"oauth", json::array({{{"organization", "brevolt"}}})},
                            {"accountDeletion", json::object()}}));
  auto reply = run(net::password_sign_in(net, " ana ", "pw", true));
  ASSERT_TRUE(reply) << reply.error().fmt();

  auto seen = fake.requests_to(kSignIn);
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(json::parse(seen[0].body), json({{"username", " ana "}, {"password", "pw"}}));
  EXPECT_EQ(seen[0].header("Authorization"), std::nullopt);

  EXPECT_EQ(
      core::json::to_text(*reply),
      R"({"signedIn":true,"svoUserId":"acc-1","brand":null,"organization":null,"lastOlympiad":null,)"
      R"("profile":{"_id":"acc-1","tag":""},"unpersisted":false,"hasStoredCredential":true,"accountDeletion":{}})");
  EXPECT_EQ(stored(), "r-1");
  EXPECT_TRUE(net->keep_signed_in->load());
  EXPECT_EQ(exam_log->calls(), (std::vector<std::string>{"clear-context", "close-streaks"}));
  ASSERT_TRUE(state().olympiads);
  EXPECT_EQ(state().olympiads->size(), 1u);
}

TEST_F(SignIn, AccountDeletionOnlyWhenAnObject) {
  for (json deletion : {json(nullptr), json("soon")}) {
    fake.on(
        "POST", kSignIn,
        Reply::json(200, {{"accessToken", access_for("acc-1")}, {"refreshToken", "r"}, {"accountDeletion", deletion}}));
    auto reply = run(net::password_sign_in(net, "a", "b", true));
    ASSERT_TRUE(reply);
    EXPECT_EQ(core::json::to_text(*reply).find("accountDeletion"), std::string::npos) << deletion.dump();
  }
}

TEST_F(SignIn, NotRememberedClearsAnOldStoredToken) {
  store->put(kEntry, "old-student-token");
  fake.on("POST", kSignIn, Reply::json(200, sign_in_answer("acc-2", "r-2")));
  auto reply = run(net::password_sign_in(net, "a", "b", false));
  ASSERT_TRUE(reply);
  EXPECT_EQ(stored(), std::nullopt);
  EXPECT_FALSE(reply->status.has_stored_credential);
  EXPECT_FALSE(net->keep_signed_in->load());
}

TEST_F(SignIn, NotRememberedWhenTheStoreWillNotDelete) {
  adopt("acc-1", "r-1");  // stored, hasStoredCredential true
  store->fail_erase = store_failure("Platform secure storage failure: no deleting");
  auto emptied = run(net::adopt_sign_in(*net, sign_in_answer("acc-2", "r-2"), false));
  ASSERT_TRUE(emptied);
  EXPECT_EQ(stored(), "") << "overwritten with nothing, which reads as nothing stored";
  EXPECT_FALSE(emptied->has_stored_credential);
  EXPECT_EQ(log.count("a previous sign-in could not be cleared"), 0);

  store->put(kEntry, "r-3");
  store->fail_set = store_failure("Platform secure storage failure: read-only");
  {
    auto w = run([](std::shared_ptr<net::Net> n) -> boost::asio::awaitable<int> {
      auto g = co_await n->session_lock.write();
      n->session.has_stored_credential = true;
      co_return 0;
    }(net));
    (void)w;
  }
  auto kept = run(net::adopt_sign_in(*net, sign_in_answer("acc-3", "r-4"), false));
  ASSERT_TRUE(kept) << "a store failure never fails a sign-in";
  EXPECT_TRUE(kept->has_stored_credential) << "the old token is still there, and the status says so";
  EXPECT_EQ(log.count("[keyring] a previous sign-in could not be cleared from the store: secure storage: "
                      "Platform secure storage failure: no deleting"),
            1);
}

TEST_F(SignIn, RememberedWhenTheStoreRefusesTheWrite) {
  store->put(kEntry, "spent");
  store->fail_set = store_failure("Platform secure storage failure: full");
  store->fail_erase = store_failure("Platform secure storage failure: stuck");
  auto s = run(net::adopt_sign_in(*net, sign_in_answer("acc-1", "r-1"), true));
  ASSERT_TRUE(s);
  EXPECT_TRUE(s->signed_in);
  EXPECT_TRUE(s->unpersisted);
  EXPECT_FALSE(s->has_stored_credential);
  EXPECT_EQ(log.count("[keyring] the rotated session could not be saved; this computer will not remember the "
                      "sign-in: secure storage: Platform secure storage failure: full"),
            1);
  EXPECT_EQ(log.count("[keyring] and the spent copy could not be removed either: secure storage: Platform secure "
                      "storage failure: stuck"),
            1);
}

TEST_F(SignIn, AnAnswerWithoutTokensLeavesTheSessionAsItWas) {
  adopt("acc-1", "r-1");
  auto before = state();
  for (json bad : {json({{"accessToken", access_for("acc-2")}}), json({{"refreshToken", "r"}}), json("text")}) {
    auto s = run(net::adopt_sign_in(*net, bad, false));
    ASSERT_FALSE(s);
    EXPECT_EQ(s.error().kind, ApiError::Kind::client);
  }
  auto after = state();
  EXPECT_EQ(after.main->account_id, "acc-1");
  EXPECT_EQ(after.generation, before.generation);
  EXPECT_TRUE(net->keep_signed_in->load());
  EXPECT_EQ(stored(), "r-1");
}

TEST_F(SignIn, AnotherStudentReplacesEverythingButTheLastOlympiad) {
  adopt("acc-1", "r-1");
  run([](std::shared_ptr<net::Net> n) -> boost::asio::awaitable<int> {
    {
      auto g = co_await n->session_lock.write();
      n->session.tenants["caskene"] = {"caskene", "t", "tr", "u1", 1};
      n->session.entered_olympiad = "caskene";
    }
    auto g = co_await n->identity_lock.write();
    n->identity.last_olympiad = "caskene";
    co_return 0;
  }(net));
  auto before = state().generation;
  auto s = adopt("acc-2", "r-2");
  EXPECT_EQ(s.svo_user_id, "acc-2");
  EXPECT_EQ(s.organization, std::nullopt);
  EXPECT_EQ(s.brand, std::nullopt);
  EXPECT_EQ(s.last_olympiad, "caskene");
  EXPECT_TRUE(state().tenants.empty());
  EXPECT_EQ(state().generation, before + 1);
}

TEST_F(SignIn, ARefusalComesBackAsItIs) {
  fake.on("POST", kSignIn, Reply::json(401, {{"message", "Wrong user name or password."}}));
  auto s = run(net::password_sign_in(net, "a", "b", true));
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error(), ApiError::server("Wrong user name or password.", std::nullopt, std::nullopt, 401));
  EXPECT_FALSE(state().main);
  EXPECT_EQ(fake.requests_to(kRefresh).size(), 0u) << "a sign-in is not renewed on 401";
}

TEST_F(SignIn, RegistrationSendsThePagesRecordUnchanged) {
  fake.on("POST", "/api/user/auth/register/student", Reply::json(200, sign_in_answer("new-1", "r-new")));
  auto s = run(net::register_student(net, json({1, "two"}), true));
  ASSERT_TRUE(s) << s.error().fmt();
  EXPECT_EQ(s->svo_user_id, "new-1");
  EXPECT_EQ(json::parse(fake.requests()[0].body), json({1, "two"}));
  EXPECT_EQ(stored(), "r-new");
}

TEST_F(SignIn, SavingChecksTheGenerationFirst) {
  adopt("acc-1", "r-1");
  store->put(kEntry, "r-1");
  run(net::save_rotated(*net, "stale", state().generation - 1));
  EXPECT_EQ(stored(), "r-1");
  EXPECT_EQ(log.count("[keyring] the identity changed before the rotated token could be saved; not written"), 1);
}

TEST_F(SignIn, StatusWhileSignedOut) {
  auto s = run(net::session(net));
  EXPECT_EQ(core::json::to_text(s),
            R"({"signedIn":false,"svoUserId":null,"brand":null,"organization":null,"lastOlympiad":null,)"
            R"("profile":null,"unpersisted":false,"hasStoredCredential":false})");
}

// --- restore at start -----------------------------------------------------------------

class Restore : public SessionTest {};

TEST_F(Restore, NothingStoredIsReadOnce) {
  for (int i = 0; i < 2; ++i) {
    auto s = run(net::restore(net));
    ASSERT_TRUE(s) << s.error().fmt();
    EXPECT_FALSE(s->signed_in);
    EXPECT_FALSE(s->has_stored_credential);
  }
  EXPECT_EQ(store->calls(), "get");
  EXPECT_TRUE(fake.requests().empty());
}

TEST_F(Restore, PresentsTheStoredTokenAndKeepsTheRotatedOne) {
  store->put(kEntry, "stored-1");
  rotating_refresh("acc-1");
  auto s = run(net::restore(net));
  ASSERT_TRUE(s) << s.error().fmt();
  EXPECT_TRUE(s->signed_in);
  EXPECT_EQ(s->svo_user_id, "acc-1");
  auto seen = fake.requests_to(kRefresh);
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(refresh_token_sent(seen[0]), "stored-1");
  EXPECT_EQ(seen[0].header("Authorization"), std::nullopt);
  EXPECT_EQ(stored(), "r1");
  EXPECT_TRUE(s->has_stored_credential);

  ASSERT_TRUE(run(net::restore(net)));
  EXPECT_EQ(fake.requests_to(kRefresh).size(), 1u) << "the second restore finds the session in memory";
}

TEST_F(Restore, ARefusedStoredTokenSignsOutAndIsRemoved) {
  store->put(kEntry, "stored-1");
  fake.on("POST", kRefresh, Reply::json(401, {{"message", "Your session has ended. Please sign in again."}}));
  auto s = run(net::restore(net));
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error(), ApiError::no_session("Your session has ended. Please sign in again."));
  EXPECT_EQ(stored(), std::nullopt);
  auto after = run(net::session(net));
  EXPECT_FALSE(after.signed_in);
  EXPECT_FALSE(after.has_stored_credential);
  EXPECT_EQ(exam_log->calls(), (std::vector<std::string>{"signed-out hub call 401"}));
}

TEST_F(Restore, TheStoreOrTheServiceOutOfReach) {
  store->put(kEntry, "stored-1");
  store->fail_get = store_failure("Platform secure storage failure: broken");
  auto unreadable = run(net::restore(net));
  ASSERT_FALSE(unreadable);
  EXPECT_EQ(unreadable.error(), ApiError::storage("Platform secure storage failure: broken"));

  store->fail_get.reset();
  auto offline_net = make_net(dir / "data2", kNowhere);
  auto s = run(net::restore(offline_net));
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().kind, ApiError::Kind::offline);
  auto after = run(net::session(offline_net));
  EXPECT_FALSE(after.signed_in);
  EXPECT_TRUE(after.has_stored_credential) << "the pages offer to try again";
  EXPECT_EQ(stored(), "stored-1");
  offline_net->api().shutdown();
}

}  // namespace
