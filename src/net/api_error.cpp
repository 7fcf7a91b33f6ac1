#include "net/api_error.hpp"

#include <cmath>
#include <limits>

#include "core/json/writer.hpp"

namespace net {

namespace {

constexpr std::string_view kUpdateSentence = "That request wasn't accepted. Please update the app or try again.";

bool withheld_class(const ApiError& e) { return e.code && server_code_class(*e.code) <= 1; }

}  // namespace

std::string_view kind_text(ApiError::Kind kind) {
  switch (kind) {
    case ApiError::Kind::offline: return "offline";
    case ApiError::Kind::server: return "server";
    case ApiError::Kind::not_json: return "not-json";
    case ApiError::Kind::no_session: return "no-session";
    case ApiError::Kind::no_olympiad: return "no-olympiad";
    case ApiError::Kind::storage: return "storage";
    case ApiError::Kind::client: return "client";
  }
  return "client";
}

ApiError ApiError::offline(std::string message, bool never_sent) {
  ApiError e;
  e.kind = Kind::offline;
  e.message = std::move(message);
  e.never_sent = never_sent;
  return e;
}

ApiError ApiError::server(std::string message, std::optional<std::string> code, std::optional<nlohmann::json> details,
                          std::uint16_t status) {
  ApiError e;
  e.kind = Kind::server;
  e.message = std::move(message);
  e.code = std::move(code);
  e.details = std::move(details);
  e.status = status;
  return e;
}

ApiError ApiError::not_json(std::string content_type, std::uint16_t status) {
  ApiError e;
  e.kind = Kind::not_json;
  e.content_type = content_type.empty() ? std::string("no content type") : std::move(content_type);
  e.status = status;
  return e;
}

namespace {
ApiError plain(ApiError::Kind kind, std::string message) {
  ApiError e;
  e.kind = kind;
  e.message = std::move(message);
  return e;
}
}  // namespace

ApiError ApiError::no_session(std::string message) { return plain(Kind::no_session, std::move(message)); }
ApiError ApiError::no_olympiad(std::string what) { return plain(Kind::no_olympiad, std::move(what)); }
ApiError ApiError::storage(std::string message) { return plain(Kind::storage, std::move(message)); }
ApiError ApiError::client(std::string message) { return plain(Kind::client, std::move(message)); }

ApiError session_replaced_text() { return ApiError::no_session("This session was replaced on this computer."); }

ApiError ApiError::from_http(const http::Error& error) {
  using K = http::Error::Kind;
  switch (error.kind) {
    case K::connect:
    case K::timeout:
    case K::send:
    case K::receive:
    case K::decode:
    case K::cancelled:
      return offline(error.message);
    case K::build:
    case K::redirect:
      break;
  }
  return client(error.message);
}

std::string ApiError::user_message() const {
  switch (kind) {
    case Kind::offline: return "You are offline.";
    case Kind::server: return withheld_class(*this) ? std::string(kUpdateSentence) : message;
    case Kind::not_json: return "Something answered, but not with what we expected. Try again in a moment.";
    case Kind::no_olympiad: return "no olympiad session for " + message;
    case Kind::no_session:
    case Kind::storage:
    case Kind::client: return message;
  }
  return message;
}

bool ApiError::is_retryable() const {
  switch (kind) {
    case Kind::offline:
    case Kind::not_json: return true;
    case Kind::no_session:
    case Kind::no_olympiad:
    case Kind::storage:
    case Kind::client: return false;
    case Kind::server: break;
  }
  if (code) {
    if (code->starts_with("OGC_")) return is_temporary_group_code(*code);
    if (server_code_class(*code) == 1) return false;
    if (is_exam_code(*code)) return false;
  }
  return status == 429 || status >= 500;
}

std::optional<std::uint64_t> ApiError::retry_after_ms() const {
  if (kind != Kind::server || !details || !details->is_object()) return std::nullopt;
  auto it = details->find("retryAfterMs");
  if (it == details->end() || !it->is_number()) return std::nullopt;
  if (it->is_number_unsigned()) return it->get<std::uint64_t>();
  if (it->is_number_integer()) {
    auto v = it->get<std::int64_t>();
    if (v >= 0) return static_cast<std::uint64_t>(v);
    return std::nullopt;
  }
  double v = it->get<double>();
  if (!std::isfinite(v) || v < 0) return std::nullopt;
  double r = std::round(v);  // halves away from zero
  if (r >= 18446744073709551616.0) return std::numeric_limits<std::uint64_t>::max();
  return static_cast<std::uint64_t>(r);
}

std::string ApiError::fmt() const {
  switch (kind) {
    case Kind::offline: return "offline: " + user_message();
    case Kind::server:
      if (code) return "server " + std::to_string(status) + " " + *code + ": " + message;
      return "server " + std::to_string(status) + ": " + user_message();
    case Kind::not_json: return "expected JSON, got " + content_type + " with status " + std::to_string(status);
    case Kind::no_session: return "no session: " + message;
    case Kind::no_olympiad: return user_message();
    case Kind::storage: return "secure storage: " + message;
    case Kind::client: return "client: " + message;
  }
  return message;
}

nlohmann::json ApiError::to_json() const {
  nlohmann::json j = nlohmann::json::object();
  j["kind"] = std::string(kind_text(kind));
  j["message"] = user_message();
  j["retryable"] = is_retryable();
  if (kind == Kind::not_json) {
    j["status"] = status;
    j["contentType"] = content_type;
  } else if (kind == Kind::server) {
    j["status"] = status;
    if (!code) {
      j["serverMessage"] = message;
    } else {
      j["code"] = *code;
      unsigned cls = server_code_class(*code);
      if (cls >= 2) j["serverMessage"] = message;
      if (details) j["details"] = *details;
      if (cls == 0) {
        if (auto ms = retry_after_ms()) j["retryAfterMs"] = *ms;
      }
    }
  }
  return j;
}

std::string ApiError::to_json_text() const { return core::json::write(to_json()); }

}  // namespace net
