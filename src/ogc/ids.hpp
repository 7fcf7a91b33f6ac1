#pragma once

// The id tests of the group-challenge commands. Ids go into request paths, so anything that is
// not an ObjectId is refused here, before a request leaves the program.

#include <string>
#include <string_view>

#include "net/api_error.hpp"

namespace ogc {

// The service's base path for everything group-challenge.
inline constexpr std::string_view kOgcBase = "/api/exam/ogc";

// 24 bytes, each a digit or a lower-case letter a to f.
bool is_ogc_id(std::string_view text);
// 24 bytes, each a hexadecimal digit of either case.
bool is_object_id(std::string_view text);

// The refusal of an id that is not an ObjectId: kind "server", 404, "OGC_NOT_FOUND".
net::ApiError not_an_id_error();

// An id as one path segment: percent-encoded, and never "." or "..". Ids checked with
// is_ogc_id pass unchanged; those read back from a file get the same care.
std::string path_segment(std::string_view id);

}  // namespace ogc
