// Requests that must not be sent twice, after a quiet spell on a connection that the fake
// closes once it has been idle for 30 s (a TLS close_notify, as servers do): a sign-in, a
// page's api POST and the delivery of a log line each reach the service exactly once, each on
// a new connection. The quiet spell passes on the client's clock, which tells the connections'
// idle age; the fake keeps its 30 s at a hundredth and is waited for where it must have closed.
#include <future>

#include <gtest/gtest.h>

#include "core/atomic_file.hpp"
#include "core/registry.hpp"
#include "core/time.hpp"
#include "exam/log/telemetry_queue.hpp"
#include "exam/log/telemetry_upload.hpp"
#include "net/api_command.hpp"
#include "net/auth.hpp"
#include "net/session_fixture.hpp"

namespace {

using fakes::Reply;
using namespace std::chrono_literals;
using sessiontest::sign_in_answer;

constexpr const char* kSignIn = "/api/user/auth/signin/local";
constexpr const char* kAnswer = "/api/exam/answer";
constexpr const char* kLogSet = "/api/utils/log/set";
constexpr const char* kWarm = "/api/warm";

constexpr std::chrono::seconds kKeepAlive{30};  // the fake's

class IdleConnection : public sessiontest::SessionTest, public ::testing::WithParamInterface<int> {
 protected:
  IdleConnection() : SessionTest(fakes::FakeOptions{.keep_alive = kKeepAlive, .time_scale = 1.0 / 100}) {}
  void SetUp() override {
    core::registry_detail::clear_for_tests();
    core::register_object(std::shared_ptr<core::Runtime>(&rt, [](core::Runtime*) {}));
    fake.on("GET", kWarm, Reply::json(200, {}));
    fake.on("POST", kSignIn, Reply::json(200, sign_in_answer("acc-1", "r-1")));
    fake.on("POST", kAnswer, Reply::json(200, {{"ok", true}}));
    fake.on("POST", kLogSet, Reply::json(200, {{"ok", true}}));
  }
  void TearDown() override {
    for (auto& n : others) n->api().shutdown();
    core::registry_detail::clear_for_tests();
  }

  // Another Net over the same fake, with connections of its own.
  std::shared_ptr<net::Net> another(const std::string& name) {
    others.push_back(make_net(dir / name));
    return others.back();
  }
  // One GET leaves a connection of the Net's own idle in its pool.
  void warm(const std::shared_ptr<net::Net>& n) {
    auto r = run(net::api(n, net::Target::svo, "GET", kWarm, std::nullopt, std::nullopt, std::nullopt));
    ASSERT_TRUE(r) << r.error().fmt();
  }
  // The one request to the path, and that it did not go on a connection a warm-up left idle.
  void once_on_a_new_connection(const char* path) {
    auto sent = fake.requests_to(path);
    ASSERT_EQ(sent.size(), 1u) << path;
    for (const auto& w : fake.requests_to(kWarm)) EXPECT_NE(sent[0].connection, w.connection) << path;
  }

  std::vector<std::shared_ptr<net::Net>> others;
};

TEST_P(IdleConnection, AQuietSpellNeverMakesARequestLookOffline) {
  auto api_net = another("data-api");
  auto log_net = another("data-log");
  ASSERT_TRUE(run(net::adopt_sign_in(*api_net, sign_in_answer("acc-2", "r-2"), false)));
  ASSERT_TRUE(run(net::adopt_sign_in(*log_net, sign_in_answer("acc-3", "r-3"), false)));
  run([](std::shared_ptr<net::Net> n) -> boost::asio::awaitable<void> {
    auto w = co_await n->session_lock.write();
    n->session.tenants.insert_or_assign(
        "brevolt", net::TenantSession{"brevolt", "ta-1", "tr-1", "tu-1", *net::brand_from_slug("brevolt")});
  }(log_net));
  auto elog = exam::ExamLog::create(dir / "data-log" / "telemetry", log_net, "0123456789abcdef-launch");
  exam::Row line;
  line.brand = "brevolt";
  line.user_key = "tu-1";
  line.tab_id = "tab-1";
  line.seq = 1;
  line.enqueued_at = core::unix_millis_now();
  line.action = "Answer saved";
  line.application = "app-1";
  auto file = exam::line_file(elog->root, line);
  ASSERT_TRUE(file);
  ASSERT_TRUE(exam::write_file_atomic(*file, core::json::to_text(line)));

  warm(net);
  warm(api_net);
  warm(log_net);
  const std::chrono::seconds quiet(GetParam());
  if (quiet > kKeepAlive) {
    ASSERT_TRUE(fake.wait_idle_closed(3)) << "the fake closes the idle connections";
  }
  clock->advance(quiet);

  // The three at once, each over its own idle connection.
  auto signed_in = rt.spawn(net::password_sign_in(net, "ana", "pw", true), boost::asio::use_future);
  auto answered = rt.spawn(
      net::api(api_net, net::Target::svo, "POST", kAnswer, std::nullopt, nlohmann::json{{"value", "B"}}, std::nullopt),
      boost::asio::use_future);
  auto delivered = rt.spawn(exam::upload_detail::upload_loop(elog, true), boost::asio::use_future);

  auto s = signed_in.get();
  EXPECT_TRUE(s) << s.error().fmt();
  auto a = answered.get();
  EXPECT_TRUE(a) << a.error().fmt();
  (void)delivered.get();
  once_on_a_new_connection(kSignIn);
  once_on_a_new_connection(kAnswer);
  once_on_a_new_connection(kLogSet);
  std::promise<void> drained;
  auto done = drained.get_future();
  elog->submit([&drained] { drained.set_value(); });
  ASSERT_EQ(done.wait_for(10s), std::future_status::ready);
  EXPECT_FALSE(std::filesystem::exists(*file)) << "the service has the line";
}

// Within the fake's keep-alive, beyond it, and long after.
INSTANTIATE_TEST_SUITE_P(Quiet, IdleConnection, ::testing::Values(10, 33, 90),
                         [](const auto& info) { return std::to_string(info.param) + "s"; });

}  // namespace
