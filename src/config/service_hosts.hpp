#pragma once
// Where the services of this build answer. A build whose hosts name this computer talks to the
// local fake services; a test build may move them to another port of this computer, so that
// window tests side by side each have a fake of their own without a network of their own.
#include <string>
#include <string_view>

namespace config::build {

// Moves every service host of this build that names this computer to `host`, which must be
// "127.0.0.1:<port>"; answers false and moves nothing for any other text. Called once, before
// anything reads a host.
bool move_local_fake_for_tests(std::string_view host);

// The host a service setting names ("host" or "host:port"): the build's own, or where a test
// moved the local fake.
std::string service_host(std::string_view built);

// The same for an address of a service ("https://host:port/path"), or a bare host.
std::string service_address(std::string_view built);

}  // namespace config::build
