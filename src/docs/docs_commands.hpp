#pragma once

// The command rows of documents, the viewer, links, the provider window and the two payment
// windows.

#include <vector>

#include "docs/document_access.hpp"
#include "platform/windows.hpp"
#include "shell/bridge.hpp"

namespace docs {

// `saving`: where the document commands save and how they open what they saved.
std::vector<shell::CommandRow> docs_commands(platform::Windows& windows, Saving saving = Saving::system());

}  // namespace docs
