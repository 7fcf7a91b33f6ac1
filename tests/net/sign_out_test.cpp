// Sign-out: its steps in order, a local-only sign-out, an unreachable service, and a store that
// will not let the credential go.
#include "net/sign_out.hpp"

#include <fstream>

#include <gtest/gtest.h>

#include "session_fixture.hpp"

namespace {

using fakes::Reply;
using nlohmann::json;
using platform::CredentialError;
using namespace sessiontest;

constexpr const char* kSignOut = "/api/user/auth/signout/local";
// The whole status is compared as text, so key order and the explicit nulls count as much as the
// values. Tests whose store lets the credential go expect this same answer whether the request was
// answered, dropped or never sent.
constexpr const char* kSignedOut =
    R"({"signedIn":false,"svoUserId":null,"brand":null,"organization":null,"lastOlympiad":null,)"
    R"("profile":null,"unpersisted":false,"hasStoredCredential":false})";

// Swaps the neighbours that sign-out calls for recorders that each append one line to a shared
// list, so a test can check both which steps ran and in which order.
class SignOut : public SessionTest {
 protected:
  std::shared_ptr<std::vector<std::string>> steps = std::make_shared<std::vector<std::string>>();
  std::shared_ptr<std::mutex> steps_mutex = std::make_shared<std::mutex>();

  SignOut() {
    // The recorders capture copies of the shared pointers, not the fixture. `net` belongs to the
    // base class and is destroyed after this class's members, so the callbacks it holds must keep
    // the list and the mutex alive themselves.
    auto s = steps;
    auto m = steps_mutex;
    auto note = [s, m](std::string step) {
      std::lock_guard l(*m);
      s->push_back(std::move(step));
    };
    net->edit_sign_out_neighbours([note](net::SignOutNeighbours& n) {
      // The time limit and the flag become part of the entry: 5000 ms with `stored` true is noted
      // as "reset 5000 stored", so a changed argument fails the order check too.
      n.reset_group_uploads = [note](std::chrono::milliseconds limit, bool stored) -> boost::asio::awaitable<void> {
        note("reset " + std::to_string(limit.count()) + (stored ? " stored" : ""));
        co_return;
      };
      n.forget_group_uploads = [note] { note("forget uploads"); };
      n.forget_seen_deletion = [note] { note("forget deletion"); };
      n.switch_off_promotions = [note](const std::string& account) { note("promotions off " + account); };
      n.forget_pending_link = [note] { note("forget link"); };
    });
  }

