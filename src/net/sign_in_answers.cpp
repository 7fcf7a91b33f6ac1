#include "net/sign_in_answers.hpp"

#include "core/crypto.hpp"
#include "core/json/parse.hpp"

namespace net {

namespace {

const std::string* text_member(const nlohmann::json& v, const char* key) {
  if (!v.is_object()) return nullptr;
  auto it = v.find(key);
  if (it == v.end() || !it->is_string()) return nullptr;
  return it->get_ptr<const std::string*>();
}

}  // namespace

std::expected<SignInTokens, ApiError> SignInTokens::read(const nlohmann::json& answer) {
  const std::string* access = text_member(answer, "accessToken");
  if (!access) return std::unexpected(ApiError::incomplete_answer("the sign-in response carried no accessToken"));
  const std::string* refresh = text_member(answer, "refreshToken");
  if (!refresh)
    return std::unexpected(
        ApiError::incomplete_answer("the sign-in response carried no refreshToken \u2014 was quorvel_client_id sent?"));
  auto account = token_account_id(*access);
  if (!account) return std::unexpected(ApiError::incomplete_answer("the access token carried no _id claim"));
  return SignInTokens{*access, *refresh, std::move(*account)};
}

std::expected<TenantSession, ApiError> TenantSession::read(const nlohmann::json& answer, std::string organization,
                                                           Brand brand) {
  const std::string* access = text_member(answer, "accessToken");
  if (!access) return std::unexpected(ApiError::incomplete_answer("the tenant session carried no accessToken"));
  std::string refresh;
  if (const std::string* t = text_member(answer, "tenantRefreshToken"))
    refresh = *t;
  else if (const std::string* r = text_member(answer, "refreshToken"))
    refresh = *r;
  std::optional<std::string> user;
  if (const std::string* u = text_member(answer, "tenantUserId"))
    user = *u;
  else
    user = token_account_id(*access);
  if (!user) return std::unexpected(ApiError::incomplete_answer("the tenant session named no user"));
  return TenantSession{std::move(organization), *access, std::move(refresh), std::move(*user), brand};
}

std::vector<OlympiadEntry> oauth_brands(const nlohmann::json& answer) {
  std::vector<OlympiadEntry> out;
  if (!answer.is_object()) return out;
  auto it = answer.find("oauth");
  if (it == answer.end() || !it->is_array()) return out;
  for (const auto& element : *it)
    if (auto entry = brand_slug(element)) out.push_back(std::move(*entry));
  return out;
}

std::optional<OlympiadEntry> brand_slug(const nlohmann::json& element) {
  const std::string* org = nullptr;
  for (const char* key : {"organization", "platform", "slug"})
    if ((org = text_member(element, key))) break;
  if (!org) return std::nullopt;
  OlympiadEntry entry;
  entry.organization = *org;
  if (brand_from_slug(*org)) entry.brand = *org;
  if (const std::string* name = text_member(element, "name")) entry.name = *name;
  return entry;
}

std::optional<nlohmann::json> jwt_claims(std::string_view token) {
  auto first = token.find('.');
  if (first == std::string_view::npos) return std::nullopt;
  std::string_view segment = token.substr(first + 1);
  if (auto second = segment.find('.'); second != std::string_view::npos) segment = segment.substr(0, second);
  auto bytes = core::base64url_decode(segment);
  if (!bytes) return std::nullopt;
  auto value = core::json::parse(*bytes);
  if (!value) return std::nullopt;
  return std::move(*value);
}

std::optional<std::string> token_account_id(std::string_view token) {
  auto claims = jwt_claims(token);
  if (!claims) return std::nullopt;
  if (const std::string* id = text_member(*claims, "_id")) return *id;
  return std::nullopt;
}

}  // namespace net
