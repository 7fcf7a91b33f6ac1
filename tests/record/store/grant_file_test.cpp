// DATA/camera-grant.json as the pairing, the grant command and the sweep use it.

#include "record/store/grant_file.hpp"

#include "record/store/store_fixture.hpp"

namespace record::store {
namespace {

namespace fs = std::filesystem;
using testing::StoreTest;

// Checks that a grant written to a folder and the secret store reads back equal, is replaced by a
// later write and goes from both places on removal. The tests share the fixture's folder and
// secret store, and vary only the credential and the slot, so comparing whole grants also covers
// the fixed fields.
Grant grant(std::string secret, std::string slot) {
  return Grant{std::move(secret), "app-1", std::move(slot), "Side camera", "2026-03-07T12:00:00+01:00", "Org"};
}

// The folder listing must equal exactly one name, so a leftover from either write fails the test.
TEST_F(StoreTest, GrantWritesReplaceAndLeaveNoTemporaryFile) {
  const fs::path data = dir_ / "new" / "data";
  ASSERT_TRUE(write_grant(grant("s1", "cam-1"), data, *secrets)) << "the data folder is created";
  ASSERT_TRUE(write_grant(grant("s2", "cam-2"), data, *secrets));
  EXPECT_EQ(read_grant(data, *secrets), grant("s2", "cam-2"));
  EXPECT_EQ(read(grant_path(data)).find("s2"), std::string::npos) << "the credential is not in the file";
  std::vector<fs::path> files;
  for (const auto& e : fs::directory_iterator(data)) files.push_back(e.path().filename());
  EXPECT_EQ(files, std::vector<fs::path>{"camera-grant.json"});
}

// Offset 1 is just after the opening brace, so the added key comes first and the text stays valid
// JSON.
TEST_F(StoreTest, GrantExtraKeyIsReadAndDroppedOnTheNextWrite) {
  ASSERT_TRUE(write_grant(grant("s1", "cam-1"), dir_, *secrets));
  std::string text = read(grant_path(dir_));
  text.insert(1, "\n  \"extra\": 1,");
  put(grant_path(dir_), text);
  auto g = read_grant(dir_, *secrets);
  ASSERT_TRUE(g);
  ASSERT_TRUE(write_grant(*g, dir_, *secrets));
  EXPECT_EQ(read(grant_path(dir_)).find("extra"), std::string::npos);
}

// The last check needs the credential gone from the secret store too, not just the file.
TEST_F(StoreTest, GrantRemovalOfNothingIsAnError) {
  EXPECT_FALSE(store::delete_grant(dir_, *secrets));
  ASSERT_TRUE(write_grant(grant("s1", "cam-1"), dir_, *secrets));
  ASSERT_TRUE(store::delete_grant(dir_, *secrets));
  EXPECT_FALSE(read_grant(dir_, *secrets));
  EXPECT_TRUE(secrets->entries.empty());
}

}  // namespace
}  // namespace record::store
