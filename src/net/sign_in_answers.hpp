#pragma once

// Reading the sign-in service's answers: the main-session tokens and the tenant session
// (declared with their records in session_state.hpp), the list of olympiad competitions open
// to the student, and the claims inside an access token. All pure: no state, no lock.
//
// The claims of an access token are opened only to read the student's own identity and
// profile, never to decide trust: no signature, issuer or expiry is checked here. Whether a
// token is valid is the services' decision (a 401 starts a renewal).

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "net/session_state.hpp"

namespace net {

// The "oauth" array of an answer, each element read by olympiad_entry_of; anything that is not
// an array gives the empty list.
std::vector<OlympiadEntry> oauth_brands(const nlohmann::json& answer);

// One element of "oauth": the organization is the first text of "organization", "platform",
// "slug"; the brand is that text when it is one of the slugs; the name is "name" when a text.
std::optional<OlympiadEntry> brand_slug(const nlohmann::json& element);

// The claims segment of a token (between the first and second ".", or after the only one),
// base64url without padding, parsed as JSON; none when any of that fails.
std::optional<nlohmann::json> jwt_claims(std::string_view token);

// The "_id" claim when the claims are an object holding it as a text.
std::optional<std::string> token_account_id(std::string_view token);

}  // namespace net
