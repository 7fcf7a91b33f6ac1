// The Linux credential store against a real gnome-keyring-daemon (run-with-keyring.sh).
#include "platform/credential_store.hpp"

#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "net/keyring/vault_fixture.hpp"

namespace {

using platform::CredentialError;
using namespace vaulttest;

// Gives each test a store over kTestService, emptied before and after, so items left by one test
// can't decide the result of the next. The checks pair the store with secret-tool: what one writes
// the other must find, which pins the attributes as well as the values.
class KeyringStore : public ::testing::Test {
 protected:
  void SetUp() override {
    REQUIRE_KEYRING("unlocked");
    clear_with_tool(kTestService);
  }
  void TearDown() override {
    // googletest calls TearDown even when SetUp skipped the test, so the mode is checked again
    // before the keyring is touched.
    if (keyring_mode() == "unlocked") clear_with_tool(kTestService);
  }
  std::shared_ptr<const platform::CredentialStore> store = platform::make_credential_store(std::string(kTestService));
};

TEST_F(KeyringStore, KeepsOneItemPerEntryUnderServiceAndAccount) {
  ASSERT_TRUE(store->set("entry-a", "first"));
  ASSERT_TRUE(store->set("entry-a", "second"));
  EXPECT_EQ(lookup(kTestService, "entry-a"), "second");
  // A lookup returns one value even if two items match. The count is what shows that the second
  // set replaced the first item and did not add another beside it.
  EXPECT_EQ(count_items(kTestService, "entry-a"), 1);
  EXPECT_EQ(store->get("entry-a").value(), "second");

  ASSERT_TRUE(store->erase("entry-a"));
  EXPECT_EQ(lookup(kTestService, "entry-a"), std::nullopt);
  EXPECT_EQ(store->get("entry-a").value(), std::nullopt);
}

TEST_F(KeyringStore, AnEntryNeverWrittenIsNoneAndErasingItSucceeds) {
  EXPECT_EQ(store->get("never-written").value(), std::nullopt);
  EXPECT_TRUE(store->erase("never-written"));
}

TEST_F(KeyringStore, FindsWhatAnotherProgramStoredWithTheSameAttributes) {
  // The layout is what makes an earlier build's credential readable after an update.
  ASSERT_TRUE(store_with_tool(kTestService, "by-tool", "from-outside"));
  EXPECT_EQ(store->get("by-tool").value(), "from-outside");
}

TEST_F(KeyringStore, EntriesOfAnotherServiceAreNotSeen) {
  // The fixture clears only kTestService, so this second service has to be tidied up by the test's
  // own erase at the end.
  auto other = platform::make_credential_store("org.selvane.corvantis.vault-test.other");
  ASSERT_TRUE(other->set("shared-name", "other's"));
  EXPECT_EQ(store->get("shared-name").value(), std::nullopt);
  // Erasing a name this service doesn't hold succeeds, and the next check shows that the other
  // service's item of the same name survived it.
  EXPECT_TRUE(store->erase("shared-name"));
  EXPECT_EQ(other->get("shared-name").value(), "other's");
  ASSERT_TRUE(other->erase("shared-name"));
}

TEST_F(KeyringStore, AnEmptyValueIsStoredAsSuch) {
  ASSERT_TRUE(store->set("empty", ""));
  // At this level an empty value is still an item: lookup gives "" and not nullopt. Reading it as
  // nothing stored is a rule of the layers above.
  EXPECT_EQ(lookup(kTestService, "empty"), "");
  EXPECT_EQ(store->get("empty").value(), "");
}

TEST_F(KeyringStore, TextThatIsNotUtf8IsRefusedBothWays) {
  // The doubled backslashes leave \377\376 for printf, which turns them into the bytes 0xFF 0xFE.
  // Neither byte can occur in UTF-8.
  ASSERT_TRUE(store_with_tool(kTestService, "binary", "\\377\\376"));
  auto read = store->get("binary");
  ASSERT_FALSE(read);
  EXPECT_EQ(read.error().kind, CredentialError::Kind::other);
  EXPECT_EQ(read.error().text, "Data is not UTF-8 encoded");

  // Two bytes, 'a' and 0xFF: one bad byte refuses the whole value, and the lookup below shows that
  // no part of it was stored.
  auto written = store->set("refused", std::string("a\xff", 2));
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error().text, "Data is not UTF-8 encoded");
  EXPECT_EQ(lookup(kTestService, "refused"), std::nullopt);
}

TEST_F(KeyringStore, CallsFromSeveralThreadsAtOnce) {
  constexpr int kThreads = 8;
  // Sized before the threads start, and each thread touches only its own element, so no lock is
  // needed. The main thread reads the texts after the joins.
  std::vector<std::string> problems(kThreads);
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) {
    threads.emplace_back([&, i] {
      const std::string entry = "parallel-" + std::to_string(i), value = "value-" + std::to_string(i);
      for (int round = 0; round < 3; ++round) {
        if (!store->set(entry, value)) problems[i] += "set;";
        auto got = store->get(entry);
        // got holds an optional, so a read that finds nothing compares unequal to value and is
        // noted like a wrong one.
        if (!got || *got != value) problems[i] += "get;";
        if (!store->erase(entry)) problems[i] += "erase;";
      }
    });
  }
  for (auto& t : threads) t.join();
  for (int i = 0; i < kThreads; ++i) EXPECT_EQ(problems[i], "") << "thread " << i;
}

// The keyring exists and holds a refresh token, but was not unlocked and cannot be: the
// unlock prompt fails for want of a display.
TEST(LockedKeyringStore, EveryCallFailsAsLockedRatherThanAsNothingStored) {
  // A plain TEST without the fixture, so nothing tries to clear the seeded item this test relies
  // on.
  REQUIRE_KEYRING("locked");
  auto store = platform::make_credential_store(std::string(kAppService));

  auto read = store->get("svo-refresh-token");
  ASSERT_FALSE(read) << "a locked keyring must not read as empty";
  EXPECT_EQ(read.error().kind, CredentialError::Kind::locked);
  EXPECT_TRUE(read.error().text.starts_with("Couldn't access platform secure storage: ")) << read.error().text;

  auto written = store->set("svo-refresh-token", "new");
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error().kind, CredentialError::Kind::locked) << written.error().text;

  auto erased = store->erase("svo-refresh-token");
  ASSERT_FALSE(erased) << "erasing must not report success while the locked item stays";
  EXPECT_EQ(erased.error().kind, CredentialError::Kind::locked) << erased.error().text;
}

// The kind matters to callers: the vault reads no_service as nothing stored but reports locked as
// an error. The store itself reports both as failures, for erase too.
TEST(NoBusStore, EveryCallFailsAsNoService) {
  REQUIRE_KEYRING("none");
  auto store = platform::make_credential_store(std::string(kAppService));
  auto read = store->get("svo-refresh-token");
  ASSERT_FALSE(read);
  EXPECT_EQ(read.error().kind, CredentialError::Kind::no_service);
  EXPECT_TRUE(read.error().text.starts_with("Couldn't access platform secure storage: ")) << read.error().text;
  auto written = store->set("svo-refresh-token", "t");
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error().kind, CredentialError::Kind::no_service);
  auto erased = store->erase("svo-refresh-token");
  ASSERT_FALSE(erased);
  EXPECT_EQ(erased.error().kind, CredentialError::Kind::no_service);
}

}  // namespace
