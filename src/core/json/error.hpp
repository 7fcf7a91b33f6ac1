#pragma once

// The failure of a JSON reader: the reason in the wording the pages and the log see, and,
// for a text reader, where in the text reading stopped.

#include <cstddef>
#include <expected>
#include <optional>
#include <string>

namespace core::json {

// Line counts from 1; column is the number of bytes between the last line feed before the
// stopping point and that point (0 at the start of a line).
struct Position {
  std::size_t line = 1;
  std::size_t column = 0;
  friend bool operator==(const Position&, const Position&) = default;
};

struct Error {
  // The failure text without a position, e.g. "missing field `slot`". This is what a value
  // reader reports and what the command bridge puts after "invalid args `key` ...: ".
  std::string reason;
  // Set by text readers only.
  std::optional<Position> position;

  // The whole text: the reason, then " at line L column C" when there is a position.
  std::string text() const;

  friend bool operator==(const Error&, const Error&) = default;
};

template <class T>
using Result = std::expected<T, Error>;

}  // namespace core::json
