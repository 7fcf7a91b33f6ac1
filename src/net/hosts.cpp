/*
 * Fills the host table from the build's settings and picks a host and bearer token for each
 * request. host_for only reads the session state and copies what it needs, so its result stays
 * usable after the caller gives up the session lock.
 */
#include "net/hosts.hpp"

#include "config/build_settings.hpp"
#include "config/service_hosts.hpp"

namespace net {

HostSettings HostSettings::from_build() {
  namespace b = config::build;
  // Filled by position: the sign-in host, the Grand Final host, then the portals, whose order is
  // the brand index that brand_host looks up.
  return HostSettings{
      b::service_host(b::svo_host),
      b::service_host(b::gf_host),
      {b::service_host(b::portal_host_brevolt), b::service_host(b::portal_host_caskene),
       b::service_host(b::portal_host_dovrani), b::service_host(b::portal_host_estrelia),
       b::service_host(b::portal_host_fonmarra)}};
}

const std::string& HostSettings::brand_host(Brand brand) const {
  return brand < portals.size() ? portals[brand] : sign_in;
}

std::expected<HostChoice, ApiError> host_for(const HostSettings& hosts, const SessionState& state, Target target,
                                             std::string_view path) {
  std::optional<std::string> main_token;
  if (state.main) main_token = state.main->access_token;
  switch (target) {
    case Target::tenant: {
      const TenantSession* t = state.current_olympiad();
      if (!t) return std::unexpected(ApiError::no_olympiad(std::string(path)));
      return HostChoice{hosts.brand_host(t->brand), t->access_token};
    }
    case Target::gf:
      return HostChoice{hosts.grand_final, std::move(main_token)};
    case Target::svo:
      // Plain prefixes without a segment boundary: "/api/users" also matches "/api/user".
      for (std::string_view prefix : {"/api/gf", "/api/payment", "/api/user", "/api/utils"})
        if (path.starts_with(prefix)) return HostChoice{hosts.sign_in, std::move(main_token)};
      return HostChoice{hosts.grand_final, std::move(main_token)};
  }
  return HostChoice{hosts.grand_final, std::move(main_token)};
}

}  // namespace net
