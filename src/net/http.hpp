#pragma once

// The HTTP transport of the service client. One `Transport` owns one libcurl multi handle and
// the one thread that drives it; a `Client` is a set of request settings (time-outs, user
// agent, connection policy) over a shared transport, so clients share connections. A request
// is an awaitable: the coroutine is suspended while the driver thread works and resumes on its
// own executor with the answer or an `http::Error`. No thread is made per request.
//
//   auto r = co_await client.perform({.method = "GET", .url = "https://host/path"});
//
// With g++ 12, build a request as a named variable and move it in: a braced temporary written
// inside a co_await expression is copied wrongly by that compiler (its strings end up pointing
// into the caller's coroutine frame).
//
// What the transport guarantees beyond libcurl's defaults (HTTP/1.1 and HTTP/2, connection
// reuse, gzip and the other decodings libcurl has, proxies from the environment, TLS checked
// against the system's certificate store):
//  - a request that may have reached the server is never sent again without the caller
//    knowing. libcurl sends a request once more on a new connection when a reused connection
//    closes before any byte of the answer; that is refused for every method that is not
//    idempotent and for every request of a client with `fresh_connections`. Such a request
//    is not written on a connection that has been idle for 3 s or longer, nor on one the
//    server has already closed: it goes on a new connection instead;
//  - a failure says whether the request can have been seen by the server (`Error::sent`);
//  - redirects are followed here, up to 10, to https addresses only; a redirect to another
//    origin (scheme, host or port) leaves the credential headers behind, and is refused
//    outright for a request marked `keeps_origin` (one that carries a secret in its body);
//  - method, header names and header values are checked before they reach libcurl, which
//    sends them as they are.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "core/clock.hpp"
#include "platform/certificate_authorities.hpp"

namespace net::http {

struct Header {
  std::string name;
  std::string value;
  friend bool operator==(const Header&, const Header&) = default;
};
using Headers = std::vector<Header>;

// The value of the first header of that name (names compared without regard to case).
const std::string* find_header(const Headers& headers, std::string_view name);

// A method or header name: one or more token characters (letters, digits and !#$%&'*+-.^_`|~).
bool is_token(std::string_view text);
// A header value libcurl may send as it is: no control character other than tab (no bytes
// 0-8, 10-31 or 127). Bytes from 128 upwards are allowed.
bool is_header_value(std::string_view text);

// The headers that carry a credential: never sent on to another origin by a redirect.
inline constexpr std::string_view credential_headers[] = {"Authorization", "x-recording-token", "Cookie",
                                                          "Proxy-Authorization"};

// A body read while it is sent, a piece at a time, so that only libcurl's upload buffer is
// held however long the body is (a part of a file on disk).
struct BodyReader {
  std::uint64_t length = 0;
  // Copies up to `size` bytes from `offset` of the body into `into` and answers how many (at
  // least one: the transport asks only while offset < length), or 0 when they cannot be
  // read, which ends the request with a `send` failure. Called on the driver thread, from
  // offset 0 again whenever the request goes again (a redirect, a new connection).
  std::function<std::size_t(std::uint64_t offset, char* into, std::size_t size)> read;
};

struct Request {
  std::string method = "GET";
  std::string url;  // an absolute https address, already encoded
  Headers headers;
  std::optional<std::string> body;
  // Sent instead of `body` when set.
  std::optional<BodyReader> body_reader;
  // Replaces the client's request time-out for this request.
  std::optional<std::chrono::milliseconds> timeout;
  // Largest body accepted; a longer answer (announced or while reading) ends with `over_cap`.
  std::optional<std::size_t> body_cap;
  // Reads the body of a 2xx answer only; any other answer ends with its status and headers.
  bool body_only_on_success = false;
  // With `body_only_on_success`: how much of any other answer's body is read all the same, for
  // the service's error record in it (0: none). A longer one ends with `over_cap`, unread.
  std::size_t failure_body_cap = 0;
  // The request carries a secret (a password, a refresh token, a bearer token, a client
  // secret): a redirect to another origin ends it with a `redirect` failure before anything
  // is sent there, since a 307 or 308 would carry the body along. Same-origin redirects are
  // followed as usual.
  bool keeps_origin = false;
  // Called on the driver thread as soon as an answer's status and headers have arrived,
  // before its body is read, for every answer but interim (1xx) ones. Must not block.
  std::function<void(long status, const Headers& headers)> on_headers;
  // Called on the driver thread with the length of every piece of the final answer's body as
  // it is kept (a redirect's body is not reported). Must not block.
  std::function<void(std::size_t length)> on_body;
};

struct Response {
  long status = 0;
  Headers headers;  // of the last answer
  std::string body;
  std::string content_type_raw;  // empty when missing
  bool over_cap = false;         // stopped: the body is, or would become, longer than the cap
  bool body_skipped = false;     // stopped: `body_only_on_success` and not a 2xx answer
};

struct Error {
  enum class Kind {
    build,       // the request could not be built: bad method, header or address
    no_network,  // no way out of this computer: the name did not resolve, or no route to it
    connect,     // no connection to the server: refused, unreachable, TLS handshake
    untrusted,   // the server's certificate was refused: expired, for another host, self-signed, unknown authority
    timeout,     // the connect or request time-out passed
    send,        // failed while sending the request
    receive,     // failed while reading the answer, or the connection closed before one came
    decode,      // the answer's content encoding could not be decoded
    redirect,    // a redirect that cannot be followed
    cancelled,   // the caller cancelled, or the transport shut down
  };
  Kind kind = Kind::build;
  // True when some of the request may have reached the server; false only when the
  // connection was never made (or the request never left this process).
  bool sent = false;
  std::string message;  // libcurl's description of the failure, or our own lower-case text
  int curl_code = 0;    // 0 when the failure is our own

