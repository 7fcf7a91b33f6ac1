// The pieces the update task is built on: the package marker, version order, the feed
// address, minisign signatures and the recordings that still wait to be sent.
#include <cstdlib>
#include <fstream>

#include <gmock/gmock.h>

#include "core/atomic_file.hpp"
#include "record/manifest.hpp"
#include "update/feed.hpp"
#include "update/install_gate.hpp"
#include "update/minisign.hpp"
#include "update/package_kind.hpp"
#include "update_fixture.hpp"

namespace {

namespace fs = std::filesystem;
using update::PackageKind;

// The marker must match as a whole, case included: a lower-case code, a fourth letter after MSI or
// a changed prefix all end as unmanaged, the same result as the UNK code.
TEST(PackageKind, OnlyAWholeMarkerWithAKnownCodeNamesAKind) {
  struct Case {
    std::string marker;
    PackageKind kind;
  } cases[] = {
      {"__CORVANTIS_PACKAGE_VAR_MSI", PackageKind::msi},
      {"__CORVANTIS_PACKAGE_VAR_NSS", PackageKind::nsis},
      {"__CORVANTIS_PACKAGE_VAR_DEB", PackageKind::deb},
      {"__CORVANTIS_PACKAGE_VAR_RPM", PackageKind::rpm},
      {"__CORVANTIS_PACKAGE_VAR_APP", PackageKind::appimage},
      {"__CORVANTIS_PACKAGE_VAR_UNK", PackageKind::unmanaged},
      {"__CORVANTIS_PACKAGE_VAR_msi", PackageKind::unmanaged},
      {"__CORVANTIS_PACKAGE_VAR_MSIX", PackageKind::unmanaged},
      {"__CORVANTIS_PACKAGE_XXX_MSI", PackageKind::unmanaged},
      {"__OTHERAPP__PACKAGE_VAR_MSI", PackageKind::unmanaged},
      {"", PackageKind::unmanaged},
  };
  for (const auto& c : cases) EXPECT_EQ(update::package_kind_of(c.marker), c.kind) << c.marker;
  EXPECT_EQ(update::bundle_type(), PackageKind::unmanaged) << "this build's marker is unfilled";
}

TEST(Versions, NewerIsByNumberThenRelease) {
  // Some cases worked through: 1.10.0 beats 1.9.9 because 10 is compared with 9 as a number. In
  // "rc-2" against "rc-10" the hyphen does not split the identifier, so the two compare as text
  // and '2' beats '1'. 18446744073709551616 is one more than 64 bits can hold, yet must still
  // count as larger than 8.
  struct Case {
    const char *offered, *current;
    bool newer;
  } cases[] = {
      {"1.6.9", "1.6.8", true},
      {"1.10.0", "1.9.9", true},
      {"v1.7.0", "1.6.8", true},
      {"1.6.8", "1.6.8", false},
      {"1.6.7", "1.6.8", false},
      {"1.7", "1.6.8", true},
      {"1.6.8-beta", "1.6.8", false},
      {"1.6.8", "1.6.8-rc1", true},
      {"1.6.8+2", "1.6.8", false},
      {"one", "1.6.8", false},
      {"1..2", "1.6.8", false},
      // Pre-release identifiers one by one: numbers by number and below words, more of them later.
      {"1.7.0-rc.10", "1.7.0-rc.9", true},
      {"1.7.0-rc.9", "1.7.0-rc.10", false},
      {"1.7.0-rc.2", "1.7.0-rc.10", false},
      {"1.7.0-alpha", "1.7.0-2", true},
      {"1.7.0-rc.1", "1.7.0-rc", true},
      {"1.7.0-beta", "1.7.0-alpha.9", true},
      {"1.7.0-rc-2", "1.7.0-rc-10", true},
      {"1.7.0-rc.1+b.7", "1.7.0-rc.1", false},
      {"1.6.18446744073709551616", "1.6.8", true},
      // What the scheme does not allow does not read: leading zeros, empty or odd identifiers.
      {"01.7.0", "1.6.8", false},
      {"1.07.0", "1.6.8", false},
      {"1.7.0-rc.01", "1.6.8", false},
      {"1.7.0-", "1.6.8", false},
      {"1.7.0-rc..1", "1.6.8", false},
      {"1.7.0-r\xc3\xa9", "1.6.8", false},
      {"1.7.0+", "1.6.8", false},
      {"1.7.0 ", "1.6.8", false},
      {"1.7.0", "01.6.8", false},
      {"1.7.0-0", "1.6.8", true},
      {"1.7.0-rc.0", "1.7.0-rc", true},
  };
  // A version that does not read, on either side, gives false, so a malformed offer is never taken
  // as newer.
  for (const auto& c : cases) EXPECT_EQ(update::version_newer(c.offered, c.current), c.newer) << c.offered;
}

TEST(FeedAddress, PlaceholdersAreFilledAndEncoded) {
  EXPECT_EQ(
      update::fill_feed_template("https://h/u/{{target}}/{{arch}}/{{current_version}}", "linux", "x86_64", "1.6.8"),
      "https://h/u/linux/x86_64/1.6.8");
  // The slashes become %2F, so a version cannot add path segments of its own to the address. The
  // template names neither target nor arch, and their empty values leave no trace.
  EXPECT_EQ(update::fill_feed_template("https://h/{{current_version}}", "", "", "1/../2"), "https://h/1%2F..%2F2");
}

// A minisign signature file carries two signatures: one over the package, or over its hash, and
// one that also covers the trusted comment. Each is broken on its own below, and the error text
// tells which check refused.
TEST(Minisign, BothSignaturesMustHold) {
  updatetest::TestKey key;
  const std::string file = "the package";
  EXPECT_TRUE(update::minisign_verify(key.public_line(), key.sign(file), file));
  // With false the signer signs the file's bytes themselves instead of their hash; both forms have
  // to verify.
  EXPECT_TRUE(update::minisign_verify(key.public_line(), key.sign(file, false), file)) << "the original form";
  EXPECT_TRUE(update::minisign_verify("untrusted comment: minisign public key\n" + key.public_line() + "\n",
                                      key.sign(file), file))
      << "a whole key file";

  // The search text is 18 characters long, so the offset lands on the first letter of the comment.
  // Its leading line break keeps the search from stopping inside "untrusted comment: ". The
  // package's signature is untouched, so only the comment check can fail.
  std::string forged = key.sign(file);
  forged[forged.find("\ntrusted comment: ") + 18] = 'T';  // another comment under the same signature
  EXPECT_EQ(update::minisign_verify(key.public_line(), forged, file).error(),
            "the signature's trusted comment does not match");
  EXPECT_EQ(update::minisign_verify(key.public_line(), key.sign(file), "another").error(),
            "the package's signature does not match");
  EXPECT_FALSE(update::minisign_key_check("AAAA"));
  EXPECT_FALSE(update::minisign_key_check(""));
}

// Signatures made by the minisign tool itself, with a key pair made for these tests (the files
// in minisign/ and the commands that made them in its README).
TEST(Minisign, TheToolsOwnSignaturesHold) {
  const fs::path dir = fs::path(CORVANTIS_SOURCE_DIR) / "tests" / "update" / "minisign";
  // A file that cannot be read fails the test by name and then counts as empty, so the remaining
  // checks still run.
  auto read = [&](const char* name) {
    auto text = core::read_file(dir / name);
    EXPECT_TRUE(text) << name;
    return text.value_or("");
  };
  const std::string key_file = read("test.pub"), file = read("package.bin");
  // The key is the line after the comment line. It is 42 bytes (algorithm, key id and the key
  // itself), which base64 turns into 56 characters; cutting there also drops the line break.
  const std::string key_line = key_file.substr(key_file.find('\n') + 1, 56);
  updatetest::TestKey other;
  for (const char* name : {"package.bin.minisig", "package.bin.legacy.minisig"}) {
    const std::string sig = read(name);
    // On success the result is the trusted comment, so this also checks that the caller gets the
    // text that was signed.
    EXPECT_EQ(update::minisign_verify(key_file, sig, file), "corvantis 1.7.0 linux x86_64") << name;
    EXPECT_EQ(update::minisign_verify(key_line, sig, file), "corvantis 1.7.0 linux x86_64") << name;
    EXPECT_EQ(update::minisign_verify(key_file, sig, file + "!").error(), "the package's signature does not match")
        << name;
    // The replacement is as long as the original and touches only the version in the comment, so
    // the package's signature still holds and the second check has to catch it.
    std::string edited = sig;
    edited.replace(edited.find("1.7.0"), 5, "1.7.1");
    EXPECT_EQ(update::minisign_verify(key_file, edited, file).error(), "the signature's trusted comment does not match")
        << name;
    EXPECT_FALSE(update::minisign_verify(other.public_line(), sig, file)) << name << ": another key";
  }
}

// The tests' own signer, which the other update tests sign with, makes what the tool accepts.
TEST(Minisign, TheToolAcceptsTheTestSigner) {
  // Without the tool, each later command would fail as if the signature were wrong, so the test
  // stops here with a message that names the cause.
  ASSERT_EQ(std::system("command -v minisign >/dev/null 2>&1"), 0) << "needs minisign (installed by scripts/setup)";
  // The random name keeps runs at the same time out of each other's files.
  const fs::path dir = fs::temp_directory_path() / ("cv-minisign-" + core::uuid_v4_string());
  fs::create_directories(dir);
  updatetest::TestKey key;
  const std::string file = "the package";
  std::ofstream(dir / "package") << file;
  for (bool prehashed : {true, false}) {
    // The stream is a temporary, closed at the end of the statement, so the whole signature is on
    // disk before the tool reads it. The second round replaces the first one's file.
    std::ofstream(dir / "package.minisig", std::ios::trunc)
        << key.sign(file, prehashed, "corvantis 1.7.0 linux x86_64");
    // The tool verifies (-V) quietly (-q) with the key given on the command line (-P), and its
    // exit status is the verdict.
    const std::string cmd = "minisign -V -q -P '" + key.public_line() + "' -m '" + (dir / "package").string() +
                            "' -x '" + (dir / "package.minisig").string() + "'";
    EXPECT_EQ(std::system(cmd.c_str()), 0) << (prehashed ? "prehashed" : "original form");
  }
  fs::remove_all(dir);
}

// Lays out a recording store under the fixture's data directory, one manifest per stretch, for
// recordings_waiting to search.
class Waiting : public updatetest::UpdateTest {
 protected:
  // Returns the manifest's path, not the stretch's directory, so that a test can spoil the file or
  // change its age.
  fs::path stretch(const std::string& name, const record::Manifest& m) {
    auto dir = data / "Recording" / "app" / "screen" / name;
    fs::create_directories(dir);
    std::ofstream(dir / "manifest.json") << core::json::to_text(m, core::json::Layout::indented);
    return dir / "manifest.json";
  }
  // By default the stretch is still recording and has no bundles, so a case spells out only what
  // it is about.
  static record::Manifest manifest(std::vector<record::PartRecord> parts,
                                   std::vector<record::BundleRecord> bundles = {},
                                   record::StretchState state = record::StretchState::recording) {
    record::Manifest m;
    m.session_id = "s";
    m.application_id = "app";
    m.slot = "screen";
    m.parts = std::move(parts);
    m.bundles = std::move(bundles);
    m.state = state;
    return m;
  }
};

TEST_F(Waiting, AStretchWaitsUntilEveryPartAndBundleIsSent) {
  EXPECT_FALSE(update::recordings_waiting(data)) << "no recording store";
  // In the rows below a part is its number, size, etag and whether it was reported; a bundle is
  // its number, size and whether it was uploaded, with the last flag marking it lost. A lost
  // bundle holds nothing up, since it can no longer be sent.
  struct Case {
    const char* what;
    record::Manifest m;
    bool waiting;
  } cases[] = {
      {"all sent", manifest({{1, 10, "e1", true}}, {{1, 5, true}}), false},
      {"a bundle lost", manifest({{1, 10, "e1", true}}, {{1, 5, false, 0, 0, true}}), false},
      {"a part without an etag", manifest({{1, 10, std::nullopt, false}}), true},
      {"a part not reported", manifest({{1, 10, "e1", false}}), true},
      {"a bundle not uploaded", manifest({{1, 10, "e1", true}}, {{1, 5, false}}), true},
      {"done, whatever its parts", manifest({{1, 10, std::nullopt}}, {}, record::StretchState::done), false},
  };
  for (const auto& c : cases) {
    // One waiting stretch is enough for true, so the previous case's must be gone first; stretch()
    // creates the directories again.
    fs::remove_all(data);
    stretch("s", c.m);
    EXPECT_EQ(update::recordings_waiting(data), c.waiting) << c.what;
  }
}

TEST_F(Waiting, AnUnreadableManifestWaitsUnlessItIsFourteenDaysOld) {
  auto file = stretch("s", manifest({}));
  // Opening the file this way empties it first, so nothing of the valid manifest remains. Writing
  // also renews the file's time, so the age has to be set afterwards.
  std::ofstream(file) << "{ not json";
  EXPECT_TRUE(update::recordings_waiting(data));
  // Time moves on before the check, so the file is then at least 14 days old and no longer counts
  // as waiting.
  fs::last_write_time(file, fs::file_time_type::clock::now() - std::chrono::hours(24 * 14));
  EXPECT_FALSE(update::recordings_waiting(data));
  // The five minutes leave room for a slow run, which could otherwise carry the file past the
  // limit before the check.
  fs::last_write_time(file, fs::file_time_type::clock::now() - std::chrono::hours(24 * 14) + std::chrono::minutes(5));
  EXPECT_TRUE(update::recordings_waiting(data)) << "younger than 14 days";
}

}  // namespace
