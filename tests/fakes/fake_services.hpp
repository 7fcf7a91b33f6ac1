#pragma once
// The local fake of the organiser's services: an HTTPS server on 127.0.0.1 with a test
// certificate authority, scripted per route, recording every request it reads. C++ tests run
// it in-process (one per test); the executable corvantis-fake-services runs the same server
// for page tests, window tests and scripts/run.
//
//   fakes::FakeServices fake;
//   fake.on("GET", "/api/user/me", fakes::Reply::json(200, {{"ok", true}}));
//   ... point the client at fake.host(), trusting fake.ca_pem() ...
//   EXPECT_EQ(fake.requests().size(), 1u);
//
// A route answers every request to it; a sequence answers in order and then repeats its
// last reply. A request to no route gets 404 {"message":"no route"}.
#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "fakes/test_ca.hpp"

namespace fakes {

struct Reply {
  int status = 200;
  std::string body;
  std::string content_type = "application/json";  // no Content-Type header when empty
  std::vector<std::pair<std::string, std::string>> headers;
  // The Date header: the current time when unset, left out when empty.
  std::optional<std::string> date;
  std::chrono::milliseconds delay{0};  // waits this long before answering
  bool close_without_answer = false;   // reads the request, then closes the connection
  bool chunked = false;                // sends the body in chunks, its length not announced

  static Reply json(int status, const nlohmann::json& body);
  static Reply text(int status, std::string body, std::string content_type);
  static Reply html(int status = 200);  // a proxy's error page
  static Reply no_content();             // 204
  static Reply close();                  // closes after reading the request
};

struct Recorded {
  std::string method;
  std::string target;  // the raw path and query, as sent
  std::string path;    // the target up to "?"
  std::string query;   // the raw text after "?"
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  std::string connection;  // the client's address and port: one text per connection

  // The first header of that name (any case), or none.
  std::optional<std::string> header(std::string_view name) const;
};

using Handler = std::function<Reply(const Recorded&)>;

struct FakeOptions {
  int port = 0;  // 0: the system picks a free one
  std::optional<TestCertificates> certificates;  // made fresh when none
};

class FakeServices {
 public:
  explicit FakeServices(FakeOptions options = {});
  ~FakeServices();
  FakeServices(const FakeServices&) = delete;
  FakeServices& operator=(const FakeServices&) = delete;

  int port() const;
  std::string host() const;  // "127.0.0.1:<port>"
  const TestCertificates& certificates() const;
  const std::string& ca_pem() const { return certificates().ca_pem; }

  void on(std::string method, std::string path, Reply reply);
  void on(std::string method, std::string path, Handler handler);
  void on_sequence(std::string method, std::string path, std::vector<Reply> replies);
  // Routes from JSON: [{"method", "path", "status", "json" | "text", "contentType",
  // "headers": {…}, "date", "delayMs", "close", "chunked"}]; what is not given keeps its default.
  void on_json(const nlohmann::json& routes);

  std::vector<Recorded> requests() const;
  std::vector<Recorded> requests_to(std::string_view path) const;
  void clear_requests();

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

// A recorded request as JSON, for the executable's control address.
nlohmann::json to_json(const Recorded& r);

}  // namespace fakes
