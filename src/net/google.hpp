#pragma once

// Google sign-in (`google_sign_in`): Google's OAuth 2.0 authorization-code flow for installed
// applications with PKCE S256 and an OpenID Connect ID token. The system browser opens
// Google's authorization page; Google sends the code back to our loopback listener on
// "/callback"; the code is exchanged at Google's token endpoint (with the client secret, which
// never reaches a message or the log); the ID token's audience, issuer and nonce are checked;
// then the token goes back to the page (re-authentication) or to the sign-in service's
// "/api/user/auth/google/verify", whose answer the finishing step of identity.hpp reads.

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

// Google's side of the flow; the build's values, or a test's fake.
struct GoogleSettings {
  std::string client_id;
  std::string client_secret;
  std::string auth_url;   // the authorization endpoint, an absolute https address
  std::string token_url;  // the token endpoint, an absolute https address
  std::string issuer;     // the ID-token issuer as a host name; "https://" + it is accepted too
  // Trusted besides the system store by the token exchange (development builds and tests).
  std::string extra_ca_pem;

  // This build's settings; a configured extra authority that cannot be read fails.
  static std::expected<GoogleSettings, ApiError> from_build();
};

// Whether this build offers the Google sign-in: only with a Google client id among its
// settings (`google_available`). Without one, the sign-in refuses before anything opens.
bool google_available();
inline constexpr std::string_view kGoogleUnavailable = "Google sign-in is not available in this version of Corvantis.";

struct GoogleSignInOptions {
  GoogleSettings google;
  BrowserWait wait;
  PendingLink* pending = nullptr;  // none: the registered slot
};

// Missing or empty: "signin"; exactly "signin", "link" or "reauth"; else kind "client", the
// text followed by " is not a Google sign-in intent".
std::expected<SignInMode, ApiError> google_mode(const std::optional<std::string>& intent);

// The authorization endpoint with client_id, redirect_uri, response_type, scope,
// code_challenge, code_challenge_method, state, nonce, prompt, access_type, in this order.
std::string google_auth_url(std::string_view endpoint, std::string_view client_id, std::string_view redirect,
                            std::string_view state, std::string_view nonce, std::string_view challenge);

// The ID token's claims when its "aud", "iss" and "nonce" are this client's, Google's and this
// sign-in's; kind "client" with the first sentence that fails. Signature and expiry are the
// sign-in service's to check.
std::expected<nlohmann::json, ApiError> google_id_token_check(std::string_view token, std::string_view client_id,
                                                              std::string_view nonce, std::string_view issuer);

// "400 Bad Request": the status with its reason phrase (the number alone when it has none).
std::string status_with_reason(long status);

// The command. `intent` and `nonce` as the page sends them (an empty text counts as none).
boost::asio::awaitable<std::expected<SignInResult, ApiError>> google_sign_in(Net& net, GoogleSignInOptions options,
                                                                             bool remember,
                                                                             std::optional<std::string> intent,
                                                                             std::optional<std::string> nonce);

}  // namespace net
