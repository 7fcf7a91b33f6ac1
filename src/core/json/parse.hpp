#pragma once

// Parsing a whole JSON text into a value: the form in which command arguments and service
// answers reach their readers. Objects hold each key once (the last occurrence wins) and
// give their keys in ascending byte order; numbers are kept as unsigned, signed or float
// exactly as the parser classifies them (see Number).

#include <string_view>

#include <nlohmann/json.hpp>

#include "core/json/error.hpp"

namespace core::json {

// One value with optional blanks around it; failures carry their position.
Result<nlohmann::json> parse(std::string_view text);

}  // namespace core::json
