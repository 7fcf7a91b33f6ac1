// The services' error codes as the client knows them, and which code of a failed answer is
// kept for which path. Codes are compared byte for byte.

#include <algorithm>
#include <array>

#include "net/api_error.hpp"

namespace net {

namespace {

// The size is written out: one name too many does not compile, but one too few leaves an empty
// entry at the end, which listed would match against an empty code. Change the number together
// with the names; the same holds for the tables below.
constexpr std::array<std::string_view, 67> kGrandFinal = {
    "GF_NOT_V2",
    "GF_SEASON_NOT_OPEN",
    "GF_REGISTRATION_CLOSED",
    "GF_NOT_ELIGIBLE",
    "GF_DRAFT_NOT_ALLOWED",
    "GF_ALREADY_ELIGIBLE",
    "GF_ALREADY_WAITING",
    "GF_HAS_PARTICIPATION",
    "GF_WAITING_NOT_ACCEPTED",
    "GF_WAITING_LIST",
    "GF_PARTICIPANT_INACTIVE",
    "GF_PAYMENT_NOT_PAYABLE",
    "GF_VISA_DATE_REQUIRED",
    "GF_VISA_DATE_INVALID",
    "GF_VISA_DATE_PAST",
    "GF_VISA_CONFIRM_REQUIRED",
    "GF_TEACHER_HAS_GROUP",
    "GF_TEACHER_IS_FLEXY",
    "GF_ALREADY_REGISTERED",
    "GF_GUEST_INVALID",
    "GF_GUEST_CAP_REACHED",
    "GF_SEASON_LOCKED",
    "GF_FORBIDDEN",
    "GF_DEPOSIT_FIRST",
    "GF_CONTRACT_REQUIRED",
    "GF_GROUP_CONTRACT_REQUIRED",
    "GF_ACCOMPANYING_REQUIRED",
    "GF_VISA_DATE_AFTER_START",
    "GF_CONTRACT_NOT_AVAILABLE",
    "GF_CONTRACT_ALREADY_SIGNED",
    "GF_CONTRACT_NOT_READ",
    "GF_CONTRACT_BIRTH_REQUIRED",
    "GF_CONTRACT_GUARDIAN_REQUIRED",
    "GF_CONTRACT_SIGNER_INVALID",
    "GF_CONTRACT_SIGNATURE_INVALID",
    "GF_CONTRACT_TEMPLATE_STALE",
    "GF_CONTRACT_CODE_INVALID",
    "GF_CONTRACT_CODE_EXPIRED",
    "GF_CONTRACT_CODE_COOLDOWN",
    "GF_CONTRACT_CODE_LIMIT",
    "GF_INVITATION_NOT_NEEDED",
    "GF_CONTRACT_PLACE_REQUIRED",
    "GF_INVITATION_DEPOSIT_REQUIRED",
    "GF_CONTRACT_VISA_FIRST",
    "GF_SWITCH_DEPOSIT_PAID",
    "GF_SWITCH_NOT_AVAILABLE",
    "GF_SWITCH_PAYMENT_IN_PROGRESS",
    "GF_SWITCH_SAME",
    "GF_ORGANIZATION_FIXED",
    "GF_GRADE_NOT_ELIGIBLE",
    "GF_INVITATION_NOT_AVAILABLE",
    "GF_INVITATION_CONTRACT_REQUIRED",
    "GF_INVITATION_NO_INVITEES",
    "GF_INVITATION_NOTHING_CHANGED",
    "GF_INVITATION_BAD_INVITEE",
    "GF_INVITATION_UNSUPPORTED_CHARS",
    "GF_INVITATION_NAME_TOO_WIDE",
    "GF_INVITATION_TOO_MANY",
    "GF_INVITATION_BUSY",
    "GF_INVITATION_PDF_GONE",
    "GF_INVITATION_GROUP_LETTER",
    "GF_INVITATION_BAD_PACKAGE",
    "GF_INVITATION_NOT_FOUND",
    "GF_INVITATION_TOO_OFTEN",
    "GF_TRACK_INACTIVE",
    "GF_INVITATION_CLOSED",
    "GF_GUEST_CLOSED",
};

constexpr std::array<std::string_view, 6> kLoyalty = {
    "LOYALTY_FX_STALE",      "LOYALTY_CODE_EXCESS",     "LOYALTY_CODE_IN_USE",
    "LOYALTY_CODE_ONE_EXAM", "LOYALTY_CODE_NOT_ACTIVE", "LOYALTY_CODE_NOT_ALLOWED",
};

// Upper and lower case are both meant literally: NOT_LINKED and not_linked are two separate
// entries, since the comparison is exact.
constexpr std::array<std::string_view, 50> kAccount = {
    "APPLE_NOT_AVAILABLE",
    "INVALID_REQUEST",
    "RATE_LIMITED",
    "AUTH_ATTEMPT_EXPIRED",
    "AUTH_ATTEMPT_UNVERIFIED",
    "APPLE_TOKEN_INVALID",
    "GOOGLE_TOKEN_INVALID",
    "ACCOUNT_UNAVAILABLE",
    "SIGNIN_SUSPENDED",
    "PROXY_SESSION",
    "LINK_TOKEN_INVALID",
    "APPLE_ID_IN_USE",
    "ACCOUNT_HAS_OTHER_APPLE_ID",
    "GOOGLE_ACCOUNT_IN_USE",
    "ACCOUNT_HAS_OTHER_GOOGLE_ACCOUNT",
    "LAST_SIGN_IN_METHOD",
    "NOT_LINKED",
    "ACCOUNT_DELETION_SCHEDULED",
    "ACCOUNT_DELETION_IN_PROGRESS",
    "APPLE_REGISTRATION_EXPIRED",
    "REGISTRATION_IDENTITY_MISMATCH",
    "ACCOUNT_NOT_FOUND",
    "ACCOUNT_DELETION_DISABLED",
    "ACCOUNT_DELETION_NOT_AVAILABLE",
    "ACCOUNT_DELETED",
    "ACCOUNT_DELETION_CANCEL_REFUSED",
    "ACCOUNT_DELETION_CANCEL_UNAVAILABLE",
    "guardian_declined",
    "CONFIRM_REQUIRED",
    "REAUTH_REQUIRED",
    "REAUTH_METHOD_UNAVAILABLE",
    "REAUTH_METHOD_RECENTLY_CHANGED",
    "REAUTH_FAILED",
    "REAUTH_EXPIRED",
    "REAUTH_RATE",
    "EXAM_IN_PROGRESS",
    "RECORDING_UPLOAD_PENDING",
    "PREFLIGHT_UNAVAILABLE",
    "guardian_email_required",
    "guardian_email_invalid",
    "guardian_email_same_as_account",
    "guardian_email_rejected",
    "consent_not_needed",
    "consent_declined",
    "cooldown",
    "too_many_sends",
    "too_many_addresses",
    "proxy_user",
    "not_linked",
    "svo_unreachable",
};

constexpr std::array<std::string_view, 8> kExam = {
    "EXAM_REMOVE_TEAM",      "EXAM_REMOVE_CLOSED",      "EXAM_REMOVE_STARTED",     "EXAM_REMOVE_NOT_FREE",
    "EXAM_REMOVE_NOT_FOUND", "EXAM_GRADE_NOT_ELIGIBLE", "EXAM_REMOVE_HAS_RECORDS", "EXAM_QUESTIONS_NOT_READY",
};

constexpr std::array<std::string_view, 5> kTemporaryGroup = {
    "OGC_INTERNAL", "OGC_NOT_READY", "OGC_BUSY_RETRY", "OGC_STORAGE_ERROR", "OGC_STORAGE_UNAVAILABLE",
};

// Prefixes under which a code missing from the tables can still be kept, if the rest of it has the
// shape open_family_code asks for. No prefix begins another, so their order does not matter.
constexpr std::array<std::string_view, 5> kOpenFamilies = {"OGC_", "AI_", "GF_", "PROMO_", "APP_"};

template <std::size_t N>
bool listed(const std::array<std::string_view, N>& table, std::string_view code) {
  return std::find(table.begin(), table.end(), code) != table.end();
}

// Points into `value`, so the result is good only while that JSON lives unchanged; the callers
// return copies. Null when the answer is no object, has no "code", or holds something other than
// text there, such as {"code": 409}.
const std::string* code_text(const nlohmann::json& value) {
  if (!value.is_object()) return nullptr;
  auto it = value.find("code");
  if (it == value.end() || !it->is_string()) return nullptr;
  return it->get_ptr<const std::string*>();
}

// The result is a view into the caller's text and must not outlive it. The fixed set of ASCII
// blanks keeps the result independent of the locale.
std::string_view trim(std::string_view s) {
  auto space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
  while (!s.empty() && space(s.front())) s.remove_prefix(1);
  while (!s.empty() && space(s.back())) s.remove_suffix(1);
  return s;
}

}  // namespace

bool is_grand_final_code(std::string_view code) { return listed(kGrandFinal, code); }
bool is_exam_code(std::string_view code) { return listed(kExam, code); }
bool is_temporary_group_code(std::string_view code) { return listed(kTemporaryGroup, code); }

// Classes by code alone, without the path. OGC_ comes first, so each temporary group code is 0. A
// listed GF_ code skips the family test and ends as 2: GF_FORBIDDEN gives 2, an unlisted
// GF_SOMETHING gives 1. Only the prefix counts here, so "AI_7" is 1 although open_family_code
// refuses it. Unknown codes also give 2.
unsigned server_code_class(std::string_view code) {
  if (code.starts_with("OGC_")) return 0;
  if (!is_grand_final_code(code) &&
      (code.starts_with("AI_") || code.starts_with("GF_") || code.starts_with("PROMO_") || code.starts_with("APP_")))
    return 1;
  if (is_exam_code(code)) return 3;
  if (code == "LOG_NOT_OWNER") return 4;
  return 2;
}

// Listed grand final codes are left to payment_or_account_code, which keeps them only under its
// own paths; other codes of a family are kept whatever the path.
std::optional<std::string> open_family_code(const nlohmann::json& value) {
  const std::string* code = code_text(value);
  if (!code || is_grand_final_code(*code)) return std::nullopt;
  for (std::string_view family : kOpenFamilies) {
    if (!std::string_view(*code).starts_with(family)) continue;
    std::string_view rest = std::string_view(*code).substr(family.size());
    // The part after the prefix must be 2 to 48 capitals or underscores, so free text cannot pass
    // as a code. "PROMO_EXPIRED" passes with 7 characters, "AI_X" is too short and "APP_V2" fails
    // on its digit.
    bool shape = rest.size() >= 2 && rest.size() <= 48 &&
                 std::all_of(rest.begin(), rest.end(), [](char c) { return (c >= 'A' && c <= 'Z') || c == '_'; });
    if (shape) return *code;
  }
  return std::nullopt;
}

// The path picks the tables. GF_FORBIDDEN is kept under /api/payment/ and /api/gf/ but dropped
// under /api/user/, and a loyalty code is kept only under /api/payment/. The closing slash is part
// of the test, so "/api/payment" alone keeps nothing.
std::optional<std::string> payment_or_account_code(std::string_view path, const nlohmann::json& value) {
  const std::string* code = code_text(value);
  if (!code) return std::nullopt;
  if (path.starts_with("/api/payment/")) {
    if (is_grand_final_code(*code) || listed(kLoyalty, *code)) return *code;
  } else if (path.starts_with("/api/gf/")) {
    if (is_grand_final_code(*code)) return *code;
  } else if (path.starts_with("/api/user/")) {
    if (listed(kAccount, *code)) return *code;
  }
  return std::nullopt;
}

// Both conditions are needed: a listed exam code in an answer from another path is not kept.
std::optional<std::string> exam_code(std::string_view path, const nlohmann::json& value) {
  const std::string* code = code_text(value);
  if (code && path.starts_with("/api/exam/") && is_exam_code(*code)) return *code;
  return std::nullopt;
}

std::optional<std::string> log_code(std::string_view path, const nlohmann::json& value) {
  const std::string* code = code_text(value);
  if (code && path.starts_with("/api/utils/log/") && *code == "LOG_NOT_OWNER") return *code;
  return std::nullopt;
}

// Copies just these two fields, trimmed, and only when they are text: {"grade": " 9 ", "reason":
// ""} gives {"grade": "9"}, while a numeric grade is left out.
std::optional<nlohmann::json> exam_details(const nlohmann::json& value) {
  if (!value.is_object()) return std::nullopt;
  nlohmann::json out = nlohmann::json::object();
  for (const char* name : {"grade", "reason"}) {
    auto it = value.find(name);
    if (it == value.end() || !it->is_string()) continue;
    auto text = trim(it->get_ref<const std::string&>());
    if (!text.empty()) out[name] = std::string(text);
  }
  // With nothing usable the answer is nullopt, so a caller never gets an empty object.
  if (out.empty()) return std::nullopt;
  return out;
}

// True when the whole trimmed message is one address. Words before it fail the prefix test and
// words after it bring a space, so a sentence containing an address is not bare. The prefixes are
// matched in lower case only.
bool is_bare_address(std::string_view message) {
  auto t = trim(message);
  return t.size() >= 7 && (t.starts_with("http://") || t.starts_with("https://")) &&
         t.find(' ') == std::string_view::npos;
}

}  // namespace net
