// A borrowed camera's stretch credential through the stretch store the recorder uses, over the
// real keyring: it is never lost while the keyring is locked, and it leaves the keyring when
// its finished recording is cleared.
#include <filesystem>
#include <string>

#include <gtest/gtest.h>
#include <unistd.h>

#include "core/atomic_file.hpp"
#include "net/keyring/vault_fixture.hpp"
#include "record/credential_secret_store.hpp"
#include "record/store/stretch.hpp"
#include "settings/settings_window.hpp"

namespace {

using namespace vaulttest;
namespace fs = std::filesystem;
namespace store = record::store;

class StretchCredential : public ::testing::Test {
 protected:
  fs::path data = fs::temp_directory_path() / ("cv-vault-stretch-" + std::to_string(::getpid()));
  std::shared_ptr<record::SecretStore> secrets = record::make_system_secret_store();

  void SetUp() override { fs::create_directories(data); }
  void TearDown() override { fs::remove_all(data); }

  record::Manifest manifest(std::optional<std::string> secret) {
    auto m = store::make_manifest("sess-9", "app-1", "cam-1", 1, 1 << 20, 1 << 20, "brevolt");
    m.grant_secret = std::move(secret);
    return m;
  }
  // A stretch whose manifest carries its credential, as older builds wrote it; its file.
  fs::path older_stretch() {
    auto created = store::create_stretch(data, manifest(std::nullopt), secrets);
    EXPECT_TRUE(created);
    const fs::path file = created->dir / record::kManifestFile;
    std::string older = core::read_file(file).value();
    older.insert(older.rfind('\n'), ",\n  \"grantSecret\": \"old-secret\"");
    EXPECT_TRUE(core::write_file_atomic(file, older));
    return file;
  }
};

// run-with-keyring.sh runs the suites named LockedKeyring* against the locked keyring.
class LockedKeyringStretch : public StretchCredential {};

// An older stretch's file still carries its credential, and the keyring is locked: the
// recorder's saves keep writing it into the file, so a restart still finds it.
TEST_F(LockedKeyringStretch, KeepsAnOlderFilesCredentialInTheFile) {
  REQUIRE_KEYRING("locked");
  const fs::path file = older_stretch();
  auto stretch = store::read_manifest(file.parent_path(), secrets);
  ASSERT_TRUE(stretch);
  EXPECT_EQ(stretch->manifest.grant_secret, "old-secret");
  stretch->manifest.next_part_number = 2;
  auto saved = store::write_manifest(*stretch);
  EXPECT_FALSE(saved) << "the store's refusal is reported";
  EXPECT_NE(core::read_file(file).value().find("old-secret"), std::string::npos);

  auto again = store::read_manifest(file.parent_path(), secrets);
  ASSERT_TRUE(again);
  EXPECT_EQ(again->manifest.next_part_number, 2u) << "the progress was saved";
  EXPECT_EQ(again->manifest.grant_secret, "old-secret") << "after a restart";
}

// With the keyring open, the same file gives its credential up to the keyring at once.
TEST_F(StretchCredential, AnOlderFilesCredentialMovesToTheKeyring) {
  REQUIRE_KEYRING("unlocked");
  clear_with_tool(kAppService);
  const fs::path file = older_stretch();
  auto stretch = store::read_manifest(file.parent_path(), secrets);
  ASSERT_TRUE(stretch);
  ASSERT_TRUE(store::write_manifest(*stretch));
  EXPECT_EQ(core::read_file(file).value().find("old-secret"), std::string::npos);
  EXPECT_EQ(lookup(kAppService, "recording-stretch-grant:sess-9"), "old-secret");
  clear_with_tool(kAppService);
}

TEST_F(StretchCredential, ClearingAFinishedRecordingRemovesItsKeyringEntry) {
  REQUIRE_KEYRING("unlocked");
  clear_with_tool(kAppService);
  auto created = store::create_stretch(data, manifest("lent-secret"), secrets);
  ASSERT_TRUE(created);
  EXPECT_EQ(lookup(kAppService, "recording-stretch-grant:sess-9"), "lent-secret");
  created->manifest.state = record::StretchState::done;
  ASSERT_TRUE(store::write_manifest(*created));

  auto removed = settings::clear_finished_recordings(data, secrets);
  EXPECT_EQ(removed.removed, 1u);
  EXPECT_FALSE(fs::exists(created->dir));
  EXPECT_EQ(lookup(kAppService, "recording-stretch-grant:sess-9"), std::nullopt);
}

}  // namespace
