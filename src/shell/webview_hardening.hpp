#pragma once
#include <string_view>

#include "platform/windows.hpp"

namespace shell {

// Locks a window's web view against the engine's own tools (developer tools, history
// gestures, its context menu, pinch zoom). Used for the exam and provider windows; the
// outcome is only logged.
void harden_webview(platform::Windows& windows, std::string_view label);

}  // namespace shell
