// device.json: made on first start in the indented layout, stable across restarts, a damaged
// file put back from its copy, and replaced by a fresh identity only when the copy is gone too.
#include "net/device_identity.hpp"

#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>

#include <gtest/gtest.h>
#include <unistd.h>

#include "session_fixture.hpp"

namespace {

namespace fs = std::filesystem;
using net::DeviceIdentity;

// Every test works in a directory named after the process and the test, so tests that run in
// parallel do not share a "device.json".
class DeviceFile : public ::testing::Test {
 protected:
  fs::path dir = fs::temp_directory_path() / ("cv-device-" + std::to_string(::getpid()) + "-" +
                                              ::testing::UnitTest::GetInstance()->current_test_info()->name());
  fs::path file = dir / "device.json";

  void SetUp() override {
    // A directory left by an earlier run with the same process id would otherwise supply an old
    // identity.
    fs::remove_all(dir);
    fs::create_directories(dir);
  }
  void TearDown() override { fs::remove_all(dir); }

  std::string text() {
    std::ifstream in(file, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }
  // The temporary stream closes at the end of the statement, so the bytes are in the file before a
  // following load reads it.
  void write(const std::string& t) { std::ofstream(file, std::ios::binary | std::ios::trunc) << t; }
};

// Lower-case hex only, with the version digit 4 opening the third group and 8, 9, a or b opening
// the fourth. "7d5c8a4e-0a8f-4d3e-9d61-2f1c0b7a9e11" passes with 4d3e and 9d61.
bool is_uuid_v4(const std::string& s) {
  static const std::regex re("^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$");
  return std::regex_match(s, re);
}

TEST_F(DeviceFile, FirstStartWritesTheIndentedRecordAndLaterStartsReadIt) {
  auto first = DeviceIdentity::load(dir);
  EXPECT_TRUE(is_uuid_v4(first.device_id)) << first.device_id;
  EXPECT_TRUE(is_uuid_v4(first.signature)) << first.signature;
  // Two separate random values: the signature must not be a copy of the device id.
  EXPECT_NE(first.device_id, first.signature);
  EXPECT_EQ(first.last_olympiad, std::nullopt);
  // The ids are random, so the expected text is built from the loaded record; the layout around
  // them is fixed.
  EXPECT_EQ(text(), "{\n  \"device_id\": \"" + first.device_id + "\",\n  \"signature\": \"" + first.signature +
                        "\",\n  \"last_olympiad\": null\n}");
  // No temporary may be left beside the file once it has been written.
  EXPECT_FALSE(fs::exists(dir / "device.json.tmp"));

  auto again = DeviceIdentity::load(dir);
  EXPECT_EQ(again, first);

  // A changed olympiad must survive a save and a load while both ids stay as they were.
  again.last_olympiad = "caskene";
  ASSERT_TRUE(again.save(dir));
  EXPECT_EQ(DeviceIdentity::load(dir), again);
  EXPECT_NE(text().find("\"last_olympiad\": \"caskene\"\n}"), std::string::npos);
}

TEST_F(DeviceFile, DamagedFilesGiveAFreshIdentity) {
  const std::string cases[] = {
      R"({"device_id": "a"})",                                      // no signature
      R"({"device_id": "a", "signature": "b"} trailing)",           // stray text after the object
      R"({"device_id": null, "signature": "b"})",                   // null id
      R"({"deviceId": "a", "signature": "b"})",                     // camel case is not the key
      R"({"device_id": "a", "signature": 5})",                      // not a text
      R"({"device_id": "a", "device_id": "c", "signature": "b"})",  // a key twice
      "not json at all",
      "",
      "{\"device_id\": \"\xff\xfe\", \"signature\": \"b\"}",  // not UTF-8
      R"(["a"])",                                             // array too short
  };
  for (const auto& damaged : cases) {
    // A load leaves a good copy behind, so without this line the second round would restore the
    // first round's identity instead of making a new one.
    fs::remove(dir / "device.json.copy");
    write(damaged);
    auto identity = DeviceIdentity::load(dir);
    EXPECT_TRUE(is_uuid_v4(identity.device_id)) << damaged;
    // A readable id in a damaged record is not rescued: the record is taken whole or replaced
    // whole.
    EXPECT_NE(identity.device_id, "a") << damaged;
    EXPECT_EQ(identity.last_olympiad, std::nullopt);
    // A second load can give the same random ids only if the first one wrote them to the file.
    EXPECT_EQ(DeviceIdentity::load(dir), identity) << "rewritten: " << damaged;
  }
}

TEST_F(DeviceFile, ADamagedFileIsKeptAsideAndPutBackFromItsCopy) {
  // The log lies in a subdirectory of the test's own directory, so it goes away with it in
  // TearDown.
  sessiontest::LogFile log(dir / "log");
  // As an earlier client left it: the record alone, without a copy. The start makes one.
  write(R"({"device_id": "a", "signature": "b", "last_olympiad": "svo"})");
  const DeviceIdentity made = DeviceIdentity::load(dir);
  EXPECT_EQ(made, (DeviceIdentity{"a", "b", "svo"}));
  EXPECT_EQ(log.count("device"), 0) << "a start on a readable file is not a fault";

  // Only the main file is damaged here; the copy made by the load above is still good.
  write("{\"device_id\": \"a\", \"sig");  // cut short by a crash
  EXPECT_EQ(DeviceIdentity::load(dir), made) << "the same computer keeps its ids, and its exams their sitting";
  EXPECT_EQ(log.count("[net] " + file.string() + " does not read as a device identity ("), 1) << log.text();
  // The message must name both paths: where the damaged file went and where the identity came
  // from.
  EXPECT_EQ(log.count("kept as " + (dir / "device.json.unreadable").string() +
                      ", and the identity is taken from its copy " + (dir / "device.json.copy").string()),
            1)
      << log.text();
  // The file set aside must hold the damaged bytes exactly, so nothing is lost by the repair.
  std::ifstream aside(dir / "device.json.unreadable");
  std::string kept((std::istreambuf_iterator<char>(aside)), std::istreambuf_iterator<char>());
  EXPECT_EQ(kept, "{\"device_id\": \"a\", \"sig");
  // This load reads the restored main file, and the log count after it must not have grown.
  EXPECT_EQ(DeviceIdentity::load(dir), made) << "put back whole";
  EXPECT_EQ(log.count("device identity"), 1) << "the file put back reads again without a word";

  // Both damaged: nothing to put back, so a new identity, said as such.
  write("garbage");
  // With the copy unreadable as well, the load has to fall through to its last choice, a new
  // identity.
  std::ofstream(dir / "device.json.copy", std::ios::trunc) << "garbage";
  const DeviceIdentity fresh = DeviceIdentity::load(dir);
  EXPECT_TRUE(is_uuid_v4(fresh.device_id));
  EXPECT_NE(fresh.signature, made.signature);
  EXPECT_EQ(log.count(", and with no readable copy a new device identity is made"), 1) << log.text();
  // The new identity must have been stored over the damaged file, or this load would make yet
  // another.
  EXPECT_EQ(DeviceIdentity::load(dir), fresh);
}

// Unknown keys are skipped, key order is free, arrays of two or three strings count as records,
// and blank space around the record is allowed.
TEST_F(DeviceFile, AcceptedFilesAreReadAndLeftAlone) {
  struct Case {
    std::string text;
    DeviceIdentity expected;
  };
  const Case cases[] = {
      {R"({"device_id": "a", "signature": "b"})", {"a", "b", std::nullopt}},
      {R"({"signature": "b", "device_id": "a", "last_olympiad": "svo", "extra": {"x": [1]}})", {"a", "b", "svo"}},
      {R"({"device_id": "a", "signature": "b", "last_olympiad": null})", {"a", "b", std::nullopt}},
      {R"(["a", "b"])", {"a", "b", std::nullopt}},
      {R"(["a", "b", "dovrani"])", {"a", "b", "dovrani"}},
      {"  {\"device_id\": \"a\", \"signature\": \"b\"}\n\n", {"a", "b", std::nullopt}},
  };
  for (const auto& c : cases) {
    write(c.text);
    // The copy is not removed between rows, so this also shows that a readable main file wins over
    // a copy from an earlier row.
    EXPECT_EQ(DeviceIdentity::load(dir), c.expected) << c.text;
    // Accepted text is not brought into the indented layout: a load writes only when it has
    // something to make or repair.
    EXPECT_EQ(text(), c.text) << "not rewritten";
  }
}

TEST_F(DeviceFile, UnwritableFolderStillGivesAnIdentityForThisRun) {
  // A folder below a plain file can never be made, not even by root.
  std::ofstream(dir / "plain") << "x";
  // "plain" is a file, so creating a directory below it fails whatever the user's permissions are.
  const fs::path nowhere = dir / "plain" / "data";
  auto identity = DeviceIdentity::load(nowhere);
  EXPECT_TRUE(is_uuid_v4(identity.device_id));
  // Load hides the failure and gives a usable identity; save reports it, so a caller that must
  // know has to look at its result.
  auto saved = identity.save(nowhere);
  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error().kind, net::ApiError::Kind::storage);
  EXPECT_NE(DeviceIdentity::load(nowhere).device_id, identity.device_id) << "the next start makes another";
}

TEST_F(DeviceFile, SaveCreatesTheFolderAndClearsALeftoverTemporary) {
  // Neither "a" nor "b" exists yet, so save has to make both levels.
  fs::path nested = dir / "a" / "b";
  DeviceIdentity id{"x", "y", std::nullopt};
  ASSERT_TRUE(id.save(nested));
  EXPECT_EQ(DeviceIdentity::load(nested), id);

  // What a save broken off midway would leave: it must neither block the next save nor end up in
  // the record.
  std::ofstream(nested / "device.json.tmp") << "half written";
  id.last_olympiad = "brevolt";
  ASSERT_TRUE(id.save(nested));
  EXPECT_FALSE(fs::exists(nested / "device.json.tmp"));
  EXPECT_EQ(DeviceIdentity::load(nested), id);
}

TEST_F(DeviceFile, FailedSaveLeavesTheFileAsItWas) {
  DeviceIdentity id{"x", "y", "svo"};
  ASSERT_TRUE(id.save(dir));
  const std::string before = text();
  fs::create_directory(dir / "device.json.tmp");  // the temporary cannot be made
  // The entry inside matters: a leftover temporary is cleared by a save, and an empty directory
  // could be removed the same way. One with contents cannot be removed by a plain delete.
  fs::create_directory(dir / "device.json.tmp" / "keep");
  // Changes the record, so that a save which touched the file in spite of the failure would show
  // in the text.
  id.last_olympiad.reset();
  auto saved = id.save(dir);
  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error().kind, net::ApiError::Kind::storage);
  // The old record is still whole, because the new text goes to the temporary first and never got
  // that far.
  EXPECT_EQ(text(), before);
}

}  // namespace
