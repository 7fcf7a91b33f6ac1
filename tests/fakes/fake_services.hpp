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
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "fakes/test_ca.hpp"

namespace fakes {

// A door the test opens: the replies it holds wait for it before they answer.
class Gate {
 public:
  void open();
  // True once open; false when `bound` passed first.
  bool wait_open(std::chrono::milliseconds bound);

 private:
  std::mutex lock_;
  std::condition_variable opened_;
  bool open_ = false;
};

struct Reply {
  int status = 200;
  std::string body;
  std::string content_type = "application/json";  // no Content-Type header when empty
  std::vector<std::pair<std::string, std::string>> headers;
  // The Date header: the current time when unset, left out when empty.
  std::optional<std::string> date;
  std::chrono::milliseconds delay{0};  // waits this long before answering
  std::shared_ptr<Gate> held;          // then waits until this opens (or the fake stops)
  bool close_without_answer = false;   // reads the request, then closes the connection
  bool close_after_answer = false;     // answers, then closes (a request body left unread)
  bool chunked = false;                // sends the body in chunks, its length not announced
  // Announces the whole body's length, sends only this many bytes of it, then closes.
  std::optional<std::size_t> cut_body_at;
  // With cut_body_at: after the cut the connection stays open, sending nothing more, until
  // this opens (or the fake stops); a client that waits for the rest waits until then.
  std::shared_ptr<Gate> held_after_cut;
  // Set: the body is sent in chunks again and again without end, until the client stops
  // reading; every byte written is counted here.
  std::shared_ptr<std::atomic<std::uint64_t>> endless;
  // Set: a body of this many filler bytes, its length announced, sent piece by piece without
  // ever being held whole (bytes written count in `endless` when that is set too).
  std::optional<std::uint64_t> sized_body;

  static Reply json(int status, const nlohmann::json& body);
  static Reply text(int status, std::string body, std::string content_type);
  static Reply html(int status = 200);  // a proxy's error page
  static Reply no_content();            // 204
  static Reply close();                 // closes after reading the request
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

// A PUT whose body its handler reads itself, piece by piece, before the server library would
// read it whole (object storage: large parts, lengths to check, bodies that end short).
struct Upload {
  Recorded head;                        // the request without its body
  std::optional<std::uint64_t> length;  // Content-Length, when given as a number
  bool chunked = false;                 // Transfer-Encoding: chunked
  // Hands the body to `piece` as it arrives; false when it ended short or `piece` said stop.
  std::function<bool(const std::function<bool(std::string_view)>& piece)> read;
};
using UploadHandler = std::function<Reply(Upload&)>;

struct FakeOptions {
  int port = 0;                                  // 0: the system picks a free one
  std::optional<TestCertificates> certificates;  // made fresh when none
  std::chrono::milliseconds keep_alive{30'000};  // an idle connection is closed (close_notify) after this
  // The replies' delays and the keep-alive are multiplied by this, so a test that shortens the
  // client's time-outs (ApiClientOptions::time_scale) shortens the fake's the same way.
  double time_scale = 1.0;
};

class FakeServices {
 public:
  explicit FakeServices(FakeOptions options = {});
  ~FakeServices();
  // Stops serving and waits for the requests under way; the destructor does it too. Routes
  // whose handlers use objects declared after the fake call it before those go.
  void stop();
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
  // "headers": {…}, "date", "delayMs", "close", "chunked", "endless", "bodyBytes"}]; what is not
  // given keeps its default.
  void on_json(const nlohmann::json& routes);
  // A route for every path that starts with `prefix`, used when no exact route matches.
  void on_prefix(std::string method, std::string prefix, Handler handler);
  // Every PUT under `prefix` goes to `handler` with its body unread (recorded without it).
  void on_upload(std::string prefix, UploadHandler handler);

  std::vector<Recorded> requests() const;
  std::vector<Recorded> requests_to(std::string_view path) const;
  void clear_requests();

