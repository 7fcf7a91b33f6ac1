#pragma once

// ApiError: the failure of every operation that talks to the organiser's services or to the
// credential store, and the failure answer of the commands that call them. It keeps what
// went wrong in a form the core acts on and gives three views of it: the JSON record for the
// pages (`to_json`), a sentence for the student (`user_message`) and the log text (`fmt`).
//
// This file also holds the services' error codes as the client knows them: which code of a
// failed answer is kept for which path, the class of a code and what is worth retrying.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "net/http.hpp"

namespace net {

struct ApiError {
  enum class Kind { offline, server, not_json, no_session, no_olympiad, storage, client };

  Kind kind = Kind::client;
  // offline: the HTTP library's description; not_json: unused; the others: their message.
  std::string message;
  std::optional<std::string> code;        // server only
  std::optional<nlohmann::json> details;  // server only
  std::uint16_t status = 0;               // server and not_json
  std::string content_type;               // not_json: the answer's, or "no content type"
  // offline only: the connection was never made, so the service cannot have seen the request
  // (a refresh token sent in it is not spent). Never written to the pages.
  bool never_sent = false;

  static ApiError offline(std::string message, bool never_sent = false);
  static ApiError server(std::string message, std::optional<std::string> code, std::optional<nlohmann::json> details,
                         std::uint16_t status);
  static ApiError not_json(std::string content_type, std::uint16_t status);
  static ApiError no_session(std::string message);
  static ApiError no_olympiad(std::string what);
  static ApiError storage(std::string message);
  static ApiError client(std::string message);

  // A failure of the HTTP transport: "offline" for time-outs, failed connections and
  // failures while sending or reading; "client" for the rest (building the request,
  // redirects). The never-sent mark is left clear: the request procedures set it.
  static ApiError from_http(const http::Error& error);

  std::string user_message() const;
  bool is_retryable() const;
  std::optional<std::uint64_t> retry_after_ms() const;
  std::string fmt() const;  // the log text

  nlohmann::json to_json() const;
  std::string to_json_text() const;  // compact

  friend bool operator==(const ApiError&, const ApiError&) = default;
};

// "offline", "server", "not-json", "no-session", "no-olympiad", "storage", "client".
std::string_view kind_text(ApiError::Kind kind);

// The expired-session error: "no-session", "This session was replaced on this computer.".
ApiError session_replaced_text();

// 0: "OGC_…"; 1: other "AI_", "GF_", "PROMO_", "APP_" codes that are not listed Grand Final
// codes; 2: every other code; 3: the exam codes; 4: LOG_NOT_OWNER.
unsigned server_code_class(std::string_view code);

bool is_grand_final_code(std::string_view code);
bool is_exam_code(std::string_view code);
bool is_temporary_group_code(std::string_view code);

// Code extraction from the parsed answer of a failed request ("code" when it is a JSON text).
std::optional<std::string> open_family_code(const nlohmann::json& value);
std::optional<std::string> payment_or_account_code(std::string_view path, const nlohmann::json& value);
std::optional<std::string> exam_code(std::string_view path, const nlohmann::json& value);
std::optional<std::string> log_code(std::string_view path, const nlohmann::json& value);
// {"grade", "reason"} from the answer's non-blank texts of those names (trimmed); none when neither.
std::optional<nlohmann::json> exam_details(const nlohmann::json& value);

// The sentence test of a service's message: a bare address ("http(s)://…" without a space,
// at least 7 bytes after trimming) is not a sentence.
bool is_bare_address(std::string_view message);

}  // namespace net
