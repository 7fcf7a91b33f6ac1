#pragma once

// ApiClient: the HTTP side of the service client. It holds the three HTTP clients (general
// 30 s, main-session renewal 10 s, tenant-session renewal 30 s; a 10 s connect time-out for
// all), the identity headers every API request carries and the services' clock, and turns an
// ApiRequest into the service's JSON answer or an ApiError. It sends exactly what it is
// given: host, token and renewal on 401 are the callers' choice, and nothing is retried here.
//
// As with http::Client::perform: under g++ 12 pass a named ApiRequest, not a braced temporary
// inside the co_await expression.
//
// The two renewal clients never reuse a connection: a renewal presents a rotating refresh
// token, and a request sent twice would spend it twice.

#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include <boost/asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include "core/clock.hpp"
#include "net/address.hpp"
#include "net/api_error.hpp"
#include "net/http.hpp"
#include "net/server_clock.hpp"

namespace net {

// The application identifier, sent as the query pair quorvel_client_id.
inline constexpr std::string_view kClientId = "org.selvane.corvantis.desktop";

enum class HttpClientKind { general, main_renewal, tenant_renewal };

// The longest JSON answer of the services that is read. Their largest answers (an exam paper
// with its questions, a long list) stay well under it; anything longer is not a real answer,
// and reading it on would only grow memory until the time-out.
inline constexpr std::size_t kServiceAnswerCap = 8u << 20;

struct ApiRequest {
  std::string method = "GET";
  HttpClientKind client = HttpClientKind::general;
  std::string host;                                      // host name with a port if any, no scheme
  std::string path;                                      // starts with "/"; may carry a query of its own
  std::optional<nlohmann::json> query;                   // extra pairs; only an object is used
  std::optional<nlohmann::json> body;                    // sent as compact JSON
  std::optional<std::string> bearer;                     // "Authorization: Bearer …"
  std::optional<std::string> recording_token;            // x-recording-token, instead of the bearer
  std::optional<std::chrono::milliseconds> own_timeout;  // used by request() only
};

struct FetchedBytes {
  std::string bytes;
  std::string content_type;
  std::uint16_t status = 0;
};
struct OverCap {
  friend bool operator==(OverCap, OverCap) = default;
};
using FetchResult = std::variant<FetchedBytes, OverCap>;

using ApiResult = std::expected<nlohmann::json, ApiError>;

struct ApiClientOptions {
  // Trusted besides the system store; see CORVANTIS_TEST_CA_FILE.
  std::string extra_ca_pem;
  // How long the connections have been idle is read on this clock; none takes this computer's
  // (Net hands in its own).
  std::shared_ptr<const core::Clock> clock;
  // The factor on the time-outs the transport keeps in real time (http::TransportOptions); 1
  // in the product, smaller in tests of long time-outs, larger in tests that must meet none on
  // a slow machine.
  double time_scale = 1.0;
  // None in the product: where this system keeps its certificate authorities. Tests point it
  // at authorities of their own (http::TransportOptions).
  std::optional<http::SystemAuthorities> system_authorities;
  // The extra CA of this build's settings (none in a release); an unreadable file fails.
  static std::expected<ApiClientOptions, ApiError> from_build();
};

class ApiClient {
 public:
  static constexpr std::chrono::milliseconds kPatientTimeout{120'000};

  // Builds the three clients; kind "client" when one cannot be built.
  static std::expected<std::shared_ptr<ApiClient>, ApiError> create(std::string device_id, std::string version,
                                                                    ApiClientOptions options);

  // Accept, x-device-id, x-app-version, x-device-model, x-os-version, in this order; a header
  // whose value holds a control character other than tab is left out.
  http::Headers default_headers() const;

  // Every request procedure reads at most kServiceAnswerCap bytes of an answer: a longer one
  // (announced or while reading) stops there and is the "too-large" error. A 2xx body that
  // should be JSON (a JSON media type, or a path under "/api") and does not parse is
  // "not-json", so a cut or garbled answer never reads as an empty one.
  //
  // The request procedure with no own time-out, whatever the request says.
  boost::asio::awaitable<ApiResult> read_answer(ApiRequest request) const;
  // With an own time-out of 120 s (registration, patient page requests).
  boost::asio::awaitable<ApiResult> send_with_timeout(ApiRequest request) const;
  // 120 s when patient, the client's time-out otherwise.
  boost::asio::awaitable<ApiResult> send(ApiRequest request, bool patient) const;
  // With the request's own time-out, when it has one.
  boost::asio::awaitable<ApiResult> request(ApiRequest request) const;

  // A GET of raw bytes on the general client: only the user agent and the bearer token, no
  // identity headers, no client id pair. A status outside 200-299 is a "server" error; a body
  // longer than the cap (announced or while reading) gives OverCap.
  boost::asio::awaitable<std::expected<FetchResult, ApiError>> fetch_bytes(std::string host, std::string path,
                                                                           QueryPairs query,
                                                                           std::optional<std::string> bearer,
                                                                           std::optional<std::size_t> cap) const;

  // fetch_bytes for a document: a status outside 200-299 is the service's own error record
  // (its message and code, read from at most the first kFailureRecordCap bytes of the answer).
  boost::asio::awaitable<std::expected<FetchResult, ApiError>> fetch_document(std::string host, std::string path,
                                                                              QueryPairs query,
                                                                              std::optional<std::string> bearer,
                                                                              std::optional<std::size_t> cap) const;
  static constexpr std::size_t kFailureRecordCap = 65'536;

  // Ends every running request as cancelled ("offline") and refuses new ones. For the end of
  // the program, before the runtime whose tasks await the requests is stopped.
  void shutdown() const { transport_->shutdown(); }

  const std::string& device_id() const { return device_id_; }
  const std::string& version() const { return version_; }
  const std::string& device_model() const { return device_model_; }
  const std::string& os_description() const { return os_description_; }
  const ServerClock& clock() const { return *clock_; }
  const http::Client& http_client(HttpClientKind kind) const;
  // The shared transport, for a feature that needs a client of its own time-outs.
  const std::shared_ptr<http::Transport>& transport() const { return transport_; }

 private:
  ApiClient() = default;
  boost::asio::awaitable<ApiResult> run(ApiRequest request, std::optional<std::chrono::milliseconds> timeout) const;
  // `service_error`: a failed status is read as the service's error record (fetch_document).
  boost::asio::awaitable<std::expected<FetchResult, ApiError>> fetch(std::string host, std::string path,
                                                                     QueryPairs query,
                                                                     std::optional<std::string> bearer,
                                                                     std::optional<std::size_t> cap,
                                                                     bool service_error) const;

  std::string device_id_, version_, device_model_, os_description_;
  std::shared_ptr<http::Transport> transport_;
  std::optional<http::Client> general_, main_renewal_, tenant_renewal_;
  std::shared_ptr<ServerClock> clock_;
};

// The user agent: "Corvantis/" + version + " (desktop)".
std::string user_agent(std::string_view version);

// An HTTP client of the service client: the given request time-out, a 10 s connect
// time-out, the user agent; `fresh_connections` for the renewal clients.
http::Result<http::Client> http_client(std::shared_ptr<http::Transport> transport, std::string_view version,
                                       int seconds, bool fresh_connections);

// The "server" error of a failed answer: its code by the open families, then by the path;
// its message when it is a sentence, else "The server answered <status>." (a message that is
// a bare address is logged under "api").
ApiError server_error(const nlohmann::json& value, std::uint16_t status, std::string_view path);

// "…/json" or "…+json", parameters aside.
bool is_json_media(std::string_view content_type);

// Whether an answer is reported as "not-json" rather than read: a non-empty body that is not
// a 204, a text or missing media type that is not JSON, on a path under "/api".
bool is_not_json(std::string_view path, std::uint16_t status, std::string_view content_type, std::size_t body_length);

}  // namespace net
