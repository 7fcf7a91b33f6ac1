#pragma once

// What surrounds the student's ways of signing in: the finishing step of a Google or Apple
// sign-in (an identity-link answer, or a completed sign-in that becomes the session), the
// pending identity link it may leave for a later confirmation, and the small commands of the
// sign-in methods screen (providers, methods, link, unlink, password link).
//
// The pending link holds the link verifier of the sign-in that received a link token: the
// verifier whose challenge went to the sign-in service as `linkChallenge`. Confirming the
// link presents that verifier with the token, so only this client can finish it.

#include <chrono>
#include <expected>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include <boost/asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include "core/clock.hpp"
#include "net/account_records.hpp"
#include "net/api_error.hpp"
#include "net/net.hpp"
#include "net/pkce.hpp"

namespace net {

// An identity-link answer of the sign-in service to a provider sign-in.
struct IdentityLink : std::variant<sign_in::Register, sign_in::ExistingAccount, sign_in::Link> {
  using variant::variant;

  // The answer read by its "status" ("link", "existing-account", "register", exactly); none
  // for any other answer. `provider` stands in for a missing or empty "provider".
  static std::optional<IdentityLink> read(const nlohmann::json& answer, std::string_view provider);

  const std::optional<std::string>& link_token() const;
  SignInResult result() const;
};

// The pending identity link: a link token with its verifier, for 900 s. The program's one
// slot is a registered shared object (set-up makes it; sign-out empties it).
class PendingLink {
 public:
  static constexpr std::chrono::seconds kLifetime{900};

  explicit PendingLink(std::shared_ptr<const core::Clock> clock = core::system_clock()) : clock_(std::move(clock)) {}

  // Replaces whatever was kept.
  void remember(std::string link_token, std::string verifier);
  // The verifier kept for exactly this token, once and within its 900 s. A matching token
  // empties the slot even when it expired; another token leaves the slot as it is.
  std::optional<std::string> take(std::string_view link_token);
  void clear();

 private:
  struct Held {
    std::string link_token;
    std::string verifier;
    std::chrono::steady_clock::time_point deadline;
  };
  std::shared_ptr<const core::Clock> clock_;
  std::mutex mutex_;
  std::optional<Held> held_;
};

// Gives sign-out its step for the registered pending link (call once at set-up, after Net is made).
void join_sign_out(Net& net);

// {"linkToken", "linkVerifier"} and "confirm": true only when confirming.
nlohmann::json link_confirm_body(std::string_view link_token, std::string_view verifier, bool confirm);

// The finishing step of a provider sign-in, given the sign-in service's answer: an identity
// link becomes its result (its verifier kept when it carries a link token); anything else is
// a completed sign-in, adopted as the session with the `remember` choice.
boost::asio::awaitable<std::expected<SignInResult, ApiError>> account_notices(Net& net, nlohmann::json answer,
                                                                              std::string provider, bool remember,
                                                                              PkcePair link_pair, PendingLink& pending);

// GET "/api/user/auth/providers" on the sign-in service, without a token.
boost::asio::awaitable<ApiResult> fetch_auth_providers(const Net& net);

// --- commands --------------------------------------------------------------------------

boost::asio::awaitable<ApiResult> auth_providers(const Net& net);

// POST "/api/user/auth/password/reset" {"username": the trimmed address}.
boost::asio::awaitable<ApiResult> request_password_link(const Net& net, std::string email);

boost::asio::awaitable<ApiResult> sign_in_methods(Net& net);
boost::asio::awaitable<ApiResult> remove_sign_in_method(Net& net, std::string provider);
boost::asio::awaitable<ApiResult> link_identity(Net& net, std::string provider, std::string link_token, bool confirm,
                                                PendingLink& pending);

}  // namespace net
