#pragma once
// Whether this build kept the development defaults of its build settings, with service hosts on
// this computer, where only the local fake services answer. Such a build says so in the log's
// launch line and on the About screen, so that nobody mistakes it for a release.
#include <string_view>

#include "config/build_settings.hpp"

namespace config::build {

constexpr bool on_this_computer(std::string_view host) {
  auto named = [&](std::string_view name) {
    return host == name || (host.starts_with(name) && host.substr(name.size()).starts_with(':'));
  };
  return host.starts_with("127.") || named("localhost") || host.starts_with("[::1]");
}

constexpr bool for_local_fake_services() {
  for (std::string_view host : {svo_host, gf_host, update_host, portal_host_brevolt, portal_host_caskene,
                                portal_host_dovrani, portal_host_estrelia, portal_host_fonmarra, storage_domain})
    if (on_this_computer(host)) return true;
  return false;
}

inline constexpr std::string_view kLocalFakeLogNote = "a build for the local fake services";
inline constexpr std::string_view kLocalFakeNote =
    "A build for the local fake services on this computer: it reaches none of the olympiad's real services.";

}  // namespace config::build
