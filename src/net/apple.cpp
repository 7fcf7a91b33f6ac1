/*
 * Checks the mode and challenge, asks whether the provider is offered to desktops, reserves one
 * process-wide waiting flag, and then lets the loopback exchange open the start address and
 * collect the redirect's pairs. The pairs yield a cancel, an error sentence or a ticket. Sign-in
 * and link trade the ticket and verifier for an answer that goes on to account_notices, while a
 * re-authentication returns both without that request. The verifier is created during the browser
 * step and must stay paired with the ticket that step brings back.
 */
#include "net/apple.hpp"

#include <atomic>

#include "core/registry.hpp"
#include "net/address.hpp"
#include "net/pkce.hpp"

namespace net {

namespace {

constexpr std::string_view kStartPath = "/api/user/auth/apple/start";
constexpr std::string_view kTimeoutText = "Sign in with Apple timed out. Press the button again when you are ready.";

// Set while an Apple sign-in waits for the browser.
std::atomic<bool> apple_waiting{false};

ApiError fail(std::string text) { return ApiError::client(std::move(text)); }

// Needs exactly {"apple": {"desktop": true}} in shape: a missing key, the text "true" or the
// number 1 all count as not offered. The type tests come before get<bool>, which throws on a value
// that is not a boolean.
bool offered_to_desktop(const nlohmann::json& providers) {
  if (!providers.is_object()) return false;
  auto apple = providers.find("apple");
  if (apple == providers.end() || !apple->is_object()) return false;
  auto desktop = apple->find("desktop");
  return desktop != apple->end() && desktop->is_boolean() && desktop->get<bool>();
}

}  // namespace

std::expected<SignInMode, ApiError> apple_mode(std::string_view name) {
  if (name == "signin") return SignInMode::signin;
  if (name == "link") return SignInMode::link;
  if (name == "reauth") return SignInMode::reauth;
  return std::unexpected(fail(std::string(name) + " is not an Apple sign-in mode"));
}

bool apple_challenge_check(std::string_view text) {
  // The length is tested first, so a value padded with "=" to 44 characters is refused, as are the
  // "+" and "/" of plain base64 in the loop.
  if (text.size() != 43) return false;
  for (char c : text) {
    bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
    if (!ok) return false;
  }
  return true;
}

std::string apple_host(const Net& net, std::string_view path) {
  // This compares leading characters, not whole path segments, so "/api/username" matches
  // "/api/user" too. A path shorter than a prefix simply fails to match. Both paths used in this
  // file begin with "/api/user" and so go to the sign-in host.
  for (std::string_view prefix : {"/api/gf", "/api/payment", "/api/user", "/api/utils"})
    if (path.substr(0, prefix.size()) == prefix) return net.hosts().sign_in;
  return net.hosts().grand_final;
}

std::string apple_start_url(std::string_view host, SignInMode mode, std::uint16_t port, std::string_view code_challenge,
                            const std::optional<std::string>& page_challenge) {
  QueryPairs pairs = {{"mode", std::string(mode_name(mode))},
                      {"client", "desktop"},
                      {"port", std::to_string(port)},
                      {"code_challenge", std::string(code_challenge)},
                      {"code_challenge_method", "S256"}};
  // This is the page's challenge, separate from code_challenge, which belongs to the client's own
  // verifier. In the other modes a value passed here is dropped without an error.
  if (mode == SignInMode::reauth && page_challenge) pairs.emplace_back("challenge", *page_challenge);
  return service_address(host, kStartPath, pairs);
}

// The verifier travels in the clear only here; the start address carried just its challenge. The
// link challenge comes from a second, unrelated pair.
nlohmann::json apple_exchange_body(std::string_view ticket, std::string_view verifier,
                                   std::string_view link_challenge) {
  return {{"codeVerifier", verifier}, {"linkChallenge", link_challenge}, {"ticket", ticket}};
}

// An unknown or empty code gets the general sentence, so the raw code never reaches the student.
// The caller also passes "exchange_failed" itself when a redirect brings neither an error nor a
// usable ticket.
std::string apple_error_message(std::string_view code) {
  if (code == "signin_suspended") return "Sign-in is temporarily unavailable. Please try again later.";
  if (code == "exchange_failed") return "Apple did not confirm your identity. Please try again.";
  if (code == "account_unavailable") return "This account cannot sign in here. Please contact support.";
  return "Something went wrong. Please try again.";
}

boost::asio::awaitable<std::expected<SignInResult, ApiError>> apple_sign_in(Net& net, AppleSignInOptions options,
                                                                            bool remember, std::string mode_text,
                                                                            std::optional<std::string> challenge) {
  auto mode = apple_mode(mode_text);
  if (!mode) co_return std::unexpected(mode.error());
  // An empty challenge counts as none: "signin" with "" goes ahead, while "reauth" with "" is
  // refused below.
  if (challenge && challenge->empty()) challenge.reset();
  if (challenge && *mode != SignInMode::reauth)
    co_return std::unexpected(fail("Only a re-authentication carries a challenge."));
  if (*mode == SignInMode::reauth && !(challenge && apple_challenge_check(*challenge)))
    co_return std::unexpected(fail("An Apple re-authentication needs the server's challenge."));

  // Asked before anything is reserved: a refused or failing check never holds the flag.
  auto providers = co_await fetch_auth_providers(net);
  if (!providers) co_return std::unexpected(providers.error());
  if (!offered_to_desktop(*providers))
    co_return std::unexpected(
        ApiError::server("Sign in with Apple is not available right now. Use another way to sign in.",
                         "APPLE_NOT_AVAILABLE", std::nullopt, 404));

  // The hold is a local of the coroutine, so it spans the browser wait and, for sign-in and link,
  // the exchange and the account notices as well.
  auto hold = WaitingHold::take(apple_waiting);
  if (!hold) co_return std::unexpected(fail("A Sign in with Apple is already waiting for you in the browser."));

  std::string host = apple_host(net, kStartPath);
  PkcePair verifier;
  BrowserExchange exchange;
  // The port is known only when this is called, so the address is built then. Every call replaces
  // the outer verifier, which keeps it matched to the latest address. The captures by reference
  // hold because browser_exchange is awaited within this frame.
  exchange.address_for = [&](std::uint16_t port) {
    verifier = sign_in_verifier();
    return apple_start_url(host, *mode, port, verifier.challenge, challenge);
  };
  exchange.path = "/apple";
  exchange.timeout_text = kTimeoutText;
  exchange.timing = options.wait;
  auto pairs = co_await browser_exchange(exchange);
  if (!pairs) co_return std::unexpected(pairs.error());

  // The first "error" decides alone; otherwise the first "ticket", when it is not empty.
  std::optional<std::string> error_code, ticket;
  // Kept apart from the ticket itself so that an empty first ticket still counts: with
  // "ticket=&ticket=abc" the second is ignored and the outcome is "exchange_failed".
  bool ticket_seen = false;
  for (const auto& [name, value] : *pairs) {
    if (name == "error" && !error_code) error_code = value;
    if (name == "ticket" && !ticket_seen) {
      ticket_seen = true;
      if (!value.empty()) ticket = value;
    }
  }
  if (error_code && *error_code == "user_cancelled_authorize") co_return SignInResult(sign_in::Cancelled{});
  // From here on either an error code is set or the ticket holds a non-empty text, which the
  // dereferences below rely on. An error beats a ticket that came with it.
  if (!error_code && !ticket) error_code = "exchange_failed";
  if (error_code) co_return std::unexpected(fail(apple_error_message(*error_code)));

  // The ticket is not exchanged here, so the caller needs the verifier too; neither `remember` nor
  // the pending slot plays a part on this path.
  if (*mode == SignInMode::reauth) {
    sign_in::Reauth reauth;
    reauth.ticket = std::move(*ticket);
    reauth.code_verifier = std::move(verifier.verifier);
    co_return SignInResult(std::move(reauth));
  }

  PkcePair link = pkce_pair();
  ApiRequest request;
  request.method = "POST";
  request.host = apple_host(net, "/api/user/auth/apple/exchange");
  request.path = "/api/user/auth/apple/exchange";
  request.body = apple_exchange_body(*ticket, verifier.verifier, link.challenge);
  auto answer = co_await net.api().read_answer(std::move(request));
  if (!answer) co_return std::unexpected(answer.error());
  // Only a pointer to the caller's slot is held, so that slot must outlive this coroutine.
  PendingLink& pending = options.pending ? *options.pending : core::object<PendingLink>();
  std::string provider = "apple";
  co_return co_await account_notices(net, std::move(*answer), std::move(provider), remember, std::move(link), pending);
}

}  // namespace net
