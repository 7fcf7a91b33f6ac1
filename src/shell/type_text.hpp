#pragma once
// How a command's argument or answer looks to the pages, written as a TypeScript type: every
// row can describe itself, and a tool writes the pages' typed list of commands from the rows.
//
// The text follows the JSON codecs (core/json/codec.hpp): strings, numbers, booleans, any JSON
// value (unknown), optionals (T | null), sequences, maps, plain enums (a union of their names),
// records declared with json_fields (a named interface with their keys) and tagged enums (a
// union of objects holding the tag). A record reads and writes differently (an optional key
// may be left out when read, is written as null unless left out when none), so it has one
// declaration as an answer and, when an argument takes it, one as an argument (its name ends
// in "Input").
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/json/json.hpp"

namespace shell {

enum class Direction { argument, answer };

// Answers with no record behind them.
struct NoAnswer {};    // null
struct RawBytes {};    // raw bytes: an ArrayBuffer in the page
struct TextAnswer {};  // text the page receives as a string

// The named declarations the descriptions refer to, each written once.
class TypeNames {
 public:
  // The name taken for `key` (one per type and direction), reserved before its declaration is
  // written so a record that holds itself refers to its own name. Answers whether it was new.
  std::pair<std::string, bool> name_for(const void* key, std::string_view wanted) {
    if (auto it = names_.find(key); it != names_.end()) return {it->second, false};
    std::string name(wanted);
    for (int n = 2; taken_.contains(name); ++n) name = std::string(wanted) + std::to_string(n);
    taken_.insert(name);
    names_.emplace(key, name);
    return {name, true};
  }
  void declare(std::string name, std::string text) { declarations_.insert_or_assign(std::move(name), std::move(text)); }
  // name -> "export interface name { … }" or "export type name = …;", in name order.
  const std::map<std::string, std::string>& declarations() const { return declarations_; }

 private:
  std::map<const void*, std::string> names_;
  // The page-side names the generated file declares itself or takes from the language.
  std::set<std::string> taken_{"Array", "ArrayBuffer", "Boolean",     "Date",        "Error",
                               "Map",   "Number",      "Object",      "Promise",     "Record",
                               "Set",   "String",      "CommandName", "CommandArgs", "CommandAnswers"};
  std::map<std::string, std::string> declarations_;
};

using Describe = std::string (*)(TypeNames&, Direction);

namespace type_text_detail {

template <class T, Direction D>
inline constexpr char key = 0;

template <class T>
inline constexpr bool is_vector = false;
template <class T, class A>
inline constexpr bool is_vector<std::vector<T, A>> = true;

template <class T>
inline constexpr bool is_string_map = false;
template <class V, class C, class A>
inline constexpr bool is_string_map<std::map<std::string, V, C, A>> = true;

template <class T>
inline constexpr bool unsupported = false;

// A key as a property name: bare when it is an identifier, else quoted.
inline std::string property(std::string_view key) {
  bool bare = !key.empty() && !(key[0] >= '0' && key[0] <= '9');
  for (char c : key) {
    bare = bare && ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '$');
  }
  return bare ? std::string(key) : nlohmann::json(std::string(key)).dump();
}

template <class T>
const void* key_of(Direction d) {
  return d == Direction::argument ? &key<T, Direction::argument> : &key<T, Direction::answer>;
}

inline std::string literal(std::string_view text) { return nlohmann::json(std::string(text)).dump(); }

}  // namespace type_text_detail

template <class T>
std::string type_text(TypeNames& names, Direction d);

// A type with a codec of its own describes itself by specialising TypeText<T> with
//   static std::string text(TypeNames&, Direction);
template <class T>
struct TypeText;
template <class T>
concept HasTypeText = requires(TypeNames& n) {
  TypeText<T>::text(n, Direction::answer);
};

