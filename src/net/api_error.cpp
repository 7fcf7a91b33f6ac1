/*
 * Builds ApiError values and renders them for their readers. The factories set the kind and the
 * fields that go with it; from_http maps transport failures onto them. From those fields
 * user_message() makes the student's sentence, fmt() the full technical text, hidden_detail() the
 * part the student does not see, and to_json() the record for the pages. The class of a server
 * code decides how much of the server's own message gets through, so these four must agree on it.
 */
#include "net/api_error.hpp"

#include <cmath>
#include <limits>

#include "core/json/writer.hpp"

namespace net {

namespace {

// Replaces the server's message for codes of class 0 and 1.
constexpr std::string_view kUpdateSentence = "That request wasn't accepted. Please update the app or try again.";

// An error without a code is never withheld, so its message reaches the student as it stands.
bool withheld_class(const ApiError& e) { return e.code && server_code_class(*e.code) <= 1; }

}  // namespace

std::string_view kind_text(ApiError::Kind kind) {
  switch (kind) {
    case ApiError::Kind::offline:
      return "offline";
    case ApiError::Kind::server:
      return "server";
    case ApiError::Kind::not_json:
      return "not-json";
    case ApiError::Kind::no_session:
      return "no-session";
    case ApiError::Kind::no_olympiad:
      return "no-olympiad";
    case ApiError::Kind::storage:
      return "storage";
    case ApiError::Kind::client:
      return "client";
  }
  // Reached only by a value outside the enumerators; the switch has no default, so a compiler can
  // warn when a new kind is left out.
  return "client";
}

ApiError ApiError::offline(std::string message, bool never_sent, Network network) {
  ApiError e;
  e.kind = Kind::offline;
  e.message = std::move(message);
  e.never_sent = never_sent;
  e.network = network;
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
  // The placeholder keeps fmt() readable: "expected JSON, got no content type with status 200".
  e.content_type = content_type.empty() ? std::string("no content type") : std::move(content_type);
  e.status = status;
  return e;
}

ApiError ApiError::malformed(std::string content_type, std::uint16_t status, std::string reason) {
  ApiError e = not_json(std::move(content_type), status);
  // A non-empty message is what sets this apart from a plain not_json error: fmt() then adds "that
  // does not parse", and hidden_detail() has something to return.
  e.message = std::move(reason);
  return e;
}

ApiError ApiError::too_large(std::uint16_t status, std::uint64_t cap) {
  ApiError e = not_json("", status);
  // Shares the kind not_json, so code that switches on kind must also look at answer; kind_name(),
  // is_retryable() and to_json() do.
  e.answer = Answer::too_large;
  e.message = "the answer is longer than " + std::to_string(cap) + " bytes; reading stopped there";
  return e;
}

namespace {
// Sets the kind and the message; every other field keeps its default.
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
// The sentence is for the student. The detail takes its place in fmt() and is what makes
// hidden_detail() return a text.
ApiError ApiError::client(std::string sentence, std::string detail) {
  ApiError e = plain(Kind::client, std::move(sentence));
  e.detail = std::move(detail);
  return e;
}
ApiError ApiError::incomplete_answer(std::string detail) {
  return client("The service's answer was incomplete, so this did not go through. Try again in a moment.",
                std::move(detail));
}

ApiError session_replaced_text() { return ApiError::no_session("This session was replaced on this computer."); }

// Splits transport failures by what the student can be told. never_sent is passed as false
// throughout; a caller that knows better sets it afterwards, as transport_error in the API client
// does.
ApiError ApiError::from_http(const http::Error& error) {
  using K = http::Error::Kind;
  switch (error.kind) {
    case K::no_network:
      return offline(error.message, false, Network::no_network);
    case K::connect:
      return offline(error.message, false, Network::unreachable);
    case K::untrusted:
      return offline(error.message, false, Network::untrusted);
    // A time-out before anything went out is a server that could not be reached in time.
    case K::timeout:
      // With sent true the server had the request and was slow, so the student reads "took too
      // long to answer"; with sent false, "could not be reached".
      return offline(error.message, false, error.sent ? Network::timeout : Network::unreachable);
    case K::send:
    case K::receive:
    case K::decode:
      return offline(error.message, false, Network::interrupted);
    case K::cancelled:
      // A cancelled request follows the same split: broken off if it had gone out, unreachable if
      // not.
      return offline(error.message, false, error.sent ? Network::interrupted : Network::unreachable);
    case K::redirect: {
      ApiError e = client(
          "The service sent this request on to another address, and Corvantis did not follow it. Try again later.",
          error.message);
      // Makes this the one client error that is_retryable() allows.
      e.redirected = true;
      return e;
    }
    case K::build:
      break;
  }
  return client(error.message);
}

// Finer than kind_text: an offline error is named after its network cause, and only no_network is
// still called "offline". An over-long answer is "too-large" although its kind is not_json. Pages
// receive this name as "kind".
std::string_view ApiError::kind_name() const {
  if (kind == Kind::offline) {
    switch (network) {
      case Network::no_network:
        return "offline";
      case Network::unreachable:
        return "unreachable";
      case Network::interrupted:
        return "interrupted";
      case Network::timeout:
        return "timeout";
      case Network::untrusted:
        return "untrusted";
    }
  }
  if (kind == Kind::not_json && answer == Answer::too_large) return "too-large";
  return kind_text(kind);
}

namespace {
std::string network_sentence(ApiError::Network network) {
  switch (network) {
    case ApiError::Network::no_network:
      return "You are offline.";
    case ApiError::Network::unreachable:
      return "The service could not be reached. Try again in a moment.";
    case ApiError::Network::interrupted:
      return "The connection to the service broke before its answer was complete. Try again in a moment.";
    case ApiError::Network::timeout:
      return "The service took too long to answer. Try again in a moment.";
    case ApiError::Network::untrusted:
      return "The connection to the service was not trusted, so nothing was sent. A network that asks you to sign "
             "in first (at a hotel or a school, say) or a program that inspects connections can cause this.";
  }
  return "You are offline.";
}
}  // namespace

std::string ApiError::user_message() const {
  switch (kind) {
    case Kind::offline:
      return network_sentence(network);
    case Kind::server:
      // The server's message is swapped only for a withheld code; fmt() still shows the original.
      return withheld_class(*this) ? std::string(kUpdateSentence) : message;
    case Kind::not_json:
      if (answer == Answer::too_large) return "The service's answer was too large to read.";
      return "Something answered, but not with what we expected. Try again in a moment.";
    case Kind::no_olympiad:
      // For this kind message holds only what the session was for, not a whole sentence.
      return "no olympiad session for " + message;
    case Kind::no_session:
    case Kind::storage:
    case Kind::client:
      return message;
  }
  return message;
}

bool ApiError::is_retryable() const {
  switch (kind) {
    case Kind::offline:
      return network != Network::untrusted;  // the same certificate would come again
    case Kind::not_json:
      return answer != Answer::too_large;  // the same answer would come again
    case Kind::client:
      return redirected;
    case Kind::no_session:
    case Kind::no_olympiad:
    case Kind::storage:
      return false;
    case Kind::server:
      break;
  }
  if (code) {
    // Group codes are settled first and by the code alone: a temporary one may be retried whatever
    // its status, and any other may not, even with a 503.
    if (code->starts_with("OGC_")) return is_temporary_group_code(*code);
    // Class 1 and exam codes are final, so they must return before the status is consulted.
    if (server_code_class(*code) == 1) return false;
    if (is_exam_code(*code)) return false;
  }
  // For the remaining codes and for none: 429 and 503 may be retried, 404 may not.
  return status == 429 || status >= 500;
}

std::optional<std::uint64_t> ApiError::retry_after_ms() const {
  // The wait is read from the error's details, not from an HTTP header; any other shape gives no
  // value.
  if (kind != Kind::server || !details || !details->is_object()) return std::nullopt;
  auto it = details->find("retryAfterMs");
  if (it == details->end() || !it->is_number()) return std::nullopt;
  // Must come before the signed test, which is also true for unsigned numbers; reading a value
  // above the signed 64-bit maximum as signed would turn it negative.
  if (it->is_number_unsigned()) return it->get<std::uint64_t>();
  if (it->is_number_integer()) {
    auto v = it->get<std::int64_t>();
    // A non-negative signed number is accepted as well, as JSON built in code can hold one; a
    // negative wait is dropped, not read as zero.
    if (v >= 0) return static_cast<std::uint64_t>(v);
    return std::nullopt;
  }
  double v = it->get<double>();
  // Rejects NaN, infinities and negatives, none of which can be converted to an unsigned wait.
  if (!std::isfinite(v) || v < 0) return std::nullopt;
  // For example, 1500.5 becomes 1501.
  double r = std::round(v);  // halves away from zero
  // The literal is 2^64, one more than the largest result. Converting such a double would be
  // undefined behaviour, so it is held at the maximum.
  if (r >= 18446744073709551616.0) return std::numeric_limits<std::uint64_t>::max();
  return static_cast<std::uint64_t>(r);
}

// The technical text, with less held back than in user_message(): it may carry transport, parser
// and server wording.
std::string ApiError::fmt() const {
  switch (kind) {
    case Kind::offline:
      // The student's sentence alone when there is no network; else what the library said.
      if (network == Network::no_network) return "offline: " + user_message();
      return std::string(kind_name()) + ": " + message;
    case Kind::server:
      // Prints the raw message even for a withheld code, so this text is not the one to show the
      // student.
      if (code) return "server " + std::to_string(status) + " " + *code + ": " + message;
      return "server " + std::to_string(status) + ": " + user_message();
    case Kind::not_json:
      if (answer == Answer::too_large) return "answer too large with status " + std::to_string(status) + ": " + message;
      // A message is present only when parsing was tried and failed; without one, the media type
      // alone decided.
      if (!message.empty())
        return "expected JSON, got " + content_type + " with status " + std::to_string(status) +
               " that does not parse: " + message;
      return "expected JSON, got " + content_type + " with status " + std::to_string(status);
    case Kind::no_session:
      return "no session: " + message;
    case Kind::no_olympiad:
      return user_message();
    case Kind::storage:
      return "secure storage: " + message;
    case Kind::client:
      // The detail wins over the sentence when there is one, since it says more about the cause.
      return "client: " + (detail.empty() ? message : detail);
  }
  return message;
}

// Returns a value only where the student's sentence leaves something out, and none where
// user_message() already says it all.
std::optional<std::string> ApiError::hidden_detail() const {
  switch (kind) {
    case Kind::offline:
      // The student reads one sentence per way of failing; what the transport said is here
      // only: a refused connection, a proxy that breaks TLS, an unreadable trust store.
      if (message.empty()) return std::nullopt;
      return std::string(kind_name()) + ": " + message;
    case Kind::not_json:
      // The parser's text, or the cap that stopped the reading.
      if (message.empty()) return std::nullopt;
      return fmt();
    case Kind::server:
      // A code whose message the pages do not get.
      if (!withheld_class(*this) || message.empty()) return std::nullopt;
      // Only withheld codes get here, so fmt() takes its branch with the code and prints the
      // message the student did not get.
      return fmt();
    case Kind::client:
      if (detail.empty()) return std::nullopt;
      return fmt();
    case Kind::no_session:
    case Kind::no_olympiad:
    case Kind::storage:
      break;
  }
  return std::nullopt;
}

// kind, message and retryable are present for every error; the other keys depend on the kind, and
// pages must expect them to be absent. message is the student's sentence, so a withheld server
// text does not enter through it.
nlohmann::json ApiError::to_json() const {
  nlohmann::json j = nlohmann::json::object();
  j["kind"] = std::string(kind_name());
  j["message"] = user_message();
  j["retryable"] = is_retryable();
  if (kind == Kind::not_json) {
    j["status"] = status;
    // Left out for an over-long answer, where content_type is only a placeholder.
    if (answer == Answer::not_json) j["contentType"] = content_type;
  } else if (kind == Kind::server) {
    j["status"] = status;
    if (!code) {
      // Without a code nothing is withheld, so the server's message goes out under its own key
      // too.
      j["serverMessage"] = message;
    } else {
      j["code"] = *code;
      unsigned cls = server_code_class(*code);
      // The counterpart of withheld_class: classes 0 and 1 get no serverMessage, classes from 2 up
      // do.
      if (cls >= 2) j["serverMessage"] = message;
      if (details) j["details"] = *details;
      if (cls == 0) {
        // Only class 0 adds the wait, and only when the details hold a usable one:
        // {"retryAfterMs": 1500} there gives 1500 at the top level as well.
        if (auto ms = retry_after_ms()) j["retryAfterMs"] = *ms;
      }
    }
  }
  return j;
}

std::string ApiError::to_json_text() const { return core::json::write(to_json()); }

}  // namespace net
