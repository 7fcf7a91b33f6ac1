#include "net/renewal.hpp"

#include <algorithm>

#include "net/session.hpp"
#include "net/sign_in_answers.hpp"
#include "shell/log.hpp"

namespace net {

namespace {

using std::chrono::nanoseconds;
using std::chrono::seconds;

long long whole_seconds(nanoseconds d) { return std::chrono::floor<seconds>(d).count(); }

std::uint16_t status_of(const ApiError& e) {
  return (e.kind == ApiError::Kind::server || e.kind == ApiError::Kind::not_json) ? e.status : 0;
}

bool is_refusal(const ApiError& e) { return e.kind == ApiError::Kind::server && e.status == 401; }

nanoseconds elapsed_of(const Net& net, const PendingRefresh& record) {
  return renewal_elapsed(record.first_sent_wall, record.first_sent_mono, net.clock().wall_now(),
                         net.clock().mono_now());
}

void log_session(std::string_view text) { shell::log_line("session", text); }

}  // namespace

nanoseconds renewal_elapsed(std::chrono::system_clock::time_point first_sent_wall,
                            std::chrono::steady_clock::time_point first_sent_mono,
                            std::chrono::system_clock::time_point now_wall,
                            std::chrono::steady_clock::time_point now_mono) {
  nanoseconds mono = std::max(nanoseconds::zero(), std::chrono::duration_cast<nanoseconds>(now_mono - first_sent_mono));
  nanoseconds wall = now_wall < first_sent_wall ? nanoseconds(renewal::kClockWentBack)
                                                : std::chrono::duration_cast<nanoseconds>(now_wall - first_sent_wall);
  return std::max(mono, wall);
}

std::optional<nanoseconds> grace_retry_delay(std::uint64_t n, nanoseconds elapsed, nanoseconds budget) {
  if (n < 1 || n > std::size(renewal::kRetrySlots)) return std::nullopt;
  nanoseconds slot = renewal::kRetrySlots[n - 1];
  if (whole_seconds(std::max(slot, elapsed) + budget) > 24) return std::nullopt;
  return slot > elapsed ? slot - elapsed : nanoseconds::zero();
}

boost::asio::awaitable<std::expected<RenewalOutcome, ApiError>> refresh(Net& net, RefreshTrigger trigger) {
  const auto exam_log = net.exam_log();
  constexpr auto hub = RenewalRealm::hub;

  // 1. What is held now.
  std::uint64_t generation = 0;
  std::optional<std::string> token;
  {
    auto r = co_await net.session_lock.read();
    generation = net.session.generation;
    if (net.session.main) token = net.session.main->refresh_token;
  }

  // 2. Nobody signed in in memory: the stored token, unless the store was already found empty.
  if (!token) {
    {
      auto r = co_await net.session_lock.read();
      if (net.session.store_checked && !net.session.has_stored_credential) co_return NothingToRenew{};
    }
    auto stored = co_await vault_read(net.vault(), VaultEntry::refresh_token);
    if (!stored) co_return std::unexpected(std::move(stored.error()));
    auto w = co_await net.session_lock.write();
    if (net.session.main) co_return Replaced{*net.session.main};
    if (net.session.generation != generation) co_return Replaced{};
    net.session.has_stored_credential = stored->has_value();
    if (!stored->has_value()) {
      net.session.store_checked = true;
      co_return NothingToRenew{};
    }
    token = std::move(**stored);
  }

  // 3. The grace window of a token whose earlier answer was lost.
  bool created = false;
  bool window_passed = false;
  {
    std::lock_guard lock(net.pending_refresh_mutex);
    auto& record = net.pending_refresh;
    if (record && record->token == *token) {
      window_passed = whole_seconds(elapsed_of(net, *record) + renewal::kRequestBudget) >= 25;
    } else {
      record = PendingRefresh{*token, net.clock().mono_now(), net.clock().wall_now(), 0};
      created = true;
    }
  }
  if (window_passed) {
    exam_log->refresh_retrying(hub, trigger, 0, false);
    log_session(
        "the refresh token's earlier answer was lost and its grace window has passed; it is not presented again in "
        "this run");
    co_return std::unexpected(ApiError::offline("the session could not be renewed in time; it is not presented again",
                                                true, ApiError::Network::timeout));
  }

  // 4. Present it.
  ApiRequest request;
  request.method = "POST";
  request.client = HttpClientKind::main_renewal;
  request.host = net.hosts().sign_in;
  request.path = "/api/user/auth/signin/refresh";
  request.body = nlohmann::json{{"refreshToken", *token}};
  auto answer = co_await net.api().read_answer(std::move(request));

  // 5. Never left, lost, or answered.
  if (!answer && answer.error().kind == ApiError::Kind::offline && answer.error().never_sent) {
    {
      std::lock_guard lock(net.pending_refresh_mutex);
      auto& record = net.pending_refresh;
      if (created && record && record->token == *token && record->attempt == 0) record.reset();
    }
    exam_log->refresh_retrying(hub, trigger, 0, false);
    log_session("the refresh never left this computer; not retried");
    co_return std::unexpected(std::move(answer.error()));
  }
  if (!answer && answer.error().kind == ApiError::Kind::offline) {
    std::optional<nanoseconds> delay;
    {
      std::lock_guard lock(net.pending_refresh_mutex);
      auto& record = net.pending_refresh;
      if (record && record->token == *token) {
        ++record->attempt;
        delay = grace_retry_delay(record->attempt, elapsed_of(net, *record), renewal::kRequestBudget);
      }
    }
    if (!delay) {
      exam_log->refresh_retrying(hub, trigger, 0, false);
      log_session(
          "the refresh answer was lost and another try could no longer land inside the grace window; not retried");
      co_return std::unexpected(std::move(answer.error()));
    }
    exam_log->refresh_retrying(hub, trigger, 0, true);
    log_session("the refresh answer was lost in transit; presenting the same token again in " +
                std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(*delay).count()) +
                " ms, inside the grace window");
    co_return RetryAfter{*delay};
  }
  {
    std::lock_guard lock(net.pending_refresh_mutex);
    if (net.pending_refresh && net.pending_refresh->token == *token) net.pending_refresh.reset();
  }
  if (answer)
    exam_log->refresh_recovered(hub, trigger);
  else if (!is_refusal(answer.error()))
    exam_log->refresh_retrying(hub, trigger, status_of(answer.error()), false);

