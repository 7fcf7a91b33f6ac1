#pragma once

// Service addresses: "https://" + host + path, with query pairs appended form-encoded the way
// a browser encodes a form (application/x-www-form-urlencoded): letters, digits and "*-._"
// stay, a space becomes "+", every other byte becomes "%XX" ("~" too).

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace net {

using QueryPairs = std::vector<std::pair<std::string, std::string>>;

// One name or value, form-encoded.
std::string form_encode(std::string_view text);

// "https://" + host + path, the pairs appended after any query the path already carries
// ("?" or "&" as needed). Bytes of the path and of its own query that cannot stand in an
// address (controls, space, quotes, angle brackets, non-ASCII and the like) are
// percent-encoded; a fragment ("#…") is never sent and is dropped.
std::string service_address(std::string_view host, std::string_view path, const QueryPairs& pairs);

}  // namespace net
