#pragma once

// Integer arithmetic for values that come from outside the program (files, pages, service
// answers): the result stops at the type's limits instead of wrapping or overflowing.

#include <concepts>
#include <limits>
#include <type_traits>

namespace core {

template <std::integral T>
requires(!std::same_as<T, bool>) constexpr T sat_add(T a, T b) {
  T r;
  if (!__builtin_add_overflow(a, b, &r)) return r;
  if constexpr (std::is_signed_v<T>) {
    return b < 0 ? std::numeric_limits<T>::min() : std::numeric_limits<T>::max();
  } else {
    return std::numeric_limits<T>::max();
  }
}

template <std::integral T>
requires(!std::same_as<T, bool>) constexpr T sat_sub(T a, T b) {
  T r;
  if (!__builtin_sub_overflow(a, b, &r)) return r;
  if constexpr (std::is_signed_v<T>) {
    return b > 0 ? std::numeric_limits<T>::min() : std::numeric_limits<T>::max();
  } else {
    return std::numeric_limits<T>::min();
  }
}

template <std::integral T>
requires(!std::same_as<T, bool>) constexpr T sat_mul(T a, T b) {
  T r;
  if (!__builtin_mul_overflow(a, b, &r)) return r;
  if constexpr (std::is_signed_v<T>) {
    return (a < 0) != (b < 0) ? std::numeric_limits<T>::min() : std::numeric_limits<T>::max();
  } else {
    return std::numeric_limits<T>::max();
  }
}

}  // namespace core
