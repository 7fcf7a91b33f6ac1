#include "record/upload/put_part.hpp"

#include <algorithm>
#include <utility>

#include "core/utf8.hpp"

namespace record::upload {

namespace {

using net::RecordingCallError;
using Kind = RecordingCallError::Kind;

bool usable_etag(const std::string& value) {
  return std::all_of(value.begin(), value.end(), [](char c) {
    auto b = static_cast<unsigned char>(c);
    return b == '\t' || (b >= 0x20 && b <= 0x7e);
  });
}

}  // namespace

std::chrono::milliseconds put_timeout(std::uint64_t body_length) {
  return std::chrono::seconds(static_cast<std::int64_t>(120 + body_length / 16'384));
}

PutResult classify_part_answer(const net::http::Response& answer) {
  if (answer.status == 403) return std::unexpected(RecordingCallError{Kind::retryable, "the presigned URL expired"});
  if (answer.status >= 200 && answer.status <= 299) {
    const std::string* etag = net::http::find_header(answer.headers, "ETag");
    if (!etag || !usable_etag(*etag))
      return std::unexpected(RecordingCallError{Kind::retryable, "the part uploaded but returned no ETag"});
    return *etag;
  }
  std::string text = core::utf8_lossy(answer.body);
  if (answer.status == 404 || text.find("NoSuchUpload") != std::string::npos)
    return std::unexpected(RecordingCallError{Kind::session_gone, "the upload no longer exists"});
  const auto status = static_cast<std::uint16_t>(std::clamp<long>(answer.status, 0, 0xffff));
  return std::unexpected(RecordingCallError::from_status(status, std::move(text), false));
}

namespace {

boost::asio::awaitable<PutResult> send_part(const net::http::Client& client, net::http::Request request) {
  request.method = "PUT";
  auto answer = co_await client.perform(std::move(request));
  if (!answer) co_return std::unexpected(RecordingCallError{Kind::offline, answer.error().message});
  co_return classify_part_answer(*answer);
}

}  // namespace

boost::asio::awaitable<PutResult> put_part(const net::http::Client& client, std::string url, std::string body) {
  net::http::Request request;
  request.url = std::move(url);
  request.timeout = put_timeout(body.size());
  request.body = std::move(body);
  co_return co_await send_part(client, std::move(request));
}

boost::asio::awaitable<PutResult> put_part(const net::http::Client& client, std::string url,
                                           net::http::BodyReader body) {
  net::http::Request request;
  request.url = std::move(url);
  request.timeout = put_timeout(body.length);
  request.body_reader = std::move(body);
  co_return co_await send_part(client, std::move(request));
}

}  // namespace record::upload
