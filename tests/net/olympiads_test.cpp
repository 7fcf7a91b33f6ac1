// The olympiad list (`corvantis`) and the device signature (`arena_signature`).
#include "net/olympiads.hpp"

#include <gtest/gtest.h>

#include "net/session_commands.hpp"
#include "session_fixture.hpp"

namespace {

using fakes::Reply;
using net::ApiError;
using nlohmann::json;
using namespace sessiontest;

class Olympiads : public SessionTest {
 protected:
  std::expected<std::vector<net::OlympiadEntry>, ApiError> list() { return run(net::corvantis(net)); }
};

// The list kept with the session is the answer, and an empty one counts as known. Entries keep
// their order and their duplicates, and an unknown organization or a missing name becomes null.
TEST_F(Olympiads, AKnownListIsAnsweredWithoutARequest) {
  adopt("acc-1", "r-0");
  auto empty = list();
  ASSERT_TRUE(empty);
  EXPECT_EQ(core::json::to_text(*empty), "[]");

  adopt("acc-1", "r-1", true,
        json::array({{{"organization", "brevolt"}, {"name", "Brevolt Cup"}},
                     {{"organization", "Other"}},
                     {{"organization", "brevolt"}}}));
  auto known = list();
  ASSERT_TRUE(known);
  EXPECT_EQ(
      core::json::to_text(*known),
      R"([{"organization":"brevolt","brand":"brevolt","name":"Brevolt Cup"},)"
      R"({"organization":"Other","brand":null,"name":null},{"organization":"brevolt","brand":"brevolt","name":null}])");
  EXPECT_TRUE(fake.requests().empty());
}

// With nothing to renew the call ends in an error without a request. Once a token is stored, the
// same call renews the session first and answers from the new list.
TEST_F(Olympiads, NobodySignedIn) {
  auto none = list();
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error(), ApiError::no_session("Sign in first."));
  EXPECT_TRUE(fake.requests().empty());

  store->put(kEntry, "stored-1");
  store->fail_get.reset();
  net = make_net(dir / "data");  // a new start: the store is read again
  // This entry names its organization under "platform", and the check below expects it in the
  // organization field all the same.
  fake.on("POST", "/api/user/auth/signin/refresh",
          Reply::json(200, sign_in_answer("acc-1", "r-1", json::array({{{"platform", "caskene"}}}))));
  auto renewed = list();
  ASSERT_TRUE(renewed) << renewed.error().fmt();
  ASSERT_EQ(renewed->size(), 1u);
  EXPECT_EQ((*renewed)[0].organization, "caskene");
}

TEST_F(Olympiads, ARenewalThatCannotReachTheService) {
  adopt("acc-1", "r-0");
  // The session is changed only under its write lock, and the lock is a coroutine, hence the small
  // coroutine for one line.
  run([](std::shared_ptr<net::Net> n) -> boost::asio::awaitable<int> {
    auto g = co_await n->session_lock.write();
    // An absent list means "ask the service", whereas an empty one would be answered as it is.
    n->session.olympiads.reset();  // not known yet
    co_return 0;
  }(net));
  fake.on("POST", "/api/user/auth/signin/refresh", Reply::json(503, {{"message", "Down for a moment."}}));
  auto r = list();
  ASSERT_FALSE(r);
  // The renewal's own error is passed on, so an outage is not mistaken for having no olympiads.
  EXPECT_EQ(r.error().status, 503);
}

// The signature has the 36 characters of a UUID with hyphens. It differs from the device id, stays
// the same across restarts and lasts as long as device.json does.
TEST_F(Olympiads, TheSignatureBelongsToTheDataFolder) {
  auto first = run(net::arena_signature(net));
  EXPECT_EQ(first.size(), 36u);
  EXPECT_EQ(run(net::arena_signature(net)), first);
  EXPECT_NE(first, net->identity.device_id);
  EXPECT_EQ(run(net::arena_signature(make_net(dir / "data"))), first) << "the same after a restart";
  // With the file gone the next start has to draw a new signature.
  std::filesystem::remove(dir / "data" / "device.json");
  EXPECT_NE(run(net::arena_signature(make_net(dir / "data"))), first);
}

}  // namespace
