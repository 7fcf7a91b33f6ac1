// The camera grant's credential kept through the recording records' secret store over the
// platform credential store: the fake for the reading rules, the real keyring for the road.
#include "record/credential_secret_store.hpp"

#include <filesystem>
#include <string>

#include <gtest/gtest.h>
#include <unistd.h>

#include "core/atomic_file.hpp"
#include "net/keyring/vault_fixture.hpp"
#include "record/camera_grant.hpp"

namespace {

using platform::CredentialError;
using Kind = CredentialError::Kind;
using namespace vaulttest;

// Folds the three outcomes of a read into one string, so a single comparison covers them and a
// failure prints what came back. A present but empty string would show as "value: ", which is how
// the empty-value case can tell it from "none".
std::string shown(const std::expected<std::optional<std::string>, std::string>& v) {
  if (!v) return "error: " + v.error();
  return *v ? "value: " + **v : "none";
}

TEST(CredentialSecretStore, ReadsWithTheVaultsRules) {
  struct Case {
    const char* name;
    std::optional<std::string> held;
    std::optional<CredentialError> failure;
    std::string want;
  };
  const Case cases[] = {
      {"a value", "secret", {}, "value: secret"},
      {"an empty value", "", {}, "none"},
      {"nothing stored", {}, {}, "none"},
      {"no credential store running",
       {},
       failure(Kind::no_service, "Couldn't access platform secure storage: gone"),
       "none"},
      {"a locked store", "secret", failure(Kind::locked, "Couldn't access platform secure storage: locked"),
       "error: Couldn't access platform secure storage: locked"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto fake = std::make_shared<FakeStore>();
    if (c.held) fake->put("recording-slot-grant", *c.held);
    // FakeStore::get checks fail_get before it looks the entry up, so the locked case returns its
    // error even though "secret" is held.
    fake->fail_get = c.failure;
    record::CredentialSecretStore store(fake);
    EXPECT_EQ(shown(store.get("recording-slot-grant")), c.want);
  }
}

TEST(KeyringGrant, TheCredentialGoesToTheKeyringAndNeverToTheFile) {
  REQUIRE_KEYRING("unlocked");
  clear_with_tool(kAppService);
  // The process id keeps the folders of runs going on at the same time apart.
  const auto dir = std::filesystem::temp_directory_path() / ("cv-vault-grant-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  const auto file = dir / record::kGrantFile;
  auto store = record::make_system_secret_store();

  record::Grant grant{"grant-secret-1", "app-1", "cam-1", "Side camera", "2030-01-01T00:00:00Z", "brevolt"};
  ASSERT_TRUE(record::save_grant(file, grant, *store));
  // secret-tool reads the item from another process, so this checks the service and account it is
  // filed under, not just a round trip through the same store.
  EXPECT_EQ(lookup(kAppService, "recording-slot-grant"), "grant-secret-1");
  EXPECT_EQ(core::read_file(file).value().find("grant-secret-1"), std::string::npos);
  // The file was just shown not to hold the secret, so equality with the whole grant means loading
  // put it back from the store.
  EXPECT_EQ(record::load_grant(file, *store), grant);

  ASSERT_TRUE(record::delete_grant(file, *store));
  EXPECT_EQ(lookup(kAppService, "recording-slot-grant"), std::nullopt);
  std::filesystem::remove_all(dir);
}

}  // namespace
