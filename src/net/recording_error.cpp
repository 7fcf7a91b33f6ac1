#include "net/recording_error.hpp"

#include <cstdio>

namespace net {

namespace {

void to_stderr(const RecordingCallContext& context, const std::string& rest) {
  std::string line = "[recording] " + std::string(brand_slug(context.brand)) + ": " + rest + "\n";
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
}

}  // namespace

RecordingCallError RecordingCallError::from_status(std::uint16_t status, std::string message, bool with_grant) {
  using K = Kind;
  switch (status) {
    case 400:
      return {K::fatal, std::move(message)};
    case 401:
      if (with_grant) return {K::session_gone, "the recording grant is no longer valid: " + message};
      return {K::access_token_expired, {}};
    case 403:
      return {K::refused_for_identity, std::move(message)};
    case 404:
    case 409:
      return {K::session_gone, std::move(message)};
    case 410:
      return {K::session_gone, "this code has already been used: " + message};
    default:
      return {K::retryable, std::move(message)};
  }
}

std::string RecordingCallError::fmt() const {
  switch (kind) {
    case Kind::session_gone:
      return "session gone: " + text;
    case Kind::retryable:
      return "retryable: " + text;
    case Kind::offline:
      return "offline: " + text;
    case Kind::fatal:
      return "fatal: " + text;
    case Kind::refused_for_identity:
      return "refused for this identity: " + text;
    case Kind::access_token_expired:
      return "the access token expired";
    case Kind::other:
      return text;
  }
  return text;
}

RecordingCallError session_error_message(const RecordingCallContext& context, ApiError error) {
  using K = RecordingCallError::Kind;
  switch (error.kind) {
    case ApiError::Kind::offline:
      return {K::offline, error.user_message()};
    case ApiError::Kind::server:
      return RecordingCallError::from_status(error.status, std::move(error.message), context.grant_token.has_value());
    case ApiError::Kind::not_json:
      to_stderr(context, error.fmt());
      return {K::fatal, error.user_message()};
    case ApiError::Kind::no_session:
      to_stderr(context, "no session (" + error.message + ")");
      return {K::access_token_expired, {}};
    case ApiError::Kind::no_olympiad:
      to_stderr(context, "no olympiad session for " + error.message);
      return {K::access_token_expired, {}};
    case ApiError::Kind::storage:
    case ApiError::Kind::client:
      to_stderr(context, error.fmt());
      return {K::fatal, error.user_message()};
  }
  return {K::other, error.fmt()};
}

}  // namespace net
