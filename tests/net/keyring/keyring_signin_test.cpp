// Staying signed in through a real credential store: a gnome-keyring-daemon on a private
// session bus (tests/net/keyring/run-with-keyring.sh), unlocked, locked, or no bus at all.
#include <filesystem>

#include <gtest/gtest.h>

#include "net/auth.hpp"
#include "net/keyring/vault_fixture.hpp"
#include "net/session_commands.hpp"
#include "net/session_fixture.hpp"
#include "net/sign_out.hpp"

namespace {

using fakes::Reply;
using net::ApiError;
using nlohmann::json;
using namespace sessiontest;
using vaulttest::kAppService;

constexpr const char* kSignIn = "/api/user/auth/signin/local";
constexpr const char* kRefresh = "/api/user/auth/signin/refresh";
const std::string kAccount(net::kRefreshTokenEntry);

// Looks through secret-tool and not through the Net under test, so a wrong status can't hide what
// the keyring really holds.
std::optional<std::string> in_keyring() { return vaulttest::lookup(kAppService, kAccount); }

// A Net over this computer's credential store (the keyring of the wrapper), pointed at the fake.
class Keyring : public ::testing::Test {
 protected:
  std::filesystem::path dir = std::filesystem::temp_directory_path() / ("cv-signin-" + std::to_string(::getpid()));
  fakes::FakeServices fake;
  core::Runtime rt{vaulttest::small_runtime()};
  // The comma expression starts the runtime while the members are being built. Members are
  // initialised in the order they are declared, so this has to stay below rt.
  bool started = (rt.start(), true);
  // Declared last, so it is destroyed first, while the runtime and the fake server still exist.
  std::shared_ptr<net::Net> net;

  void SetUp() override {
    std::filesystem::remove_all(dir);
    // Only the unlocked keyring is emptied. The locked one has to keep its seeded token for the
    // sign-out test.
    if (vaulttest::keyring_mode() == "unlocked") vaulttest::clear_with_tool(kAppService);
    net = start();
  }
  void TearDown() override {
    // net is still null here if start() threw during SetUp.
    if (net) net->api().shutdown();
    std::filesystem::remove_all(dir);
  }

