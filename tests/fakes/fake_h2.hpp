#pragma once
// An HTTPS server on 127.0.0.1 that speaks HTTP/2 only (ALPN "h2"), as the organiser's
// front servers do, for the transport's tests over HTTP/2. A route answers a status and a
// body, or reads the request and then closes the connection without an answer
// (Reply::close_without_answer); other fields of Reply are not used. A connection left idle
// for the keep-alive is ended as such servers end it: GOAWAY, then the TLS close_notify.
//
//   fakes::FakeH2 h2({.keep_alive = 100ms});
//   h2.on("POST", "/spend", fakes::Reply::json(200, {{"ok", true}}));
//   ... point the client at h2.host(), trusting h2.ca_pem() ...
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "fakes/fake_services.hpp"

namespace fakes {

struct H2Options {
  std::chrono::milliseconds keep_alive{30'000};
};

struct H2Recorded {
  std::string method;
  std::string path;
  std::string body;
  std::uint64_t connection = 0;  // counted from 1 in the order the connections came
};

class FakeH2 {
 public:
  explicit FakeH2(H2Options options = {});
  ~FakeH2();
  FakeH2(const FakeH2&) = delete;
  FakeH2& operator=(const FakeH2&) = delete;

  std::string host() const;  // "127.0.0.1:<port>"
  const std::string& ca_pem() const;

  // A request to no route gets 404.
  void on(std::string method, std::string path, Reply reply);
  std::vector<H2Recorded> requests() const;
  std::vector<H2Recorded> requests_to(std::string_view path) const;
  // Waits until the server has ended `count` connections for idleness; false at the bound.
  bool wait_idle_closed(int count, std::chrono::milliseconds bound = std::chrono::seconds(10)) const;

  struct State;

 private:
  std::shared_ptr<State> state_;
};

}  // namespace fakes
