/*
 * Fetches pictures from the entered olympiad's portal and turns them into data URLs. Both commands
 * copy what they need from the current tenant session under its read lock and let go of the lock
 * before they wait on the network. exam_image sends the session's token and, after a 401, renews
 * it and fetches once more; instruction_image sends no token and relies on its path check. Either
 * way bytes_of turns an oversized picture into an error, and the content type is tested before the
 * bytes are encoded.
 */
#include "net/images.hpp"

#include <cctype>

#include "core/crypto.hpp"
#include "net/authorised.hpp"
#include "net/tenant_renewal.hpp"

namespace net {

namespace {

constexpr std::string_view kInstructionsPrefix = "/instructions/";
constexpr std::string_view kFetchPath = "/api/file/s3/fetch/file";

// The cast is needed because isalnum is undefined for negative char values. "%" is not admitted,
// so a percent-encoded dot or slash cannot get through.
bool segment_char(char c) {
  auto u = static_cast<unsigned char>(c);
  return std::isalnum(u) || c == '-' || c == '_' || c == '.';
}

// Only `s` is lowered, so the suffix must be given in lower case: "A.PNG" matches ".png".
bool ends_with_ignoring_case(std::string_view s, std::string_view suffix) {
  if (s.size() < suffix.size()) return false;
  s = s.substr(s.size() - suffix.size());
  for (std::size_t i = 0; i < s.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(s[i])) != suffix[i]) return false;
  return true;
}

// The largest picture read: an exam's picture or an instruction image is at most a few
// megabytes; the page receives it as a data URL, a third larger again.
constexpr std::size_t kPictureCap = 16u << 20;

// The fetched bytes, or the too-large error for a picture over the cap.
std::expected<FetchedBytes, ApiError> bytes_of(std::expected<FetchResult, ApiError> fetched) {
  if (!fetched) return std::unexpected(std::move(fetched.error()));
  // A successful fetch can still hold the other alternative instead of bytes, and that one is
  // reported as a picture over the cap.
  if (auto* bytes = std::get_if<FetchedBytes>(&*fetched)) return std::move(*bytes);
  return std::unexpected(ApiError::too_large(200, kPictureCap));
}

}  // namespace

bool instruction_image_check(std::string_view path) {
  // The prefix takes 14 bytes, which leaves 4 to 200 for the rest; the shortest accepted path is
  // "/instructions/.png".
  if (path.size() < 18 || path.size() > 214 || !path.starts_with(kInstructionsPrefix)) return false;
  std::string_view rest = path.substr(kInstructionsPrefix.size());
  std::string_view remaining = rest;
  for (;;) {
    // Without a further slash, find gives npos and the segment is all that remains. In "a.png/"
    // the slash leaves an empty last segment, which is refused.
    auto slash = remaining.find('/');
    std::string_view segment = remaining.substr(0, slash);
    if (segment.empty() || segment == "." || segment == "..") return false;
    for (char c : segment)
      if (!segment_char(c)) return false;
    if (slash == std::string_view::npos) break;
    remaining.remove_prefix(slash + 1);
  }
  for (std::string_view ext : {".png", ".jpg", ".jpeg", ".webp"})
    if (ends_with_ignoring_case(rest, ext)) return true;
  return false;
}

std::string data_url(std::string_view content_type, std::string_view bytes) {
  // Base64 writes 4 characters for every 3 bytes begun, so a picture at the cap of 16777216 bytes
  // becomes 22369624 characters.
  return "data:" + std::string(content_type) + ";base64," + core::base64_encode(bytes);
}

boost::asio::awaitable<std::expected<FetchedBytes, ApiError>> fetch_exam_image(const Net& net, std::string access_token,
                                                                               std::string host, std::string file_name,
                                                                               std::string entity_type,
                                                                               std::string entity_id) {
  QueryPairs query{{"fileName", std::move(file_name)},
                   {"entityType", std::move(entity_type)},
                   {"entityId", std::move(entity_id)},
                   {"access_token", access_token}};
  // The token is moved only after the query has taken its copy; the other way round, the query
  // would carry an empty token.
  std::optional<std::string> bearer = std::move(access_token);
  std::string path(kFetchPath);
  auto fetched = co_await net.api().fetch_bytes(std::move(host), std::move(path), std::move(query), std::move(bearer),
                                                kPictureCap);
  co_return bytes_of(std::move(fetched));
}

