#pragma once

// Sign in with Apple (`apple_sign_in`). The client never talks to Apple: the system browser
// opens the sign-in service's "/api/user/auth/apple/start", the service runs Sign in with
// Apple and finally sends the browser to our loopback listener on "/apple" with a one-time
// "ticket". The start address carries the challenge of a PKCE verifier, and the ticket is
// exchanged together with that verifier, so only the client that started the sign-in can
// finish it. A re-authentication hands ticket and verifier to the page instead.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include "net/account_records.hpp"
#include "net/api_error.hpp"
#include "net/identity.hpp"
#include "net/loopback.hpp"
#include "net/net.hpp"

namespace net {

struct AppleSignInOptions {
  BrowserWait wait;
  PendingLink* pending = nullptr;  // none: the registered slot
};

// Exactly "signin", "link" or "reauth"; else kind "client", the text followed by
// " is not an Apple sign-in mode".
std::expected<SignInMode, ApiError> apple_mode(std::string_view name);

// 43 characters of the base64url alphabet.
bool apple_challenge_check(std::string_view text);

// The host of an Apple path: the rule of the target "svo" (the sign-in service for its paths).
std::string apple_host(const Net& net, std::string_view path);

// "https://" + host + "/api/user/auth/apple/start" with mode, client, port, code_challenge,
// code_challenge_method and, for a re-authentication only, the page's challenge, in this order.
std::string apple_start_url(std::string_view host, SignInMode mode, std::uint16_t port, std::string_view code_challenge,
                            const std::optional<std::string>& page_challenge);

// {"codeVerifier", "linkChallenge", "ticket"}.
nlohmann::json apple_exchange_body(std::string_view ticket, std::string_view verifier, std::string_view link_challenge);

// The student's sentence for an error code of the Apple redirect.
std::string apple_error_message(std::string_view code);

// The command.
boost::asio::awaitable<std::expected<SignInResult, ApiError>> apple_sign_in(Net& net, AppleSignInOptions options,
                                                                            bool remember, std::string mode,
                                                                            std::optional<std::string> challenge);

}  // namespace net
