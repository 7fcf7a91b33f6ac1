#pragma once
// Shared helpers of the session tests: a Net over the local fake with an in-memory credential
// store, clocks the test moves by hand, an exam log that notes what it is told, the program
// log read back, and access tokens with the claims a test wants.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/use_future.hpp>
#include <gtest/gtest.h>
#include <unistd.h>

#include "core/crypto.hpp"
#include "core/runtime.hpp"
#include "fakes/fake_services.hpp"
#include "fakes/manual_clock.hpp"
#include "fakes/store_under_test.hpp"
#include "net/keyring/vault_fixture.hpp"
#include "net/net.hpp"
#include "net/session.hpp"
#include "net_fixture.hpp"
#include "shell/log.hpp"

namespace sessiontest {

using namespace std::chrono_literals;

// The refresh call's path, and the credential entry that holds the refresh token.
inline constexpr const char* kRefresh = "/api/user/auth/signin/refresh";
inline const std::string kEntry(net::kRefreshTokenEntry);

// An access token whose claims segment holds `claims` (the signature is never looked at).
inline std::string token_with(const nlohmann::json& claims) {
  return "eyJhbGciOiJIUzI1NiJ9." + core::base64url_encode(claims.dump()) + ".sig";
}
inline std::string access_for(const std::string& account, const std::string& tag = "") {
  return token_with({{"_id", account}, {"tag", tag}});
}

// A sign-in (or renewal) answer of the sign-in service.
inline nlohmann::json sign_in_answer(const std::string& account, const std::string& refresh,
                                     nlohmann::json oauth = nlohmann::json::array(), const std::string& tag = "") {
  return {{"accessToken", access_for(account, tag)}, {"refreshToken", refresh}, {"oauth", std::move(oauth)}};
}

// The exam log as the session side sees it: one text per call.
class NotingExamLog final : public net::ExamLogSink {
 public:
  void refresh_retrying(net::RenewalRealm r, net::RefreshTrigger t, std::uint16_t status, bool retrying) override {
    note(std::string("retrying ") + net::realm_text(r) + " " + net::trigger_text(t) + " " + std::to_string(status) +
         (retrying ? " retrying" : " gave-up"));
  }
  void refresh_recovered(net::RenewalRealm r, net::RefreshTrigger t) override {
    note(std::string("recovered ") + net::realm_text(r) + " " + net::trigger_text(t));
  }
  void refresh_event(net::RenewalRealm r, net::RefreshTrigger t, std::uint16_t status) override {
    note(std::string("signed-out ") + net::realm_text(r) + " " + net::trigger_text(t) + " " + std::to_string(status));
  }
  void upload_now() override { note("upload"); }
  void clear_telemetry_context() override { note("clear-context"); }
  void close_refresh_streaks() override { note("close-streaks"); }
  void forget_user_wills(std::vector<std::string> ids) override {
    std::string s = "forget-wills";
    std::sort(ids.begin(), ids.end());
    for (auto& id : ids) s += " " + id;
    note(s);
  }
  std::vector<std::string> calls() const {
    std::lock_guard l(m_);
    return calls_;
  }
  void clear() {
    std::lock_guard l(m_);
    calls_.clear();
  }

 private:
  void note(std::string s) {
    std::lock_guard l(m_);
    calls_.push_back(std::move(s));
  }
  mutable std::mutex m_;
  std::vector<std::string> calls_;
};

// The program log of this test, read back from its file.
class LogFile {
 public:
  explicit LogFile(const std::filesystem::path& dir) : file_(dir / "corvantis.log") {
    shell::log_detail::reset_log_dir();
    shell::set_log_dir(dir);
  }
  ~LogFile() { shell::log_detail::reset_log_dir(); }
  std::string text() const {
    std::ifstream in(file_);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  // How many lines hold the text.
  int count(const std::string& needle) const {
    std::istringstream lines(text());
    int n = 0;
    for (std::string line; std::getline(lines, line);)
      if (line.find(needle) != std::string::npos) ++n;
    return n;
  }

 private:
  std::filesystem::path file_;
};

// A Net pointed at the fake for every host, over an in-memory store, on a runtime of its own.
// A fixture made with a time scale runs the transport's real-time limits (time-outs) and the
// fake's delays and keep-alive shortened by that factor, so a 30 s time-out takes 30 s times it;
// one made with options for the fake shortens only what they say.
class SessionTest : public ::testing::Test {
 protected:
  SessionTest() = default;
  explicit SessionTest(double scale) : time_scale(scale), fake_options{.time_scale = scale} {}
  explicit SessionTest(fakes::FakeOptions options) : fake_options(std::move(options)) {}
  // The transport's time-outs made six times longer and the fake left as it is: for tests of
  // many requests at once that check their order, not a time-out, on a machine that may be
  // slow (ten TLS handshakes with a sanitizer build of the fake can outlast 10 s there).
  struct Patient {};
  explicit SessionTest(Patient) : time_scale(6.0) {}