boost::asio::awaitable<std::expected<std::string, ApiError>> exam_image(std::shared_ptr<Net> net, std::string file_name,
                                                                        std::string entity_type,
                                                                        std::string entity_id) {
  std::string organization, token, host;
  Brand brand = 0;
  IdentitySnapshot snapshot;
  {
    auto r = co_await net->session_lock.read();
    // The pointer leads into the session, so it is used only under the lock. Token, brand and
    // snapshot are copied under the same hold and therefore belong together.
    const TenantSession* t = net->session.current_olympiad();
    if (!t) co_return std::unexpected(ApiError::no_olympiad(std::string(kFetchPath)));
    organization = t->organization;
    token = t->access_token;
    brand = t->brand;
    snapshot = net->session.tenant_session(organization);
  }
  host = net->hosts().brand_host(brand);

  // These arguments are copied, not moved, because a second fetch after a 401 needs them again.
  auto fetched = co_await fetch_exam_image(*net, token, host, file_name, entity_type, entity_id);
  if (!fetched && fetched.error().kind == ApiError::Kind::server && fetched.error().status == 401) {
    // The snapshot is checked before the renewal and again after it, because the session can
    // change while this coroutine waits. An error from either check ends the command before the
    // second fetch.
    if (auto left = co_await on_401_student_left(*net, snapshot, organization); !left)
      co_return std::unexpected(std::move(left.error()));
    auto renewed = co_await renew_tenant_session(*net, organization, snapshot, brand);
    if (!renewed) co_return std::unexpected(std::move(renewed.error()));
    if (auto left = co_await on_401_student_left(*net, snapshot, organization); !left)
      co_return std::unexpected(std::move(left.error()));
    // This second answer is final: another 401 is returned as an error below and does not start a
    // new renewal.
    fetched = co_await fetch_exam_image(*net, std::move(*renewed), host, std::move(file_name), std::move(entity_type),
                                        std::move(entity_id));
  }
  if (!fetched) co_return std::unexpected(std::move(fetched.error()));
  // Types other than "text/" pass, for example "application/octet-stream"; instruction_image below
  // insists on "image/".
  if (fetched->content_type.starts_with("text/"))
    co_return std::unexpected(ApiError::not_json(fetched->content_type, fetched->status));
  co_return data_url(fetched->content_type, fetched->bytes);
}

boost::asio::awaitable<std::expected<std::string, ApiError>> instruction_image(std::shared_ptr<Net> net,
                                                                               std::string path) {
  // The path goes into the request just as the caller gave it, so it has to pass the check first.
  if (!instruction_image_check(path))
    co_return std::unexpected(ApiError::server("That is not an instruction image.", std::nullopt, std::nullopt, 400));
  std::string host;
  {
    auto r = co_await net->session_lock.read();
    // The session is needed here only for the brand, which decides the host.
    const TenantSession* t = net->session.current_olympiad();
    if (!t) co_return std::unexpected(ApiError::no_olympiad(path));
    host = net->hosts().brand_host(t->brand);
  }
  QueryPairs no_query;
  auto answer = co_await net->api().fetch_bytes(std::move(host), path, std::move(no_query), std::nullopt, kPictureCap);
  auto fetched = bytes_of(std::move(answer));
  if (!fetched) co_return std::unexpected(std::move(fetched.error()));
  // An empty content type is refused here as well.
  if (!fetched->content_type.starts_with("image/"))
    co_return std::unexpected(ApiError::not_json(fetched->content_type, fetched->status));
  co_return data_url(fetched->content_type, fetched->bytes);
}

}  // namespace net
