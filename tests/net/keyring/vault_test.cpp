// The vault: its rules over a fake store, and its whole road to a real gnome-keyring-daemon
// (run-with-keyring.sh) with the unlocked, locked and missing keyrings.
#include "net/vault.hpp"

#include <functional>
#include <string>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <gtest/gtest.h>

#include "net/keyring/vault_fixture.hpp"

namespace {

using net::ApiError;
using net::VaultClear;
using net::VaultEntry;
using platform::CredentialError;
using Kind = CredentialError::Kind;
using namespace vaulttest;

// Made into strings once, because FakeStore's put and held take std::string. The tests against the
// real keyring spell the names out instead, so a changed constant shows up there.
const std::string kToken(net::kRefreshTokenEntry);
const std::string kGrant(net::kRecordingGrantEntry);

// One text for a read's outcome, so a failure shows what came back.
std::string shown(const net::VaultValue& v) {
  // fmt() puts "secure storage: " before the store's own text, which is why the expected errors in
  // the table carry both parts.
  if (!v) return "error: " + v.error().fmt();
  return *v ? "value: " + **v : "none";
}

// Each call makes a new switch, so two handles over one store don't share keep_signed_in. A test
// that flips the switch has to hold on to its handle.
net::VaultHandle handle_over(std::shared_ptr<const platform::CredentialStore> store, bool keep = true) {
  return net::VaultHandle{switch_set_to(keep), std::move(store)};
}

// --- the rules, over a fake store ---------------------------------------------------------

TEST(Vault, ReadingMapsWhatTheStoreSays) {
  // held is what the fake contains before the read, and failure is what its get returns instead.
  // Where both are set the failure wins, so "tok" must not show through.
  struct Case {
    const char* name;
    std::optional<std::string> held;
    std::optional<CredentialError> failure;
    std::string want;
  };
  // Of the failures only no_service reads as "none". Locked and other stay errors, since a token
  // may well be there and a caller must not take it for missing.
  const Case cases[] = {
      {"a value", "tok", {}, "value: tok"},
      {"nothing stored", {}, {}, "none"},
      {"an empty value", "", {}, "none"},
      {"no credential store running",
       {},
       failure(Kind::no_service, "Couldn't access platform secure storage: gone"),
       "none"},
      {"a locked store", "tok", failure(Kind::locked, "Couldn't access platform secure storage: locked"),
       "error: secure storage: Couldn't access platform secure storage: locked"},
      {"another failure", "tok", failure(Kind::other, "Platform secure storage failure: broken"),
       "error: secure storage: Platform secure storage failure: broken"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto store = std::make_shared<FakeStore>();
    if (c.held) store->put(kToken, *c.held);
    store->fail_get = c.failure;
    EXPECT_EQ(shown(net::vault_get(handle_over(store), VaultEntry::refresh_token)), c.want);
  }
}

TEST(Vault, KeepSignedInOffSkipsOnlyTheRefreshToken) {
  auto store = std::make_shared<FakeStore>();
  store->put(kToken, "previous");
  auto handle = handle_over(store, /*keep=*/false);

  // The result is an expected<bool>: false means the write was skipped on purpose, which is a
  // success and not an error.
  EXPECT_EQ(net::vault_set(handle, VaultEntry::refresh_token, "rotated"), false);
  EXPECT_EQ(store->held(kToken), "previous") << "a skipped write is not turned into a delete";
  // An empty call log shows that the switch is checked before the store is touched. put and held
  // don't write to the log, so they can't blur this.
  EXPECT_EQ(store->calls(), "");

  // The switch governs the refresh token only, so the grant is written while it is still off.
  EXPECT_EQ(net::vault_set(handle, VaultEntry::recording_grant, "grant"), true);
  EXPECT_EQ(store->held(kGrant), "grant");

  // Flipping the switch on the same handle changes the very next write, so the vault must read it
  // at each write and not keep a copy from the start.
  handle.keep_signed_in->store(true);
  EXPECT_EQ(net::vault_set(handle, VaultEntry::refresh_token, "rotated"), true);
  EXPECT_EQ(store->held(kToken), "rotated");
}

TEST(Vault, WritingAndDeletingCarryTheStoresText) {
  auto store = std::make_shared<FakeStore>();
  store->fail_set = failure(Kind::other, "Platform secure storage failure: full");
  store->fail_erase = failure(Kind::no_service, "Couldn't access platform secure storage: gone");
  auto handle = handle_over(store);
  // The message is the store's text unchanged. The prefix appears only when the error is
  // formatted.
  EXPECT_EQ(net::vault_set(handle, VaultEntry::refresh_token, "t"),
            std::unexpected(ApiError::storage("Platform secure storage failure: full")));
  // No store to delete from is not "deleted": the entry may be there when the store is back.
  EXPECT_EQ(net::vault_delete(handle, VaultEntry::refresh_token),
            std::unexpected(ApiError::storage("Couldn't access platform secure storage: gone")));
}

// vault_erase first asks the store to delete. If that is refused, it overwrites the entry with an
// empty string, which the vault reads as nothing stored, so the secret is gone even though the
// item remains.
TEST(Vault, ClearingFallsBackToAnEmptyValueAndSaysWhatIsLeft) {
  const auto refused = failure(Kind::other, "Platform secure storage failure: refused");
  const auto locked = failure(Kind::locked, "Couldn't access platform secure storage: locked");
  const auto gone = failure(Kind::no_service, "Couldn't access platform secure storage: gone");
  // held_after is the fake's content afterwards: nullopt when the entry is gone, "" when it was
  // overwritten, "old" when nothing changed. calls pins which operations ran and in what order.
  struct Case {
    const char* name;
    std::optional<CredentialError> fail_erase, fail_set;
    VaultClear::Result result;
    bool still_stored;
    std::optional<std::string> held_after;
    std::string calls;
  };
  // In the second row erase fails with kind other, set("") succeeds, the fake holds "" and the log
  // reads "erase,set". Locked and no_service stop after "erase", as an overwrite would meet the
  // same obstacle. The last row counts as not still stored although the fake holds "old", so
  // unreachable has to be told apart from deleted by the result.
  const Case cases[] = {
      {"deleted", {}, {}, VaultClear::Result::deleted, false, std::nullopt, "erase"},
      {"delete refused, emptied", refused, {}, VaultClear::Result::emptied, false, "", "erase,set"},
      {"both refused", refused, refused, VaultClear::Result::kept, true, "old", "erase,set"},
      {"locked: not asked twice", locked, {}, VaultClear::Result::kept, true, "old", "erase"},
      {"no store", gone, {}, VaultClear::Result::unreachable, false, "old", "erase"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto store = std::make_shared<FakeStore>();
    store->put(kToken, "old");
    store->fail_erase = c.fail_erase;
    store->fail_set = c.fail_set;
    // The overwrite is a removal, not a save: keep-signed-in off does not stop it.
    auto outcome = net::vault_erase(handle_over(store, /*keep=*/false), VaultEntry::refresh_token);
    EXPECT_EQ(outcome.result, c.result);
    EXPECT_EQ(outcome.still_stored(), c.still_stored);
    // The refusal is kept even when the overwrite then worked, so an emptied outcome still says
    // why the delete failed.
    EXPECT_EQ(outcome.delete_error.has_value(), c.fail_erase.has_value());
    if (c.fail_erase) {
      EXPECT_EQ(outcome.delete_error->message, c.fail_erase->text);
    }
    // Set only when the overwrite was tried and failed. The locked and no-store rows never reach
    // it, and their fail_set is empty too.
    EXPECT_EQ(outcome.empty_error.has_value(), c.fail_set.has_value());
    EXPECT_EQ(store->held(kToken), c.held_after);
    EXPECT_EQ(store->calls(), c.calls);
    // Reads through a fresh handle over the same store, which closes the loop: the empty value
    // left behind counts as none.
    if (c.result == VaultClear::Result::emptied) {
      EXPECT_EQ(shown(net::vault_get(handle_over(store), VaultEntry::refresh_token)), "none");
    }
  }
}

// Calls to a credential store can block, for instance on the session bus, and would hold up the
// other tasks on a worker. Each kind of job is checked separately.
TEST(VaultJobs, RunOnTheBlockingPoolNotOnAWorker) {
  core::Runtime rt(small_runtime());
  rt.start();
  struct Case {
    const char* name;
    std::function<void(const net::VaultHandle&)> call;
  };
  const Case cases[] = {
      {"read", [&](const net::VaultHandle& h) { (void)run_task(rt, net::vault_read(h, VaultEntry::refresh_token)); }},
      {"write",
       [&](const net::VaultHandle& h) { (void)run_task(rt, net::vault_write(h, VaultEntry::refresh_token, "t")); }},
      {"remove",
       [&](const net::VaultHandle& h) { (void)run_task(rt, net::vault_remove(h, VaultEntry::refresh_token)); }},
      {"clear", [&](const net::VaultHandle& h) { (void)run_task(rt, net::vault_clear(h, VaultEntry::refresh_token)); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The store is given the runtime so that its note() can tell whether the calling thread is a
    // worker. A new one is made for each case because that flag is never reset.
    auto store = std::make_shared<FakeStore>(&rt);
    c.call(handle_over(store));
    // Without this check the next one would pass for a job that never reached the store.
    EXPECT_NE(store->calls(), "") << "the store was never called";
    EXPECT_FALSE(store->ran_on_worker());
  }
}

TEST(VaultJobs, AJobThatCannotFinishIsAStorageErrorWithTheRuntimesText) {
  core::Runtime rt(small_runtime());
  rt.start();
  auto store = std::make_shared<FakeStore>();
  // The fake now throws instead of returning a CredentialError, so the failure reaches the vault
  // as an exception out of the blocking job.
  store->throw_inside = true;
  auto handle = handle_over(store);
  const auto failed = ApiError::storage("the blocking job failed: the store fell over");
  EXPECT_EQ(run_task(rt, net::vault_read(handle, VaultEntry::refresh_token)), std::unexpected(failed));
  EXPECT_EQ(run_task(rt, net::vault_write(handle, VaultEntry::refresh_token, "t")), std::unexpected(failed));
  EXPECT_EQ(run_task(rt, net::vault_remove(handle, VaultEntry::refresh_token)), std::unexpected(failed));
  // vault_clear returns a plain outcome and not an expected, so the failed job shows up in
  // delete_error. still_stored stays true, because a job that broke off proves nothing about the
  // entry.
  auto cleared = run_task(rt, net::vault_clear(handle, VaultEntry::refresh_token));
  EXPECT_TRUE(cleared.still_stored()) << "nothing says the entry went away";
  EXPECT_EQ(cleared.delete_error, failed);

  // Awaited somewhere without a blocking pool, the job never runs and the caller hears why.
  boost::asio::io_context bare;
  auto done = boost::asio::co_spawn(
      bare, net::vault_read(handle_over(std::make_shared<FakeStore>()), VaultEntry::refresh_token),
      boost::asio::use_future);
  // co_spawn only queues the coroutine. run() carries it through on this thread and returns when
  // no work is left, so the get() below finds its result ready.
  bare.run();
  auto r = done.get();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, ApiError::Kind::storage);
  EXPECT_FALSE(r.error().message.empty());
}

// --- the real store -----------------------------------------------------------------------

class KeyringVault : public ::testing::Test {
 protected:
  void SetUp() override {
    REQUIRE_KEYRING("unlocked");
    clear_with_tool(kAppService);
    // Started after the mode check, so a skipped test leaves the runtime unstarted.
    rt.start();
  }
  void TearDown() override {
    if (keyring_mode() == "unlocked") clear_with_tool(kAppService);
  }
  core::Runtime rt{small_runtime()};
  // make_vault_handle is given no service name, so these tests work on the application's own items
  // under kAppService, and SetUp and TearDown clear them all.
  net::VaultHandle handle = net::make_vault_handle(switch_set_to(true));
};

TEST_F(KeyringVault, WritesReadsAndRemovesUnderTheApplicationIdentifier) {
  ASSERT_EQ(run_task(rt, net::vault_write(handle, VaultEntry::refresh_token, "rt-1")), true);
  // The second entry is there to show later that removing the token leaves its neighbour in place.
  ASSERT_EQ(run_task(rt, net::vault_write(handle, VaultEntry::recording_grant, "grant-1")), true);
  EXPECT_EQ(lookup(kAppService, "svo-refresh-token"), "rt-1");
  EXPECT_EQ(lookup(kAppService, "recording-slot-grant"), "grant-1");
  EXPECT_EQ(shown(run_task(rt, net::vault_read(handle, VaultEntry::refresh_token))), "value: rt-1");

  ASSERT_TRUE(run_task(rt, net::vault_remove(handle, VaultEntry::refresh_token)));
  EXPECT_EQ(lookup(kAppService, "svo-refresh-token"), std::nullopt);
  EXPECT_EQ(lookup(kAppService, "recording-slot-grant"), "grant-1") << "only the named entry goes";
  EXPECT_EQ(shown(run_task(rt, net::vault_read(handle, VaultEntry::refresh_token))), "none");
  // The item is already gone here, so this pins that removing a missing entry is a success.
  EXPECT_TRUE(run_task(rt, net::vault_remove(handle, VaultEntry::refresh_token))) << "removing twice succeeds";
}

TEST_F(KeyringVault, AnEmptyStoredValueReadsAsNothing) {
  // Written with secret-tool, so a real item with an empty value exists and "none" can't come from
  // a missing item.
  ASSERT_TRUE(store_with_tool(kAppService, "svo-refresh-token", ""));
  EXPECT_EQ(shown(run_task(rt, net::vault_read(handle, VaultEntry::refresh_token))), "none");
}

TEST_F(KeyringVault, KeepSignedInOffLeavesTheStoredTokenAlone) {
  ASSERT_EQ(run_task(rt, net::vault_write(handle, VaultEntry::refresh_token, "kept")), true);
  // The handle is kept from the first write, so the same switch now blocks the second one, and the
  // keyring must still hold "kept".
  handle.keep_signed_in->store(false);
  EXPECT_EQ(run_task(rt, net::vault_write(handle, VaultEntry::refresh_token, "rotated")), false);
  EXPECT_EQ(lookup(kAppService, "svo-refresh-token"), "kept");
  EXPECT_EQ(run_task(rt, net::vault_write(handle, VaultEntry::recording_grant, "grant")), true);
  EXPECT_EQ(lookup(kAppService, "recording-slot-grant"), "grant");
}

TEST_F(KeyringVault, ClearingDeletesTheItem) {
  ASSERT_EQ(run_task(rt, net::vault_write(handle, VaultEntry::refresh_token, "rt")), true);
  auto outcome = run_task(rt, net::vault_clear(handle, VaultEntry::refresh_token));
  EXPECT_EQ(outcome.result, VaultClear::Result::deleted);
  // A count of zero tells a deleted item from an emptied one, which would still be found.
  EXPECT_EQ(count_items(kAppService, "svo-refresh-token"), 0);
}

TEST_F(KeyringVault, ClearingWhereDeletingIsRefusedLeavesAnEmptyItem) {
  ASSERT_EQ(run_task(rt, net::vault_write(handle, VaultEntry::refresh_token, "rt")), true);
  // Wraps the real store, so only erase is refused and the overwrite does reach the keyring. The
  // switch is off to show that it doesn't stop this overwrite, just as over the fake.
  auto refusing = net::VaultHandle{switch_set_to(false), std::make_shared<RefusingErase>(handle.store)};
  auto outcome = run_task(rt, net::vault_clear(refusing, VaultEntry::refresh_token));
  EXPECT_EQ(outcome.result, VaultClear::Result::emptied);
  EXPECT_FALSE(outcome.still_stored());
  EXPECT_EQ(lookup(kAppService, "svo-refresh-token"), "") << "the token is gone from the item";
  EXPECT_EQ(shown(run_task(rt, net::vault_read(handle, VaultEntry::refresh_token))), "none");
}

// Uses no fixture, so nothing is cleared and the seeded token stays for the locked calls to run
// into.
TEST(LockedKeyringVault, ReadingWritingAndClearingFailWithoutLosingTheToken) {
  REQUIRE_KEYRING("locked");
  core::Runtime rt(small_runtime());
  rt.start();
  auto handle = net::make_vault_handle(switch_set_to(true));

  auto read = run_task(rt, net::vault_read(handle, VaultEntry::refresh_token));
  ASSERT_FALSE(read) << "a locked keyring is a read failure, not an empty store";
  EXPECT_EQ(read.error().kind, ApiError::Kind::storage);
  EXPECT_TRUE(read.error().fmt().starts_with("secure storage: Couldn't access platform secure storage: "))
      << read.error().fmt();

  auto written = run_task(rt, net::vault_write(handle, VaultEntry::refresh_token, "rotated"));
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error().kind, ApiError::Kind::storage);

  auto cleared = run_task(rt, net::vault_clear(handle, VaultEntry::refresh_token));
  // The delete failed because the keyring is locked, so the outcome must own up to the token still
  // being there.
  EXPECT_EQ(cleared.result, VaultClear::Result::kept);
  EXPECT_TRUE(cleared.still_stored());
}

TEST(NoBusVault, ReadsAsNothingStoredAndFailsToSave) {
  REQUIRE_KEYRING("none");
  core::Runtime rt(small_runtime());
  rt.start();
  auto handle = net::make_vault_handle(switch_set_to(true));

  EXPECT_EQ(shown(run_task(rt, net::vault_read(handle, VaultEntry::refresh_token))), "none");
  auto written = run_task(rt, net::vault_write(handle, VaultEntry::refresh_token, "t"));
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error().kind, ApiError::Kind::storage);
  EXPECT_TRUE(written.error().message.starts_with("Couldn't access platform secure storage: "))
      << written.error().message;
  // Reading says "none", yet removing fails: without a service nobody can tell whether the entry
  // will be back, so it isn't reported as removed.
  EXPECT_FALSE(run_task(rt, net::vault_remove(handle, VaultEntry::refresh_token)));
  auto cleared = run_task(rt, net::vault_clear(handle, VaultEntry::refresh_token));
  // The same outcome as the fake's no-store row, here produced by the real store without a bus.
  EXPECT_EQ(cleared.result, VaultClear::Result::unreachable);
  EXPECT_FALSE(cleared.still_stored());
}

}  // namespace
