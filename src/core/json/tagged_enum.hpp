#pragma once

// Tagged enums: a std::variant (or a type derived from one) whose alternatives are records.
// Written as one object whose first key is the tag, holding the variant's name, followed by
// that variant's own fields; read from an object holding the tag anywhere among the fields,
// or from an array whose first element is the tag and whose other elements are the fields.
//
//   struct Url { std::string url; bool grand_final = false; };
//   constexpr auto json_fields(core::json::tag<Url>) {
//     using namespace core::json;
//     return fields<Url>("Url", required("url", &Url::url), defaulted("grandFinal", &Url::grand_final));
//   }
//   struct Ogc { std::string file_id; };
//   constexpr auto json_fields(core::json::tag<Ogc>) { ... fields<Ogc>("Ogc", ...) ... }
//
//   struct Source : std::variant<Url, Ogc> { using variant::variant; };
//   constexpr auto json_tags(core::json::tag<Source>) {
//     return core::json::tags<Source>("Source", "kind", "url", "ogc");  // one tag per alternative
//   }
//
// The record name of an alternative ("Url") is the variant's declared name in the array-form
// texts: "invalid length 0, expected struct variant Source::Url with 2 elements".

#include <array>
#include <cstddef>
#include <span>
#include <string_view>
#include <utility>
#include <variant>

#include "core/json/codec.hpp"
#include "core/json/error.hpp"
#include "core/json/record.hpp"
#include "core/json/try.hpp"
#include "core/json/writer.hpp"

namespace core::json {

template <class... A>
std::variant<A...> variant_base(const std::variant<A...>&);

template <class T>
using variant_base_t = decltype(variant_base(std::declval<const T&>()));

template <class T, std::size_t N>
struct Tags {
  std::string_view name;
  std::string_view tag_key;
  std::array<std::string_view, N> names;
};

template <class T, class... S>
constexpr Tags<T, sizeof...(S)> tags(std::string_view name, std::string_view tag_key, S... names) {
  static_assert(sizeof...(S) == std::variant_size_v<variant_base_t<T>>, "one tag per alternative");
  return {name, tag_key, {std::string_view(names)...}};
}

template <class T>
concept HasTags = requires {
  json_tags(tag<T>{});
};

template <HasTags T>
inline constexpr auto tags_of = json_tags(tag<T>{});

template <HasTags T>
struct Codec<T> {
  using Base = variant_base_t<T>;
  static constexpr const auto& decl = tags_of<T>;
  static constexpr std::size_t count = std::variant_size_v<Base>;

  template <class Src>
  static Result<void> read(Src& src, T& out) {
    Reader reader{out};
    return src.read_tagged(Expect{"internally tagged enum ", decl.name}, decl.tag_key,
                           std::span<const std::string_view>(decl.names), reader);
  }

  static void write(Writer& w, const T& v) {
    const Base& base = v;
    std::size_t index = base.index();
    if (index >= count) {
      w.null();
      return;
    }
    w.begin_object();
    w.key(decl.tag_key);
    w.string(decl.names[index]);
    [&]<std::size_t... I>(std::index_sequence<I...>) {
      (void)(((I == index) && (Codec<std::variant_alternative_t<I, Base>>::write_fields(w, std::get<I>(base)), true)) ||
             ...);
    }
    (std::make_index_sequence<count>{});
    w.end_object();
  }

 private:
  struct Reader {
    T& out;

    template <class Map>
    Result<void> visit_map(std::size_t index, Map& map) {
      return dispatch(index, [&](auto& reader) { return reader.visit_map(map); });
    }
    template <class Seq>
    Result<void> visit_seq(std::size_t index, Seq& seq) {
      return dispatch(index, [&](auto& reader) { return reader.visit_seq(seq); });
    }

    template <class F>
    Result<void> dispatch(std::size_t index, F&& visit) {
      Result<void> r;
      [&]<std::size_t... I>(std::index_sequence<I...>) { (void)(((I == index) && (r = one<I>(visit), true)) || ...); }
      (std::make_index_sequence<count>{});
      return r;
    }

    template <std::size_t I, class F>
    Result<void> one(F& visit) {
      using Alt = std::variant_alternative_t<I, Base>;
      Alt alt{};
      RecordReader<Alt> reader(alt, decl.name);
      CV_JSON_TRY(visit(reader));
      out.template emplace<I>(std::move(alt));
      return {};
    }
  };
};

}  // namespace core::json
