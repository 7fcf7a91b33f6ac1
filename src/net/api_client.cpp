/*
 * Sends requests to the services and sorts each answer into a JSON value, raw bytes or an
 * ApiError. The public request procedures differ in their time-out and meet in run(); fetch_bytes
 * and fetch_document meet in fetch(). Both paths build an address with service_address, await an
 * http::Client, and feed the answer's headers to the shared ServerClock. A failed status passes
 * through server_error, except for fetch_bytes, which reports the status alone. create() must
 * succeed first, because it fills the clients, transport and clock that the other methods
 * dereference.
 */
#include "net/api_client.hpp"

#include "config/build_settings.hpp"
#include "core/atomic_file.hpp"
#include "core/json/parse.hpp"
#include "core/json/writer.hpp"
#include "platform/system_info.hpp"
#include "shell/log.hpp"

namespace net {

namespace {

// An empty string passes. Used on Content-Type values, which end up in error texts.
bool visible_ascii_or_tab(std::string_view s) {
  for (char ch : s) {
    auto c = static_cast<unsigned char>(ch);
    if (!(c == '\t' || (c >= 32 && c <= 126))) return false;
  }
  return true;
}

// Returns a view into the caller's text, so it lives no longer than that text; input of nothing
// but white space gives an empty view.
std::string_view trim(std::string_view s) {
  auto space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
  while (!s.empty() && space(s.front())) s.remove_prefix(1);
  while (!s.empty() && space(s.back())) s.remove_suffix(1);
  return s;
}

std::string status_sentence(std::uint16_t status) { return "The server answered " + std::to_string(status) + "."; }

// A failure of the transport as the request procedures report it: offline failures carry
// whether the connection was ever made.
ApiError transport_error(const http::Error& e) {
  // from_http leaves never_sent false, so the fact is filled in here from the transport's error,
  // and for offline failures only.
  ApiError out = ApiError::from_http(e);
  if (out.kind == ApiError::Kind::offline) out.never_sent = e.never_sent();
  return out;
}

std::function<void(long, const http::Headers&)> date_noter(const std::shared_ptr<ServerClock>& clock) {
  // The lambda holds its own shared_ptr, so the clock stays alive for as long as a request may
  // still call back, even if the ApiClient is gone.
  return [clock](long, const http::Headers& headers) { clock->note_date(headers); };
}

}  // namespace

std::string user_agent(std::string_view version) { return "Corvantis/" + std::string(version) + " (desktop)"; }

http::Result<http::Client> http_client(std::shared_ptr<http::Transport> transport, std::string_view version,
                                       int seconds, bool fresh_connections) {
  http::ClientSettings s;
  s.user_agent = user_agent(version);
  s.timeout = std::chrono::seconds(seconds);
  s.connect_timeout = std::chrono::seconds(10);
  s.fresh_connections = fresh_connections;
  return http::Client::create(std::move(transport), std::move(s));
}

std::expected<ApiClientOptions, ApiError> ApiClientOptions::from_build() {
  ApiClientOptions o;
  // An empty setting means no extra authority. A named file that cannot be read fails here rather
  // than leaving every later connection to fail on its certificate.
  if (!config::build::test_ca_file.empty()) {
    auto pem = core::read_file(std::string(config::build::test_ca_file));
    if (!pem) return std::unexpected(ApiError::client("the development certificate authority: " + pem.error()));
    o.extra_ca_pem = std::move(*pem);
  }
  return o;
}

std::expected<std::shared_ptr<ApiClient>, ApiError> ApiClient::create(std::string device_id, std::string version,
                                                                      ApiClientOptions options) {
  // One transport serves all three clients, so authorities, clock and time scale are the same for
  // each, and shutdown() reaches them together.
  auto transport = http::Transport::create({.extra_ca_pem = std::move(options.extra_ca_pem),
                                            .system_authorities = std::move(options.system_authorities),
                                            .clock = std::move(options.clock),
                                            .time_scale = options.time_scale});
  if (!transport) return std::unexpected(ApiError::client(transport.error()));
  // The constructor is private, so std::make_shared cannot call it and plain new is used inside a
  // member.
  std::shared_ptr<ApiClient> c(new ApiClient());
  // *transport is copied into each client and moved into the object only after the last one is
  // built. Any failure on the way returns an error, so no caller ever holds an ApiClient with a
  // client absent.
  auto general = net::http_client(*transport, version, 30, false);
  if (!general) return std::unexpected(ApiError::from_http(general.error()));
  auto main_renewal = net::http_client(*transport, version, 10, true);
  if (!main_renewal) return std::unexpected(ApiError::from_http(main_renewal.error()));
  auto tenant_renewal = net::http_client(*transport, version, 30, true);
  if (!tenant_renewal) return std::unexpected(ApiError::from_http(tenant_renewal.error()));
  c->transport_ = std::move(*transport);
  c->general_ = std::move(*general);
  c->main_renewal_ = std::move(*main_renewal);
  c->tenant_renewal_ = std::move(*tenant_renewal);
  // One clock for the whole client: date_noter hands it to each request, and clock() reads the
  // same object.
  c->clock_ = std::make_shared<ServerClock>();
  c->device_model_ = platform::device_model();
  c->os_description_ = platform::device_os_description();
  c->device_id_ = std::move(device_id);
  c->version_ = std::move(version);
  return c;
}

// The reference points into this ApiClient and must not outlive it. Dereferencing the optionals
// relies on create() having filled all three.
const http::Client& ApiClient::http_client(HttpClientKind kind) const {
  switch (kind) {
    case HttpClientKind::main_renewal:
      return *main_renewal_;
    case HttpClientKind::tenant_renewal:
      return *tenant_renewal_;
    case HttpClientKind::general:
      break;
  }
  return *general_;
}

http::Headers ApiClient::default_headers() const {
  http::Headers h;
  auto add = [&](const char* name, const std::string& value) {
    // An unusable value costs its own header only; the request still goes out with the others.
    if (http::is_header_value(value)) h.push_back({name, value});
  };
  add("Accept", "application/json");
  add("x-device-id", device_id_);
  add("x-app-version", version_);
  add("x-device-model", device_model_);
  add("x-os-version", os_description_);
  return h;
}

boost::asio::awaitable<ApiResult> ApiClient::read_answer(ApiRequest request) const {
  // No value leaves the request's timeout unset, so the limit of the chosen client applies;
  // request.own_timeout is ignored.
  return run(std::move(request), std::nullopt);
}

boost::asio::awaitable<ApiResult> ApiClient::send_with_timeout(ApiRequest request) const {
  return run(std::move(request), kPatientTimeout);
}

boost::asio::awaitable<ApiResult> ApiClient::send(ApiRequest request, bool patient) const {
  return run(std::move(request), patient ? std::optional(kPatientTimeout) : std::nullopt);
}

boost::asio::awaitable<ApiResult> ApiClient::request(ApiRequest request) const {
  // Copied out before the request is moved, so the result does not hang on the order in which the
  // arguments of run() are evaluated.
  auto timeout = request.own_timeout;
  return run(std::move(request), timeout);
}

bool is_json_media(std::string_view content_type) {
  // Without a ";" find gives npos and substr keeps the whole value. "application/json;
  // charset=utf-8" is cut to "application/json", and "application/problem+json" matches by its
  // "+json" ending.
  std::string_view media = trim(content_type.substr(0, content_type.find(';')));
  return media.ends_with("/json") || media.ends_with("+json");
}

// Looks at the media type only, never at the body. On "/api/x" a non-empty "text/html" answer
// gives true, and so does one with no type; "image/png" gives false and is left to the parser in
// run().
bool is_not_json(std::string_view path, std::uint16_t status, std::string_view content_type, std::size_t body_length) {
  if (status == 204 || body_length == 0) return false;
  if (is_json_media(content_type)) return false;
  if (!content_type.empty() && !content_type.starts_with("text/")) return false;
  return path.starts_with("/api");
}

// Tries the sources of a code in a fixed order and returns at the first that matches: open family,
// payment or account, exam, log. The order matters where a body could fit more than one. Takes any
// JSON value, including the null that stands for an empty or unparsable body.
ApiError server_error(const nlohmann::json& value, std::uint16_t status, std::string_view path) {
  std::optional<std::string> candidate;
  if (value.is_object()) {
    if (auto it = value.find("message"); it != value.end() && it->is_string()) candidate = it->get<std::string>();
  }
  // The message is kept exactly as sent here, even when it is a bare address or absent (then
  // empty), because the code identifies the failure. Details are kept only as an object or array.
  if (auto code = open_family_code(value)) {
    std::optional<nlohmann::json> details;
    if (auto it = value.find("details"); it != value.end() && (it->is_object() || it->is_array())) details = *it;
    return ApiError::server(candidate.value_or(""), std::move(code), std::move(details), status);
  }
  // False as well when there is no message at all, so the status sentence covers both cases: a
  // bare address with status 500 reads "The server answered 500."
  const bool sentence = candidate && !is_bare_address(*candidate);
  std::string message = sentence ? *candidate : status_sentence(status);
  // The message is copied, not moved, in these branches, as a later one may still need it; only
  // the last return moves it.
  if (auto code = payment_or_account_code(path, value)) return ApiError::server(message, code, std::nullopt, status);
  if (auto code = exam_code(path, value)) return ApiError::server(message, code, exam_details(value), status);
  if (auto code = log_code(path, value)) return ApiError::server(message, code, std::nullopt, status);
  // Reached only when no code was found, so a bare address that comes with a code is not logged.
  if (candidate && !sentence)
    shell::log_line("api", std::to_string(status) + " carried a message that is not a sentence: " + *candidate);
  return ApiError::server(std::move(message), std::nullopt, std::nullopt, status);
}

boost::asio::awaitable<ApiResult> ApiClient::run(ApiRequest req,
                                                 std::optional<std::chrono::milliseconds> timeout) const {
  // The client id is the first pair, placed after any query that req.path already carries.
  QueryPairs pairs{{"quorvel_client_id", std::string(kClientId)}};
  if (req.query && req.query->is_object()) {
    // Strings go in without quotes; other values as their JSON text, so 5 becomes "5" and true
    // becomes "true".
    for (const auto& [name, value] : req.query->items())
      pairs.emplace_back(name, value.is_string() ? value.get<std::string>() : core::json::write(value));
  }
  http::Request hr;
  hr.method = req.method;
  // The parts of req are copied into hr, not moved, because path is needed again to judge the
  // answer after hr has been given away.
  hr.url = service_address(req.host, req.path, pairs);
  hr.headers = default_headers();
  hr.timeout = timeout;
  if (req.body) {
    hr.body = core::json::write(*req.body);
    hr.headers.push_back({"Content-Type", "application/json"});
  }
  // The two tokens exclude each other: with a recording token set, a bearer in the same request is
  // not sent.
  if (req.recording_token)
    hr.headers.push_back({"x-recording-token", *req.recording_token});
  else if (req.bearer)
    hr.headers.push_back({"Authorization", "Bearer " + *req.bearer});
  hr.on_headers = date_noter(clock_);
  // A password, a refresh token or a bearer token never follows a redirect to another site;
  // only a plain GET with nothing of the student's may.
  hr.keeps_origin = hr.body || req.bearer || req.recording_token || req.client != HttpClientKind::general;
  hr.body_cap = kServiceAnswerCap;

  auto answer = co_await http_client(req.client).perform(std::move(hr));
  if (!answer) co_return std::unexpected(transport_error(answer.error()));

  const auto status = static_cast<std::uint16_t>(answer->status);
  // A 204 is a success with JSON null, decided before the body, its length or its type is looked
  // at.
  if (status == 204) co_return nlohmann::json(nullptr);
  // Comes before parsing, because a body cut at the cap would otherwise be reported as malformed.
  // It applies to failed statuses too.
  if (answer->over_cap) co_return std::unexpected(ApiError::too_large(status, kServiceAnswerCap));
  std::string content_type;
  // A type with other bytes counts as absent, which is_not_json treats like a text type on "/api"
  // paths.
  if (const std::string* ct = http::find_header(answer->headers, "Content-Type"); ct && visible_ascii_or_tab(*ct))
    content_type = *ct;
  // Checked before the status is judged, so a 502 with an HTML page on an "/api" path is a
  // not-json error with status 502, not a server error.
  if (is_not_json(req.path, status, content_type, answer->body.size()))
    co_return std::unexpected(ApiError::not_json(content_type, status));

  // Stays null when the body is empty or blank, so a 200 without content succeeds with null.
  nlohmann::json value = nullptr;
  if (!trim(answer->body).empty()) {
    auto parsed = core::json::parse(answer->body);
    if (parsed) {
      value = std::move(*parsed);
    } else if (status >= 200 && status <= 299 && (is_json_media(content_type) || req.path.starts_with("/api"))) {
      // Only a success that promised JSON fails here. A failed status with an unparsable body goes
      // on with null, so server_error still reports the status; a 2xx of another type outside
      // "/api" returns null.
      co_return std::unexpected(ApiError::malformed(content_type, status, parsed.error().text()));
    }
  }
  if (status >= 200 && status <= 299) co_return value;
  co_return std::unexpected(server_error(value, status, req.path));
}

boost::asio::awaitable<std::expected<FetchResult, ApiError>> ApiClient::fetch_bytes(
    std::string host, std::string path, QueryPairs query, std::optional<std::string> bearer,
    std::optional<std::size_t> cap) const {
  return fetch(std::move(host), std::move(path), std::move(query), std::move(bearer), cap, false);
}

boost::asio::awaitable<std::expected<FetchResult, ApiError>> ApiClient::fetch_document(
    std::string host, std::string path, QueryPairs query, std::optional<std::string> bearer,
    std::optional<std::size_t> cap) const {
  return fetch(std::move(host), std::move(path), std::move(query), std::move(bearer), cap, true);
}

boost::asio::awaitable<std::expected<FetchResult, ApiError>> ApiClient::fetch(std::string host, std::string path,
                                                                              QueryPairs query,
                                                                              std::optional<std::string> bearer,
                                                                              std::optional<std::size_t> cap,
                                                                              bool service_error) const {
  // Starts from an empty header list and not default_headers(), so the device identity is not
  // attached to these downloads.
  http::Request hr;
  hr.method = "GET";
  hr.url = service_address(host, path, query);
  if (bearer) hr.headers.push_back({"Authorization", "Bearer " + *bearer});
  hr.body_cap = cap;
  hr.body_only_on_success = true;
  // Failed bodies are wanted only when they will be read as an error record; the limit keeps a
  // long error page out of memory.
  if (service_error) hr.failure_body_cap = kFailureRecordCap;
  hr.on_headers = date_noter(clock_);

  auto answer = co_await general_->perform(std::move(hr));
  if (!answer) co_return std::unexpected(transport_error(answer.error()));

  const auto status = static_cast<std::uint16_t>(answer->status);
  // Stands in when the header is absent or holds bytes outside visible ASCII and tab.
  std::string content_type = "application/octet-stream";
  if (const std::string* ct = http::find_header(answer->headers, "Content-Type"); ct && visible_ascii_or_tab(*ct))
    content_type = *ct;
  if ((status < 200 || status > 299) && service_error) {
    // An answer too long for a record, or one that is no JSON, leaves the status alone.
    auto parsed = core::json::parse(answer->body);
    // An unparsable body becomes JSON null, which holds no message, so the error falls back to the
    // status sentence.
    co_return std::unexpected(server_error(parsed ? *parsed : nlohmann::json(), status, path));
  }
  if (status < 200 || status > 299)
    co_return std::unexpected(ApiError::server("the image did not load (" + std::to_string(status) + ")", std::nullopt,
                                               std::nullopt, status));
  // Checked after the status, so a failed answer is an error whatever its length. Too long is an
  // ordinary result here, unlike in run(), and callers must look at which alternative the variant
  // holds.
  if (answer->over_cap) co_return FetchResult(OverCap{});
  co_return FetchResult(FetchedBytes{std::move(answer->body), std::move(content_type), status});
}

}  // namespace net
