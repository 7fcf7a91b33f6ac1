#pragma once

// The command rows of documents, the viewer, links, the provider window and the two payment
// windows.

#include <vector>

#include "platform/windows.hpp"
#include "shell/bridge.hpp"

namespace docs {

std::vector<shell::CommandRow> docs_commands(platform::Windows& windows);

}  // namespace docs