  // A start of the program: a new Net over the same data folder.
  std::shared_ptr<net::Net> start() {
    net::NetOptions o;
    const std::string h = fake.host();
    o.hosts = net::HostSettings{h, h, {h, h, h, h, h}};
    o.api = net::ApiClientOptions{fake.ca_pem()};
    auto n = net::Net::create(dir, std::move(o));
    // ASSERT macros can't be used in a function that returns a value, so the failure is thrown and
    // googletest reports it.
    if (!n) throw std::runtime_error(n.error().fmt());
    return *n;
  }
  template <typename T>
  T run(boost::asio::awaitable<T> task) {
    // Blocks the calling thread until the task ends, so call it from the test's thread and not
    // from a runtime worker.
    return rt.spawn(std::move(task), boost::asio::use_future).get();
  }
  std::expected<net::SignInReply, ApiError> sign_in(bool remember) {
    fake.on("POST", kSignIn, Reply::json(200, sign_in_answer("acc-1", "r-signed-in")));
    return run(net::password_sign_in(net, "ana", "pw", remember));
  }
};

TEST_F(Keyring, RememberedSignInSurvivesARestart) {
  REQUIRE_KEYRING("unlocked");
  auto s = sign_in(true);
  ASSERT_TRUE(s) << s.error().fmt();
  EXPECT_TRUE(s->status.has_stored_credential);
  EXPECT_EQ(in_keyring(), "r-signed-in");

  // TearDown shuts down only the Net held at the end, so the first one is shut down here before it
  // is replaced.
  net->api().shutdown();
  net = start();
  // The answer carries a different token from the stored one, so the checks can tell the token
  // sent, "r-signed-in", from the one saved afterwards, "r-rotated".
  fake.on("POST", kRefresh, Reply::json(200, sign_in_answer("acc-1", "r-rotated")));
  auto restored = run(net::restore(net));
  ASSERT_TRUE(restored) << restored.error().fmt();
  EXPECT_TRUE(restored->signed_in);
  EXPECT_EQ(restored->svo_user_id, "acc-1");
  auto sent = fake.requests_to(kRefresh);
  // Has to be fatal, because sent[0] is read next.
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(refresh_token_sent(sent[0]), "r-signed-in");
  EXPECT_EQ(in_keyring(), "r-rotated") << "the stored copy follows the rotation";
  EXPECT_EQ(vaulttest::count_items(kAppService, kAccount), 1);
}

TEST_F(Keyring, NotRememberedStoresNothingAndRemovesAnOldToken) {
  REQUIRE_KEYRING("unlocked");
  // Stored after SetUp's clearing, so a token is there for the sign-in without remember to remove.
  ASSERT_TRUE(vaulttest::store_with_tool(kAppService, kAccount, "someone-before"));
  auto s = sign_in(false);
  ASSERT_TRUE(s);
  EXPECT_FALSE(s->status.has_stored_credential);
  EXPECT_EQ(in_keyring(), std::nullopt);

  net = start();
  auto restored = run(net::restore(net));
  ASSERT_TRUE(restored);
  EXPECT_FALSE(restored->signed_in);
  // No refresh request at all: restore ended signed out because it found no token, not because the
  // server turned one down.
  EXPECT_TRUE(fake.requests_to(kRefresh).empty());
}

TEST_F(Keyring, ARefusedStoredSessionIsRemoved) {
  REQUIRE_KEYRING("unlocked");
  // The Net already exists when the token is stored, so the test also depends on restore reading
  // the keyring when it runs and not when the Net is created.
  ASSERT_TRUE(vaulttest::store_with_tool(kAppService, kAccount, "revoked"));
  fake.on("POST", kRefresh, Reply::json(401, {{"message", "Please sign in again."}}));
  auto restored = run(net::restore(net));
  ASSERT_FALSE(restored);
  // A 401 is an error that carries the server's message, unlike an empty keyring, which restores
  // successfully as signed out.
  EXPECT_EQ(restored.error(), ApiError::no_session("Please sign in again."));
  EXPECT_EQ(in_keyring(), std::nullopt);
  EXPECT_FALSE(run(net::session(net)).has_stored_credential);
}

TEST_F(Keyring, SignOutRemovesTheStoredSession) {
  REQUIRE_KEYRING("unlocked");
  ASSERT_TRUE(sign_in(true));
  ASSERT_EQ(in_keyring(), "r-signed-in");
  auto s = run(net::sign_out(net, true));
  EXPECT_FALSE(s.has_stored_credential);
  EXPECT_EQ(in_keyring(), std::nullopt);
  net = start();
  auto restored = run(net::restore(net));
  ASSERT_TRUE(restored);
  EXPECT_FALSE(restored->signed_in) << "the next start does not sign the student back in";
}

// The wrapper's locked keyring holds "seeded-token" and cannot be unlocked (no display).
class LockedKeyring : public Keyring {};
// Both subclasses add only a suite name. The behaviour is the fixture's, and REQUIRE_KEYRING in
// each test picks the mode.
class NoBus : public Keyring {};

TEST_F(LockedKeyring, RestoreSaysTheStoreCouldNotBeRead) {
  REQUIRE_KEYRING("locked");
  auto restored = run(net::restore(net));
  ASSERT_FALSE(restored);
  EXPECT_EQ(restored.error().kind, ApiError::Kind::storage);
  // The failed read ends the restore before anything goes to the server.
  EXPECT_TRUE(fake.requests().empty());
}

TEST_F(LockedKeyring, SignInIsUnpersistedAndSignOutTellsTheTruth) {
  REQUIRE_KEYRING("locked");
  auto s = sign_in(true);
  ASSERT_TRUE(s) << "a store failure never fails a sign-in";
  // The new token could not be saved, so the session lasts only as long as this Net. The status
  // speaks of this session's token, although the seeded one is still in the keyring.
  EXPECT_TRUE(s->status.unpersisted);
  EXPECT_FALSE(s->status.has_stored_credential);
  auto out = run(net::sign_out(net, true));
  EXPECT_FALSE(out.signed_in);
  EXPECT_TRUE(out.has_stored_credential) << "the seeded token could not be removed from the locked keyring";
}

TEST_F(NoBus, ReadsAsNothingStoredAndCannotSave) {
  REQUIRE_KEYRING("none");
  // Unlike the locked keyring, a missing service restores as signed out without an error. The
  // sign-in below still reports that its token wasn't saved.
  auto restored = run(net::restore(net));
  ASSERT_TRUE(restored) << restored.error().fmt();
  EXPECT_FALSE(restored->signed_in);
  auto s = sign_in(true);
  ASSERT_TRUE(s);
  EXPECT_TRUE(s->status.unpersisted);
  EXPECT_FALSE(s->status.has_stored_credential);
  auto out = run(net::sign_out(net, false));
  EXPECT_FALSE(out.signed_in);
  EXPECT_FALSE(out.has_stored_credential);
}

}  // namespace
