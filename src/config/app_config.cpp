/*
 * Assembles the program's configuration from literals and build settings, and keeps the switch for
 * a development run. build_app_config fills one AppConfig by value, deriving the development
 * policy from the packaged one so that the two differ only by the live-reload socket. The switch
 * is separate from that object: it can be turned on only when the build has a development address,
 * and both its setter and its reader check this.
 */
#include "config/app_config.hpp"

#include <atomic>

#include "config/build_settings.hpp"
#include "config/service_hosts.hpp"

namespace config {

namespace {
constexpr const char* kContentPolicy =
    "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; "
    "img-src 'self' data: asset: http://asset.localhost; font-src 'self' data:; "
    "connect-src 'self' ipc: http://ipc.localhost; frame-src 'none'; object-src 'none'";

// The packaged pages' policy, which also lets a page open the dev server's live-reload socket.
std::string development_policy(std::string_view origin) {
  std::string policy = kContentPolicy;
  // This text must match the connect-src part of kContentPolicy exactly. If it did not, find would
  // return npos, the sum would wrap to a small index and the socket would land in the wrong place.
  const std::string_view after = "connect-src 'self' ipc: http://ipc.localhost";
  std::string socket = "ws" + std::string(origin.substr(origin.find(':')));
  policy.insert(policy.find(after) + after.size(), " " + socket);
  return policy;
}

std::atomic<bool> in_development_run{false};
}  // namespace

void start_development_run() {
  if (!build::dev_pages_address.empty()) in_development_run = true;
}

bool development_run() { return !build::dev_pages_address.empty() && in_development_run; }

std::string_view development_origin() {
  std::string_view address = build::dev_pages_address;
  if (address.ends_with('/')) address.remove_suffix(1);
  return address;
}

// The pointer leads into the windows vector, so it lasts only while this AppConfig lives and the
// vector is unchanged. Labels match exactly, and an unknown one gives null.
const WindowDefinition* AppConfig::window(std::string_view label) const {
  for (const auto& w : windows)
    if (w.label == label) return &w;
  return nullptr;
}

AppConfig build_app_config() {
  AppConfig c;
  c.product_name = "Corvantis";
  c.version = std::string(build::version);
  c.identifier = "org.selvane.corvantis.desktop";
  c.desktop_entry = "org.selvane.Corvantis";

  WindowDefinition main;
  main.label = "main";
  main.page = "index.html";
  main.title = "Corvantis";
  main.width = 1120;
  main.height = 720;
  main.min_width = 640;
  main.min_height = 560;
  main.overlay_title_bar = true;
  main.hidden_title = true;
  main.talks_to_core = true;
  main.shell_operations = true;
  c.windows.push_back(main);

  c.content_policy = kContentPolicy;
  if (!build::dev_pages_address.empty()) {
    c.dev_url = std::string(build::dev_pages_address);
    c.dev_content_policy = development_policy(development_origin());
  }
  c.frontend_dist = "../dist";
  c.bundle_icons = {"icons/32x32.png",   "icons/48x48.png", "icons/64x64.png", "icons/128x128.png", "icons/256x256.png",
                    "icons/512x512.png", "icons/icon.ico",  "icons/icon.icns", "icons/Assets.car"};
  c.licence = "LicenseRef-Proprietary";
  c.sidecars = {"binaries/corvantis-ffmpeg"};
  // The host is resolved here, so a test's move of the local fake must come before this call. The
  // names in double braces are not filled in here; they stay in the address as they are.
  c.updater.endpoints = {"https://" + config::build::service_host(config::build::update_host) +
                         "/corvantis/desktop/{{target}}/{{arch}}/{{current_version}}"};
  c.updater.pubkey = std::string(config::build::update_pubkey);
  c.updater.windows_install_mode = "passive";
  return c;
}

}  // namespace config
