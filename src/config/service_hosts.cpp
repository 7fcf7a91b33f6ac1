/*
 * Decides which host a service setting leads to, with one optional redirect for tests.
 * move_local_fake_for_tests stores the redirect after checking it, service_host applies it to
 * hosts on this computer, and service_address does the same inside a full address. The stored text
 * has no lock, so the move must happen before other threads read it.
 */
#include "config/service_hosts.hpp"

#include <charconv>

#include "config/build_kind.hpp"

namespace config::build {
namespace {

// Written once at start, before any thread reads it.
std::string& moved_to() {
  static std::string host;
  return host;
}

}  // namespace

bool move_local_fake_for_tests(std::string_view host) {
  constexpr std::string_view loopback = "127.0.0.1:";
  if (!host.starts_with(loopback)) return false;
  const std::string_view digits = host.substr(loopback.size());
  unsigned port = 0;
  auto [end, failed] = std::from_chars(digits.data(), digits.data() + digits.size(), port);
  if (failed != std::errc() || end != digits.data() + digits.size() || digits.starts_with('0') || port == 0 ||
      port > 65535)
    return false;
  moved_to() = std::string(host);
  return true;
}

std::string service_host(std::string_view built) {
  if (!moved_to().empty() && on_this_computer(built)) return moved_to();
  return std::string(built);
}

std::string service_address(std::string_view built) {
  constexpr std::string_view scheme = "https://";
  if (!built.starts_with(scheme)) return service_host(built);
  const std::string_view rest = built.substr(scheme.size());
  const std::size_t slash = rest.find('/');
  const std::string_view host = rest.substr(0, slash);
  const std::string_view path = slash == std::string_view::npos ? std::string_view() : rest.substr(slash);
  return std::string(scheme) + service_host(host) + std::string(path);
}

}  // namespace config::build
