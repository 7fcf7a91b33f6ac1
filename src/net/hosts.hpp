#pragma once

// The hosts of the organiser's services and the rule that picks host and bearer token for a
// target and path. Hosts are plain host names (with a port if any), joined as
// "https://" + host + path.

#include <array>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "net/api_error.hpp"
#include "net/brand.hpp"
#include "net/session_state.hpp"

namespace net {

// What the pages name instead of a host: numbered svo 0, tenant 1, gf 2.
enum class Target { svo, tenant, gf };

struct HostSettings {
  std::string sign_in;                 // the account and sign-in service
  std::string grand_final;             // the Grand Final service
  std::array<std::string, 5> portals;  // by brand index 0-4

  // The values of this build.
  static HostSettings from_build();

  // The brand host table: the portal for 0-4, the sign-in service for svo (5).
  const std::string& brand_host(Brand brand) const;
};

struct HostChoice {
  std::string host;
  std::optional<std::string> bearer;
};

// "tenant": the entered olympiad's portal with its tenant session's token, or "no-olympiad"
// with the path as message; "gf": the Grand Final host; "svo": the sign-in service for paths
// beginning "/api/gf", "/api/payment", "/api/user" or "/api/utils" (plain byte prefixes),
// the Grand Final host otherwise. "svo" and "gf" carry the main session's token when there is
// one. The caller holds the session lock for reading.
std::expected<HostChoice, ApiError> host_for(const HostSettings& hosts, const SessionState& state, Target target,
                                             std::string_view path);

}  // namespace net
