/*
 * Joins a failure's reason and position into one text; without a position the reason is returned
 * unchanged.
 */
#include "core/json/error.hpp"

#include <fmt/format.h>

namespace core::json {

std::string Error::text() const {
  if (!position) return reason;
  return fmt::format("{} at line {} column {}", reason, position->line, position->column);
}

}  // namespace core::json
