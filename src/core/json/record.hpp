#pragma once

// Records: a struct declares its fields once, and its reader (from text or from a parsed
// value) and its writer follow from that declaration.
//
//   struct Part {
//     std::uint32_t n = 0;
//     std::uint64_t bytes = 0;
//     std::optional<std::string> etag;
//     bool reported = false;
//     std::uint32_t max_batch = 10;            // a default other than zero: its initialiser
//   };
//
//   constexpr auto json_fields(core::json::tag<Part>) {   // beside the struct, same namespace
//     using namespace core::json;
//     return fields<Part>("Part",                         // the name in failure texts
//         required("n", &Part::n),
//         required("bytes", &Part::bytes).alias("size"),
//         optional("etag", &Part::etag),                  // written as null when none
//         defaulted("reported", &Part::reported),
//         defaulted("maxBatch", &Part::max_batch));
//   }
//
//   auto part = core::json::from_text<Part>(text);          // Result<Part>
//   std::string s = core::json::to_text(*part, Layout::indented);
//
// Presence (how an absent key, a null and a short array form are read):
//   required   the key must be there, and its element in the array form.
//   optional   (std::optional members) an absent key, null, or an array form that ends before
//              the field give none.
//   nullable   (std::optional members) an absent key or null give none, but in the array form
//              the element must be there (it may hold null).
//   defaulted  an absent key, or an array form that ends before the field, leave the member's
//              initial value; null is refused unless the member is a std::optional.
// Writing: fields in declared order; .left_out_when_none() leaves an empty optional out
// instead of writing null; .never_written() reads the key but never writes it.
//
// Reading follows the record rules: keys match exactly, unknown keys are skipped with their
// values, a known key (or an alias of it) seen twice fails with "duplicate field `key`", the
// first required field missing in declared order fails with "missing field `key`", and an
// array form is read by position ("invalid length 3, expected struct Part with 5 elements"
// when it ends before a field that must be there).

#include <array>
#include <bitset>
#include <cstddef>
#include <optional>
#include <string_view>
#include <tuple>
#include <utility>

#include "core/json/codec.hpp"
#include "core/json/error.hpp"
#include "core/json/reasons.hpp"
#include "core/json/try.hpp"
#include "core/json/writer.hpp"

namespace core::json {

enum class Presence : unsigned char { required, optional, nullable, defaulted };

template <class T, class M>
struct Field {
  using record_type = T;
  using member_type = M;

  std::string_view key;
  M T::*member;
  Presence presence;
  bool written = true;
  bool omit_none = false;
  std::array<std::string_view, 2> aliases{};

  // A second key under which the field is also read (never written).
  constexpr Field alias(std::string_view other) const {
    Field f = *this;
    for (auto& a : f.aliases) {
      if (a.empty()) {
        a = other;
        return f;
      }
    }
    throw "a field has at most two aliases";
  }
  constexpr Field left_out_when_none() const requires is_optional_v<M> {
    Field f = *this;
    f.omit_none = true;
    return f;
  }
  constexpr Field never_written() const {
    Field f = *this;
    f.written = false;
    return f;
  }

  constexpr bool matches(std::string_view k) const {
    if (k == key) return true;
    for (auto a : aliases) {
      if (!a.empty() && a == k) return true;
    }
    return false;
  }
};

template <class T, class M>
constexpr Field<T, M> required(std::string_view key, M T::*member) {
  return {key, member, Presence::required};
}
template <class T, class M>
requires is_optional_v<M>
constexpr Field<T, M> optional(std::string_view key, M T::*member) { return {key, member, Presence::optional}; }
template <class T, class M>
requires is_optional_v<M>
constexpr Field<T, M> nullable(std::string_view key, M T::*member) { return {key, member, Presence::nullable}; }
template <class T, class M>
constexpr Field<T, M> defaulted(std::string_view key, M T::*member) {
  return {key, member, Presence::defaulted};
}

template <class T, class... F>
struct Fields {
  std::string_view name;
  std::tuple<F...> fields;
  static constexpr std::size_t size = sizeof...(F);
};

template <class T, class... F>
constexpr Fields<T, F...> fields(std::string_view name, F... f) {
  static_assert((std::is_same_v<typename F::record_type, T> && ...), "every field must be a member of the record");
  return {name, {f...}};
}

template <class T>
concept HasFields = requires {
  json_fields(tag<T>{});
};

template <HasFields T>
inline constexpr auto fields_of = json_fields(tag<T>{});

// Reads the fields of one record into `out` (a default-constructed T). `enum_name` is set
// when the record is a variant of a tagged enum, for the name of its array form.
template <class T>
class RecordReader {
 public:
  static constexpr const auto& decl = fields_of<T>;
  static constexpr std::size_t count = std::remove_cvref_t<decltype(decl)>::size;

  explicit RecordReader(T& out, std::string_view enum_name = {}) : out_(out), enum_name_(enum_name) {}

