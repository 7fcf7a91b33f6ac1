// The pages' view of a command's arguments and answer, as the rows describe them: the
// description follows how the codecs read an argument and write an answer.
#include <map>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include <gtest/gtest.h>

#include "shell/bridge.hpp"

namespace typed {

// The codec name of loud is "loud-ish", not the enumerator's own name, so a description built from
// C++ names would fail the checks below.
enum class Mood { calm, loud };
constexpr auto json_names(core::json::tag<Mood>) { return core::json::names<Mood>("calm", "loud-ish"); }

// Each field stands for one way a key can be declared, so the two descriptions of Part differ on
// nearly every line. Changing a field or its declaration means changing both expected texts below.
struct Part {
  std::string id;
  std::optional<std::string> etag;
  std::optional<std::uint32_t> size;
  std::vector<Mood> moods;
  bool seen = false;
  std::string secret;
  std::map<std::string, nlohmann::json> extra;
};
constexpr auto json_fields(core::json::tag<Part>) {
  using namespace core::json;
  // Both etag and size are optional in C++, but only size is left out when empty. An answer
  // therefore has "etag: string | null" against "size?: number". The hyphen in "extra-keys" makes
  // it no plain identifier, so it has to come out quoted.
  return fields<Part>("Part", required("id", &Part::id), optional("etag", &Part::etag),
                      optional("size", &Part::size).left_out_when_none(), required("moods", &Part::moods),
                      defaulted("seen", &Part::seen), required("secret", &Part::secret).never_written(),
                      defaulted("extra-keys", &Part::extra));
}

struct Url {
  std::string url;
};
constexpr auto json_fields(core::json::tag<Url>) {
  return core::json::fields<Url>("Url", core::json::required("url", &Url::url));
}
struct Nothing {};
constexpr auto json_fields(core::json::tag<Nothing>) { return core::json::fields<Nothing>("Nothing"); }
// The inherited constructors let a Source be made straight from a Url or a Nothing.
struct Source : std::variant<Url, Nothing> {
  using variant::variant;
};
// The tags follow the order of the variant's alternatives: "url" goes with Url and "none" with
// Nothing. "kind" is the key that carries the tag.
constexpr auto json_tags(core::json::tag<Source>) { return core::json::tags<Source>("Source", "kind", "url", "none"); }

}  // namespace typed

namespace other {
// Declared under the same name as typed::Part.
struct Part {
  bool whole = false;
};
constexpr auto json_fields(core::json::tag<Part>) {
  return core::json::fields<Part>("Part", core::json::required("whole", &Part::whole));
}
}  // namespace other