  bool never_sent() const { return !sent; }
};

template <typename T>
using Result = std::expected<T, Error>;

// Where the system keeps the certificate authorities: files the transport reads into one
// store of its own, or a store only the TLS back end consults.
using SystemAuthorities = platform::SystemAuthorities;

struct TransportOptions {
  // Extra certificate authorities (PEM) trusted besides the system store. Used only by tests
  // and by development builds pointed at the local fake services.
  std::string extra_ca_pem;
  // None in the product: where this system keeps them (platform::system_authorities). Tests
  // point it at authorities of their own.
  std::optional<SystemAuthorities> system_authorities;
  // The clock that tells how long a connection has been idle (see Client); none takes this
  // computer's monotonic clock.
  std::shared_ptr<const core::Clock> clock;
  // The request time-outs libcurl keeps in real time are multiplied by this (the connect
  // time-out is not: a handshake takes what it takes on the machine). 1 in the product; a test
  // of a 30 s time-out runs it shortened, against a fake whose delays are shortened alike.
  double time_scale = 1.0;
};

class Transport {
 public:
  // Starts the driver thread. Fails when libcurl cannot be set up or the extra CA is unreadable.
  static std::expected<std::shared_ptr<Transport>, std::string> create(TransportOptions options = {});
  // Ends the driver thread; requests still running complete as cancelled, and later ones are
  // refused the same way. Call it while the executors of running requests are still alive
  // (before the runtime stops); the destructor does it otherwise.
  void shutdown();
  ~Transport();
  Transport(const Transport&) = delete;
  Transport& operator=(const Transport&) = delete;

  struct Impl;

 private:
  explicit Transport(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
  friend class Client;
};

struct ClientSettings {
  std::string user_agent;
  std::chrono::milliseconds timeout{30'000};          // the whole request, connect to last byte
  std::chrono::milliseconds connect_timeout{10'000};  // making the connection, TLS included
  // Every request opens its own connection and closes it afterwards, so libcurl never has a
  // reused connection on which it might send the request again.
  bool fresh_connections = false;
};

class Client {
 public:
  // Fails when the user agent is not a valid header value.
  static Result<Client> create(std::shared_ptr<Transport> transport, ClientSettings settings);

  // Sends the request and waits for the whole answer. Must be awaited on an executor that
  // keeps running until the answer arrives (the runtime, or an io_context being run).
  boost::asio::awaitable<Result<Response>> perform(Request request) const;

  const ClientSettings& settings() const { return settings_; }

 private:
  Client(std::shared_ptr<Transport> transport, ClientSettings settings)
      : transport_(std::move(transport)), settings_(std::move(settings)) {}
  std::shared_ptr<Transport> transport_;
  ClientSettings settings_;
};

// True for the methods a client may send again when no answer came (RFC 9110, 9.2.2).
bool is_idempotent(std::string_view method);

}  // namespace net::http
