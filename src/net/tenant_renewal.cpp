#include "net/tenant_renewal.hpp"

#include "net/renewal.hpp"
#include "net/tenant.hpp"
#include "shell/log.hpp"

namespace net {

namespace {

using std::chrono::nanoseconds;

constexpr auto tenant = RenewalRealm::tenant;
constexpr auto on_401 = RefreshTrigger::on_401;

bool budget_spent(nanoseconds elapsed) { return std::chrono::floor<std::chrono::seconds>(elapsed).count() >= 25; }

// A tenant refresh that certainly reached the portal but whose answer did not come back.
bool is_lost(const ApiError& e) { return e.kind == ApiError::Kind::offline && !e.never_sent; }

}  // namespace

boost::asio::awaitable<std::expected<std::string, ApiError>> renew_tenant_session(Net& net, std::string organization,
                                                                                  IdentitySnapshot snapshot,
                                                                                  Brand brand) {
  const auto exam_log = net.exam_log();
  std::string presented;
  {
    auto r = co_await net.session_lock.read();
    if (!net.session.same_identity(snapshot, organization)) co_return std::unexpected(session_replaced_text());
    if (auto it = net.session.tenants.find(organization); it != net.session.tenants.end())
      presented = it->second.refresh_token;
  }

  std::optional<nlohmann::json> answer;
  if (!presented.empty()) {
    const auto wall0 = net.clock().wall_now();
    const auto mono0 = net.clock().mono_now();
    auto elapsed = [&] { return renewal_elapsed(wall0, mono0, net.clock().wall_now(), net.clock().mono_now()); };
    std::uint64_t lost = 0;
    for (;;) {
      ApiRequest request;
      request.method = "POST";
      request.client = HttpClientKind::tenant_renewal;
      request.host = net.hosts().brand_host(brand);
      request.path = "/api/user/auth/signin/refresh";
      request.body = nlohmann::json{{"refreshToken", presented}};
      auto result = co_await net.api().read_answer(std::move(request));
      if (result) {
        exam_log->refresh_recovered(tenant, on_401);
        answer = std::move(*result);
        break;
      }
      const ApiError& e = result.error();
      if (!is_lost(e)) {
        const bool has_status = e.kind == ApiError::Kind::server || e.kind == ApiError::Kind::not_json;
        exam_log->refresh_retrying(tenant, on_401, has_status ? e.status : 0, false);
        break;
      }
      const std::uint64_t n = lost++;
      if (n >= 3 || budget_spent(elapsed())) {
        exam_log->refresh_retrying(tenant, on_401, 0, false);
        shell::log_line("session", "the tenant refresh answer was lost again; not retried");
        break;
      }
      exam_log->refresh_retrying(tenant, on_401, 0, true);
      const nanoseconds slot = renewal::kRetrySlots[n];
      if (const nanoseconds now = elapsed(); slot > now) co_await net.clock().sleep(slot - now);
      if (budget_spent(elapsed())) {
        shell::log_line("session", "the tenant refresh's retries ran out of time while waiting; not retried");
        break;
      }
      {
        // The student may have left during the wait: their token is not presented again.
        auto r = co_await net.session_lock.read();
        if (!net.session.same_identity(snapshot, organization)) co_return std::unexpected(session_replaced_text());
      }
    }
  }

  if (answer) {
    if (auto session = TenantSession::read(*answer, organization, brand)) {
      if (session->refresh_token.empty()) session->refresh_token = presented;
      auto w = co_await net.session_lock.write();
      if (!net.session.same_identity(snapshot, organization) || !snapshot.tenant_user_id ||
          *snapshot.tenant_user_id != session->tenant_user_id) {
        w.unlock();
        shell::log_line("session", "a tenant refresh arrived after the student it was for left this computer; dropped");
        co_return std::unexpected(session_replaced_text());
      }
      std::string access = session->access_token;
      net.session.tenants.insert_or_assign(organization, std::move(*session));
      co_return access;
    }
  }

  // No usable session from the portal: a fresh one from the sign-in service.
  auto fresh = co_await open_tenant_session(net, organization, snapshot);
  if (!fresh) co_return std::unexpected(std::move(fresh.error()));
  exam_log->refresh_recovered(tenant, on_401);
  co_return std::move(fresh->access_token);
}

}  // namespace net
