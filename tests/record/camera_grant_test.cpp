// "camera-grant.json": its text, its reader, and the credential kept only in the store.

#include "record/camera_grant.hpp"

#include <gtest/gtest.h>

#include "core/json/read_helpers.hpp"
#include "record/fake_secret_store.hpp"
#include "record/temp_dir.hpp"

namespace record {
namespace {

using sample::Case;
using sample::via_text;
using testing::FakeSecretStore;

// The fields are given by position, the credential first. "s3cret" is the value that belongs in
// the store and must not turn up in written text.
Grant sample_grant() { return Grant{"s3cret", "app-1", "cam-1", "Side camera", "2026-03-07T12:00:00Z", "tenant-a"}; }

// The exact bytes of a saved file: five fields in this order, two blanks of indent, no final line
// break and no credential.
const char* const kFileText =
    "{\n"
    "  \"applicationId\": \"app-1\",\n"
    "  \"slot\": \"cam-1\",\n"
    "  \"slotLabel\": \"Side camera\",\n"
    "  \"grantExpiresAt\": \"2026-03-07T12:00:00Z\",\n"
    "  \"organization\": \"tenant-a\"\n"
    "}";

TEST(GrantText, FileAndPageCopyNeverHoldTheCredential) {
  EXPECT_EQ(core::json::to_text(sample_grant(), core::json::Layout::indented), kFileText);
  EXPECT_EQ(core::json::to_text(sample_grant()),
            R"({"applicationId":"app-1","slot":"cam-1","slotLabel":"Side camera",)"
            R"("grantExpiresAt":"2026-03-07T12:00:00Z","organization":"tenant-a"})");
}

TEST(GrantText, ReadRules) {
  // This text is 92 characters long, which gives the columns below: with " x" after it, the blank
  // is column 93 and the trailing character 94. Without organization the closing brace sits at
  // column 73.
  const std::string five =
      R"({"applicationId":"a","slot":"cam-1","slotLabel":"l","grantExpiresAt":"x","organization":"o"})";
  // A wanted text that begins with "= " is the value written out again after a good read; the
  // others are the reader's error. An object may leave the credential out, but an array must have
  // all six elements, because its fields are known only by position.
  const Case cases[] = {
      {"five keys", five, "= " + five},
      {"six keys: the credential is read (and never written)",
       R"({"grantSecret":"s","applicationId":"a","slot":"cam-1","slotLabel":"l","grantExpiresAt":"x","organization":"o"})",
       "= " + five},
      {"without organization", R"({"applicationId":"a","slot":"cam-1","slotLabel":"l","grantExpiresAt":"x"})",
       "missing field `organization` at line 1 column 73"},
      {"null label", R"({"slotLabel":null})", "invalid type: null, expected a string at line 1 column 17"},
      {"array of six", R"(["s","a","cam-1","l","x","o"])", "= " + five},
      {"array of five", R"(["s","a","cam-1","l","x"])",
       "invalid length 5, expected struct Grant with 6 elements at line 1 column 25"},
      {"a number", "5", "invalid type: integer `5`, expected struct Grant at line 1 column 1"},
      {"trailing text", five + " x", "trailing characters at line 1 column 94"},
  };
  for (const auto& c : cases) EXPECT_EQ(via_text<Grant>(c.input), c.want) << c.name;
}

// GoogleTest builds a new fixture for each test, so the store starts empty and willing every time.
class GrantFile : public testing::TempDir {
 protected:
  std::filesystem::path file() const { return dir_ / kGrantFile; }
  FakeSecretStore store;
};

TEST_F(GrantFile, SaveKeepsTheCredentialInTheStore) {
  ASSERT_TRUE(save_grant(file(), sample_grant(), store));
  EXPECT_EQ(read(file()), kFileText);
  EXPECT_EQ(store.entries.at("recording-slot-grant"), "s3cret");
  // Loading joins the two halves again: five fields from the file and the credential from the
  // store entry.
  EXPECT_EQ(load_grant(file(), store), sample_grant());

  // Deleting must clear both halves, or a credential would stay in the store with no file to go
  // with it.
  ASSERT_TRUE(delete_grant(file(), store));
  EXPECT_FALSE(std::filesystem::exists(file()));
  EXPECT_TRUE(store.entries.empty());
  EXPECT_EQ(load_grant(file(), store), std::nullopt);
}

TEST_F(GrantFile, StoreRefusingFailsTheSaveAndWritesNoFile) {
  store.refuse = true;
  auto saved = save_grant(file(), sample_grant(), store);
  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error(), "the credential store did not keep the grant: store locked");
  // No file may remain here, since it would describe a grant whose credential was kept nowhere.
  EXPECT_FALSE(std::filesystem::exists(file()));
}

TEST_F(GrantFile, OlderFileGivesUpItsCredential) {
  // This file still carries the credential inline. The first load returns it, moves it to the
  // store and rewrites the file without it; the second load shows that the two halves still give
  // the same grant.
  put(file(), R"({"grantSecret":"old","applicationId":"app-1","slot":"cam-1","slotLabel":"Side camera",)"
              R"("grantExpiresAt":"2026-03-07T12:00:00Z","organization":"tenant-a"})");
  Grant want = sample_grant();
  want.grant_secret = "old";
  EXPECT_EQ(load_grant(file(), store), want);
  EXPECT_EQ(store.entries.at("recording-slot-grant"), "old");
  EXPECT_EQ(read(file()), kFileText);
  EXPECT_EQ(load_grant(file(), store), want);
}

TEST_F(GrantFile, OlderFileStaysWhileTheStoreRefuses) {
  // The array form holds the credential too, as its first element.
  const std::string legacy = R"(["old","app-1","cam-1","Side camera","2026-03-07T12:00:00Z","tenant-a"])";
  put(file(), legacy);
  store.refuse = true;
  auto loaded = load_grant(file(), store);
  ASSERT_TRUE(loaded);
  EXPECT_EQ(loaded->grant_secret, "old");
  // The file must stay byte for byte as it was: with the store refusing, it holds the only lasting
  // copy of the credential. The load still succeeds, so the grant can be used meanwhile.
  EXPECT_EQ(read(file()), legacy);
}

TEST_F(GrantFile, NoGrant) {
  put(file(), kFileText);
  EXPECT_EQ(load_grant(file(), store), std::nullopt) << "five keys and no entry in the store";
  store.refuse = true;
  EXPECT_EQ(load_grant(file(), store), std::nullopt) << "the store cannot be asked";
  store.refuse = false;
  // The store now has a credential, so the next two loads can fail only because of the file.
  store.entries["recording-slot-grant"] = "s";
  put(file(), R"({"applicationId":"a"})");
  EXPECT_EQ(load_grant(file(), store), std::nullopt) << "a file that does not read";
  EXPECT_EQ(load_grant(dir_ / "missing.json", store), std::nullopt);
}

// A grant file that does not read counts as none, but never without a word: the log names the
// file and the reader's error, once however often it is read. A missing file says nothing.
TEST_F(GrantFile, AFileThatDoesNotReadIsLoggedOnce) {
  store.entries["recording-slot-grant"] = "s";
  const struct {
    const char* name;
    std::string text;
    std::string error;
  } cases[] = {
      {"a field missing", R"({"applicationId":"a"})", "missing field `slot`"},
      {"garbage", "\x01\xff not json", "at line 1 column 1"},
  };
  for (const auto& c : cases) {
    const auto garbled = dir_ / (std::string(c.name) + ".json");
    put(garbled, c.text);
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(load_grant(garbled, store), std::nullopt) << c.name;
    // The second read of the same file must still answer none, but add nothing to the log.
    EXPECT_EQ(load_grant(garbled, store), std::nullopt) << c.name;
    (void)load_grant(dir_ / "absent.json", store);
    const std::string err = ::testing::internal::GetCapturedStderr();
    const std::string line = garbled.string() + " does not read as a camera grant, so none is used: ";
    const auto at = err.find(line);
    ASSERT_NE(at, std::string::npos) << c.name << ": " << err;
    // The error is searched for from where the file's line begins, so text logged earlier cannot
    // satisfy the check. The search from at + 1 then proves that the line does not come twice.
    EXPECT_NE(err.find(c.error, at), std::string::npos) << c.name << ": " << err;
    EXPECT_EQ(err.find(line, at + 1), std::string::npos) << c.name << ": said twice";
    EXPECT_EQ(err.find("absent.json"), std::string::npos) << err;
  }
}

}  // namespace
}  // namespace record
