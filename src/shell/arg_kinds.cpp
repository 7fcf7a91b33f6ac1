/*
 * Reads a JSON value as one exact kind, without converting between kinds: the string "5" is not a
 * number, and the float 5.0 is not an integer. A value of the wrong kind fails through wrong_type,
 * which names what was found by way of describe. A whole number of the right kind but outside the
 * target's range fails as an invalid value instead.
 */
#include "shell/arg_kinds.hpp"

#include "core/json/reasons.hpp"

namespace shell {
namespace {

namespace cj = core::json;

std::string describe(const nlohmann::json& v) {
  switch (v.type()) {
    case nlohmann::json::value_t::null: return std::string(cj::found::null);
    case nlohmann::json::value_t::boolean: return cj::found::boolean(v.get<bool>());
    case nlohmann::json::value_t::number_integer: return cj::found::integer(v.get<std::int64_t>());
    case nlohmann::json::value_t::number_unsigned: return cj::found::integer(v.get<std::uint64_t>());
    case nlohmann::json::value_t::number_float: return cj::found::floating(v.get<double>());
    case nlohmann::json::value_t::string: return cj::found::string(v.get_ref<const std::string&>());
    case nlohmann::json::value_t::array: return std::string(cj::found::sequence);
    // Objects land here, as does any value type without a case of its own.
    default: return std::string(cj::found::map);
  }
}

std::unexpected<std::string> wrong_type(const nlohmann::json& v, std::string_view expected) {
  return std::unexpected(cj::invalid_type(describe(v), {expected}));
}

}  // namespace

template <>
std::expected<std::string, std::string> decode_kind<std::string>(const nlohmann::json& v) {
  if (!v.is_string()) return wrong_type(v, "a string");
  return v.get<std::string>();
}

template <>
std::expected<bool, std::string> decode_kind<bool>(const nlohmann::json& v) {
  if (!v.is_boolean()) return wrong_type(v, "a boolean");
  return v.get<bool>();
}

template <>
std::expected<std::int64_t, std::string> decode_kind<std::int64_t>(const nlohmann::json& v) {
  // The library's is_number_integer is also true for unsigned values, so those are excluded here
  // and get the range check below.
  if (v.is_number_integer() && !v.is_number_unsigned()) return v.get<std::int64_t>();
  if (v.is_number_unsigned()) {
    auto u = v.get<std::uint64_t>();
    // Checked before the cast: 9223372036854775807 passes, while 9223372036854775808 is refused
    // instead of turning negative.
    if (u > std::uint64_t(INT64_MAX))
      return std::unexpected(cj::invalid_value(cj::found::integer(u), {"i64"}));
    return std::int64_t(u);
  }
  return wrong_type(v, "i64");
}

template <>
std::expected<std::uint32_t, std::string> decode_kind<std::uint32_t>(const nlohmann::json& v) {
  if (v.is_number_unsigned() || v.is_number_integer()) {
    if (v.is_number_unsigned()) {
      auto u = v.get<std::uint64_t>();
      if (u <= UINT32_MAX) return std::uint32_t(u);
      return std::unexpected(cj::invalid_value(cj::found::integer(u), {"u32"}));
    }
    auto i = v.get<std::int64_t>();
    // Tested while still 64 bits wide, because a cast first would turn -1 into 4294967295.
    if (i >= 0 && i <= std::int64_t(UINT32_MAX)) return std::uint32_t(i);
    return std::unexpected(cj::invalid_value(cj::found::integer(i), {"u32"}));
  }
  return wrong_type(v, "u32");
}

template <>
std::expected<std::vector<std::string>, std::string> decode_kind<std::vector<std::string>>(
    const nlohmann::json& v) {
  if (!v.is_array()) return wrong_type(v, "a sequence");
  std::vector<std::string> out;
  out.reserve(v.size());
  for (const auto& item : v) {
    // One bad element fails the whole list, and the reason describes that element rather than the
    // array: ["a", 5] reports the integer 5.
    if (!item.is_string()) return wrong_type(item, "a string");
    out.push_back(item.get<std::string>());
  }
  return out;
}

template <>
std::expected<nlohmann::json, std::string> decode_kind<nlohmann::json>(const nlohmann::json& v) {
  // Accepts every value unchanged, null included, so this kind cannot fail.
  return v;
}

}  // namespace shell
