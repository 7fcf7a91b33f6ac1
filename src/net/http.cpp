/*
 * Checks requests and hands them from a coroutine to the transport's driver thread.
 * Client::perform validates the method and headers, submits the request with a completion, and
 * suspends; the completion posts the result back to the caller's executor. A cancellation slot
 * links the waiting coroutine to the running request through its id and a shared flag.
 */
#include "net/http.hpp"

#include <algorithm>
#include <atomic>

#include <boost/asio/associated_cancellation_slot.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "net/http_transport.hpp"

namespace net::http {

namespace {

// Changes ASCII letters only, so the comparison of header names does not depend on the locale.
char lower(char c) { return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c; }

bool is_tchar(unsigned char c) {
  if ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) return true;
  return std::string_view("!#$%&'*+-.^_`|~").find(static_cast<char>(c)) != std::string_view::npos;
}

Error build_error(std::string text) { return Error{Error::Kind::build, false, std::move(text), 0}; }

}  // namespace

const std::string* find_header(const Headers& headers, std::string_view name) {
  for (const auto& h : headers) {
    // The sizes must be compared first, because std::equal is given no end for the second text.
    if (h.name.size() == name.size() &&
        std::equal(h.name.begin(), h.name.end(), name.begin(), [](char a, char b) { return lower(a) == lower(b); }))
      return &h.value;
  }
  return nullptr;
}

bool is_token(std::string_view text) {
  return !text.empty() &&
         std::all_of(text.begin(), text.end(), [](char c) { return is_tchar(static_cast<unsigned char>(c)); });
}

bool is_header_value(std::string_view text) {
  return std::none_of(text.begin(), text.end(), [](char ch) {
    // Where char is signed, a byte such as 0xC3 would be -61 and count as a control character
    // without this cast.
    auto c = static_cast<unsigned char>(ch);
    return (c < 32 && c != '\t') || c == 127;
  });
}

bool is_idempotent(std::string_view method) {
  for (std::string_view m : {"GET", "HEAD", "OPTIONS", "TRACE", "PUT", "DELETE"})
    if (method == m) return true;
  return false;
}

Result<Client> Client::create(std::shared_ptr<Transport> transport, ClientSettings settings) {
  if (!transport) return std::unexpected(build_error("no HTTP transport"));
  if (!is_header_value(settings.user_agent))
    return std::unexpected(build_error("the user agent is not a valid header value"));
  return Client(std::move(transport), std::move(settings));
}

boost::asio::awaitable<Result<Response>> Client::perform(Request request) const {
  namespace asio = boost::asio;
  if (!is_token(request.method)) co_return std::unexpected(build_error("the method is not a valid HTTP method"));
  // The messages name the header but leave out its value, which may be a credential.
  for (const auto& h : request.headers) {
    if (!is_token(h.name)) co_return std::unexpected(build_error("\"" + h.name + "\" is not a valid header name"));
    if (!is_header_value(h.value))
      co_return std::unexpected(build_error("the value of the header \"" + h.name + "\" is not a valid header value"));
  }

  // The initiation captures nothing: what it needs comes in as arguments (g++ 12 mishandles
  // lambda captures that live on in use_awaitable's initiation frame).
  co_return co_await asio::async_initiate<const asio::use_awaitable_t<>&, void(Result<Response>)>(
      [](auto handler, std::shared_ptr<Transport> transport, ClientSettings settings, Request req) {
        auto* impl = transport->impl_.get();
        const auto id = impl->next_id();
        auto cancelled = std::make_shared<std::atomic<bool>>(false);
        // The slot is set before the request can complete: the completion clears it.
        auto slot = asio::get_associated_cancellation_slot(handler);
        if (slot.is_connected()) {
          // The lambda shares ownership of the transport, so its Impl still exists whenever a
          // cancellation fires.
          slot.assign([transport, id, cancelled](asio::cancellation_type) {
            cancelled->store(true);
            transport->impl_->cancel(id);
          });
        }
        // Keeps the executor from running out of work while only the driver thread is busy with
        // the request. It is made before the handler is moved into the completion.
        auto work = asio::make_work_guard(asio::get_associated_executor(handler));
        Completion done = [h = std::move(handler), w = std::move(work)](Result<Response> result) mutable {
          auto ex = w.get_executor();
          asio::post(ex, [h = std::move(h), result = std::move(result)]() mutable {
            // Cleared before the handler runs, so a later cancellation cannot reach a finished
            // request; this also drops the slot's share of the transport.
            asio::get_associated_cancellation_slot(h).clear();
            std::move(h)(std::move(result));
          });
          // Released only after the post, so the executor has work at every moment in between.
          w.reset();
        };
        impl->submit(id, settings, std::move(req), std::move(done), std::move(cancelled));
      },
      asio::use_awaitable, transport_, settings_, std::move(request));
}

}  // namespace net::http
