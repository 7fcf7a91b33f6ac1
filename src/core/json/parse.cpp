/*
 * Reads one value, then calls end() so that anything but blanks after it fails.
 */
#include "core/json/parse.hpp"

#include "core/json/parser.hpp"
#include "core/json/try.hpp"

namespace core::json {

Result<nlohmann::json> parse(std::string_view text) {
  Parser p(text);
  nlohmann::json v;
  CV_JSON_TRY(p.value(v));
  CV_JSON_TRY(p.end());
  return v;
}

}  // namespace core::json
