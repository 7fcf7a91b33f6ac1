#pragma once
#include <string>
#include <string_view>

namespace platform {

// The script message handler (with a reply) through which the program's own pages send their
// small commands; only the windows that talk to the core have it.
inline constexpr const char* kMessageHandler = "corvantis";

// The page-side interface injected at document start into the program's own pages:
// defines window.__corvantis (label, invoke, listen, theme, onThemeChanged, onFocusChanged,
// setTitle) and the dispatcher through which the core delivers events.
std::string bridge_script(std::string_view label, std::string_view dispatcher, std::string_view theme);

}  // namespace platform
