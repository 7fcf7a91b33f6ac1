#include "net/tenant.hpp"

#include "net/renewal.hpp"
#include "net/session.hpp"
#include "shell/log.hpp"

namespace net {

namespace {

constexpr std::string_view kLateTenantSession =
    "a tenant session arrived after the student it was minted for left this computer; dropped";

}  // namespace

boost::asio::awaitable<std::expected<nlohmann::json, ApiError>> tenant_session_exchange(const Net& net,
                                                                                        std::string main_access_token,
                                                                                        std::string organization) {
  ApiRequest request;
  request.method = "POST";
  request.host = net.hosts().sign_in;
  request.path = "/api/user/oauth/tenant-session";
  request.body = nlohmann::json{{"organization", std::move(organization)}};
  request.bearer = std::move(main_access_token);
  co_return co_await net.api().read_answer(std::move(request));
}

boost::asio::awaitable<std::expected<TenantSession, ApiError>> open_tenant_session(
    Net& net, std::string organization, std::optional<IdentitySnapshot> snapshot) {
  std::string access;
  std::optional<std::string> account;
  {
    auto r = co_await net.session_lock.read();
    if (snapshot && !net.session.same_identity(*snapshot, organization))
      co_return std::unexpected(session_replaced_text());
    if (!net.session.main) co_return std::unexpected(ApiError::no_session("Sign in before entering an olympiad."));
    access = net.session.main->access_token;
    account = net.session.main->account_id;
  }
  auto brand = brand_from_slug(organization);
  if (!brand)
    co_return std::unexpected(ApiError::client("this build has no host for the olympiad '" + organization + "'"));

  auto answer = co_await tenant_session_exchange(net, access, organization);
  if (!answer && answer.error().kind == ApiError::Kind::server && answer.error().status == 401) {
    auto token = co_await on_401_replaced(net, access);
    if (!token) co_return std::unexpected(std::move(token.error()));
    answer = co_await tenant_session_exchange(net, std::move(*token), organization);
  }
  if (!answer) co_return std::unexpected(std::move(answer.error()));

  auto session = TenantSession::read(*answer, organization, *brand);
  if (!session) co_return std::unexpected(std::move(session.error()));
  {
    auto w = co_await net.session_lock.write();
    std::optional<std::string> now;
    if (net.session.main) now = net.session.main->account_id;
    bool same = now == account;
    if (same && snapshot)
      same = net.session.same_identity(*snapshot, organization) && snapshot->tenant_user_id &&
             *snapshot->tenant_user_id == session->tenant_user_id;
    if (!same) {
      w.unlock();
      shell::log_line("session", kLateTenantSession);
      co_return std::unexpected(session_replaced_text());
    }
    net.session.tenants.insert_or_assign(organization, *session);
  }
  net.exam_log()->upload_now();
  co_return std::move(*session);
}

boost::asio::awaitable<std::expected<SessionStatus, ApiError>> enter_olympiad(std::shared_ptr<Net> net,
                                                                              std::string organization) {
  auto session = co_await open_tenant_session(*net, organization, std::nullopt);
  if (!session) co_return std::unexpected(std::move(session.error()));

  // Sign-in and sign-out hold the renewal lock while they replace or clear the session and the
  // last olympiad; holding it here keeps a sign-out that lands after the exchange from being
  // undone by this entry (an entered olympiad, or a last olympiad in device.json, of a student
  // who left).
  auto permit = co_await net->renewal_lock.acquire();
  {
    auto w = co_await net->session_lock.write();
    auto kept = net->session.tenants.find(organization);
    if (!net->session.main || kept == net->session.tenants.end() ||
        kept->second.tenant_user_id != session->tenant_user_id) {
      w.unlock();
      shell::log_line("session", kLateTenantSession);
      co_return std::unexpected(session_replaced_text());
    }
    net->session.entered_olympiad = organization;
  }
  if (net->keep_signed_in->load(std::memory_order_acquire)) {
    auto w = co_await net->identity_lock.write();
    net->identity.last_olympiad = organization;
    (void)net->identity.save(net->data_dir());  // a read-only data folder does not stop the entry
  }
  co_return co_await session_status(*net);
}

}  // namespace net
