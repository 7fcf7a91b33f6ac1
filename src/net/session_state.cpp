#include "net/session_state.hpp"

namespace net {

const TenantSession* SessionState::current_olympiad() const {
  if (!entered_olympiad || tenants.empty()) return nullptr;
  auto it = tenants.find(*entered_olympiad);
  return it == tenants.end() ? nullptr : &it->second;
}

IdentitySnapshot SessionState::tenant_session(const std::optional<std::string>& organization) const {
  IdentitySnapshot s;
  if (main) s.main_account_id = main->account_id;
  if (organization) {
    if (auto it = tenants.find(*organization); it != tenants.end()) s.tenant_user_id = it->second.tenant_user_id;
  }
  return s;
}

bool SessionState::same_identity(const IdentitySnapshot& snapshot, const std::string& organization) const {
  return tenant_session(organization) == snapshot;
}

}  // namespace net