  // 6. Refused: the student is signed out, unless the session already changed.
  if (!answer && is_refusal(answer.error())) {
    std::optional<SignInTokens> current;
    bool cleared = false;
    {
      auto w = co_await net.session_lock.write();
      if (net.session.generation == generation) {
        clear_session(net.session);
        net.session.has_stored_credential = false;
        cleared = true;
      } else {
        current = net.session.main;
      }
    }
    if (!cleared) {
      log_session("a refused rotation arrived after the identity changed underneath it; ignored");
      co_return Replaced{std::move(current)};
    }
    exam_log->refresh_event(hub, trigger, 401);
    if (auto removed = co_await vault_remove(net.vault(), VaultEntry::refresh_token); !removed)
      shell::log_line("keyring", "a refused session could not be removed from the store: " + removed.error().fmt());
    co_return std::unexpected(ApiError::no_session(answer.error().message));
  }

  // 7. Any other failure leaves everything as it is.
  if (!answer) co_return std::unexpected(std::move(answer.error()));

  // 8. Accepted: install it, unless the session changed meanwhile.
  auto tokens = SignInTokens::read(*answer);
  if (!tokens) co_return std::unexpected(std::move(tokens.error()));
  auto olympiads = oauth_brands(*answer);
  std::uint64_t installed = 0;
  {
    auto w = co_await net.session_lock.write();
    if (net.session.generation != generation) {
      std::optional<SignInTokens> current = net.session.main;
      w.unlock();
      log_session("a rotated session arrived after the identity changed underneath it; dropped");
      co_return Replaced{std::move(current)};
    }
    net.session.main = *tokens;
    net.session.olympiads = std::move(olympiads);
    installed = ++net.session.generation;
  }
  co_await save_rotated(net, tokens->refresh_token, installed);
  co_return Renewed{std::move(*tokens)};
}

boost::asio::awaitable<std::expected<std::optional<SignInTokens>, ApiError>> main_session(Net& net) {
  std::uint64_t noted = 0;
  {
    auto r = co_await net.session_lock.read();
    noted = net.session.generation;
  }
  bool waited = false;
  for (;;) {
    auto permit = co_await net.renewal_lock.acquire();
    {
      auto r = co_await net.session_lock.read();
      if (net.session.generation != noted) {
        if (net.session.main) co_return net.session.main;
        // Signed out while this call waited to present its token again: nothing to bring back.
        if (waited) co_return std::nullopt;
      }
    }
    auto outcome = co_await refresh(net, RefreshTrigger::call);
    if (!outcome) co_return std::unexpected(std::move(outcome.error()));
    if (auto* renewed = std::get_if<Renewed>(&*outcome)) co_return std::move(renewed->tokens);
    if (auto* replaced = std::get_if<Replaced>(&*outcome)) co_return std::move(replaced->current);
    if (std::holds_alternative<NothingToRenew>(*outcome)) co_return std::nullopt;
    const auto delay = std::get<RetryAfter>(*outcome).delay;
    permit.unlock();
    co_await net.clock().sleep(delay);
    waited = true;
  }
}

boost::asio::awaitable<std::expected<std::string, ApiError>> on_401_replaced(Net& net, std::string spent) {
  const auto spent_account = token_account_id(spent);
  std::uint64_t entered = 0;
  {
    auto r = co_await net.session_lock.read();
    entered = net.session.generation;
  }
  bool waited = false;
  for (;;) {
    auto permit = co_await net.renewal_lock.acquire();
    {
      auto r = co_await net.session_lock.read();
      const auto& main = net.session.main;
      if (main && main->access_token != spent) {
        if (spent_account && *spent_account == main->account_id) co_return main->access_token;
        r.unlock();
        log_session("a 401 came back after another student signed in on this computer; not retried");
        co_return std::unexpected(session_replaced_text());
      }
      if (waited && !main && net.session.generation != entered) {
        // Signed out during the wait: the stored token is no longer this request's to present.
        r.unlock();
        log_session("a 401 came back after the student who sent the request left this computer; not retried");
        co_return std::unexpected(session_replaced_text());
      }
    }
    auto outcome = co_await refresh(net, RefreshTrigger::on_401);
    if (!outcome) co_return std::unexpected(std::move(outcome.error()));
    if (auto* renewed = std::get_if<Renewed>(&*outcome)) co_return renewed->tokens.access_token;
    if (std::holds_alternative<Replaced>(*outcome)) co_return std::unexpected(session_replaced_text());
    if (std::holds_alternative<NothingToRenew>(*outcome))
      co_return std::unexpected(ApiError::no_session("There is no saved session on this computer."));
    const auto delay = std::get<RetryAfter>(*outcome).delay;
    permit.unlock();
    co_await net.clock().sleep(delay);
    waited = true;
  }
}

boost::asio::awaitable<std::expected<bool, ApiError>> restore_stored(Net& net) {
  {
    auto r = co_await net.session_lock.read();
    if (net.session.main) co_return true;
  }
  auto session = co_await main_session(net);
  if (!session) co_return std::unexpected(std::move(session.error()));
  co_return session->has_value();
}

}  // namespace net
