#pragma once
// Reading one command argument as its kind (text, flag, integer, count, texts, JSON, an
// enum or a record) with the JSON value reader; the failure is the reader's reason, e.g.
// "invalid type: integer `5`, expected a string".
#include <expected>
#include <string>

#include <nlohmann/json.hpp>

#include "core/json/json.hpp"

namespace shell {

template <typename T>
std::expected<T, std::string> decode_kind(const nlohmann::json& v) {
  auto r = core::json::from_value<T>(v);
  if (!r) return std::unexpected(std::move(r.error().reason));
  return std::move(*r);
}

}  // namespace shell
