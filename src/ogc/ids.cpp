/*
 * Checks ids byte by byte, without regard to locale, and makes any id fit to stand in a request
 * path.
 */
#include "ogc/ids.hpp"

#include "core/percent.hpp"

namespace ogc {

namespace {

template <typename Allowed>
bool is_24_of(std::string_view text, Allowed allowed) {
  if (text.size() != 24) return false;
  for (char c : text)
    if (!allowed(c)) return false;
  return true;
}

bool digit(char c) { return c >= '0' && c <= '9'; }
bool lower_hex(char c) { return c >= 'a' && c <= 'f'; }
bool upper_hex(char c) { return c >= 'A' && c <= 'F'; }

}  // namespace

bool is_ogc_id(std::string_view text) {
  return is_24_of(text, [](char c) { return digit(c) || lower_hex(c); });
}

bool is_object_id(std::string_view text) {
  return is_24_of(text, [](char c) { return digit(c) || lower_hex(c) || upper_hex(c); });
}

net::ApiError not_an_id_error() {
  return net::ApiError::server("an id that is not an ObjectId was refused locally", std::string("OGC_NOT_FOUND"),
                               std::nullopt, 404);
}

std::string path_segment(std::string_view id) {
  auto out = core::percent_encode(id);
  // Dots alone would be read as a step within the path, so each is escaped: ".." becomes "%2E%2E".
  // An empty id also passes this test and comes back empty.
  if (out.find_first_not_of('.') == std::string::npos) {
    std::string dots;
    for (std::size_t i = 0; i < out.size(); ++i) dots += "%2E";
    return dots;
  }
  return out;
}

}  // namespace ogc
