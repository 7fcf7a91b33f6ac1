#pragma once

// Float text: the shortest decimal digits that read back as the same double, laid out as
// plain decimals with ".0" on an integral value (1.0, 0.001, 12345.5) and in exponent form
// from 1e16 up and below 1e-5 (1e16, 1.5e-7). The caller decides what a value that is not
// finite becomes; here it is "NaN", "inf" or "-inf".

#include <string>

namespace core::json {

void append_double(std::string& out, double v);

inline std::string format_double(double v) {
  std::string s;
  append_double(s, v);
  return s;
}

}  // namespace core::json
