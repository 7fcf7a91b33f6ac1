#pragma once
// The argument kinds of the command table and how a JSON value is read as each; the
// failure is the JSON reader's reason ("invalid type: integer `5`, expected a string").
#include <cstdint>
#include <expected>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace shell {

// Primary template: kinds that are records or enums provide their own overload of
// read_kind (found by argument-dependent lookup) next to the record.
template <typename T>
std::expected<T, std::string> decode_kind(const nlohmann::json& v);

template <>
std::expected<std::string, std::string> decode_kind<std::string>(const nlohmann::json& v);
template <>
std::expected<bool, std::string> decode_kind<bool>(const nlohmann::json& v);
template <>
std::expected<std::int64_t, std::string> decode_kind<std::int64_t>(const nlohmann::json& v);
template <>
std::expected<std::uint32_t, std::string> decode_kind<std::uint32_t>(const nlohmann::json& v);
template <>
std::expected<std::vector<std::string>, std::string> decode_kind<std::vector<std::string>>(
    const nlohmann::json& v);
template <>
std::expected<nlohmann::json, std::string> decode_kind<nlohmann::json>(const nlohmann::json& v);

}  // namespace shell