  double time_scale = 1.0;
  fakes::FakeOptions fake_options;
  std::filesystem::path dir = make_dir();
  LogFile log{dir / "log"};
  fakes::FakeServices fake{fake_options};
  core::Runtime rt{vaulttest::small_runtime()};
  bool started = (rt.start(), true);
  std::shared_ptr<vaulttest::FakeStore> store = std::make_shared<vaulttest::FakeStore>();
  std::shared_ptr<fakes::ManualClock> clock = std::make_shared<fakes::ManualClock>();
  std::shared_ptr<NotingExamLog> exam_log = std::make_shared<NotingExamLog>();
  std::shared_ptr<net::Net> net = make_net(dir / "data");

  ~SessionTest() override {
    net->api().shutdown();
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }

  static std::filesystem::path make_dir() {
    auto d = std::filesystem::temp_directory_path() /
             ("cv-session-" + std::to_string(::getpid()) + "-" + std::to_string(counter()++));
    std::filesystem::create_directories(d / "log");
    return d;
  }
  static std::atomic<int>& counter() {
    static std::atomic<int> c{0};
    return c;
  }

  // A host where nothing listens: a request to it never leaves this computer.
  static constexpr const char* kNowhere = "127.0.0.1:1";

  // A Net over this test's store, clock and exam log, every host at `host` (the fake's unless
  // given), its service client's options changed by `adjust` when given.
  std::shared_ptr<net::Net> make_net(const std::filesystem::path& data, std::optional<std::string> host = std::nullopt,
                                     const std::function<void(net::ApiClientOptions&)>& adjust = {}) {
    net::NetOptions o;
    const std::string h = host.value_or(fake.host());
    o.hosts = net::HostSettings{h, h, {h, h, h, h, h}};
    // Object storage may be the outside gateway of the delivery tests.
    o.api = net::ApiClientOptions{.extra_ca_pem = fake.ca_pem() + fakes::outside_store_ca(), .time_scale = time_scale};
    if (adjust) adjust(*o.api);
    o.credential_store = store;
    o.clock = clock;
    auto n = net::Net::create(data, std::move(o));
    if (!n) throw std::runtime_error(n.error().fmt());
    (*n)->set_exam_log(exam_log);
    return *n;
  }

  template <typename T>
  T run(boost::asio::awaitable<T> task) {
    return rt.spawn(std::move(task), boost::asio::use_future).get();
  }

  // Signs a student in directly (no request), remembering the token as asked.
  net::SessionStatus adopt(const std::string& account, const std::string& refresh, bool remember = true,
                           nlohmann::json oauth = nlohmann::json::array()) {
    auto s = run(net::adopt_sign_in(*net, sign_in_answer(account, refresh, std::move(oauth)), remember));
    if (!s) throw std::runtime_error(s.error().fmt());
    return *s;
  }

  // A renewal route that rotates: every answer carries "<account>" and refresh token "r<n>".
  void rotating_refresh(const std::string& account, std::chrono::milliseconds delay = 0ms) {
    auto n = std::make_shared<std::atomic<int>>(0);
    fake.on("POST", "/api/user/auth/signin/refresh", [n, account, delay](const fakes::Recorded&) {
      int i = ++*n;
      auto r = fakes::Reply::json(200, sign_in_answer(account, "r" + std::to_string(i), nlohmann::json::array(),
                                                      "renewed-" + std::to_string(i)));
      r.delay = delay;
      return r;
    });
  }

  net::SessionState state() {
    return run([](std::shared_ptr<net::Net> n) -> boost::asio::awaitable<net::SessionState> {
      auto r = co_await n->session_lock.read();
      co_return n->session;
    }(net));
  }

  std::optional<std::string> stored() const { return store->held(std::string(net::kRefreshTokenEntry)); }

  static std::string body_of(const fakes::Recorded& r) { return r.body; }
};

inline std::string refresh_token_sent(const fakes::Recorded& r) {
  auto j = nlohmann::json::parse(r.body, nullptr, false);
  if (!j.is_object() || !j.contains("refreshToken")) return "";
  return j["refreshToken"].get<std::string>();
}

}  // namespace sessiontest
