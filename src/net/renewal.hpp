#pragma once

// The renewal of the main session. The sign-in service rotates refresh tokens: every accepted
// renewal carries a new refresh token and spends the presented one. So:
//  - an answer that arrives after the session changed (sign-out, another student, a newer
//    renewal) is never installed; `generation` tells;
//  - the new refresh token follows into the credential store (save_rotated);
//  - a lost answer (the request may or may not have reached the service) lets the same token
//    be presented again only inside a grace window of 25 s from its first presentation, at
//    fixed slots, counting each presentation as lasting the renewal client's 10 s; a request
//    that certainly never left this computer is not retried here.
//
// refresh runs under the renewal lock, which its two callers take: main_session for callers
// that need a valid main session, on_401_replaced for requests answered 401. Both release the
// lock for the wait after RetryAfter and check the session again before going on.

#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <variant>

#include <boost/asio/awaitable.hpp>

#include "net/api_error.hpp"
#include "net/exam_log_sink.hpp"
#include "net/net.hpp"

namespace net {

namespace renewal {
inline constexpr std::chrono::seconds kRequestBudget{10};
inline constexpr std::chrono::seconds kGraceLimit{25};
inline constexpr std::chrono::seconds kRetrySlots[] = {std::chrono::seconds(2), std::chrono::seconds(6),
                                                       std::chrono::seconds(15)};
inline constexpr std::chrono::seconds kClockWentBack{30};
}  // namespace renewal

struct Renewed {
  SignInTokens tokens;  // installed
};
struct Replaced {
  std::optional<SignInTokens> current;  // the session held now; nothing was installed
};
struct NothingToRenew {};
struct RetryAfter {
  std::chrono::nanoseconds delay;  // wait this long with the renewal lock released, then again
};
using RenewalOutcome = std::variant<Renewed, Replaced, NothingToRenew, RetryAfter>;

// The larger of the time passed on the monotonic clock and on the system clock since the
// first presentation; 30 s when the system clock now reads earlier than then.
std::chrono::nanoseconds renewal_elapsed(std::chrono::system_clock::time_point first_sent_wall,
                                         std::chrono::steady_clock::time_point first_sent_mono,
                                         std::chrono::system_clock::time_point now_wall,
                                         std::chrono::steady_clock::time_point now_mono);

// The wait before the n-th re-presentation (1-3: slots 2 s, 6 s, 15 s from the first), or none
// when max(slot, elapsed) + budget reaches 25 s in whole seconds; zero when the slot passed.
std::optional<std::chrono::nanoseconds> grace_retry_delay(std::uint64_t n, std::chrono::nanoseconds elapsed,
                                                          std::chrono::nanoseconds budget);

// One renewal of the main session. The caller holds the renewal lock.
boost::asio::awaitable<std::expected<RenewalOutcome, ApiError>> refresh(Net& net, RefreshTrigger trigger);

// A valid main session: the one another caller installed while this one waited for the
// renewal lock, else a renewal (from the stored credential when nobody is signed in).
// None when there is nothing to renew.
boost::asio::awaitable<std::expected<std::optional<SignInTokens>, ApiError>> main_session(Net& net);

// After a request sent with the main access token `spent` was answered 401: the access token
// to send again (renewed, or the current one when another request of the same student already
// renewed), or "no-session": replaced by another student, or nothing to renew.
boost::asio::awaitable<std::expected<std::string, ApiError>> on_401_replaced(Net& net, std::string spent);

// Whether a main session is held after bringing back a stored one (none held yet).
boost::asio::awaitable<std::expected<bool, ApiError>> restore_stored(Net& net);

}  // namespace net
