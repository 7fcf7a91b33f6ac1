/*
 * Reads the sign-in service's JSON into typed results and carries a link verifier from the sign-in
 * that earned it to the request that confirms the link. account_notices tries an answer as an
 * identity link first and otherwise adopts it as the session. When a link carries a token, the
 * verifier is kept in the PendingLink under that token, and link_identity must later present the
 * same token to get it back. The slot outlives these calls and sign-out can empty it, so its
 * methods lock a mutex.
 */
#include "net/identity.hpp"

#include "core/registry.hpp"
#include "net/authorised.hpp"
#include "net/session.hpp"
#include "net/web_text.hpp"

namespace net {

namespace {

// A request by target "svo": the sign-in service with the main session's token, renewed once
// on a 401.
boost::asio::awaitable<ApiResult> svo_request(Net& net, std::string method, std::string path,
                                              std::optional<nlohmann::json> body) {
  TargetRequest request;
  request.target = Target::svo;
  request.method = std::move(method);
  request.path = std::move(path);
  request.body = std::move(body);
  co_return co_await request_for_target(net, std::move(request));
}

// --- reading an identity-link answer ---------------------------------------------------

std::optional<std::string> text_of(const nlohmann::json& answer, const char* key) {
  // The object test comes first so that any JSON value may be passed in. A key that is missing,
  // null or not a string gives nothing instead of an exception.
  if (!answer.is_object()) return std::nullopt;
  auto it = answer.find(key);
  if (it == answer.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}
// The fallback covers a missing or non-string value; an empty string that is present is returned
// as it is.
std::string text_or(const nlohmann::json& answer, const char* key, std::string fallback = {}) {
  return text_of(answer, key).value_or(std::move(fallback));
}
// Here an empty string counts as missing, so "organization": "" is read as "common" and an empty
// "linkToken" is not remembered.
std::optional<std::string> non_empty(const nlohmann::json& answer, const char* key) {
  auto t = text_of(answer, key);
  if (t && t->empty()) return std::nullopt;
  return t;
}
// The type is tested before get<bool>(), which throws on other types; the string "true" and the
// number 1 both read as false.
bool only_true(const nlohmann::json& answer, const char* key) {
  if (!answer.is_object()) return false;
  auto it = answer.find(key);
  return it != answer.end() && it->is_boolean() && it->get<bool>();
}
std::vector<std::string> texts_of(const nlohmann::json& answer, const char* key) {
  std::vector<std::string> out;
  if (!answer.is_object()) return out;
  auto it = answer.find(key);
  if (it == answer.end() || !it->is_array()) return out;
  // Elements that are not strings are skipped, so ["a", 1, "b"] gives "a" and "b".
  for (const auto& e : *it)
    if (e.is_string()) out.push_back(e.get<std::string>());
  return out;
}

// The match is exact and in lower case. Callers put the provider into a request path, so they
// check it here first.
bool is_provider(std::string_view p) { return p == "google" || p == "apple"; }

ApiError not_a_provider(std::string_view provider) {
  return ApiError::client(std::string(provider) + " is not a sign-in provider");
}

}  // namespace

std::optional<IdentityLink> IdentityLink::read(const nlohmann::json& answer, std::string_view provider_name) {
  auto status = text_of(answer, "status");
  // An answer without a text "status" is no identity link, which account_notices takes to mean a
  // completed sign-in.
  if (!status) return std::nullopt;
  std::string provider = non_empty(answer, "provider").value_or(std::string(provider_name));
  auto link_token = non_empty(answer, "linkToken");
  auto link_expires_at = non_empty(answer, "linkExpiresAt");
  std::string organization = non_empty(answer, "organization").value_or("common");
  if (*status == "link") {
    return IdentityLink(sign_in::Link{provider, text_or(answer, "email"), only_true(answer, "isPrivateEmail"),
                                      link_token, link_expires_at});
  }
  if (*status == "existing-account") {
    return IdentityLink(sign_in::ExistingAccount{provider, text_or(answer, "reason"), text_or(answer, "email"),
                                                 organization, texts_of(answer, "signInOptions"), link_token,
                                                 link_expires_at});
  }
  if (*status == "register") {
    return IdentityLink(sign_in::Register{provider, text_or(answer, "email"), only_true(answer, "isPrivateEmail"),
                                          only_true(answer, "emailRequired"), text_or(answer, "firstName"),
                                          text_or(answer, "lastName"), text_or(answer, "nameSource"),
                                          text_or(answer, "token"), organization, link_token, link_expires_at});
  }
  return std::nullopt;
}

// The reference points into the alternative held by this object and is valid only while that lives
// unchanged. The lambda needs its explicit return type: without it the visit would give a copy,
// and the returned reference would dangle.
const std::optional<std::string>& IdentityLink::link_token() const {
  return std::visit([](const auto& v) -> const std::optional<std::string>& { return v.link_token; },
                    static_cast<const variant&>(*this));
}

SignInResult IdentityLink::result() const {
  return std::visit([](const auto& v) { return SignInResult(v); }, static_cast<const variant&>(*this));
}

// --- the pending link --------------------------------------------------------------------

void PendingLink::remember(std::string link_token, std::string verifier) {
  // The deadline is a steady_clock point, so setting the system's date does not move it. A link
  // kept at 100 s can be taken until just before 1000 s.
  auto deadline = clock_->mono_now() + kLifetime;
  std::lock_guard lock(mutex_);
  held_ = Held{std::move(link_token), std::move(verifier), deadline};
}

std::optional<std::string> PendingLink::take(std::string_view link_token) {
  std::lock_guard lock(mutex_);
  if (!held_ || held_->link_token != link_token) return std::nullopt;
  // The slot is emptied before the deadline is tested, so a second take with the same token finds
  // nothing, whichever way the first one ended.
  Held held = std::move(*held_);
  held_.reset();
  if (clock_->mono_now() < held.deadline) return std::move(held.verifier);
  return std::nullopt;
}

void PendingLink::clear() {
  std::lock_guard lock(mutex_);
  held_.reset();
}

void join_sign_out(Net& net) {
  net.edit_sign_out_neighbours([](SignOutNeighbours& steps) {
    // The slot is looked up when sign-out runs, not when this step is installed, so nothing here
    // keeps it alive and a missing slot is simply passed over.
    steps.forget_pending_link = [] {
      if (auto slot = core::find_object<PendingLink>()) slot->clear();
    };
  });
}

nlohmann::json link_confirm_body(std::string_view link_token, std::string_view verifier, bool confirm) {
  nlohmann::json body = {{"linkToken", link_token}, {"linkVerifier", verifier}};
  if (confirm) body["confirm"] = true;
  return body;
}

// --- finishing a provider sign-in --------------------------------------------------------

boost::asio::awaitable<std::expected<SignInResult, ApiError>> account_notices(Net& net, nlohmann::json answer,
                                                                              std::string provider, bool remember,
                                                                              PkcePair link_pair,
                                                                              PendingLink& pending) {
  if (auto link = IdentityLink::read(answer, provider)) {
    // The verifier is moved away only when there is a token to file it under; an earlier pending
    // link is then replaced.
    if (const auto& token = link->link_token()) pending.remember(*token, std::move(link_pair.verifier));
    co_return link->result();
  }
  sign_in::SignedIn done;
  // Notices and account deletion must be read before the answer is moved into adopt_sign_in. If
  // adopting fails, they are dropped with the rest of `done`.
  done.notices = texts_of(answer, "notices");
  done.account_deletion = account_deletion_of(answer);
  auto status = co_await adopt_sign_in(net, std::move(answer), remember);
  if (!status) co_return std::unexpected(status.error());
  done.session = std::move(*status);
  co_return SignInResult(std::move(done));
}

boost::asio::awaitable<ApiResult> fetch_auth_providers(const Net& net) {
  ApiRequest request;
  request.host = net.hosts().sign_in;
  request.path = "/api/user/auth/providers";
  co_return co_await net.api().read_answer(std::move(request));
}

// --- commands ----------------------------------------------------------------------------

boost::asio::awaitable<ApiResult> auth_providers(const Net& net) { co_return co_await fetch_auth_providers(net); }

boost::asio::awaitable<ApiResult> request_password_link(const Net& net, std::string email) {
  // The address is a by-value parameter, so it stays in the coroutine's frame while the trimmed
  // text is used. One made up of spaces is refused before any request.
  std::string_view trimmed = trim_unicode_space(email);
  if (trimmed.empty())
    co_return std::unexpected(ApiError::client("There is no email address on this account to send the link to."));
  ApiRequest request;
  request.method = "POST";
  request.host = net.hosts().sign_in;
  request.path = "/api/user/auth/password/reset";
  request.body = nlohmann::json{{"username", std::string(trimmed)}};
  co_return co_await net.api().read_answer(std::move(request));
}

// Every argument of an awaited call below is a named value: g++ 12 mishandles temporaries
// made inside a co_await expression.

boost::asio::awaitable<ApiResult> sign_in_methods(Net& net) {
  std::string method = "GET", path = "/api/user/my/sign-in-methods";
  co_return co_await svo_request(net, std::move(method), std::move(path), std::nullopt);
}

boost::asio::awaitable<ApiResult> remove_sign_in_method(Net& net, std::string provider) {
  // Checked before the path is built, so the last path segment is "google" or "apple".
  if (!is_provider(provider)) co_return std::unexpected(not_a_provider(provider));
  std::string method = "DELETE", path = "/api/user/my/sign-in-methods/" + provider;
  co_return co_await svo_request(net, std::move(method), std::move(path), std::nullopt);
}

boost::asio::awaitable<ApiResult> link_identity(Net& net, std::string provider, std::string link_token, bool confirm,
                                                PendingLink& pending) {
  if (!is_provider(provider)) co_return std::unexpected(not_a_provider(provider));
  // Taking the verifier uses it up even if the request below fails, so another try needs a new
  // provider sign-in. The provider is checked earlier, so a wrong name leaves the pending link in
  // place.
  auto verifier = pending.take(link_token);
  if (!verifier) {
    std::string again = provider == "apple" ? "Apple" : "Google";
    // An unknown, expired, replaced or already used token ends here alike, without a request, as a
    // server error with status 400.
    co_return std::unexpected(
        ApiError::server("This request has expired. Continue with " + again + " again to link your account.",
                         "LINK_TOKEN_INVALID", std::nullopt, 400));
  }
  std::string method = "POST", path = "/api/user/auth/" + provider + "/link";
  std::optional<nlohmann::json> body = link_confirm_body(link_token, *verifier, confirm);
  co_return co_await svo_request(net, std::move(method), std::move(path), std::move(body));
}

}  // namespace net
