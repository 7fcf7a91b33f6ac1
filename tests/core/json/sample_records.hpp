#pragma once

// Small records that use every kind of field the engine carries. They exist only for the
// tests; the client's own records live beside the code that owns them.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "core/json/json.hpp"

namespace sample {

// One field of every presence kind, in an order where defaulted fields lie between required
// ones.
struct Item {
  std::string id;
  std::uint32_t count = 0;
  std::optional<std::string> note;  // nullable: its array element must be there
  bool flag = false;                // defaulted
  std::int64_t at = 0;
  std::vector<std::string> tags;     // defaulted
  std::optional<std::string> label;  // optional, left out when none
  friend bool operator==(const Item&, const Item&) = default;
};

constexpr auto json_fields(core::json::tag<Item>) {
  using namespace core::json;
  return fields<Item>("Item", required("id", &Item::id), required("count", &Item::count), nullable("note", &Item::note),
                      defaulted("flag", &Item::flag), required("at", &Item::at), defaulted("tags", &Item::tags),
                      optional("label", &Item::label).left_out_when_none());
}

// Every number type, all defaulted.
struct Numbers {
  std::uint16_t u16 = 0;
  std::int32_t i32 = 0;
  std::uint32_t u32 = 0;
  std::uint64_t u64 = 0;
  std::int64_t i64 = 0;
  double f64 = 0;
};

constexpr auto json_fields(core::json::tag<Numbers>) {
  using namespace core::json;
  return fields<Numbers>("Numbers", defaulted("u16", &Numbers::u16), defaulted("i32", &Numbers::i32),
                         defaulted("u32", &Numbers::u32), defaulted("u64", &Numbers::u64),
                         defaulted("i64", &Numbers::i64), defaulted("f64", &Numbers::f64));
}

enum class Color { red, green, blue };
constexpr auto json_names(core::json::tag<Color>) { return core::json::names<Color>("red", "green", "blue"); }

enum class Side { left, right };
constexpr auto json_names(core::json::tag<Side>) { return core::json::names<Side>("left", "right"); }

enum class Only { only };
constexpr auto json_names(core::json::tag<Only>) { return core::json::names<Only>("only"); }

struct Url {
  std::string url;
  bool grand_final = false;
  friend bool operator==(const Url&, const Url&) = default;
};
constexpr auto json_fields(core::json::tag<Url>) {
  using namespace core::json;
  return fields<Url>("Url", required("url", &Url::url), defaulted("grandFinal", &Url::grand_final));
}

struct Ogc {
  std::string file_id;
  friend bool operator==(const Ogc&, const Ogc&) = default;
};
constexpr auto json_fields(core::json::tag<Ogc>) {
  using namespace core::json;
  return fields<Ogc>("Ogc", required("fileId", &Ogc::file_id));
}

struct Empty {
  friend bool operator==(const Empty&, const Empty&) = default;
};
constexpr auto json_fields(core::json::tag<Empty>) { return core::json::fields<Empty>("Empty"); }

struct Source : std::variant<Url, Ogc, Empty> {
  using variant::variant;
};
constexpr auto json_tags(core::json::tag<Source>) {
  return core::json::tags<Source>("Source", "kind", "url", "ogc", "empty");
}

// Nesting: a record, a map of records, a free object, a free value, an enum and a tagged enum.
struct Outer {
  Item item;
  std::map<std::string, Item> by_name;
  nlohmann::json::object_t details;
  std::optional<nlohmann::json> extra;
  Color color = Color::red;
  std::optional<Source> source;
};

constexpr auto json_fields(core::json::tag<Outer>) {
  using namespace core::json;
  return fields<Outer>("Outer", required("item", &Outer::item), defaulted("byName", &Outer::by_name),
                       defaulted("details", &Outer::details), optional("extra", &Outer::extra).left_out_when_none(),
                       defaulted("color", &Outer::color), optional("source", &Outer::source));
}

// A field read under a second name too.
struct Counts {
  std::uint32_t dropped = 0;
  std::uint32_t parts = 0;
};
constexpr auto json_fields(core::json::tag<Counts>) {
  using namespace core::json;
  return fields<Counts>("Counts", required("dropped", &Counts::dropped).alias("droppedParts"),
                        required("parts", &Counts::parts));
}

// A field that is read but never written, and a record whose fields all have defaults.
struct Kept {
  std::string name;
  std::optional<std::string> secret;
  bool on = true;
  std::vector<std::string> list;
};
constexpr auto json_fields(core::json::tag<Kept>) {
  using namespace core::json;
  return fields<Kept>("Kept", defaulted("name", &Kept::name), optional("secret", &Kept::secret).never_written(),
                      defaulted("on", &Kept::on), defaulted("list", &Kept::list));
}

}  // namespace sample
