// The upload ledger, the rows for the pages, the picked file and the dialog filter.

#include "ogc/upload_records.hpp"

#include <gtest/gtest.h>

#include "core/json/read_helpers.hpp"
#include "net/api_error.hpp"
#include "record/temp_dir.hpp"
#include "shell/args.hpp"

namespace ogc {
namespace {

using core::json::Layout;
using core::json::to_text;
using sample::Case;
using sample::via_text;

// The fields are given by position, so this must follow the declared order of JobSpec. The size is
// the largest 64-bit value, which a detour through a double would alter, and the negative start
// time shows that this field is signed.
JobSpec job() {
  return JobSpec{"f1",
                 "caskene",
                 "c1",
                 "g1",
                 "",
                 true,
                 "consent.pdf",
                 18446744073709551615ull,
                 5242880,
                 3,
                 10,
                 -1,
                 1772877600000,
                 SourceRef{"/home/a/consent.pdf", 12, 1772877000000}};
}

// Fixes the exact bytes of the file: key order, two-space indent, a nested source and no newline
// at the end. An empty list stays on one line even in the indented layout.
TEST(LedgerText, Golden) {
  EXPECT_EQ(to_text(std::vector<JobSpec>{}, Layout::indented), "[]");
  EXPECT_EQ(to_text(std::vector<JobSpec>{job()}, Layout::indented),
            "[\n"
            "  {\n"
            "    \"fileId\": \"f1\",\n"
            "    \"brand\": \"caskene\",\n"
            "    \"challengeId\": \"c1\",\n"
            "    \"groupId\": \"g1\",\n"
            "    \"stepId\": \"\",\n"
            "    \"consent\": true,\n"
            "    \"name\": \"consent.pdf\",\n"
            "    \"size\": 18446744073709551615,\n"
            "    \"partSize\": 5242880,\n"
            "    \"partCount\": 3,\n"
            "    \"maxPresignBatch\": 10,\n"
            "    \"startedAt\": -1,\n"
            "    \"expiresAt\": 1772877600000,\n"
            "    \"source\": {\n"
            "      \"path\": \"/home/a/consent.pdf\",\n"
            "      \"size\": 12,\n"
            "      \"mtimeMs\": 1772877000000\n"
            "    }\n"
            "  }\n"
            "]");
}

TEST(LedgerText, ReadRules) {
  // Every required key and neither of the two optional ones, consent and maxPresignBatch; the
  // cases append what they need behind it.
  const std::string keys = R"("fileId":"f","brand":"b","challengeId":"c","groupId":"g","stepId":"s","name":"n",)"
                           R"("size":1,"partSize":1,"partCount":1,"startedAt":0,"expiresAt":0,)"
                           R"("source":{"path":"p","size":1,"mtimeMs":0})";
  // The leading "= " marks a successful read, followed by the value written out again. The
  // defaults appear in it as false and 10, and the unknown key is gone.
  const std::string read =
      R"(= [{"fileId":"f","brand":"b","challengeId":"c","groupId":"g","stepId":"s","consent":false,"name":"n",)"
      R"("size":1,"partSize":1,"partCount":1,"maxPresignBatch":10,"startedAt":0,"expiresAt":0,)"
      R"("source":{"path":"p","size":1,"mtimeMs":0}}])";
  // An entry may also be an array of its fields in declared order. Thirteen elements stop before
  // the source and fifteen have one too many, so the two fail with different messages.
  const std::string array13 = R"([["f","b","c","g","s",false,"n",1,1,1,10,0,0]])";
  const std::string array15 = R"([["f","b","c","g","s",false,"n",1,1,1,10,0,0,["p",1,0],1]])";
  // Leaving consent out is allowed, but null is not. A size of 5.0 is refused although it is a
  // whole number, and an entry with several required fields missing names the first of them in
  // declared order, here brand.
  const Case cases[] = {
      {"without consent and maxPresignBatch, with an unknown key", "[{" + keys + R"(,"extra":1}])", read},
      {"consent null", "[{" + keys + R"(,"consent":null}])",
       "invalid type: null, expected a boolean at line 1 column 204"},
      {"partCount beyond u32", R"([{"partCount":4294967296}])",
       "invalid value: integer `4294967296`, expected u32 at line 1 column 24"},
      {"size 5.0", R"([{"size":5.0}])", "invalid type: floating point `5.0`, expected u64 at line 1 column 12"},
      {"without source", R"([{"fileId":"f"}])", "missing field `brand` at line 1 column 15"},
      {"array of thirteen", array13, "invalid length 13, expected struct JobSpec with 14 elements at line 1 column 45"},
      {"array of fifteen", array15, "trailing characters at line 1 column 56"},
      {"source of two", R"([["f","b","c","g","s",false,"n",1,1,1,10,0,0,["p",1]]])",
       "invalid length 2, expected struct SourceRef with 3 elements at line 1 column 52"},
  };
  for (const auto& c : cases) EXPECT_EQ(via_text<std::vector<JobSpec>>(c.input), c.want) << c.name;
}

class LedgerFile : public record::testing::TempDir {
 protected:
  std::filesystem::path file() const { return dir_ / kLedgerFile; }
};

TEST_F(LedgerFile, RoundTripAndUnreadable) {
  // Two identical entries both come back: saving and loading keep duplicates, so replacing by
  // fileId has to happen elsewhere.
  ASSERT_TRUE(save_ledger(file(), {job(), job()}));
  EXPECT_EQ(load_ledger(file()), (std::vector<JobSpec>{job(), job()}));
  // Broken text and a missing file both load as an empty list, so the result alone does not tell
  // the two apart.
  put(file(), "[{");
  EXPECT_TRUE(load_ledger(file()).empty());
  EXPECT_TRUE(load_ledger(dir_ / "none.json").empty());
}

TEST(UploadRowText, NewLedgerAndFailures) {
  // The fileId is left unset on purpose. Unset values are written as null instead of being left
  // out, so the text always has the same keys.
  UploadRow fresh;
  fresh.id = "7d5c8a4e-0a8f-4d3e-9d61-2f1c0b7a9e11";
  fresh.challenge_id = "c1";
  fresh.group_id = "g1";
  fresh.step_id = "s1";
  fresh.name = "work.zip";
  fresh.size = 10;
  EXPECT_EQ(to_text(fresh),
            R"({"id":"7d5c8a4e-0a8f-4d3e-9d61-2f1c0b7a9e11","fileId":null,"challengeId":"c1","groupId":"g1",)"
            R"("stepId":"s1","consent":false,"name":"work.zip","size":10,"sent":0,"state":"queued","error":null,)"
            R"("waiting":null,"resumable":false,"replaceFileId":null,"rulesHandle":null,"rulesRetry":false})");
  // A row made from the ledger uses the fileId as its id as well, starts paused with nothing sent,
  // and takes resumable from the second argument. The true here is the caller's word, as the call
  // is given no clock.
  EXPECT_EQ(to_text(UploadRow::from_ledger(job(), true)),
            R"({"id":"f1","fileId":"f1","challengeId":"c1","groupId":"g1","stepId":"","consent":true,)"
            R"("name":"consent.pdf","size":18446744073709551615,"sent":0,"state":"paused","error":null,"waiting":null,)"
            R"("resumable":true,"replaceFileId":null,"rulesHandle":null,"rulesRetry":false})");

  net::ApiError offline = net::ApiError::offline("could not connect");
  struct F {
    // Empty details leave their key out altogether, while null inside the details is kept. The
    // inner keys come out sorted, a before b, because nlohmann::json orders object keys by
    // default.
    UploadFailure failure;
    std::string want;
  } failures[] = {
      {failure::Code{"OGC_RULES_REQUIRED", {}}, R"({"kind":"code","code":"OGC_RULES_REQUIRED"})"},
      {failure::Code{"OGC_X", nlohmann::json{{"b", 1}, {"a", nullptr}}},
       R"({"kind":"code","code":"OGC_X","details":{"a":null,"b":1}})"},
      {failure::Client{"client_plan"}, R"({"kind":"client","reason":"client_plan"})"},
      {failure::Rejected{"virus"}, R"({"kind":"rejected","reason":"virus"})"},
      {failure::Api{offline.to_json()}, R"({"kind":"api","error":)" + core::json::write(offline.to_json()) + "}"},
  };
  for (const auto& f : failures) EXPECT_EQ(to_text(f.failure), f.want);
  std::vector<UploadState> states{UploadState::queued,     UploadState::starting, UploadState::uploading,
                                  UploadState::completing, UploadState::done,     UploadState::failed,
                                  UploadState::cancelled,  UploadState::paused};
  EXPECT_EQ(to_text(states), R"(["queued","starting","uploading","completing","done","failed","cancelled","paused"])");
  // Completing still counts as work in progress; a paused upload does not.
  EXPECT_TRUE(is_active(UploadState::completing));
  EXPECT_FALSE(is_active(UploadState::paused));
}

// The extension starts at the last dot, so archive.tar.GZ gives .gz. A dot at the very start or
// the very end gives none. Only ASCII letters are lowered, which is why the last case keeps its
// capital Ä.
TEST(PickedFileText, ExtensionAndHandle) {
  struct Case {
    const char* name;
    const char* ext;
  } cases[] = {{"Work.PDF", ".pdf"}, {"archive.tar.GZ", ".gz"}, {"README", ""}, {".bashrc", ""}, {"name.", ""},
               {"a.b", ".b"},        {"Ünïcode.Ä", ".Ä"}};
  for (const auto& c : cases) EXPECT_EQ(file_extension(c.name), c.ext) << c.name;
  EXPECT_EQ(to_text(PickedFile{std::nullopt, "Work.PDF", 3, ".pdf"}),
            R"({"handle":null,"name":"Work.PDF","size":3,"extension":".pdf"})");
}

// The argument may be an object or an array of exactly two elements. An array that is too short
// and one that is too long fail with different messages, and the texts carry no line or column,
// unlike those of the ledger reader.
TEST(AcceptArgument, ReadThroughTheBridge) {
  const std::string pre = "invalid args `accept` for command `ogc_pick_file`: ";
  struct Case {
    const char* name;
    const char* accept;
    std::string want;
  } cases[] = {
      {"object", R"({"label":"PDF, ZIP","extensions":[".pdf","zip"]})",
       R"(= {"label":"PDF, ZIP","extensions":[".pdf","zip"]})"},
      {"two-element array", R"(["PDF",[]])", R"(= {"label":"PDF","extensions":[]})"},
      {"one-element array", R"(["PDF"])", pre + "invalid length 1, expected struct Accept with 2 elements"},
      {"three-element array", R"(["PDF",[],1])", pre + "invalid length 3, expected fewer elements in array"},
      {"bare string", R"("PDF")", pre + "invalid type: string \"PDF\", expected struct Accept"},
      {"without label", R"({"extensions":[]})", pre + "missing field `label`"},
      {"extension a number", R"({"label":"x","extensions":[1]})", pre + "invalid type: integer `1`, expected a string"},
  };
  for (const auto& c : cases) {
    // The raw case text is placed into the arguments object before parsing, so the decoder gets it
    // as the value of accept.
    auto args = nlohmann::json::parse(std::string(R"({"accept":)") + c.accept + "}");
    auto r = shell::decode_arg("ogc_pick_file", args, shell::arg<Accept>("accept"));
    // Success and error share one string; the "= " in front keeps a decoded value from being
    // mistaken for an error message.
    EXPECT_EQ(r ? "= " + to_text(*r) : r.error(), c.want) << c.name;
  }
}

}  // namespace
}  // namespace ogc
