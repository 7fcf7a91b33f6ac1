// libFuzzer target for the JSON parser, writer and record engine. For every input:
//  - parse() never crashes or hangs, and when it succeeds, writing the value in either
//    layout gives text that parses back to the same value and writes the same again;
//  - a record read from the text either fails with a positioned failure or succeeds, and then
//    the value reader over the parsed text gives the same record, and the record survives
//    write -> read;
//  - a value reader's failure carries no position.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/json/json.hpp"

namespace probe {

enum class Mood { calm, busy, gone };
constexpr auto json_names(core::json::tag<Mood>) { return core::json::names<Mood>("calm", "busy", "gone"); }

struct Leaf {
  std::string s;
  std::optional<std::int32_t> i;
};
constexpr auto json_fields(core::json::tag<Leaf>) {
  using namespace core::json;
  return fields<Leaf>("Leaf", required("s", &Leaf::s), nullable("i", &Leaf::i));
}

struct Link {
  std::string url;
  bool flag = false;
};
constexpr auto json_fields(core::json::tag<Link>) {
  using namespace core::json;
  return fields<Link>("Link", required("url", &Link::url), defaulted("flag", &Link::flag));
}

struct Count {
  std::uint16_t n = 0;
};
constexpr auto json_fields(core::json::tag<Count>) {
  using namespace core::json;
  return fields<Count>("Count", required("n", &Count::n));
}

struct Pick : std::variant<Link, Count> {
  using variant::variant;
};
constexpr auto json_tags(core::json::tag<Pick>) { return core::json::tags<Pick>("Pick", "kind", "link", "count"); }

struct Probe {
  std::uint32_t u32 = 0;
  std::int64_t i64 = 0;
  std::optional<std::uint64_t> u64;
  std::optional<double> f;
  std::string s;
  bool b = false;
  std::vector<Leaf> leaves;
  std::map<std::string, Mood> moods;
  nlohmann::json any;
  std::optional<Pick> pick;
  Mood mood = Mood::calm;
};
constexpr auto json_fields(core::json::tag<Probe>) {
  using namespace core::json;
  return fields<Probe>("Probe", defaulted("u32", &Probe::u32), defaulted("i64", &Probe::i64),
                       optional("u64", &Probe::u64).left_out_when_none(), nullable("f", &Probe::f),
                       defaulted("s", &Probe::s).alias("str"), defaulted("b", &Probe::b),
                       defaulted("leaves", &Probe::leaves), defaulted("moods", &Probe::moods),
                       defaulted("any", &Probe::any), optional("pick", &Probe::pick), defaulted("mood", &Probe::mood));
}

}  // namespace probe

namespace {

[[noreturn]] void broken(const char* what, std::string_view detail) {
  std::fprintf(stderr, "json_fuzz: %s: %.*s\n", what, static_cast<int>(detail.size()), detail.data());
  std::abort();
}

void check_value_round_trip(const nlohmann::json& v) {
  for (auto layout : {core::json::Layout::compact, core::json::Layout::indented}) {
    std::string out = core::json::write(v, layout);
    auto back = core::json::parse(out);
    if (!back) broken("written text does not parse", back.error().text());
    if (*back != v) broken("written text parses to another value", out);
    if (core::json::write(*back, layout) != out) broken("writing again gives other text", out);
  }
}

void check_record_round_trip(const probe::Probe& p) {
  std::string compact = core::json::to_text(p);
  for (auto layout : {core::json::Layout::compact, core::json::Layout::indented}) {
    auto again = core::json::from_text<probe::Probe>(core::json::to_text(p, layout));
    if (!again) broken("written record does not read back", again.error().text());
    if (core::json::to_text(*again) != compact) broken("record read back differs", compact);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);

  auto value = core::json::parse(text);
  if (value) {
    check_value_round_trip(*value);
  } else if (!value.error().position) {
    broken("parse failure without a position", value.error().reason);
  }

  auto by_text = core::json::from_text<probe::Probe>(text);
  if (!by_text && !by_text.error().position) broken("text reader failure without a position", by_text.error().reason);

  if (value) {
    auto by_value = core::json::from_value<probe::Probe>(*value);
    if (by_value) {
      check_record_round_trip(*by_value);
    } else if (by_value.error().position) {
      broken("value reader failure with a position", by_value.error().text());
    }
    // What the text reader accepts, the value reader accepts alike.
    if (by_text) {
      if (!by_value) broken("value reader refuses what the text reader read", by_value.error().reason);
      if (core::json::to_text(*by_value) != core::json::to_text(*by_text)) {
        broken("the two readers read different records", core::json::to_text(*by_text));
      }
    }
  }
  if (by_text) check_record_round_trip(*by_text);
  return 0;
}
