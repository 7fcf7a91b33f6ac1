#pragma once

// RecordingCallError: how the recording engine sees a failed call to the recording service.
// Its class decides what the engine does; its display text goes into the engine's log lines
// and events.

#include <cstdint>
#include <optional>
#include <string>

#include "net/api_error.hpp"
#include "net/brand.hpp"

namespace net {

struct RecordingCallError {
  enum class Kind { session_gone, retryable, offline, fatal, refused_for_identity, access_token_expired, other };
  Kind kind = Kind::other;
  std::string text;  // empty for access_token_expired
  // Kind other from a source the operating system does not allow: the settings page that
  // can lift the refusal ("screen" or "camera").
  std::optional<std::string> settings;

  // By status: 400 fatal; 401 with a recording grant session gone ("the recording grant is no
  // longer valid: …"), without one the access token expired; 403 refused for this identity;
  // 404 and 409 session gone; 410 session gone ("this code has already been used: …");
  // every other status retryable.
  static RecordingCallError from_status(std::uint16_t status, std::string message, bool with_grant);

  std::string fmt() const;

  friend bool operator==(const RecordingCallError&, const RecordingCallError&) = default;
};

// The call a recording-service request was made with.
struct RecordingCallContext {
  Brand brand = 0;
  std::optional<std::string> grant_token;
};

// Turns the ApiError of a recording call into its RecordingCallError. Kinds the engine cannot
// act on besides failing also write a line to standard error ("[recording] <brand>: …").
RecordingCallError session_error_message(const RecordingCallContext& context, ApiError error);

}  // namespace net
