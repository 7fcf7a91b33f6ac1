#include "core/json/value_source.hpp"

namespace core::json {

std::string describe(const nlohmann::json& v) {
  using T = nlohmann::json::value_t;
  switch (v.type()) {
    case T::null:
    case T::discarded:
      return std::string(found::null);
    case T::boolean:
      return found::boolean(v.get<bool>());
    case T::number_unsigned:
      return found::integer(v.get<std::uint64_t>());
    case T::number_integer:
      return found::integer(v.get<std::int64_t>());
    case T::number_float:
      return found::floating(v.get<double>());
    case T::string:
      return found::string(v.get_ref<const std::string&>());
    case T::array:
    case T::binary:
      return std::string(found::sequence);
    case T::object:
      return std::string(found::map);
  }
  return std::string(found::null);
}

}  // namespace core::json
