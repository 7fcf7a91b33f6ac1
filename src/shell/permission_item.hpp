#pragma once
// One row of the permissions screen ("Before you can use Corvantis"): what the operating
// system lets the program do that an exam needs, and what the student can do about it. The
// exam window's permission gate reads these rows, so they are declared at its floor; the
// permissions feature fills them in (permissions/permission_items.hpp).
#include <string>
#include <string_view>
#include <vector>

#include "core/json/json.hpp"

namespace shell {

enum class PermissionState { granted, denied, undetermined, awaiting_relaunch, not_applicable };

constexpr auto json_names(core::json::tag<PermissionState>) {
  return core::json::names<PermissionState>("granted", "denied", "undetermined", "awaitingRelaunch", "notApplicable");
}

// The word a state is written as ("awaitingRelaunch").
constexpr std::string_view state_word(PermissionState state) {
  return core::json::names_of<PermissionState>.names[static_cast<std::size_t>(state)];
}

// What the permissions screen offers for one row.
enum class PermissionAction { request, open_settings, relaunch, none };

constexpr auto json_names(core::json::tag<PermissionAction>) {
  return core::json::names<PermissionAction>("request", "openSettings", "relaunch", "none");
}

struct PermissionItem {
  std::string id;  // "camera", "screen", "notifications", "lockdown"
  bool required = false;
  PermissionState state = PermissionState::not_applicable;
  PermissionAction action = PermissionAction::none;
  std::string title;
  std::string why;
  std::string sentence;
  friend bool operator==(const PermissionItem&, const PermissionItem&) = default;
};

constexpr auto json_fields(core::json::tag<PermissionItem>) {
  using namespace core::json;
  using P = PermissionItem;
  return fields<P>("PermissionItem", required("id", &P::id), required("required", &P::required),
                   required("state", &P::state), required("action", &P::action), required("title", &P::title),
                   required("why", &P::why), required("sentence", &P::sentence));
}

// The gate rule: no item is both required and not granted. An empty list passes.
bool all_required_granted(const std::vector<PermissionItem>& items);

}  // namespace shell
