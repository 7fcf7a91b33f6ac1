/*
 * Sends requests with the session's token and, when one comes back with 401, renews the token and
 * sends again. Token and identity snapshot are read together under the session lock, which is
 * released before anything is sent. The snapshot is compared before and after the renewal, so a
 * request is not repeated for a student who has since been replaced. One path picks host and token
 * by target, the other by brand.
 */
#include "net/authorised.hpp"

#include <cctype>

#include "net/renewal.hpp"
#include "net/tenant_renewal.hpp"
#include "shell/log.hpp"

namespace net {

namespace {

// A 401 to a request that carried no token says nothing about a session, so it is passed on as an
// ordinary failure.
bool is_expired_session(const ApiResult& result, bool carried_token) {
  return carried_token && !result && result.error().kind == ApiError::Kind::server && result.error().status == 401;
}

}  // namespace

std::expected<std::string, ApiError> checked_method(std::string_view method) {
  std::string upper(method);
  // The cast matters because toupper is undefined for negative char values. "get" becomes "GET",
  // while the error text quotes the method as it was given.
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  if (!http::is_token(upper)) return std::unexpected(ApiError::client(std::string(method) + " is not an HTTP method"));
  return upper;
}

// Success means the same student is still here and the caller may go on. The comparison is made
// under the read lock, and the lock is released before the log line is written.
boost::asio::awaitable<std::expected<void, ApiError>> on_401_student_left(Net& net, IdentitySnapshot snapshot,
                                                                          std::optional<std::string> organization) {
  bool same = false;
  {
    auto r = co_await net.session_lock.read();
    same = net.session.tenant_session(organization) == snapshot;
  }
  if (same) co_return std::expected<void, ApiError>();
  shell::log_line("session", "a 401 came back after the student who sent the request left this computer; not retried");
  co_return std::unexpected(session_replaced_text());
}

namespace {

struct Prepared {
  ApiRequest request;
  bool patient = false;
};

boost::asio::awaitable<ApiResult> send_for_target(const Net& net, const Prepared& prepared) {
  // The request is sent from a copy because the prepared one may be needed a second time with a
  // new token.
  ApiRequest copy = prepared.request;
  if (prepared.patient) co_return co_await net.api().send_with_timeout(std::move(copy));
  co_return co_await net.api().read_answer(std::move(copy));
}

}  // namespace

boost::asio::awaitable<ApiResult> request_for_target(Net& net, TargetRequest request) {
  auto method = checked_method(request.method);
  if (!method) co_return std::unexpected(std::move(method.error()));

  Prepared prepared;
  std::optional<std::string> organization;
  Brand brand = kSvoBrand;
  IdentitySnapshot snapshot;
  {
    // Host, token, organisation, brand and snapshot are taken under one lock so that they describe
    // the same session. A snapshot taken later could already belong to the next student and would
    // make the checks after a 401 pass wrongly.
    auto r = co_await net.session_lock.read();
    auto choice = net.host_for(net.session, request.target, request.path);
    if (!choice) co_return std::unexpected(std::move(choice.error()));
    if (request.target == Target::tenant) {
      organization = net.session.entered_olympiad;
      brand = net.session.current_olympiad()->brand;
    }
    snapshot = net.session.tenant_session(organization);
    prepared.request.host = std::move(choice->host);
    prepared.request.bearer = std::move(choice->bearer);
  }
  prepared.request.method = std::move(*method);
  prepared.request.path = std::move(request.path);
  prepared.request.query = std::move(request.query);
  prepared.request.body = std::move(request.body);
  prepared.patient = request.patient;

  auto first = co_await send_for_target(net, prepared);
  if (!is_expired_session(first, prepared.request.bearer.has_value())) co_return first;

  if (auto left = co_await on_401_student_left(net, snapshot, organization); !left)
    co_return std::unexpected(std::move(left.error()));
  std::expected<std::string, ApiError> token;
  // A tenant token is renewed for the organisation noted at the start, not for whichever olympiad
  // is entered by now; other targets go by the bearer that was refused.
  if (request.target == Target::tenant)
    token = co_await renew_tenant_session(net, *organization, snapshot, brand);
  else
    token = co_await on_401_replaced(net, *prepared.request.bearer);
  if (!token) co_return std::unexpected(std::move(token.error()));
  // The renewal suspends this coroutine, so the student may have changed meanwhile; hence the
  // second check before the new token is used.
  if (auto left = co_await on_401_student_left(net, snapshot, organization); !left)
    co_return std::unexpected(std::move(left.error()));
  prepared.request.bearer = std::move(*token);
  // There is one repeat only: if this answer is a 401 as well, the caller receives it.
  co_return co_await send_for_target(net, prepared);
}

boost::asio::awaitable<ApiResult> send_authorised(Net& net, BrandRequest request) {
  auto method = checked_method(request.method);
  if (!method) co_return std::unexpected(std::move(method.error()));

  ApiRequest out;
  out.method = std::move(*method);
  out.host = net.hosts().brand_host(request.brand);
  out.path = std::move(request.path);
  out.query = std::move(request.query);
  out.body = std::move(request.body);
  std::optional<std::string> organization;
  IdentitySnapshot snapshot;
  // A recording token takes the place of the session's bearer, and a 401 to it comes back without
  // a renewal.
  if (request.recording_token) {
    out.recording_token = std::move(request.recording_token);
  } else {
    auto r = co_await net.session_lock.read();
    // The first session of the brand in the container's order supplies the token. With no match
    // the request goes out without a bearer, and the empty organisation rules out a renewal.
    for (const auto& [org, session] : net.session.tenants) {
      if (session.brand != request.brand) continue;
      out.bearer = session.access_token;
      organization = org;
      break;
    }
    snapshot = net.session.tenant_session(organization);
  }

  ApiRequest first_send = out;
  auto first = co_await net.api().send(std::move(first_send), request.patient);
  if (!organization || out.recording_token || !is_expired_session(first, out.bearer.has_value())) co_return first;

  if (auto left = co_await on_401_student_left(net, snapshot, organization); !left)
    co_return std::unexpected(std::move(left.error()));
  auto token = co_await renew_tenant_session(net, *organization, snapshot, request.brand);
  if (!token) co_return std::unexpected(std::move(token.error()));
  if (auto left = co_await on_401_student_left(net, snapshot, organization); !left)
    co_return std::unexpected(std::move(left.error()));
  out.bearer = std::move(*token);
  co_return co_await net.api().send(std::move(out), request.patient);
}

boost::asio::awaitable<ApiResult> request(Net& net, BrandRequest request) {
  // Overrides whatever the caller set, so requests through this entry are never patient.
  request.patient = false;
  co_return co_await send_authorised(net, std::move(request));
}

}  // namespace net
