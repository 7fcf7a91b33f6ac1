#include "core/json/number_format.hpp"

#include <charconv>
#include <cmath>

namespace core::json {

void append_double(std::string& out, double v) {
  if (std::isnan(v)) {
    out += "NaN";
    return;
  }
  if (std::isinf(v)) {
    out += v < 0 ? "-inf" : "inf";
    return;
  }
  // Shortest round-trip digits in scientific form, e.g. "-1.2345e+02".
  char buf[64];
  auto res = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
  const char* p = buf;
  const char* end = res.ptr;
  if (*p == '-') {
    out += '-';
    ++p;
  }
  char digits[32];
  int len = 0;
  for (; p < end && *p != 'e'; ++p) {
    if (*p != '.') digits[len++] = *p;
  }
  // The exponent after 'e', within the digits written (to_chars writes no terminator).
  int sci = 0;
  const char* e = p + 1;
  if (e < end && *e == '+') ++e;
  std::from_chars(e, end, sci);
  int kk = sci + 1;  // the decimal point sits after kk digits
  int k = kk - len;
  if (k >= 0 && kk <= 16) {
    out.append(digits, len);
    out.append(static_cast<std::size_t>(k), '0');
    out += ".0";
  } else if (kk > 0 && kk <= 16) {
    out.append(digits, kk);
    out += '.';
    out.append(digits + kk, len - kk);
  } else if (kk > -5 && kk <= 0) {
    out += "0.";
    out.append(static_cast<std::size_t>(-kk), '0');
    out.append(digits, len);
  } else {
    out += digits[0];
    if (len > 1) {
      out += '.';
      out.append(digits + 1, len - 1);
    }
    out += 'e';
    char ebuf[8];
    auto er = std::to_chars(ebuf, ebuf + sizeof ebuf, kk - 1);
    out.append(ebuf, er.ptr);
  }
}

}  // namespace core::json
