#pragma once

// The student's sessions as `Net` keeps them (behind its session lock), and the small lookups
// on them that many callers share.

#include <chrono>
#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "net/api_error.hpp"
#include "net/brand.hpp"

namespace net {

// The main session of the signed-in student.
struct SignInTokens {
  std::string access_token;   // bearer token for the maker's services; its claims are the profile
  std::string refresh_token;  // presented to renew the session
  std::string account_id;     // the "_id" claim of the access token

  // Reads a sign-in or renewal answer ("accessToken", "refreshToken", the access token's
  // "_id" claim); kind "client" naming what is missing. Defined in sign_in_answers.cpp.
  static std::expected<SignInTokens, ApiError> read(const nlohmann::json& answer);
};

// The session of one olympiad (tenant).
struct TenantSession {
  std::string organization;  // also the key under which the session is kept
  std::string access_token;
  std::string refresh_token;  // may be empty
  std::string tenant_user_id;
  Brand brand = 0;

  // Reads a tenant-session answer for the organization and brand: "accessToken" required,
  // "tenantRefreshToken" else "refreshToken" else empty, "tenantUserId" else the token's "_id"
  // claim. Kind "client" naming what is missing. Defined in sign_in_answers.cpp.
  static std::expected<TenantSession, ApiError> read(const nlohmann::json& answer, std::string organization,
                                                     Brand brand);
};

// One olympiad competition open to the student.
struct OlympiadEntry {
  std::string organization;
  std::optional<std::string> brand;  // present only when the organization is one of the slugs
  std::optional<std::string> name;
};

// Who sent a request, taken when its token was chosen.
struct IdentitySnapshot {
  std::optional<std::string> main_account_id;
  std::optional<std::string> tenant_user_id;
  friend bool operator==(const IdentitySnapshot&, const IdentitySnapshot&) = default;
};

// The refresh token presented last whose answer has not arrived.
struct PendingRefresh {
  std::string token;
  std::chrono::steady_clock::time_point first_sent_mono;
  std::chrono::system_clock::time_point first_sent_wall;
  std::uint64_t attempt = 0;
};

struct SessionState {
  std::optional<SignInTokens> main;
  std::optional<std::string> entered_olympiad;
  std::optional<std::vector<OlympiadEntry>> olympiads;
  std::map<std::string, TenantSession> tenants;  // by organization, exact bytes
  std::uint64_t generation = 0;
  bool unpersisted = false;
  bool has_stored_credential = false;
  bool store_checked = false;

  // The tenant session kept under the entered olympiad, or none.
  const TenantSession* current_olympiad() const;
  // Who would send a request for the organization now.
  IdentitySnapshot tenant_session(const std::optional<std::string>& organization) const;
  // Whether the student who took `snapshot` is still the one signed in.
  bool same_identity(const IdentitySnapshot& snapshot, const std::string& organization) const;
};

}  // namespace net