  // A signed-in student in two olympiads, caskene entered and kept as the last olympiad.
  void signed_in_with_two_olympiads() {
    adopt("acc-1", "r-1");
    // `net` goes in as a parameter because parameters are copied into the coroutine frame, while
    // captures would stay in the temporary lambda.
    run([](std::shared_ptr<net::Net> n) -> boost::asio::awaitable<int> {
      {
        // The inner block releases the session lock before the identity lock is taken, so the two
        // are not held together here.
        auto g = co_await n->session_lock.write();
        n->session.tenants["caskene"] = {"caskene", "ta", "tr", "tu-A", 1};
        n->session.tenants["dovrani"] = {"dovrani", "tb", "", "tu-B", 2};
        n->session.entered_olympiad = "caskene";
      }
      auto g = co_await n->identity_lock.write();
      n->identity.last_olympiad = "caskene";
      (void)n->identity.save(n->data_dir());
      co_return 0;
    }(net));
    // Turned off first, so that finding it true after sign-out proves that sign-out set it.
    net->keep_signed_in->store(false);
    // Drops what the setup recorded, leaving only the calls that sign-out makes.
    exam_log->clear();
  }
  json last_olympiad_on_disk() {
    // Reads the file itself, not the identity in memory. A key that is absent and one that is null
    // both come back as null.
    std::ifstream in(dir / "data" / "device.json");
    return json::parse(in)["last_olympiad"];
  }
};

TEST_F(SignOut, EveryStepInOrder) {
  signed_in_with_two_olympiads();
  fake.on("POST", kSignOut, Reply::json(200, {}));
  auto before = state().generation;
  // With no choice given, the service is told, just as with `false`.
  auto s = run(net::sign_out(net, std::nullopt));
  EXPECT_EQ(core::json::to_text(s), kSignedOut);

  EXPECT_EQ(*steps, (std::vector<std::string>{"reset 5000 stored", "forget uploads", "forget deletion",
                                              "promotions off acc-1", "forget link"}));
  // One request is enough although two olympiads are open: it carries the main refresh token
  // "r-1", and the tenant tokens are not sent.
  auto sent = fake.requests_to(kSignOut);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(json::parse(sent[0].body), json({{"refreshToken", "r-1"}}));
  EXPECT_EQ(sent[0].header("Authorization"), std::nullopt);
  EXPECT_EQ(stored(), std::nullopt);
  EXPECT_EQ(last_olympiad_on_disk(), nullptr);
  EXPECT_TRUE(net->keep_signed_in->load());
  auto after = state();
  EXPECT_FALSE(after.main);
  EXPECT_TRUE(after.tenants.empty());
  EXPECT_EQ(after.generation, before + 1);
  // Both tenant users are named, including the one whose olympiad was not the entered one,
  // although the sessions themselves are gone by now.
  EXPECT_EQ(exam_log->calls(), (std::vector<std::string>{"clear-context", "close-streaks", "forget-wills tu-A tu-B"}));
}

TEST_F(SignOut, LocalOnlySendsNothing) {
  signed_in_with_two_olympiads();
  auto s = run(net::sign_out(net, true));
  EXPECT_EQ(core::json::to_text(s), kSignedOut);
  EXPECT_TRUE(fake.requests().empty());
  EXPECT_EQ(stored(), std::nullopt);
  EXPECT_EQ(last_olympiad_on_disk(), nullptr);
}

TEST_F(SignOut, TheServiceOutOfReach) {
  signed_in_with_two_olympiads();
  // The connection closes without an answer, so the request fails after it has reached the fake.
  // Local sign-out must still complete.
  fake.on("POST", kSignOut, Reply::close());
  auto s = run(net::sign_out(net, false));
  EXPECT_EQ(core::json::to_text(s), kSignedOut);
  EXPECT_EQ(fake.requests_to(kSignOut).size(), 1u);
  EXPECT_EQ(log.text(), "") << "nothing is logged for the request";
}

TEST_F(SignOut, NobodySignedIn) {
  auto s = run(net::sign_out(net, false));
  EXPECT_EQ(core::json::to_text(s), kSignedOut);
  EXPECT_TRUE(fake.requests().empty());
  // Without an account there is no id to switch promotions off for, so that step is missing while
  // the other four still run in order.
  EXPECT_EQ(*steps,
            (std::vector<std::string>{"reset 5000 stored", "forget uploads", "forget deletion", "forget link"}));
  EXPECT_EQ(state().generation, 1u);
}

TEST_F(SignOut, AStoreThatWillNotDeleteIsEmptied) {
  signed_in_with_two_olympiads();
  // Only erasing fails here; writing still works, which is what makes the fallback of emptying the
  // entry possible.
  store->fail_erase = CredentialError{CredentialError::Kind::other, "Platform secure storage failure: no deleting"};
  auto s = run(net::sign_out(net, true));
  EXPECT_FALSE(s.has_stored_credential);
  EXPECT_EQ(stored(), "") << "an empty entry reads as nothing stored at the next start";
  EXPECT_EQ(log.count("[keyring] the stored session could not be removed on sign-out, so it was emptied instead: "
                      "secure storage: Platform secure storage failure: no deleting"),
            1);
}

TEST_F(SignOut, AStoreThatKeepsTheCredentialIsReported) {
  signed_in_with_two_olympiads();
  store->fail_erase = CredentialError{CredentialError::Kind::other, "Platform secure storage failure: no deleting"};
  // With writing broken as well, the fallback fails too, and the token "r-1" stays in the store.
  store->fail_set = CredentialError{CredentialError::Kind::other, "Platform secure storage failure: no writing"};
  auto s = run(net::sign_out(net, true));
  // The session in memory ends even though the store kept its token.
  EXPECT_FALSE(s.signed_in);
  EXPECT_TRUE(s.has_stored_credential) << "the answer tells the truth: the token is still there";
  EXPECT_EQ(stored(), "r-1");
  EXPECT_EQ(log.count("[keyring] the stored session could not be removed on sign-out: "), 1);
}

}  // namespace
