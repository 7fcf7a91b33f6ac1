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
  // `offline` is every failure to talk to the service at all, told apart by `network`;
  // `not_json` is every answer that came but is not what was asked for, told apart by `answer`.
  // Callers that only ask "was the service reached?" look at the kind alone.
  enum class Kind { offline, server, not_json, no_session, no_olympiad, storage, client };
  enum class Network {
    no_network,   // this computer has no way out (no route, the name does not resolve)
    unreachable,  // the service's server could not be reached (refused, TLS, connect time-out)
    interrupted,  // the connection broke after the request went out, before the answer was whole
    timeout,      // the request was sent and no whole answer came in time
    untrusted,    // the server's certificate was refused, so nothing was sent
  };
  enum class Answer {
    not_json,   // not JSON: a text or missing media type, or a body that does not parse
    too_large,  // longer than an answer of its kind may be; reading stopped there
  };

  Kind kind = Kind::client;
  // offline: the HTTP library's description; not_json: what was wrong with the body, when it
  // was read (the parser's text, or the cap); the others: their message.
  std::string message;
  Network network = Network::no_network;  // offline only
  Answer answer = Answer::not_json;       // not_json only
  std::optional<std::string> code;        // server only
  std::optional<nlohmann::json> details;  // server only
  std::uint16_t status = 0;               // server and not_json
  std::string content_type;               // not_json: the answer's, or "no content type"
  // offline only: the connection was never made, so the service cannot have seen the request
  // (a refresh token sent in it is not spent). Never written to the pages.
  bool never_sent = false;
  // client only: the log's text in place of the message, when the message is the student's.
  std::string detail;
  // client only: the service sent the request on to an address it may not follow (another
  // site, or not https). Worth trying again later: a maintenance page sends everything away
  // for a while.
  bool redirected = false;

  static ApiError offline(std::string message, bool never_sent = false, Network network = Network::no_network);
  static ApiError server(std::string message, std::optional<std::string> code, std::optional<nlohmann::json> details,
                         std::uint16_t status);
  static ApiError not_json(std::string content_type, std::uint16_t status);
  // A body of a JSON answer that does not parse (cut short, or garbled): `reason` is the parser's.
  static ApiError malformed(std::string content_type, std::uint16_t status, std::string reason);
  // An answer longer than `cap` bytes: reading stopped at the cap.
  static ApiError too_large(std::uint16_t status, std::uint64_t cap);
  static ApiError no_session(std::string message);
  static ApiError no_olympiad(std::string what);
  static ApiError storage(std::string message);
  static ApiError client(std::string message);
  // A "client" failure whose cause is a developer's matter: the student reads `sentence`, the
  // log `detail`.
  static ApiError client(std::string sentence, std::string detail);
  // A sign-in or olympiad answer that lacks what it must carry (`detail` names it, for the log).
  static ApiError incomplete_answer(std::string detail);

  // A failure of the HTTP transport: "offline" (with how: no network, the server not reached,
  // the connection cut, a time-out) for failures to connect, send or read; "client" for the
  // rest (building the request, redirects). The never-sent mark is left clear: the request
  // procedures set it.
  static ApiError from_http(const http::Error& error);

  // The JSON "kind": "offline", "unreachable", "interrupted", "timeout", "untrusted", "server", "not-json",
  // "too-large", "no-session", "no-olympiad", "storage", "client".
  std::string_view kind_name() const;
  std::string user_message() const;
  bool is_retryable() const;
  std::optional<std::uint64_t> retry_after_ms() const;
  std::string fmt() const;  // the log text
  // The log text when the page's record leaves out what went wrong: the transport's text of a
  // failure to talk to the service ("unreachable: " and libcurl's words, say), the parser's
  // text of an answer that does not parse, a service's message the pages are not shown, or
  // the developer's detail behind the student's sentence. None when the record says it all.
  std::optional<std::string> hidden_detail() const;

  nlohmann::json to_json() const;
  std::string to_json_text() const;  // compact

  friend bool operator==(const ApiError&, const ApiError&) = default;
};

// The family's text: "offline", "server", "not-json", "no-session", "no-olympiad", "storage",
// "client" (the JSON form writes `ApiError::kind_name`).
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