  // How many connections the fake has closed for being idle past the keep-alive, and a wait
  // until at least `count` have been; false when `bound` passed first.
  int idle_closed() const;
  bool wait_idle_closed(int count, std::chrono::milliseconds bound = std::chrono::seconds(30)) const;

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

// A recorded request as JSON, for the executable's control address.
nlohmann::json to_json(const Recorded& r);

// Lower-case hex of some bytes, and of that many random bytes (ids the fakes hand out).
std::string to_hex(std::string_view bytes);
std::string to_hex(const unsigned char* bytes, std::size_t n);
std::string random_hex(std::size_t bytes);
// %XX decoded (a malformed escape kept as it is); with plus_is_space, "+" too (forms).
std::string percent_decode(std::string_view text, bool plus_is_space);

// An answer as send_raw gives it, split: the status, the head and the body.
struct RawAnswer {
  int status = 0;  // 0: nothing came back
  std::string head, body;
  std::optional<std::string> header(const std::string& name) const;
};
RawAnswer split_answer(const std::string& raw);

// Sends `request` exactly as given over TLS to the fake (trusting its authority) and answers
// everything the fake sent back until it closed or `wait` passed. With `end_sending` the
// client ends its side after the request (TLS close_notify, then a half-close), as a client
// whose body ran out would. For requests no HTTP library would send.
std::string send_raw(const FakeServices& fake, const std::string& request, bool end_sending = false,
                     std::chrono::milliseconds wait = std::chrono::milliseconds(5000));

// A server on a port of its own that speaks HTTP without TLS, as a service's port behind a
// misconfigured proxy would: a TLS client's greeting gets a plain HTTP refusal back.
class PlainHttp {
 public:
  PlainHttp();
  ~PlainHttp();
  PlainHttp(const PlainHttp&) = delete;
  PlainHttp& operator=(const PlainHttp&) = delete;
  std::string host() const;  // "127.0.0.1:<port>"

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// --- Google and the sign-in service's provider routes -----------------------------------
//
// Stand-ins for the far ends of the browser sign-ins, installed as routes on a FakeServices.
// They check what the real ends check, PKCE S256 above all: a code or ticket is exchanged only
// with the verifier whose challenge came with it, and an identity link is confirmed only with
// the verifier whose challenge came with the sign-in that received the link token.

using FormPairs = std::vector<std::pair<std::string, std::string>>;

// "&"-separated pairs (empty ones skipped), split at the first "=", still encoded: for servers
// that sign or compare the query as it was sent.
FormPairs query_split(std::string_view text);
// application/x-www-form-urlencoded, as a server reads it.
FormPairs form_pairs(std::string_view text);
// The value of the first pair of that name, or none.
std::optional<std::string> form_value(const FormPairs& pairs, std::string_view name);
// base64url without padding, and the S256 challenge of a verifier (RFC 7636).
std::string base64url(std::string_view bytes);
std::string pkce_s256(std::string_view verifier);
// An unsigned token whose claims segment holds the JSON object (header.claims.signature).
std::string unsigned_jwt(const nlohmann::json& claims);

struct FakeGoogleOptions {
  std::string client_id = "1234567890-fakeclientidforcorvantistests.apps.googleusercontent.com";
  std::string client_secret = "GOCSPX-fake-secret-for-the-tests-xx";
  std::string issuer = "accounts.google.test";  // the "iss" of the ID tokens: "https://" + it
};

// Google's authorization page ("/o/oauth2/v2/auth") and token endpoint ("/token").
class FakeGoogle {
 public:
  // What the authorization page does with the browser.
  enum class Consent {
    grant,  // redirects to redirect_uri with the state and a fresh code
    deny,   // redirects with error (access_denied unless set) and the state
    stay,   // answers a page of its own; the browser never comes back
  };

  FakeGoogle(FakeServices& fake, FakeGoogleOptions options = {});
  ~FakeGoogle();
  FakeGoogle(const FakeGoogle&) = delete;
  FakeGoogle& operator=(const FakeGoogle&) = delete;

  std::string auth_url() const;
  std::string token_url() const;
  const FakeGoogleOptions& options() const;

  void set_consent(Consent consent, std::string error = "access_denied");
  // The state the redirect carries instead of the one it was given.
  void set_state_override(std::optional<std::string> state);
  // Merged over the claims of the ID tokens issued from now on (a null removes the claim).
  void set_claims(nlohmann::json overrides);
  // The token endpoint answers this instead of checking and issuing.
  void set_token_reply(std::optional<Reply> reply);
  // The authorization page waits until release() (or 30 s).
  void hold();
  void release();

  // The query of each authorization request, in arrival order, as the browser sent it.
  std::vector<FormPairs> authorizations() const;
  // The form of each token request.
  std::vector<FormPairs> token_requests() const;
  // Why a request was refused, one line per refusal; empty when all went well.
  std::vector<std::string> refusals() const;
  // The ID tokens issued so far, with the claims each carried.
  std::vector<std::pair<std::string, nlohmann::json>> issued() const;

  struct State;

 private:
  friend class FakeProviderSignIn;
  std::shared_ptr<State> state_;
  std::string host_;
};

// The sign-in service's ends of the provider sign-ins: "/api/user/auth/providers",
// "/api/user/auth/google/verify", "/api/user/auth/apple/start", "/api/user/auth/apple/exchange"
// and "/api/user/auth/{google,apple}/link".
class FakeProviderSignIn {
 public:
  // Verify accepts only ID tokens this FakeGoogle issued, with their nonce (when given).
  explicit FakeProviderSignIn(FakeServices& fake, const FakeGoogle* google = nullptr);
  ~FakeProviderSignIn();
  FakeProviderSignIn(const FakeProviderSignIn&) = delete;
  FakeProviderSignIn& operator=(const FakeProviderSignIn&) = delete;

  // The answer of the provider's verify or exchange once its checks pass ("google", "apple").
  void set_answer(std::string provider, nlohmann::json answer);
  // The providers list (default: password, Apple on desktop and iOS, Google on desktop).
  void set_providers(Reply reply);
  // The query of the Apple start's redirect instead of "ticket=<fresh ticket>"; "stay" for none.
  void set_apple_redirect(std::optional<std::string> query);
  void hold_apple();
  void release_apple();

  // The tickets issued by the Apple start.
  std::vector<std::string> tickets() const;
  std::vector<std::string> refusals() const;

  struct State;

 private:
  std::shared_ptr<State> state_;
};

}  // namespace fakes
