#pragma once
// The permission rows in the permissions feature's own words; the shell's gate declares them.
#include "shell/permission_item.hpp"

namespace permissions {
using shell::all_required_granted;
using shell::PermissionAction;
using shell::PermissionItem;
using shell::PermissionState;
using shell::state_word;
}  // namespace permissions
