#include "net/sign_out.hpp"

#include "net/session.hpp"
#include "shell/log.hpp"

namespace net {

namespace {

constexpr std::chrono::milliseconds kGroupUploadLimit{5'000};

std::string error_text(const std::optional<ApiError>& e) {
  return e ? e->fmt() : std::string("secure storage: unknown");
}

}  // namespace

boost::asio::awaitable<SessionStatus> sign_out(std::shared_ptr<Net> net, std::optional<bool> local_only) {
  const SignOutNeighbours neighbours = net->sign_out_neighbours();

  // The group-challenge uploads in flight and on record, the picked files, a seen deletion.
  if (neighbours.reset_group_uploads) co_await neighbours.reset_group_uploads(kGroupUploadLimit, true);
  if (neighbours.forget_group_uploads) neighbours.forget_group_uploads();
  if (neighbours.forget_seen_deletion) neighbours.forget_seen_deletion();

  // Who is leaving.
  std::optional<std::string> account;
  std::vector<std::string> tenant_users;
  {
    auto r = co_await net->session_lock.read();
    if (net->session.main) account = net->session.main->account_id;
    for (const auto& [org, session] : net->session.tenants) tenant_users.push_back(session.tenant_user_id);
  }
  if (account && neighbours.switch_off_promotions) neighbours.switch_off_promotions(*account);

  // No renewal, sign-in or restore runs while the session is taken apart.
  auto permit = co_await net->renewal_lock.acquire();
  if (neighbours.forget_pending_link) neighbours.forget_pending_link();

  std::optional<std::string> refresh_token;
  {
    auto r = co_await net->session_lock.read();
    if (net->session.main) refresh_token = net->session.main->refresh_token;
  }
  if (refresh_token && !local_only.value_or(false)) {
    ApiRequest request;
    request.method = "POST";
    request.host = net->hosts().sign_in;
    request.path = "/api/user/auth/signout/local";
    request.body = nlohmann::json{{"refreshToken", *refresh_token}};
    (void)co_await net->api().read_answer(std::move(request));  // whatever comes back, the local sign-out goes on
  }

  // A stored token the store will not delete is overwritten with nothing: left as it was, the
  // next start would sign the student back in.
  VaultClear cleared = co_await vault_clear(net->vault(), VaultEntry::refresh_token);
  switch (cleared.result) {
    case VaultClear::Result::deleted:
      break;
    case VaultClear::Result::emptied:
      shell::log_line("keyring", "the stored session could not be removed on sign-out, so it was emptied instead: " +
                                     error_text(cleared.delete_error));
      break;
    case VaultClear::Result::kept:
    case VaultClear::Result::unreachable:
      shell::log_line("keyring", "the stored session could not be removed on sign-out: " +
                                     error_text(cleared.empty_error ? cleared.empty_error : cleared.delete_error));
      break;
  }

  {
    auto w = co_await net->identity_lock.write();
    net->identity.last_olympiad.reset();
    (void)net->identity.save(net->data_dir());
  }
  {
    auto w = co_await net->session_lock.write();
    clear_session(net->session);
    net->session.has_stored_credential = cleared.still_stored();
  }
  auto exam_log = net->exam_log();
  exam_log->clear_telemetry_context();
  exam_log->close_refresh_streaks();
  net->keep_signed_in->store(true, std::memory_order_release);
  SessionStatus status = co_await session_status(*net);
  permit.unlock();

  if (!tenant_users.empty()) exam_log->forget_user_wills(std::move(tenant_users));
  co_return status;
}

}  // namespace net
