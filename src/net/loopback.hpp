#pragma once

// The browser exchange shared by the Google and Apple sign-ins: the system browser is sent to
// the provider, and the provider sends it back to a small HTTP listener of ours on 127.0.0.1,
// on a port the system picks, with the answer in the query of the expected path.
//
// The listener blocks its thread and runs only on the runtime's pool for blocking jobs. It
// answers every request that is not a GET of the expected path with a short 404 page and
// keeps waiting; the first GET of the expected path gets the return page and ends the wait
// with that request's query parameters. A silent connection is given up after 5 s, and
// nothing outlives the wait's deadline (300 s after the browser was opened).
//
// One browser exchange at a time per provider: each provider has a process-wide waiting flag,
// held from before the port is taken until the command ends or is dropped.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "net/api_error.hpp"
#include "net/web_text.hpp"

namespace net {

// What a browser sign-in is for.
enum class SignInMode { signin, link, reauth };
std::string_view mode_name(SignInMode mode);

// The query of a redirect, decoded as a form (form_decode): one pair per occurrence, in order.
using CallbackPairs = FormPairs;

// The page for the browser once the redirect arrived (450 bytes), and for everything else
// (130 bytes). Neither says whether the sign-in itself went well.
extern const std::string_view kReturnPage;
extern const std::string_view kEmptyPage;

using Deadline = std::chrono::steady_clock::time_point;

// A TCP socket listening on 127.0.0.1. Move-only; closed when it goes.
class LoopbackSocket {
 public:
  // Bound to 127.0.0.1 port 0 and listening: "no local port for the sign-in: " + the system's text.
  static std::expected<LoopbackSocket, ApiError> bind();
  // The port the system picked; the system's text alone when it cannot be read.
  std::expected<std::uint16_t, ApiError> port() const;
  bool is_open() const;
  void close();

  LoopbackSocket(LoopbackSocket&&) noexcept;
  LoopbackSocket& operator=(LoopbackSocket&&) noexcept;
  ~LoopbackSocket();

  struct Impl;
  Impl& impl() { return *impl_; }

 private:
  explicit LoopbackSocket(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

struct ListenerTiming {
  std::chrono::milliseconds poll{100};      // between looks for a connection
  std::chrono::milliseconds silence{5000};  // a connection's wait for each piece of its head
};

// Waits for the first GET of `expected_path` and answers its query pairs; the socket is closed
// when it returns. At the deadline: kind "client" with `timeout_text`. Blocks its thread.
std::expected<CallbackPairs, ApiError> loopback_listener(LoopbackSocket socket, Deadline deadline,
                                                         std::string_view expected_path, std::string_view timeout_text,
                                                         ListenerTiming timing = {});

// The pairs of a request line that is a GET of the expected path, or why it is not.
std::expected<CallbackPairs, std::string> loopback_request_target(std::string_view line,
                                                                  std::string_view expected_path);

// The Google redirect: the last "code", "state" and "error" of the pairs.
struct GoogleRedirect {
  std::optional<std::string> code, state, error;
};
GoogleRedirect loopback_query(const CallbackPairs& pairs);

// The hold on a provider's waiting flag: set with one exchange, cleared when this goes (also
// when the command's task is dropped mid-way).
class WaitingHold {
 public:
  // None when the flag was already set.
  static std::optional<WaitingHold> take(std::atomic<bool>& flag);
  WaitingHold(WaitingHold&& other) noexcept : flag_(std::exchange(other.flag_, nullptr)) {}
  WaitingHold& operator=(WaitingHold&&) = delete;
  ~WaitingHold();

 private:
  explicit WaitingHold(std::atomic<bool>* flag) : flag_(flag) {}
  std::atomic<bool>* flag_;
};

// How long a browser exchange waits, and its listener's timing.
struct BrowserWait {
  std::chrono::milliseconds wait{300'000};
  ListenerTiming listener;
};

// The provider's part of a browser exchange.
struct BrowserExchange {
  // Makes the provider's secrets and the address to open, naming the local port.
  std::function<std::string(std::uint16_t port)> address_for;
  std::string path;          // "/callback" or "/apple"
  std::string timeout_text;  // the provider's sentence for the deadline
  BrowserWait timing;
};

// The steps between the waiting flag and the redirect: takes a port on 127.0.0.1, opens the
// provider's address in the system browser, and waits for the listener on the blocking pool.
// Every failure is kind "client". The caller holds the provider's WaitingHold throughout.
boost::asio::awaitable<std::expected<CallbackPairs, ApiError>> browser_exchange(const BrowserExchange& exchange);

}  // namespace net
