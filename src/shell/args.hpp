#pragma once
// Decoding of one command argument by its kind, with the bridge's failure texts:
//   missing required key  -> "command <name> missing required key <key>"
//   wrong kind (or null)  -> "invalid args `<key>` for command `<name>`: <reason>"
//   optional missing/null -> absent
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>

#include <nlohmann/json.hpp>

#include "core/registry.hpp"
#include "shell/arg_kinds.hpp"

namespace shell {

template <typename T>
struct Arg {
  std::string_view key;
  // For a shared object: the student's sentence when it is not running (none: the bridge's
  // own text, which names the object).
  std::string_view absent = {};
};

template <typename T>
Arg<T> arg(std::string_view key) {
  return {key};
}
template <typename T>
Arg<std::optional<T>> opt(std::string_view key) {
  return {key};
}

// A shared object the bridge supplies from the registry (the page never sends it).
template <typename T>
Arg<std::shared_ptr<T>> shared(std::string_view field, std::string_view absent = {}) {
  return {field, absent};
}

template <typename T>
struct is_shared : std::false_type {};
template <typename T>
struct is_shared<std::shared_ptr<T>> : std::true_type {
  using inner = T;
};

template <typename T>
struct is_optional : std::false_type {};
template <typename T>
struct is_optional<std::optional<T>> : std::true_type {
  using inner = T;
};

std::string missing_key_text(std::string_view command, std::string_view key);
std::string invalid_args_text(std::string_view command, std::string_view key, std::string_view reason);
std::string not_running_text(std::string_view command, std::string_view field);

template <typename T>
std::expected<T, std::string> decode_arg(std::string_view command, const nlohmann::json& args, const Arg<T>& a) {
  if constexpr (is_shared<T>::value) {
    auto object = core::find_object<typename is_shared<T>::inner>();
    if (!object) return std::unexpected(a.absent.empty() ? not_running_text(command, a.key) : std::string(a.absent));
    return object;
  } else if constexpr (is_optional<T>::value) {
    auto it = args.find(a.key);
    if (it == args.end() || it->is_null()) return T{};
    auto v = decode_kind<typename is_optional<T>::inner>(*it);
    if (!v) return std::unexpected(invalid_args_text(command, a.key, v.error()));
    return T(std::move(*v));
  } else {
    auto it = args.find(a.key);
    if (it == args.end()) return std::unexpected(missing_key_text(command, a.key));
    auto v = decode_kind<T>(*it);
    if (!v) return std::unexpected(invalid_args_text(command, a.key, v.error()));
    return std::move(*v);
  }
}

}  // namespace shell
