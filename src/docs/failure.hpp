#pragma once

// The failure of a document command: the sentence the page shows, and what went wrong behind
// it for the program log (the transport's text, the service's status) when the sentence leaves
// that out. The command's row writes the detail under its own scope and answers the sentence.

#include <expected>
#include <ostream>
#include <string>
#include <string_view>

#include "net/api_error.hpp"
#include "net/http.hpp"

namespace docs {

struct Failure {
  std::string sentence;
  std::string detail;  // empty: the sentence says it all

  // A sentence alone is a failure: every check that refuses before anything is fetched.
  Failure(std::string s) : sentence(std::move(s)) {}  // NOLINT(google-explicit-constructor)
  Failure(std::string_view s, std::string d) : sentence(s), detail(std::move(d)) {}

  friend bool operator==(const Failure& f, std::string_view s) { return f.sentence == s; }
  friend std::ostream& operator<<(std::ostream& out, const Failure& f) {
    out << f.sentence;
    if (!f.detail.empty()) out << " (" << f.detail << ")";
    return out;
  }
};

template <typename T>
using Result = std::expected<T, Failure>;

// The log's text of a failure of the service client: what the page's record leaves out, or
// its whole log text.
inline std::string detail_of(const net::ApiError& error) { return error.hidden_detail().value_or(error.fmt()); }

// The log's text of a fetch that brought no document: the transport's text, or the status of
// an answer that is not a success; empty for a success.
inline std::string detail_of(const net::http::Result<net::http::Response>& got) {
  if (!got) return detail_of(net::ApiError::from_http(got.error()));
  if (got->status < 200 || got->status > 299) return "the service answered " + std::to_string(got->status);
  return {};
}

}  // namespace docs
