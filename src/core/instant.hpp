#pragma once

// Date-time texts of the services and the portal, turned into Unix milliseconds where they
// are compared: whole seconds × 1000 plus the whole milliseconds of the fraction (digits
// below the millisecond are dropped).

#include <cstdint>
#include <optional>
#include <string_view>

namespace core {

// An RFC 3339 date-time with a UTC offset: "2026-03-07T10:00:00Z",
// "2026-03-07T11:00:00.250+01:00". "t" or a blank may stand for "T" and "z" for "Z"; the
// seconds are required; any number of fraction digits. Anything else gives none.
std::optional<std::int64_t> parse_instant_ms(std::string_view text);

}  // namespace core

// The exam and recording code still names these by its own namespace; these go once that code
// names core:: itself.
namespace exam {
using core::parse_instant_ms;
}  // namespace exam
