#pragma once
// The system's opener: hands an address to the handler the desktop has chosen for its scheme
// (for an http or https address, the student's default browser). It returns once the system
// has taken the request and never waits for the browser.
//
// Starting the handler may talk to the session bus, so callers run it as a blocking job
// (core::spawn_blocking), not on a runtime worker or the main thread.
#include <expected>
#include <string>
#include <string_view>

namespace platform {

// The system's own text on failure (no handler for the scheme, a handler that cannot start).
std::expected<void, std::string> open_address(std::string_view address);

}  // namespace platform
