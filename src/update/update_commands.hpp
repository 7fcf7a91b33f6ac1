#pragma once
// The pages' update commands: `update_status` and `update_check_now` (at once, never failing)
// and `update_install_and_restart` (a task answering null or a sentence for the student).
#include <vector>

#include "platform/application.hpp"
#include "shell/bridge.hpp"
#include "update/updates.hpp"

namespace update {

// The rows over the registered `Updates`; `lifecycle` outlives the table.
std::vector<shell::CommandRow> update_commands(platform::Lifecycle& lifecycle);

// The same rows over a given `Updates` and relaunch (tests).
std::vector<shell::CommandRow> update_commands(std::function<std::shared_ptr<Updates>()> updates,
                                               std::function<std::expected<void, std::string>()> relaunch,
                                               std::function<void()> start);

}  // namespace update
