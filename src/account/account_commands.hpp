#pragma once
// The pages' account deletion commands, all tasks: `account_deletion_status`,
// `account_deletion_request` (`reauth`), `account_deletion_local` (`known`) and
// `account_deletion_forget_local` (`applicationIds`). Failures are the ApiError record.
#include <vector>

#include "platform/windows.hpp"
#include "shell/bridge.hpp"

namespace account {

// The rows; `windows` outlives the table.
std::vector<shell::CommandRow> account_commands(platform::Windows& windows);

}  // namespace account