// The members of a record, each as "a: T;" or "b?: U;", for its direction.
template <core::json::HasFields T>
std::vector<std::string> fields_text(TypeNames& names, Direction d) {
  using namespace core::json;
  constexpr const auto& decl = fields_of<T>;
  std::vector<std::string> out;
  std::apply(
      [&](const auto&... f) {
        auto one = [&](const auto& field) {
          using M = typename std::remove_cvref_t<decltype(field)>::member_type;
          std::string type;
          bool may_be_absent = false;
          if (d == Direction::answer) {
            if (!field.written) return;
            if constexpr (is_optional_v<M>) {
              if (field.omit_none) {
                type = type_text<typename M::value_type>(names, d);
                may_be_absent = true;
              }
            }
            if (type.empty()) type = type_text<M>(names, d);
          } else {
            type = type_text<M>(names, d);
            may_be_absent = field.presence != Presence::required;
          }
          out.push_back(type_text_detail::property(field.key) + (may_be_absent ? "?: " : ": ") + type + ";");
        };
        (void)one;
        (one(f), ...);
      },
      decl.fields);
  return out;
}

template <class T>
std::string type_text(TypeNames& names, Direction d) {
  using namespace type_text_detail;
  if constexpr (HasTypeText<T>) {
    return TypeText<T>::text(names, d);
  } else if constexpr (std::is_same_v<T, NoAnswer>) {
    return "null";
  } else if constexpr (std::is_same_v<T, RawBytes>) {
    return "ArrayBuffer";
  } else if constexpr (std::is_same_v<T, TextAnswer> || std::is_same_v<T, std::string>) {
    return "string";
  } else if constexpr (std::is_same_v<T, bool>) {
    return "boolean";
  } else if constexpr (std::is_arithmetic_v<T>) {
    return "number";
  } else if constexpr (std::is_same_v<T, nlohmann::json>) {
    return "unknown";
  } else if constexpr (core::json::is_optional_v<T>) {
    auto inner = type_text<typename T::value_type>(names, d);
    return inner == "unknown" ? inner : inner + " | null";
  } else if constexpr (is_vector<T>) {
    return "Array<" + type_text<typename T::value_type>(names, d) + ">";
  } else if constexpr (is_string_map<T>) {
    return "Record<string, " + type_text<typename T::mapped_type>(names, d) + ">";
  } else if constexpr (core::json::HasNames<T>) {
    std::string out;
    for (auto n : core::json::names_of<T>.names) out += (out.empty() ? "" : " | ") + literal(n);
    return out;
  } else if constexpr (core::json::HasTags<T>) {
    constexpr const auto& decl = core::json::tags_of<T>;
    auto [name, fresh] =
        names.name_for(key_of<T>(d), std::string(decl.name) + (d == Direction::argument ? "Input" : ""));
    if (!fresh) return name;
    using Base = core::json::variant_base_t<T>;
    std::string body;
    [&]<std::size_t... I>(std::index_sequence<I...>) {
      ((body += "\n  | { " + property(decl.tag_key) + ": " + literal(decl.names[I]) + ";" +
                [&] {
                  std::string members;
                  for (const auto& f : fields_text<std::variant_alternative_t<I, Base>>(names, d)) members += " " + f;
                  return members;
                }() +
                " }"),
       ...);
    }
    (std::make_index_sequence<std::variant_size_v<Base>>{});
    names.declare(name, "export type " + name + " =" + body + ";");
    return name;
  } else if constexpr (core::json::HasFields<T>) {
    constexpr const auto& decl = core::json::fields_of<T>;
    auto [name, fresh] =
        names.name_for(key_of<T>(d), std::string(decl.name) + (d == Direction::argument ? "Input" : ""));
    if (!fresh) return name;
    std::string body;
    for (const auto& f : fields_text<T>(names, d)) body += "\n  " + f;
    names.declare(name, "export interface " + name + " {" + body + (body.empty() ? "}" : "\n}"));
    return name;
  } else {
    static_assert(unsupported<T>, "a command argument or answer of a type the pages' types cannot name");
  }
}

// The description of T, for a row.
template <class T>
std::string describe(TypeNames& names, Direction d) {
  return type_text<T>(names, d);
}

}  // namespace shell
