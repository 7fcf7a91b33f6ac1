#pragma once

// Plain-value enums: written as the value's name, read from the name as a JSON string or
// from an object whose one key is the name and whose value is null. The names must match
// exactly; an unknown one fails with "unknown variant `x`, expected one of `a`, `b`, `c`".
//
//   enum class Appearance { system, light, dark };   // values 0, 1, 2 in declared order
//   constexpr auto json_names(core::json::tag<Appearance>) {
//     return core::json::names<Appearance>("system", "light", "dark");
//   }
//
// The i-th name belongs to the value whose underlying integer is i.

#include <array>
#include <cstddef>
#include <span>
#include <string_view>
#include <type_traits>

#include "core/json/codec.hpp"
#include "core/json/error.hpp"
#include "core/json/try.hpp"
#include "core/json/writer.hpp"

namespace core::json {

template <class E, std::size_t N>
struct Names {
  std::array<std::string_view, N> names;
};

template <class E, class... S>
constexpr Names<E, sizeof...(S)> names(S... s) {
  static_assert(std::is_enum_v<E>);
  static_assert(sizeof...(S) > 0);
  return {{std::string_view(s)...}};
}

template <class E>
concept HasNames = std::is_enum_v<E> && requires {
  json_names(tag<E>{});
};

template <HasNames E>
inline constexpr auto names_of = json_names(tag<E>{});

template <HasNames E>
struct Codec<E> {
  static constexpr const auto& decl = names_of<E>;

  template <class Src>
  static Result<void> read(Src& src, E& out) {
    CV_JSON_LET(std::size_t index, src.read_variant(std::span<const std::string_view>(decl.names)));
    out = static_cast<E>(index);
    return {};
  }

  static void write(Writer& w, E v) {
    auto index = static_cast<std::size_t>(static_cast<std::underlying_type_t<E>>(v));
    if (index < decl.names.size()) {
      w.string(decl.names[index]);
    } else {
      w.null();
    }
  }
};

}  // namespace core::json
