// The parser's numbers: the number grammar, the exact conversion of integers and decimals,
// and the grammar alone for a value that is skipped.
#include <algorithm>
#include <charconv>
#include <limits>

#include "core/json/parser.hpp"
#include "core/json/try.hpp"

namespace core::json {

namespace {

// A plain range test, because std::isdigit is undefined for a negative char.
bool is_digit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

std::string Number::describe() const {
  switch (kind) {
    case Kind::unsigned_int:
      return found::integer(u);
    case Kind::signed_int:
      return found::integer(i);
    case Kind::floating:
      return found::floating(f);
  }
  return {};
}

// Whether a number that from_chars found out of range is too large (rather than too small).
bool Parser::overflows(const char* start) const {
  // Relies on p_ standing at the end of a number whose grammar was checked. It estimates the power
  // of ten of the first significant digit; since the value is known to be out of range, the sign
  // of that estimate decides. 1e400 gives 1 + 400, too large; 0.001e-400 gives -400 - 2, too
  // small.
  const char* q = start;
  if (*q == '-') ++q;
  long long before_point = 0;  // significant digits before the decimal point
  long long zeros_after_point = 0;
  bool seen_nonzero = false;
  for (; q < p_ && is_digit(*q); ++q) {
    if (*q != '0') seen_nonzero = true;
    if (seen_nonzero) ++before_point;
  }
  if (q < p_ && *q == '.') {
    for (++q; q < p_ && is_digit(*q); ++q) {
      if (*q != '0') seen_nonzero = true;
      if (!seen_nonzero) ++zeros_after_point;
    }
  }
  long long exp = 0;
  if (q < p_ && (*q == 'e' || *q == 'E')) {
    ++q;
    bool neg = false;
    // Reading without a bounds check is fine here, as number() accepted at least one digit after
    // the e.
    if (*q == '+' || *q == '-') neg = *q++ == '-';
    for (; q < p_ && is_digit(*q); ++q) exp = std::min(exp * 10 + (*q - '0'), 1'000'000'000'000LL);
    if (neg) exp = -exp;
  }
  long long magnitude = before_point > 0 ? before_point + exp : exp - zeros_after_point;
  return magnitude > 0;
}

Result<Number> Parser::number(bool positive) {
  // Includes the minus sign that the caller took, so that from_chars sees the whole number.
  const char* start = positive ? p_ : p_ - 1;
  if (p_ == end_) return std::unexpected(error(Syntax::eof_value));
  char first = *p_++;
  std::uint64_t sig = 0;
  bool too_long = false;  // an integer part beyond 64 bits
  if (first == '0') {
    // A leading zero must stand alone: 0 and 0.5 pass, 01 is refused.
    if (p_ < end_ && is_digit(*p_)) return std::unexpected(peek_error(Syntax::invalid_number));
  } else if (first >= '1' && first <= '9') {
    sig = static_cast<std::uint64_t>(first - '0');
    while (p_ < end_ && is_digit(*p_)) {
      auto d = static_cast<std::uint64_t>(*p_ - '0');
      // Tests before multiplying, so sig cannot wrap. With sig at 1844674407370955161, a next
      // digit 5 gives the largest 64-bit value and passes, while 6 stops the loop. The remaining
      // digits are only skipped, since the number is then converted from its text as a double.
      if (sig > (std::numeric_limits<std::uint64_t>::max() - d) / 10) {
        too_long = true;
        break;
      }
      sig = sig * 10 + d;
      ++p_;
    }
    while (p_ < end_ && is_digit(*p_)) ++p_;
  } else {
    return std::unexpected(error(Syntax::invalid_number));
  }

  // Tells a true zero from other values, which matters for huge exponents: 0e99999999999 is zero,
  // 1e99999999999 is out of range.
  bool nonzero = sig != 0;
  bool is_float = too_long;
  if (p_ < end_ && *p_ == '.') {
    is_float = true;
    ++p_;
    const char* digits = p_;
    while (p_ < end_ && is_digit(*p_)) {
      if (*p_ != '0') nonzero = true;
      ++p_;
    }
    if (p_ == digits) {
      // A text ending right after the point is incomplete input; another byte there is an invalid
      // number.
      return std::unexpected(peek_error(p_ < end_ ? Syntax::invalid_number : Syntax::eof_value));
    }
  }
  if (p_ < end_ && (*p_ == 'e' || *p_ == 'E')) {
    is_float = true;
    ++p_;
    bool positive_exp = true;
    if (p_ < end_ && (*p_ == '+' || *p_ == '-')) positive_exp = *p_++ == '+';
    if (p_ == end_) return std::unexpected(error(Syntax::eof_value));
    char e = *p_++;
    if (!is_digit(e)) return std::unexpected(error(Syntax::invalid_number));
    std::int32_t exp = e - '0';
    while (p_ < end_ && is_digit(*p_)) {
      int d = *p_++ - '0';
      if (exp > (std::numeric_limits<std::int32_t>::max() - d) / 10) {
        // An exponent past 32 bits: infinity is refused, the rest is a zero.
        if (nonzero && positive_exp) return std::unexpected(error(Syntax::number_out_of_range));
        while (p_ < end_ && is_digit(*p_)) ++p_;
        return Number::of_float(positive ? 0.0 : -0.0);
      }
      exp = exp * 10 + d;
    }
  }

  if (!is_float) {
    if (positive) return Number::of_unsigned(sig);
    // An integer cannot hold the sign of -0, so it becomes a double.
    if (sig == 0) return Number::of_float(-0.0);
    constexpr std::uint64_t min_magnitude = std::uint64_t{1} << 63;
    if (sig < min_magnitude) return Number::of_signed(-static_cast<std::int64_t>(sig));
    // The magnitude 2^63 does not fit a signed 64-bit integer, so it cannot be negated like the
    // smaller ones; one more than that falls through to a double.
    if (sig == min_magnitude) return Number::of_signed(std::numeric_limits<std::int64_t>::min());
    return Number::of_float(-static_cast<double>(sig));
  }

  double v = 0;
  // Converts from the text rather than from sig, which lacks the fraction and may be cut short.
  auto res = std::from_chars(start, p_, v);
  if (res.ec == std::errc::result_out_of_range) {
    if (overflows(start)) return std::unexpected(error(Syntax::number_out_of_range));
    // from_chars leaves v untouched when out of range, so a number too small, such as -1e-400, is
    // set to a zero of its own sign here.
    v = positive ? 0.0 : -0.0;
  }
  return Number::of_float(v);
}

// The number grammar only: a skipped value is not converted, so its range is not checked.
Result<void> Parser::ignore_integer() {
  // At the end of the text the zero byte stands in and fails as an invalid number, whereas
  // number() reports the end of input there.
  char c = p_ < end_ ? *p_++ : '\0';
  if (c == '0') {
    if (p_ < end_ && is_digit(*p_)) return std::unexpected(peek_error(Syntax::invalid_number));
  } else if (c >= '1' && c <= '9') {
    while (p_ < end_ && is_digit(*p_)) ++p_;
  } else {
    return std::unexpected(error(Syntax::invalid_number));
  }
  if (p_ < end_ && *p_ == '.') return ignore_decimal();
  if (p_ < end_ && (*p_ == 'e' || *p_ == 'E')) return ignore_exponent();
  return {};
}

// Entered with the cursor on the point; at least one digit must follow it.
Result<void> Parser::ignore_decimal() {
  ++p_;
  const char* digits = p_;
  while (p_ < end_ && is_digit(*p_)) ++p_;
  if (p_ == digits) return std::unexpected(peek_error(Syntax::invalid_number));
  if (p_ < end_ && (*p_ == 'e' || *p_ == 'E')) return ignore_exponent();
  return {};
}

// Entered with the cursor on the e. The exponent's digits are not added up, so no length of them
// can overflow.
Result<void> Parser::ignore_exponent() {
  ++p_;
  if (p_ < end_ && (*p_ == '+' || *p_ == '-')) ++p_;
  char c = p_ < end_ ? *p_++ : '\0';
  if (!is_digit(c)) return std::unexpected(error(Syntax::invalid_number));
  while (p_ < end_ && is_digit(*p_)) ++p_;
  return {};
}

}  // namespace core::json
