#pragma once

// Early return of a failed Result inside the reader code.

#include <utility>

#define CV_JSON_TRY(expr)                                                                             \
  do {                                                                                                \
    if (auto cv_json_r_ = (expr); !cv_json_r_) return std::unexpected(std::move(cv_json_r_).error()); \
  } while (0)

#define CV_JSON_CAT_(a, b) a##b
#define CV_JSON_CAT(a, b) CV_JSON_CAT_(a, b)

// CV_JSON_LET(auto x, expr): declares x from the value of a successful expr, else returns
// its failure.
#define CV_JSON_LET(decl, expr) CV_JSON_LET_(decl, expr, CV_JSON_CAT(cv_json_l_, __LINE__))
#define CV_JSON_LET_(decl, expr, tmp)                       \
  auto tmp = (expr);                                        \
  if (!tmp) return std::unexpected(std::move(tmp).error()); \
  decl = std::move(*tmp)
