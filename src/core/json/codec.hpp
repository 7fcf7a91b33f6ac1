#pragma once

// Codec<T>: how one C++ type is read (from a TextSource or a ValueSource) and written.
//
//   bool                      true/false only                       "a boolean"
//   integers (u16 … i64)      a JSON integer within the type's range "u32", "i64", ...
//                             (no 1.0, no -1 for unsigned, no true)
//   double                    any JSON number                       "f64"
//   std::string               a JSON string only                    "a string"
//   std::optional<T>          null (or, in a record, an absent key) gives none; written as null
//   std::vector<T>            a JSON array only                     "a sequence"
//   std::map<std::string, V>  a JSON object only; a repeated key     "a map"
//                             keeps its last value; written in key order
//   nlohmann::json            any value, kept as it came; its objects are written in ascending
//                             byte order of their keys
// Records, plain enums and tagged enums get their Codec from their declarations (record.hpp,
// plain_enum.hpp, tagged_enum.hpp). A type with a reader or writer of its own may specialise
// Codec<T> with the same two members.

#include <concepts>
#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/json/error.hpp"
#include "core/json/parser.hpp"
#include "core/json/reasons.hpp"
#include "core/json/try.hpp"
#include "core/json/writer.hpp"

namespace core::json {

template <class T>
struct Codec;

// The hook through which a type's declaration is found by argument-dependent lookup:
// json_fields(tag<T>), json_names(tag<T>), json_tags(tag<T>).
template <class T>
struct tag {};

template <class T>
inline constexpr bool is_optional_v = false;
template <class T>
inline constexpr bool is_optional_v<std::optional<T>> = true;

template <>
struct Codec<bool> {
  template <class Src>
  static Result<void> read(Src& src, bool& out) {
    CV_JSON_LET(out, src.read_bool(Expect{"a boolean"}));
    return {};
  }
  static void write(Writer& w, bool v) { w.boolean(v); }
};

template <class T>
constexpr std::string_view integer_word() {
  constexpr bool s = std::is_signed_v<T>;
  switch (sizeof(T)) {
    case 1:
      return s ? "i8" : "u8";
    case 2:
      return s ? "i16" : "u16";
    case 4:
      return s ? "i32" : "u32";
    default:
      return s ? "i64" : "u64";
  }
}

template <class T>
requires(std::integral<T> && !std::same_as<T, bool> && !std::same_as<T, char>) struct Codec<T> {
  static constexpr std::string_view word = integer_word<T>();

  template <class Src>
  static Result<void> read(Src& src, T& out) {
    CV_JSON_LET(Number n, src.read_number(Expect{word}));
    switch (n.kind) {
      case Number::Kind::unsigned_int:
        if (n.u <= static_cast<std::uint64_t>(std::numeric_limits<T>::max())) {
          out = static_cast<T>(n.u);
          return {};
        }
        return std::unexpected(src.fail(invalid_value(found::integer(n.u), Expect{word})));
      case Number::Kind::signed_int:
        if constexpr (std::is_signed_v<T>) {
          if (n.i >= static_cast<std::int64_t>(std::numeric_limits<T>::min())) {
            out = static_cast<T>(n.i);
            return {};
          }
        }
        return std::unexpected(src.fail(invalid_value(found::integer(n.i), Expect{word})));
      case Number::Kind::floating:
        break;
    }
    return std::unexpected(src.fail(invalid_type(found::floating(n.f), Expect{word})));
  }

  static void write(Writer& w, T v) {
    if constexpr (std::is_signed_v<T>) {
      w.signed_int(v);
    } else {
      w.unsigned_int(v);
    }
  }
};

template <>
struct Codec<double> {
  template <class Src>
  static Result<void> read(Src& src, double& out) {
    CV_JSON_LET(Number n, src.read_number(Expect{"f64"}));
    switch (n.kind) {
      case Number::Kind::unsigned_int:
        out = static_cast<double>(n.u);
        break;
      case Number::Kind::signed_int:
        out = static_cast<double>(n.i);
        break;
      case Number::Kind::floating:
        out = n.f;
        break;
    }
    return {};
  }
  static void write(Writer& w, double v) { w.floating(v); }
};

template <>
struct Codec<std::string> {
  template <class Src>
  static Result<void> read(Src& src, std::string& out) {
    return src.read_string(out, Expect{"a string"});
  }
  static void write(Writer& w, const std::string& v) { w.string(v); }
};

template <class T>
struct Codec<std::optional<T>> {
  template <class Src>
  static Result<void> read(Src& src, std::optional<T>& out) {
    CV_JSON_LET(bool is_null, src.take_null());
    if (is_null) {
      out.reset();
      return {};
    }
    out.emplace();
    return Codec<T>::read(src, *out);
  }
  static void write(Writer& w, const std::optional<T>& v) {
    if (v) {
      Codec<T>::write(w, *v);
    } else {
      w.null();
    }
  }
};

template <class T, class A>
struct Codec<std::vector<T, A>> {
  template <class Src>
  static Result<void> read(Src& src, std::vector<T, A>& out) {
    out.clear();
    return src.read_seq(Expect{"a sequence"}, [&](auto& element) -> Result<void> {
      out.emplace_back();
      return Codec<T>::read(element, out.back());
    });
  }
  static void write(Writer& w, const std::vector<T, A>& v) {
    w.begin_array();
    for (const auto& e : v) Codec<T>::write(w, e);
    w.end_array();
  }
};

template <class V, class C, class A>
struct Codec<std::map<std::string, V, C, A>> {
  template <class Src>
  static Result<void> read(Src& src, std::map<std::string, V, C, A>& out) {
    out.clear();
    return src.read_map(Expect{"a map"}, [&](std::string key, auto& value) -> Result<void> {
      V v{};
      CV_JSON_TRY(Codec<V>::read(value, v));
      out.insert_or_assign(std::move(key), std::move(v));
      return {};
    });
  }
  static void write(Writer& w, const std::map<std::string, V, C, A>& v) {
    w.begin_object();
    for (const auto& [k, e] : v) {
      w.key(k);
      Codec<V>::write(w, e);
    }
    w.end_object();
  }
};

template <>
struct Codec<nlohmann::json> {
  template <class Src>
  static Result<void> read(Src& src, nlohmann::json& out) {
    return src.read_any(out);
  }
  static void write(Writer& w, const nlohmann::json& v) { w.value(v); }
};

}  // namespace core::json
