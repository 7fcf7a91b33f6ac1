// "settings.json": its text, the fallback to defaults, the settings answers, and the
// `appearance` argument.

#include "settings/settings_file.hpp"

#include <gtest/gtest.h>

#include "record/temp_dir.hpp"
#include "shell/args.hpp"
#include "shell/permission_item.hpp"

namespace settings {
namespace {

using core::json::Layout;
using core::json::to_text;
using shell::PermissionAction;

// Checks the settings record's text form in both directions: the bytes Settings::write puts on
// disk, the texts Settings::read accepts, and the texts that make it fall back to the default
// record. kDefaults is the expected value of every fallback; WrittenBytes pins its contents as
// literal text, so a changed default shows up there first. The file tests share one path in a
// temporary folder, while the last two tests need no file and compare compact JSON and argument
// errors directly.
const Settings kDefaults{};

class SettingsFile : public record::testing::TempDir {
 protected:
  std::filesystem::path file() const { return dir_ / kSettingsFile; }
};

// Whole texts are compared, not parsed values, so the key order, the two-space indent, the empty
// list as [] and the missing final newline are all fixed.
TEST_F(SettingsFile, WrittenBytes) {
  // The folder does not exist yet: the write creates it.
  auto path = dir_ / "new" / "folder" / kSettingsFile;
  ASSERT_TRUE(Settings::write(path, kDefaults));
  EXPECT_EQ(read(path),
            "{\n  \"appearance\": \"system\",\n  \"notifications\": true,\n  \"promotionalAccounts\": []\n}");
  // This goes to the same path as the first write, so the exact match also shows that the old text
  // is replaced, not extended.
  Settings full{Appearance::dark, false, {"u1", "u2"}};
  ASSERT_TRUE(Settings::write(path, full));
  EXPECT_EQ(read(path),
            "{\n"
            "  \"appearance\": \"dark\",\n"
            "  \"notifications\": false,\n"
            "  \"promotionalAccounts\": [\n"
            "    \"u1\",\n"
            "    \"u2\"\n"
            "  ]\n"
            "}");
  EXPECT_EQ(to_text(full), R"({"appearance":"dark","notifications":false,"promotionalAccounts":["u1","u2"]})");
}

// Reading is all or nothing. A missing key takes its default and an unknown key is skipped, but
// one bad value discards the whole record: {"appearance":"dark","notifications":1} loses its valid
// dark too and gives kDefaults.
TEST_F(SettingsFile, ReadRules) {
  const Settings light_only{Appearance::light, true, {}};
  struct Case {
    const char* name;
    std::string text;
    Settings want;
  } cases[] = {
      {"empty object", "{}", kDefaults},
      {"only the appearance", R"({"appearance":"dark"})", {Appearance::dark, true, {}}},
      {"indented, keys in another order",
       "{\n  \"notifications\": false,\n  \"appearance\": \"light\"\n}\n",
       {Appearance::light, false, {}}},
      {"number for the boolean", R"({"appearance":"dark","notifications":1})", kDefaults},
      {"unknown appearance", R"({"appearance":"sepia"})", kDefaults},
      {"not an object", R"("dark")", kDefaults},
      {"empty file", "", kDefaults},
      {"invalid JSON", "{\"appearance\":", kDefaults},
      {"every key",
       R"({"promotionalAccounts":["u1"],"notifications":false,"appearance":"dark"})",
       {Appearance::dark, false, {"u1"}}},
      {"unknown key skipped", R"({"appearance":"light","theme":{"a":[1]}})", light_only},
      {"one-key object form", R"({"appearance":{"light":null}})", light_only},
      {"array with the appearance only", R"(["light"])", light_only},
      {"capitalised appearance: defaults for every key", R"({"appearance":"Dark","promotionalAccounts":["u1"]})",
       kDefaults},
      {"null notifications: defaults for every key", R"({"appearance":"dark","notifications":null})", kDefaults},
      {"null list", R"({"promotionalAccounts":null})", kDefaults},
      {"number in the list", R"({"appearance":"dark","promotionalAccounts":["u1",2]})", kDefaults},
      {"repeated key", R"({"appearance":"dark","appearance":"dark"})", kDefaults},
      {"array with a fourth element", R"(["dark",true,[],1])", kDefaults},
      {"text after the record", R"({"appearance":"dark"} x)", kDefaults},
  };
  for (const auto& c : cases) {
    // Each case overwrites the same file, so the reader has to go by the text now on disk; a
    // record remembered by path would fail a row that expects something else.
    put(file(), c.text);
    EXPECT_EQ(Settings::read(file()), c.want) << c.name;
  }
  EXPECT_EQ(Settings::read(dir_ / "missing.json"), kDefaults);
}

// How often a text occurs in another.
int occurrences(const std::string& text, const std::string& needle) {
  int n = 0;
  // The search resumes one character after the last hit, so overlapping hits count too: "aa"
  // occurs twice in "aaa".
  for (auto at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++n;
  return n;
}

TEST_F(SettingsFile, AFileThatDoesNotReadIsLoggedOnceWithItsNameAndTheError) {
  put(file(), "{\"appearance\":");  // cut short by a crash
  testing::internal::CaptureStderr();
  EXPECT_EQ(Settings::read(file()), kDefaults);
  // The second read of the unchanged bad file must give the defaults again without a second log
  // line, hence the count of 1 below.
  EXPECT_EQ(Settings::read(file()), kDefaults);
  EXPECT_EQ(Settings::read(dir_ / "missing.json"), kDefaults);
  const std::string err = testing::internal::GetCapturedStderr();
  const std::string line = "[settings] " + file().string() + " does not read as settings, so the defaults apply: ";
  EXPECT_EQ(occurrences(err, line), 1) << err;
  EXPECT_EQ(occurrences(err, "line 1"), 1) << "the reader's error, with its place: " << err;
  EXPECT_EQ(occurrences(err, "missing.json"), 0) << "a missing file is no fault";
}

TEST_F(SettingsFile, SavedTextReadsBackAndObjectFormBecomesAString) {
  // The object form is accepted on reading but becomes the plain enum value, so writing it back
  // gives "dark" as a string and spells out the other keys with their defaults.
  put(file(), R"({"appearance":{"dark":null}})");
  ASSERT_TRUE(Settings::write(file(), Settings::read(file())));
  EXPECT_EQ(read(file()), to_text(Settings{Appearance::dark, true, {}}, Layout::indented));
}

TEST(AppearanceArgument, ReadThroughTheBridge) {
  const char* cmd = "settings_set_appearance";
  auto decode = [&](const char* args) {
    auto r = shell::decode_arg(cmd, nlohmann::json::parse(args), shell::arg<Appearance>("appearance"));
    return r ? "= " + to_text(*r) : r.error();
  };
  EXPECT_EQ(decode(R"({"appearance":"dark"})"), "= \"dark\"");
  EXPECT_EQ(decode(R"({"appearance":"Dark"})"),
            "invalid args `appearance` for command `settings_set_appearance`: unknown variant `Dark`, expected one of "
            "`system`, `light`, `dark`");
  EXPECT_EQ(decode(R"({"appearance":3})"),
            "invalid args `appearance` for command `settings_set_appearance`: invalid type: integer `3`, expected "
            "string or map");
  // Both keys name known variants, yet the map is refused: the object form holds for one key only.
  EXPECT_EQ(decode(R"({"appearance":{"dark":null,"light":null}})"),
            "invalid args `appearance` for command `settings_set_appearance`: invalid value: map, expected map with a "
            "single key");
}

TEST(SettingsAnswers, CompactTexts) {
  EXPECT_EQ(to_text(Diagnostics{"report", "unknown", false}),
            R"({"text":"report","logPath":"unknown","logRead":false})");
  // The sizes add up as in a real report: finished 4, unfinished 5 and other 1 make 10 bytes. An
  // unknown free size is written as null and its key stays.
  StorageReport storage{"/data/rec", 10, 4, 1, 2, 5, 1, std::nullopt, 1073741824};
  EXPECT_EQ(to_text(storage),
            R"({"path":"/data/rec","bytes":10,"finishedBytes":4,"finishedCount":1,"unfinishedCount":2,)"
            R"("unfinishedBytes":5,"otherBytes":1,"freeBytes":null,"minFreeBytes":1073741824})");
  // The largest 64-bit unsigned value must keep every digit: a signed number would turn it into
  // -1, and a double would round it up to 18446744073709551616.
  storage.free_bytes = 18446744073709551615ull;
  EXPECT_NE(to_text(storage).find(R"("freeBytes":18446744073709551615,)"), std::string::npos);
  EXPECT_EQ(to_text(RemovedReport{0, 0}), R"({"removed":0,"bytes":0})");
  EXPECT_EQ(to_text(WindowAnswer{}), R"({"window":false})");
  EXPECT_EQ(to_text(std::vector<PermissionAction>{PermissionAction::request, PermissionAction::open_settings,
                                                  PermissionAction::relaunch, PermissionAction::none}),
            R"(["request","openSettings","relaunch","none"])");
}

}  // namespace
}  // namespace settings