namespace {

using shell::Direction;

// The caller passes in the names because declarations gather there across calls; a fresh object
// for each call would hide clashes and repeats.
template <class T>
std::string answer_text(shell::TypeNames& names) {
  return shell::describe<T>(names, Direction::answer);
}

TEST(TypeText, PlainValuesAndTheirContainers) {
  shell::TypeNames names;
  // An optional adds "| null", except around json: "unknown" already takes in null, so the text
  // stays as it is.
  const std::pair<std::string, std::string> cases[] = {
      {answer_text<std::string>(names), "string"},
      {answer_text<bool>(names), "boolean"},
      {answer_text<std::uint64_t>(names), "number"},
      {answer_text<double>(names), "number"},
      {answer_text<nlohmann::json>(names), "unknown"},
      {answer_text<std::optional<nlohmann::json>>(names), "unknown"},
      {answer_text<std::optional<std::vector<std::string>>>(names), "Array<string> | null"},
      {answer_text<std::map<std::string, std::int32_t>>(names), "Record<string, number>"},
      {answer_text<typed::Mood>(names), R"("calm" | "loud-ish")"},
      {answer_text<std::vector<typed::Mood>>(names), R"(Array<"calm" | "loud-ish">)"},
      {answer_text<shell::NoAnswer>(names), "null"},
      {answer_text<shell::RawBytes>(names), "ArrayBuffer"},
      {answer_text<std::optional<shell::TextAnswer>>(names), "string | null"},
  };
  for (const auto& [got, want] : cases) EXPECT_EQ(got, want);
  // Enums are spelled out where they are used, so even the two Mood cases leave no declaration
  // behind.
  EXPECT_TRUE(names.declarations().empty());
}

// An answer holds every key the writer writes (null for none) and leaves out the ones it leaves
// out; an argument may leave out every key the reader does not require.
TEST(TypeText, ARecordAsAnswerAndAsArgument) {
  shell::TypeNames names;
  EXPECT_EQ(answer_text<std::vector<typed::Part>>(names), "Array<Part>");
  // The two directions need separate names because their keys differ: secret is read but never
  // written, so it appears in PartInput alone.
  EXPECT_EQ(shell::describe<typed::Part>(names, Direction::argument), "PartInput");
  EXPECT_EQ(answer_text<typed::Part>(names), "Part") << "one declaration for both uses as an answer";
  const auto& d = names.declarations();
  // Three descriptions of Part give two declarations, one for each direction. The check has to
  // stop the test here, since the lookups below throw on a missing name.
  ASSERT_EQ(d.size(), 2u);
  EXPECT_EQ(d.at("Part"),
            "export interface Part {\n"
            "  id: string;\n"
            "  etag: string | null;\n"
            "  size?: number;\n"
            "  moods: Array<\"calm\" | \"loud-ish\">;\n"
            "  seen: boolean;\n"
            "  \"extra-keys\": Record<string, unknown>;\n"
            "}");
  // A key with a default, such as seen, may be absent but not null, while an optional one such as
  // size may be either, hence "size?: number | null".
  EXPECT_EQ(d.at("PartInput"),
            "export interface PartInput {\n"
            "  id: string;\n"
            "  etag?: string | null;\n"
            "  size?: number | null;\n"
            "  moods: Array<\"calm\" | \"loud-ish\">;\n"
            "  seen?: boolean;\n"
            "  secret: string;\n"
            "  \"extra-keys\"?: Record<string, unknown>;\n"
            "}");
}

TEST(TypeText, ATaggedEnumIsAUnionOfItsTaggedRecords) {
  shell::TypeNames names;
  EXPECT_EQ(answer_text<std::optional<typed::Source>>(names), "Source | null");
  // Nothing has no fields, so its member of the union holds the tag alone.
  EXPECT_EQ(names.declarations().at("Source"),
            "export type Source =\n"
            "  | { kind: \"url\"; url: string; }\n"
            "  | { kind: \"none\"; };");
}

// Two records declared under one name, or under a name the language or the file takes, get
// names of their own.
TEST(TypeText, RecordsOfOneNameStayApart) {
  // The order matters: whichever Part is described first keeps the plain name, and the second call
  // for other::Part must find Part2 again instead of making a Part3.
  shell::TypeNames names;
  EXPECT_EQ(answer_text<typed::Part>(names), "Part");
  EXPECT_EQ(answer_text<other::Part>(names), "Part2");
  EXPECT_EQ(answer_text<other::Part>(names), "Part2");
  EXPECT_EQ(names.declarations().at("Part2"), "export interface Part2 {\n  whole: boolean;\n}");
  // The address only serves as an identity that no earlier record has used. "Record" is already
  // taken by the Record<...> text that maps are described with.
  EXPECT_EQ(names.name_for(&names, "Record").first, "Record2");
}

struct Engine {};

TEST(RowShapes, ARowNamesWhatThePageSendsAndWhatItAnswers) {
  // The handler's parameters after the context line up with the three bindings in order. The
  // handler is never run here; only the row's description is looked at.
  auto row =
      shell::task(
          "demo",
          [](const shell::CommandContext&, std::string, std::optional<typed::Mood>,
             std::shared_ptr<Engine>) -> boost::asio::awaitable<shell::Outcome> { co_return shell::Outcome::ok(); },
          shell::arg<std::string>("name"), shell::opt<typed::Mood>("mood"), shell::shared<Engine>("engine"))
          .answers<std::vector<typed::Part>>();
  ASSERT_EQ(row.args.size(), 2u) << "the shared object is the bridge's own, never sent";
  EXPECT_EQ(row.args[0].key, "name");
  EXPECT_FALSE(row.args[0].optional);
  EXPECT_EQ(row.args[1].key, "mood");
  EXPECT_TRUE(row.args[1].optional);
  shell::TypeNames names;
  EXPECT_EQ(row.args[0].type(names, Direction::argument), "string");
  // That the argument may be missing is told by the row's optional flag, so its type is the bare
  // enum without "| null".
  EXPECT_EQ(row.args[1].type(names, Direction::argument), R"("calm" | "loud-ish")");
  // This has to stop the test when it fails, because the next line calls through the answer.
  ASSERT_NE(row.answer, nullptr);
  EXPECT_EQ(row.answer(names, Direction::answer), "Array<Part>");

  auto bare = shell::at_once("bare", [](const shell::CommandContext&) { return shell::Outcome::ok(); });
  EXPECT_TRUE(bare.args.empty());
  EXPECT_EQ(bare.answer, nullptr) << "an answer not declared is unknown to the pages";
}

}  // namespace
