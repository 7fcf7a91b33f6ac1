// Provider, link, tool strip, payment and document source records.

#include <gtest/gtest.h>

#include "docs/doc_source.hpp"
#include "docs/provider_records.hpp"
#include "shell/args.hpp"

namespace docs {
namespace {

using core::json::to_text;

// Reads one command argument the way a page would send it and returns a single string for the
// tables to compare. A success is "= " followed by the value written back as JSON, and a failure
// is the bare error sentence, so the two can't be confused. The value must itself be JSON text,
// with its own quotes when it is a string; malformed text makes the parse throw and fails the
// test.
template <class T>
std::string decode(const char* command, const char* key, const std::string& value, bool optional = false) {
  // For key provider and value "codementum" in quotes this parses {"provider":"codementum"}.
  auto args = nlohmann::json::parse(std::string(R"({")") + key + R"(":)" + value + "}");
  if (optional) {
    // Two layers come back: the outer one says whether decoding worked, the inner one whether a
    // value was given. Only when both hold is there something to write as text.
    auto r = shell::decode_arg(command, args, shell::opt<T>(key));
    if (!r) return r.error();
    return *r ? "= " + to_text(**r) : "= none";
  }
  auto r = shell::decode_arg(command, args, shell::arg<T>(key));
  return r ? "= " + to_text(*r) : r.error();
}

// A provider is accepted as its name or as a map whose one key is the name and whose value is
// null. Both forms give the same value, and writing it back gives the plain string. Names match by
// case, and a map with no key or two keys is refused before any name is chosen.
TEST(ProviderArgument, Forms) {
  const std::string pre = "invalid args `provider` for command `open_provider_window`: ";
  struct Case {
    const char* value;
    std::string want;
  } cases[] = {
      {R"("codementum")", R"(= "codementum")"},
      {R"({"codementum":null})", R"(= "codementum")"},
      {R"({"codementum":true})", pre + "invalid type: boolean `true`, expected unit"},
      {R"("CodeCombat")", pre + "unknown variant `CodeCombat`, expected `codementum` or `codecombat`"},
      {R"({"codementum":null,"codecombat":null})", pre + "invalid value: map, expected map with a single key"},
      {R"({})", pre + "invalid value: map, expected map with a single key"},
      {R"(null)", pre + "invalid type: null, expected string or map"},
      {R"(["codementum"])", pre + "invalid type: sequence, expected string or map"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(decode<Provider>("open_provider_window", "provider", c.value), c.want) << c.value;
  EXPECT_EQ(to_text(Provider::codecombat), R"("codecombat")") << "the payload of tool:opened";
}

TEST(LinkSourceArgument, OptionalForms) {
  EXPECT_EQ(decode<LinkSource>("open_external", "source", "null", true), "= none");
  EXPECT_EQ(decode<LinkSource>("open_external", "source", R"("other")", true), R"(= "other")");
  EXPECT_EQ(decode<LinkSource>("open_external", "source", R"("web")", true),
            "invalid args `source` for command `open_external`: unknown variant `web`, expected one of `codementum`, "
            "`codecombat`, `grandfinal`, `other`");
  // The helper above always writes the key, so the case where the key is absent needs its own call
  // with an empty object. It gives the same empty result as an explicit null.
  auto none = shell::decode_arg("open_external", nlohmann::json::object(), shell::opt<LinkSource>("source"));
  // Stops here on an error, since the next line looks inside the result.
  ASSERT_TRUE(none);
  EXPECT_FALSE(*none);
}

// A strip can come as an object or as an array in field order. An object may leave out any field,
// and the defaults fill in. Leaving out recording is fine but null for it is an error, whereas
// null is the ordinary empty value of remainingMs, supportCode and contact. Numbers aren't
// converted: 90000.0 is refused although it is whole, and -5 is kept as it is.
TEST(StripArgument, ReadRules) {
  const std::string pre = "invalid args `strip` for command `tool_update`: ";
  const std::string defaults =
      R"(= {"remainingMs":null,"recording":false,"supportCode":null,"contact":null,"duringExam":false})";
  // The length in an array error isn't always the number of elements sent. It fits the position of
  // the first absent element that has no default: [1] lacks recording at index 1, which can be
  // filled in, and then supportCode at index 2, so the message says 2. With four elements only
  // duringExam is absent, and it becomes false.
  struct Case {
    const char* name;
    std::string value;
    std::string want;
  } cases[] = {
      {"empty object", "{}", defaults},
      {"support code only", R"({"supportCode":"AB12","duringExam":false})",
       R"(= {"remainingMs":null,"recording":false,"supportCode":"AB12","contact":null,"duringExam":false})"},
      {"negative remaining time", R"({"remainingMs":-5})",
       R"(= {"remainingMs":-5,"recording":false,"supportCode":null,"contact":null,"duringExam":false})"},
      {"remaining time with a fraction", R"({"remainingMs":90000.0})",
       pre + "invalid type: floating point `90000.0`, expected i64"},
      {"recording null", R"({"recording":null})", pre + "invalid type: null, expected a boolean"},
      {"four elements", R"([90000,true,"AB12",null])",
       R"(= {"remainingMs":90000,"recording":true,"supportCode":"AB12","contact":null,"duringExam":false})"},
      {"five elements", R"([null,false,null,"staff@x",true])",
       R"(= {"remainingMs":null,"recording":false,"supportCode":null,"contact":"staff@x","duringExam":true})"},
      {"three elements", R"([1,true,"x"])", pre + "invalid length 3, expected struct Strip with 5 elements"},
      {"one element", R"([1])", pre + "invalid length 2, expected struct Strip with 5 elements"},
      {"empty array", R"([])", pre + "invalid length 0, expected struct Strip with 5 elements"},
      {"six elements", R"([1,true,"x",null,false,1])", pre + "invalid length 6, expected fewer elements in array"},
      {"a string", R"("x")", pre + "invalid type: string \"x\", expected struct Strip"},
  };
  for (const auto& c : cases) EXPECT_EQ(decode<Strip>("tool_update", "strip", c.value), c.want) << c.name;
  // As an optional argument of another command, null means no strip at all, not a strip full of
  // defaults.
  EXPECT_EQ(decode<Strip>("open_provider_window", "strip", "null", true), "= none");
}

// The texts are compared whole, so key order and spelling are part of what is checked, including
// the camel case of pendingWebhook.
TEST(PaymentEvents, Payloads) {
  EXPECT_EQ(to_text(ToolEvent::blocked), R"("blocked")");
  EXPECT_EQ(to_text(GfCheckoutSettling{"tx1", "s1"}), R"({"txid":"tx1","seasonId":"s1"})");
  EXPECT_EQ(to_text(GfCheckoutFinished{GfCheckoutOutcome::settled, "tx1", "s1", "succeeded"}),
            R"({"outcome":"settled","txid":"tx1","seasonId":"s1","status":"succeeded"})");
  // An empty status keeps its key and is written as null.
  EXPECT_EQ(to_text(GfCheckoutFinished{GfCheckoutOutcome::pending_webhook, "tx1", "s1", {}}),
            R"({"outcome":"pendingWebhook","txid":"tx1","seasonId":"s1","status":null})");
}

// The kind decides which fields are read, and it may stand anywhere in the object, as the upload
// case with kind last shows. Fields the chosen kind doesn't use are skipped and don't appear when
// the value is written back. Empty strings count as given. Only grandFinal may be left out, which
// makes it false, but null for it is refused.
TEST(DocSourceArgument, ReadRules) {
  const std::string pre = "invalid args `source` for command `open_document_viewer`: ";
  // In the array form the first element is the kind and the lengths in errors count only what
  // follows it: ["url"] has length 0, and ["ogc","f1","f2"] has length 2 where 1 is expected. An
  // empty array has no kind, so it fails like an object without one.
  struct Case {
    const char* name;
    std::string value;
    std::string want;
  } cases[] = {
      {"url only", R"({"kind":"url","url":"https://a/b.pdf"})",
       R"(= {"kind":"url","url":"https://a/b.pdf","grandFinal":false})"},
      {"upload without grandFinal, empty entity",
       R"({"fileName":"f.pdf","entityType":"","entityId":"","kind":"upload"})",
       R"(= {"kind":"upload","fileName":"f.pdf","entityType":"","entityId":"","grandFinal":false})"},
      {"ogc with the page's extra keys", R"({"kind":"ogc","fileId":"f1","name":"n","category":"c","mimeType":"m"})",
       R"(= {"kind":"ogc","fileId":"f1"})"},
      {"field of another kind is skipped", R"({"kind":"ogc","fileId":"f1","url":"x"})",
       R"(= {"kind":"ogc","fileId":"f1"})"},
      {"array form", R"(["ogc","f1"])", R"(= {"kind":"ogc","fileId":"f1"})"},
      {"array with a trailing grandFinal left out", R"(["upload","f","t","i"])",
       R"(= {"kind":"upload","fileName":"f","entityType":"t","entityId":"i","grandFinal":false})"},
      {"kind in another case", R"({"kind":"Upload"})",
       pre + "unknown variant `Upload`, expected one of `upload`, `url`, `ogc`, `gfContract`, `gfInvitation`"},
      {"kind a number", R"({"kind":3})", pre + "invalid type: integer `3`, expected variant identifier"},
      {"without kind", R"({"url":"x"})", pre + "missing field `kind`"},
      {"empty array", R"([])", pre + "missing field `kind`"},
      {"contract without signature", R"({"kind":"gfContract","seasonId":"s"})", pre + "missing field `signatureId`"},
      {"season a number", R"({"kind":"gfInvitation","seasonId":5,"letterId":"l"})",
       pre + "invalid type: integer `5`, expected a string"},
      {"grandFinal null", R"({"kind":"url","url":"x","grandFinal":null})",
       pre + "invalid type: null, expected a boolean"},
      {"url array without fields", R"(["url"])",
       pre + "invalid length 0, expected struct variant DocSource::Url with 2 elements"},
      {"ogc array too long", R"(["ogc","f1","f2"])", pre + "invalid length 2, expected 1 element in sequence"},
      {"a string", R"("url")", pre + "invalid type: string \"url\", expected internally tagged enum DocSource"},
  };
  for (const auto& c : cases) EXPECT_EQ(decode<DocSource>("open_document_viewer", "source", c.value), c.want) << c.name;
}

}  // namespace
}  // namespace docs
