#include "net/session.hpp"

#include "net/sign_in_answers.hpp"
#include "shell/log.hpp"

namespace net {

boost::asio::awaitable<SessionStatus> session_status(Net& net) {
  SessionStatus s;
  auto session = co_await net.session_lock.read();
  auto identity = co_await net.identity_lock.read();
  const SessionState& state = net.session;
  s.signed_in = state.main.has_value();
  if (state.main) {
    s.svo_user_id = state.main->account_id;
    s.profile = jwt_claims(state.main->access_token);
  }
  if (const TenantSession* t = state.current_olympiad()) s.brand = std::string(brand_slug(t->brand));
  s.organization = state.entered_olympiad;
  s.last_olympiad = net.identity.last_olympiad;
  s.unpersisted = state.unpersisted;
  s.has_stored_credential = state.has_stored_credential;
  co_return s;
}

void clear_session(SessionState& state) {
  state.main.reset();
  state.tenants.clear();
  state.entered_olympiad.reset();
  state.olympiads.reset();
  state.unpersisted = false;
  ++state.generation;
}

boost::asio::awaitable<std::expected<SessionStatus, ApiError>> adopt_sign_in(Net& net, nlohmann::json answer,
                                                                             bool remember) {
  auto tokens = SignInTokens::read(answer);
  if (!tokens) co_return std::unexpected(tokens.error());

  auto renewal = co_await net.renewal_lock.acquire();
  net.keep_signed_in->store(remember, std::memory_order_release);
  auto olympiads = oauth_brands(answer);
  std::string refresh = tokens->refresh_token;
  std::uint64_t generation = 0;
  {
    auto w = co_await net.session_lock.write();
    clear_session(net.session);
    net.session.main = std::move(*tokens);
    net.session.olympiads = std::move(olympiads);
    generation = net.session.generation;
  }
  auto exam_log = net.exam_log();
  exam_log->clear_telemetry_context();
  exam_log->close_refresh_streaks();

  if (remember) {
    co_await save_rotated(net, std::move(refresh), generation);
  } else {
    // A token left behind would sign its student back in at the next start, so an entry the
    // store will not delete is overwritten with nothing.
    VaultClear cleared = co_await vault_clear(net.vault(), VaultEntry::refresh_token);
    if (cleared.result == VaultClear::Result::kept || cleared.result == VaultClear::Result::unreachable)
      shell::log_line("keyring", "a previous sign-in could not be cleared from the store: " +
                                     cleared.delete_error.value_or(ApiError::storage("unknown")).fmt());
    if (!cleared.still_stored()) {
      auto w = co_await net.session_lock.write();
      net.session.has_stored_credential = false;
    }
  }
  co_return co_await session_status(net);
}

boost::asio::awaitable<void> save_rotated(Net& net, std::string refresh_token, std::uint64_t generation) {
  {
    auto r = co_await net.session_lock.read();
    if (net.session.generation != generation) {
      r.unlock();
      shell::log_line("keyring", "the identity changed before the rotated token could be saved; not written");
      co_return;
    }
  }
  auto written = co_await vault_write(net.vault(), VaultEntry::refresh_token, std::move(refresh_token));
  if (written) {
    bool left = false;
    {
      auto w = co_await net.session_lock.write();
      if (net.session.generation != generation) {
        // The student left while the store was being written: the token must not outlive them.
        left = !net.session.main.has_value();
      } else {
        net.session.unpersisted = false;
        if (*written) net.session.has_stored_credential = true;
      }
    }
    if (left && *written) {
      shell::log_line("keyring", "the identity changed while the rotated token was being saved; removed again");
      co_await vault_clear(net.vault(), VaultEntry::refresh_token);
    }
    co_return;
  }
  shell::log_line("keyring", "the rotated session could not be saved; this computer will not remember the sign-in: " +
                                 written.error().fmt());
  if (auto removed = co_await vault_remove(net.vault(), VaultEntry::refresh_token); !removed)
    shell::log_line("keyring", "and the spent copy could not be removed either: " + removed.error().fmt());
  auto w = co_await net.session_lock.write();
  net.session.unpersisted = true;
  net.session.has_stored_credential = false;
}

}  // namespace net