  template <class Map>
  Result<void> visit_map(Map& map) {
    std::bitset<count> seen;
    for (;;) {
      CV_JSON_LET(std::optional<std::string_view> key, map.next_key());
      if (!key) break;
      std::size_t index = find(*key);
      if (index == count) {
        CV_JSON_TRY(map.skip_value());
        continue;
      }
      if (seen[index]) return std::unexpected(Error{duplicate_field(key_at(index)), std::nullopt});
      seen.set(index);
      CV_JSON_TRY(read_at(index, map));
    }
    Result<void> r;
    [&]<std::size_t... I>(std::index_sequence<I...>) { (void)(... && (r = absent<I>(seen[I])).has_value()); }
    (std::make_index_sequence<count>{});
    return r;
  }

  template <class Seq>
  Result<void> visit_seq(Seq& seq) {
    bool ended = false;
    Result<void> r;
    [&]<std::size_t... I>(std::index_sequence<I...>) { (void)(... && (r = element<I>(seq, ended)).has_value()); }
    (std::make_index_sequence<count>{});
    return r;
  }

 private:
  static std::size_t find(std::string_view key) {
    std::size_t index = count;
    [&]<std::size_t... I>(std::index_sequence<I...>) {
      (void)((std::get<I>(decl.fields).matches(key) && (index = I, true)) || ...);
    }
    (std::make_index_sequence<count>{});
    return index;
  }

  static std::string_view key_at(std::size_t index) {
    std::string_view key;
    [&]<std::size_t... I>(std::index_sequence<I...>) {
      (void)(((I == index) && (key = std::get<I>(decl.fields).key, true)) || ...);
    }
    (std::make_index_sequence<count>{});
    return key;
  }

  template <class Map>
  Result<void> read_at(std::size_t index, Map& map) {
    Result<void> r;
    [&]<std::size_t... I>(std::index_sequence<I...>) { (void)(((I == index) && (r = read_one<I>(map), true)) || ...); }
    (std::make_index_sequence<count>{});
    return r;
  }

  template <std::size_t I, class Map>
  Result<void> read_one(Map& map) {
    constexpr const auto& f = std::get<I>(decl.fields);
    using M = typename std::remove_cvref_t<decltype(f)>::member_type;
    return map.next_value([&](auto& src) { return Codec<M>::read(src, out_.*(f.member)); });
  }

  // A field whose key did not appear in the object.
  template <std::size_t I>
  Result<void> absent(bool seen) {
    constexpr const auto& f = std::get<I>(decl.fields);
    if (seen) return {};
    if constexpr (f.presence == Presence::required) {
      return std::unexpected(Error{missing_field(f.key), std::nullopt});
    } else if constexpr (f.presence == Presence::optional || f.presence == Presence::nullable) {
      (out_.*(f.member)).reset();
    }
    return {};
  }

  // The field at position I of the array form.
  template <std::size_t I, class Seq>
  Result<void> element(Seq& seq, bool& ended) {
    constexpr const auto& f = std::get<I>(decl.fields);
    using M = typename std::remove_cvref_t<decltype(f)>::member_type;
    if (!ended) {
      CV_JSON_LET(bool got, seq.next_element([&](auto& src) { return Codec<M>::read(src, out_.*(f.member)); }));
      if (got) return {};
      ended = true;
    }
    if constexpr (f.presence == Presence::defaulted) {
      return {};
    } else if constexpr (f.presence == Presence::optional) {
      (out_.*(f.member)).reset();
      return {};
    } else {
      return std::unexpected(Error{invalid_length(I, array_name()), std::nullopt});
    }
  }

  std::string array_name() const {
    return enum_name_.empty() ? struct_with(decl.name, count) : struct_variant_with(enum_name_, decl.name, count);
  }

  T& out_;
  std::string_view enum_name_;
};

template <HasFields T>
struct Codec<T> {
  static constexpr const auto& decl = fields_of<T>;

  template <class Src>
  static Result<void> read(Src& src, T& out) {
    RecordReader<T> reader(out);
    return src.read_struct(Expect{"struct ", decl.name}, reader);
  }

  // The members only, for a record that shares its object with a tag.
  static void write_fields(Writer& w, const T& v) {
    [&]<std::size_t... I>(std::index_sequence<I...>) { (write_one<I>(w, v), ...); }
    (std::make_index_sequence<std::remove_cvref_t<decltype(decl)>::size>{});
  }

  static void write(Writer& w, const T& v) {
    w.begin_object();
    write_fields(w, v);
    w.end_object();
  }

 private:
  template <std::size_t I>
  static void write_one(Writer& w, const T& v) {
    constexpr const auto& f = std::get<I>(decl.fields);
    using M = typename std::remove_cvref_t<decltype(f)>::member_type;
    if (!f.written) return;
    const M& m = v.*(f.member);
    if constexpr (is_optional_v<M>) {
      if (f.omit_none && !m) return;
    }
    w.key(f.key);
    Codec<M>::write(w, m);
  }
};

}  // namespace core::json
