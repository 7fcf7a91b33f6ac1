/*
 * Runs a Google sign-in as one coroutine, google_sign_in, in which each step returns early with
 * its ApiError. It settles the mode, opens the browser through the loopback exchange, matches the
 * returned state, trades the code for an ID token and checks that token's claims. A
 * re-authentication ends there with the token, while a sign-in or link posts it to the sign-in
 * service and finishes in account_notices. The redirect address, state, nonce and verifier are
 * made once, when the listener's port is known, and the later steps must use those same values.
 */
#include "net/google.hpp"

#include <atomic>

#include "config/build_settings.hpp"
#include "config/service_hosts.hpp"
#include "core/json/json.hpp"
#include "core/registry.hpp"
#include "net/address.hpp"
#include "net/http.hpp"
#include "net/pkce.hpp"
#include "net/sign_in_answers.hpp"

namespace net {

namespace {

constexpr std::string_view kTimeoutText = "Google sign-in timed out. Press the button again when you are ready.";

// Set while a Google sign-in waits for the browser.
std::atomic<bool> google_waiting{false};

ApiError fail(std::string text) { return ApiError::client(std::move(text)); }

// Serves both as the query of the authorization address and as the body of the token request.
// Names and values are encoded one by one before joining, so the bare '&' and '=' are the ones
// added here: {"a","1"} and {"b","2"} give "a=1&b=2".
std::string form(std::initializer_list<std::pair<std::string_view, std::string_view>> pairs) {
  std::string out;
  for (const auto& [name, value] : pairs) {
    // The '=' added for each pair leaves the text non-empty after the first one, even when its
    // name and value are both empty, so this test puts a separator before every later pair.
    if (!out.empty()) out += '&';
    out += form_encode(name);
    out += '=';
    out += form_encode(value);
  }
  return out;
}

// The views point at string literals and so stay valid after the call. A status not listed, such
// as 418, gives an empty view, which status_with_reason reads as "no phrase".
std::string_view reason_phrase(long status) {
  switch (status) {
    case 200:
      return "OK";
    case 201:
      return "Created";
    case 202:
      return "Accepted";
    case 204:
      return "No Content";
    case 301:
      return "Moved Permanently";
    case 302:
      return "Found";
    case 303:
      return "See Other";
    case 304:
      return "Not Modified";
    case 307:
      return "Temporary Redirect";
    case 308:
      return "Permanent Redirect";
    case 400:
      return "Bad Request";
    case 401:
      return "Unauthorized";
    case 402:
      return "Payment Required";
    case 403:
      return "Forbidden";
    case 404:
      return "Not Found";
    case 405:
      return "Method Not Allowed";
    case 406:
      return "Not Acceptable";
    case 408:
      return "Request Timeout";
    case 409:
      return "Conflict";
    case 410:
      return "Gone";
    case 411:
      return "Length Required";
    case 413:
      return "Payload Too Large";
    case 415:
      return "Unsupported Media Type";
    case 422:
      return "Unprocessable Entity";
    case 429:
      return "Too Many Requests";
    case 500:
      return "Internal Server Error";
    case 501:
      return "Not Implemented";
    case 502:
      return "Bad Gateway";
    case 503:
      return "Service Unavailable";
    case 504:
      return "Gateway Timeout";
    default:
      return {};
  }
}

// The reason of a refused token exchange: "error_description", else "error", when present
// and a text.
std::string refusal_reason(const nlohmann::json& answer) {
  if (answer.is_object()) {
    for (const char* key : {"error_description", "error"}) {
      auto it = answer.find(key);
      if (it == answer.end()) continue;
      // The first key present decides: with an "error_description" that is a number, the answer is
      // "no reason given" and "error" is not looked at.
      return it->is_string() ? it->get<std::string>() : "no reason given";
    }
  }
  return "no reason given";
}

// A token answer is a few kilobytes.
constexpr std::size_t kTokenAnswerCap = 1u << 20;

// Steps of the token exchange: the code and the verifier for the ID token, on a client of its
// own (30 s, none of the service client's headers).
boost::asio::awaitable<std::expected<std::string, ApiError>> exchange_code(const GoogleSettings& google,
                                                                           std::string code, std::string verifier,
                                                                           std::string redirect) {
  // This transport, with its driver thread, serves a single exchange. It is shut down as soon as
  // the request has been answered or has failed; if the client cannot be made, its destructor does
  // that instead.
  auto transport = http::Transport::create({.extra_ca_pem = google.extra_ca_pem});
  if (!transport) co_return std::unexpected(fail(transport.error()));
  http::ClientSettings settings;
  settings.user_agent = user_agent(kVersionText);
  settings.timeout = std::chrono::seconds(30);
  auto client = http::Client::create(*transport, std::move(settings));
  if (!client) co_return std::unexpected(ApiError::from_http(client.error()));

  // A named variable that is moved into perform, because of the g++ 12 restriction described in
  // http.hpp.
  http::Request request;
  request.method = "POST";
  request.url = google.token_url;
  request.headers.push_back({"Content-Type", "application/x-www-form-urlencoded"});
  // The token endpoint compares redirect_uri with the one in the authorization request, so it must
  // be the same text, port included. The verifier is the counterpart of the challenge that went
  // out with that request.
  request.body = form({{"client_id", google.client_id},
                       {"client_secret", google.client_secret},
                       {"code", code},
                       {"code_verifier", verifier},
                       {"grant_type", "authorization_code"},
                       {"redirect_uri", redirect}});
  request.keeps_origin = true;  // the client secret and the code stay with the token endpoint
  request.body_cap = kTokenAnswerCap;
  auto response = co_await client->perform(std::move(request));
  (*transport)->shutdown();
  if (!response) co_return std::unexpected(ApiError::from_http(response.error()));
  // An answer over the cap arrives as a response and not as an error, so it has to be turned away
  // here, before its incomplete body is parsed.
  if (response->over_cap)
    co_return std::unexpected(ApiError::too_large(static_cast<std::uint16_t>(response->status), kTokenAnswerCap));

  // A body that is not JSON becomes a null value instead of an error of its own. A 502 with an
  // HTML page is then still reported by its status, as "502 Bad Gateway" with "no reason given",
  // and a 200 without JSON ends at the missing id_token.
  auto parsed = core::json::parse(response->body);
  nlohmann::json answer = parsed ? std::move(*parsed) : nlohmann::json();
  if (response->status < 200 || response->status > 299)
    co_return std::unexpected(
        fail("Google refused the sign-in (" + status_with_reason(response->status) + "): " + refusal_reason(answer)));
  auto id_token = answer.is_object() ? answer.find("id_token") : answer.end();
  if (!answer.is_object() || id_token == answer.end() || !id_token->is_string())
    co_return std::unexpected(fail("Google answered without an id_token."));
  co_return id_token->get<std::string>();
}

}  // namespace

std::expected<GoogleSettings, ApiError> GoogleSettings::from_build() {
  // Read only for the extra certificate authority, and for the failure when that cannot be loaded.
  // An empty client id is no error here; google_sign_in refuses it later.
  auto api = ApiClientOptions::from_build();
  if (!api) return std::unexpected(api.error());
  GoogleSettings s;
  s.client_id = config::build::google_client_id;
  s.client_secret = config::build::google_client_secret;
  s.auth_url = config::build::service_address(config::build::google_auth_url);
  s.token_url = config::build::service_address(config::build::google_token_url);
  s.issuer = config::build::service_address(config::build::google_issuer);
  s.extra_ca_pem = std::move(api->extra_ca_pem);
  return s;
}

// Looks at the build's own client id, whereas google_sign_in looks at the one in its options, so
// settings handed in by a caller count there.
bool google_available() { return !config::build::google_client_id.empty(); }

// The comparison is exact, so "Link" with a capital is refused with "Link is not a Google sign-in
// intent".
std::expected<SignInMode, ApiError> google_mode(const std::optional<std::string>& intent) {
  if (!intent || intent->empty() || *intent == "signin") return SignInMode::signin;
  if (*intent == "link") return SignInMode::link;
  if (*intent == "reauth") return SignInMode::reauth;
  return std::unexpected(fail(*intent + " is not a Google sign-in intent"));
}

std::string google_auth_url(std::string_view endpoint, std::string_view client_id, std::string_view redirect,
                            std::string_view state, std::string_view nonce, std::string_view challenge) {
  std::string url(endpoint);
  // An endpoint that already has a query is extended: one ending in "/auth" goes on with
  // "?client_id=", one ending in "/auth?x=1" with "&client_id=".
  url += endpoint.find('?') == std::string_view::npos ? '?' : '&';
  // Only the challenge travels through the browser; the verifier is kept back for the token
  // request. The state returns in the callback's query and the nonce inside the ID token, and each
  // is compared there.
  url += form({{"client_id", client_id},
               {"redirect_uri", redirect},
               {"response_type", "code"},
               {"scope", "openid email profile"},
               {"code_challenge", challenge},
               {"code_challenge_method", "S256"},
               {"state", state},
               {"nonce", nonce},
               {"prompt", "select_account"},
               {"access_type", "online"}});
  return url;
}

std::expected<nlohmann::json, ApiError> google_id_token_check(std::string_view token, std::string_view client_id,
                                                              std::string_view nonce, std::string_view issuer) {
  auto claims = jwt_claims(token);
  if (!claims) return std::unexpected(fail("Google answered with a token this app could not read."));
  // The type is tested first because get_ref throws on a value that is not a text.
  auto is_text = [](const nlohmann::json& v, std::string_view want) {
    return v.is_string() && v.get_ref<const std::string&>() == want;
  };
  // Gives null both for a missing key and for claims that are not an object, so each check below
  // fails with its own sentence instead of throwing. The pointer leads into claims and is valid
  // only until these are moved out at the end.
  auto member = [&](const char* key) -> const nlohmann::json* {
    if (!claims->is_object()) return nullptr;
    auto it = claims->find(key);
    return it == claims->end() ? nullptr : &*it;
  };

  // "aud" may be a single text or a list. In a list one matching entry is enough and entries of
  // other types are passed over; an empty list fails.
  bool audience = false;
  if (const auto* aud = member("aud")) {
    if (aud->is_array()) {
      for (const auto& e : *aud) audience = audience || is_text(e, client_id);
    } else {
      audience = is_text(*aud, client_id);
    }
  }
  if (!audience) return std::unexpected(fail("The Google sign-in was issued for a different application."));

  const auto* iss = member("iss");
  std::string with_scheme = "https://" + std::string(issuer);
  if (!iss || !(is_text(*iss, issuer) || is_text(*iss, with_scheme)))
    return std::unexpected(fail("The Google sign-in did not come from Google."));

  const auto* got_nonce = member("nonce");
  if (!got_nonce || !is_text(*got_nonce, nonce))
    return std::unexpected(fail("The Google sign-in that came back was not the one this app started."));
  return std::move(*claims);
}

// Gives "404 Not Found" for 404, but just "418" for 418, with no trailing space.
std::string status_with_reason(long status) {
  auto phrase = reason_phrase(status);
  std::string out = std::to_string(status);
  if (!phrase.empty()) out.append(" ").append(phrase);
  return out;
}

boost::asio::awaitable<std::expected<SignInResult, ApiError>> google_sign_in(Net& net, GoogleSignInOptions options,
                                                                             bool remember,
                                                                             std::optional<std::string> intent,
                                                                             std::optional<std::string> given_nonce) {
  auto mode = google_mode(intent);
  if (!mode) co_return std::unexpected(mode.error());
  // Done before the next check, so a re-authentication with an empty challenge is refused like one
  // with none.
  if (given_nonce && given_nonce->empty()) given_nonce.reset();
  if (*mode == SignInMode::reauth && !given_nonce)
    co_return std::unexpected(fail("A Google re-authentication needs the server's challenge."));
  // A build without a client id offers no Google sign-in; nothing opens for one.
  if (options.google.client_id.empty()) co_return std::unexpected(fail(std::string(kGoogleUnavailable)));

  // Taken after the checks above, so a call they refuse never touches the flag. The hold stays in
  // scope to the end of the coroutine, which covers the token exchange and the service's answer as
  // well as the wait for the browser.
  auto hold = WaitingHold::take(google_waiting);
  if (!hold) co_return std::unexpected(fail("A Google sign-in is already waiting for you in the browser."));

  const GoogleSettings& google = options.google;
  std::string redirect, state, nonce;
  PkcePair verifier;
  BrowserExchange exchange;
  // The redirect address needs the listener's port, so these values can be made only when the
  // exchange asks for the address. The lambda writes to locals by reference; they live in this
  // coroutine's frame, which outlasts the awaited exchange.
  exchange.address_for = [&](std::uint16_t port) {
    redirect = "http://127.0.0.1:" + std::to_string(port) + "/callback";
    verifier = sign_in_verifier();
    state = oauth_nonce();
    // A nonce given by the page is used in every mode, not just for re-authentication, and is the
    // value the ID token must carry.
    nonce = given_nonce ? *given_nonce : oauth_nonce();
    return google_auth_url(google.auth_url, google.client_id, redirect, state, nonce, verifier.challenge);
  };
  // Must stay equal to the path at the end of the redirect address above.
  exchange.path = "/callback";
  exchange.timeout_text = kTimeoutText;
  exchange.timing = options.wait;
  auto pairs = co_await browser_exchange(exchange);
  if (!pairs) co_return std::unexpected(pairs.error());

  auto back = loopback_query(*pairs);
  if (back.error) {
    // The user's refusal on Google's page is an ordinary result, not an error.
    if (*back.error == "access_denied") co_return SignInResult(sign_in::Cancelled{});
    co_return std::unexpected(fail("Google refused the sign-in: " + *back.error));
  }
  // Compared before the code is used, so an answer that belongs to another request never reaches
  // the token endpoint.
  if (back.state.value_or("") != state)
    co_return std::unexpected(fail("The sign-in that came back was not the one this app started."));
  if (!back.code) co_return std::unexpected(fail("Google sent no authorisation code."));

  std::string code = std::move(*back.code), code_verifier = verifier.verifier;
  auto id_token = co_await exchange_code(google, std::move(code), std::move(code_verifier), redirect);
  if (!id_token) co_return std::unexpected(id_token.error());
  // The claims serve only for this check and are then dropped; what goes on is the token text
  // itself.
  if (auto claims = google_id_token_check(*id_token, google.client_id, nonce, google.issuer); !claims)
    co_return std::unexpected(claims.error());

  if (*mode == SignInMode::reauth) {
    sign_in::Reauth reauth;
    reauth.id_token = std::move(*id_token);
    co_return SignInResult(std::move(reauth));
  }

  // A second PKCE pair, unrelated to the one used with Google. Its challenge goes to the sign-in
  // service, and the whole pair is handed to account_notices for the finishing step.
  PkcePair link = pkce_pair();
  ApiRequest request;
  request.method = "POST";
  request.host = net.hosts().sign_in;
  request.path = "/api/user/auth/google/verify";
  // The mode can only be signin or link here, since reauth has returned above.
  request.body = nlohmann::json{{"idToken", *id_token},
                                {"intent", mode_name(*mode)},
                                {"linkChallenge", link.challenge},
                                {"nonce", nonce},
                                {"organization", "svo"}};
  auto answer = co_await net.api().read_answer(std::move(request));
  if (!answer) co_return std::unexpected(answer.error());
  // The chosen slot is held by reference across the await below, so a slot passed in the options
  // must outlive the sign-in.
  PendingLink& pending = options.pending ? *options.pending : core::object<PendingLink>();
  std::string provider = "google";
  co_return co_await account_notices(net, std::move(*answer), std::move(provider), remember, std::move(link), pending);
}

}  // namespace net
