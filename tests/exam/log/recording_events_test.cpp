// Recording events as log lines: the client block by action, the event's details laid over
// it, the exam-log path while an exam log runs, and the direct post when none does.

#include "record/recording_events.hpp"

#include <gtest/gtest.h>

#include "core/runtime.hpp"
#include "fakes/fake_services.hpp"
#include "lines_fixture.hpp"

namespace {

using linestest::LinesTest;
using linestest::run;

TEST_F(LinesTest, ClientBlockIsShortForTheCoresOwnActionsAndFullOtherwise) {
  auto short_block = run(record::recording_client_block(*net, "Recording leftover found"));
  EXPECT_EQ(short_block, (nlohmann::json{{"platform", "desktop"}, {"os", "linux"}}));

  auto full = run(record::recording_client_block(*net, "Recording parts dropped"));
  // The exact size matters as much as the keys: a seventh key would go out with the details of
  // these events unnoticed.
  ASSERT_EQ(full.size(), 6u) << full.dump();
  EXPECT_EQ(full.at("platform"), "desktop");
  EXPECT_EQ(full.at("os"), "linux");
  EXPECT_FALSE(full.at("osVersion").get<std::string>().empty());
  EXPECT_EQ(full.at("appVersion"), "1.6.8+1");
  EXPECT_TRUE(full.at("cores").is_number_unsigned());
  EXPECT_EQ(full.at("signature"), net->identity.signature);
}

// The session is found by its brand number, 3, and not by its slug: `org-a` is stored, yet the
// line of brand `estrelia` gets the user `u-tenant`. The second event is for brand 0, which holds
// no session here, so its line has no user key.
TEST_F(LinesTest, EventGoesIntoTheExamLogWithTheBrandsStudent) {
  // The session is passed as a parameter and not captured, because a coroutine keeps its
  // parameters in its own frame while captures live in the lambda object. The write lock is held
  // until the coroutine returns.
  run([](std::shared_ptr<net::Net> n) -> boost::asio::awaitable<int> {
    auto guard = co_await n->session_lock.write();
    n->session.tenants["org-a"] = net::TenantSession{"org-a", "tok", "", "u-tenant", 3};
    co_return 0;
  }(net));
  run(record::post_recording_event(*net, log, 3, "app-1", "Recording leftover found",
                                   {{"os", "mine"}, {"slot", "cam"}}));
  // Two edge cases in one call: an empty application becomes no application at all in the row, and
  // details that are not an object cannot be laid over the client block.
  run(record::post_recording_event(*net, log, 0, "", "Recording torn down unexpectedly", nlohmann::json::array()));

  auto rows = queued();
  ASSERT_EQ(rows.size(), 2u);
  // Lines with the same stamp may come back in either order, so the rows are put in a known order
  // before they are checked.
  if (rows[0].brand != "estrelia") std::swap(rows[0], rows[1]);  // both were made within the same millisecond
  EXPECT_EQ(rows[0].brand, "estrelia");
  EXPECT_EQ(rows[0].user_key, "u-tenant");
  EXPECT_EQ(rows[0].application, "app-1");
  EXPECT_EQ(rows[0].details.at("os"), "mine") << "the event's own key wins";
  EXPECT_EQ(rows[0].details.at("slot"), "cam");
  EXPECT_EQ(rows[0].details.at("platform"), "desktop");
  // These events do not come from a page, so the launch id fills the place of the tab id.
  EXPECT_EQ(rows[0].tab_id, log->launch_id);

  EXPECT_EQ(rows[1].brand, "brevolt");
  EXPECT_FALSE(rows[1].user_key.has_value()) << "no tenant session of that brand";
  EXPECT_FALSE(rows[1].application.has_value());
  EXPECT_TRUE(rows[1].details.contains("osVersion")) << "an array of details leaves the client block alone";
  EXPECT_FALSE(rows[1].details.contains("0"));
}

// Without an exam log the line is posted at once to the brand's portal.
class DirectPost : public ::testing::Test {
 protected:
  fakes::FakeServices fake;
  core::Runtime rt{core::RuntimeOptions{.workers = 2, .blocking_threads = 2}};
  // The comma expression starts the runtime while the members are being initialised. It has to
  // stay below `rt`, since members are initialised in the order they are declared.
  bool started = (rt.start(), true);
  std::filesystem::path dir = linestest::fresh_dir();

  ~DirectPost() override {
    // The overload with an error code does not throw, which matters in a destructor: a folder that
    // cannot be removed must not end the test program.
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }

  std::shared_ptr<net::Net> make_net(const std::string& portal) {
    net::NetOptions o;
    // The five portal entries are the same host, so the brand number used in post() leads there.
    // The first two hosts stay on the fake even when the portal is a dead address.
    o.hosts = net::HostSettings{fake.host(), fake.host(), {portal, portal, portal, portal, portal}};
    o.api = net::ApiClientOptions{fake.ca_pem()};
    o.credential_store = std::make_shared<vaulttest::FakeStore>();
    auto n = net::Net::create(dir, std::move(o));
    if (!n) throw std::runtime_error(n.error().fmt());
    return *n;
  }
  void post(net::Net& n, std::string application, nlohmann::json details) {
    // The null exam log selects the direct post. get() waits until the post is over, so the
    // requests can be inspected right after, and it would rethrow an exception from the coroutine.
    rt.spawn(record::post_recording_event(n, nullptr, 1, std::move(application), "Recording parts dropped",
                                          std::move(details)),
             boost::asio::use_future)
        .get();
  }
};

TEST_F(DirectPost, BodyCarriesActionApplicationAndDetails) {
  fake.on("POST", "/api/utils/log/set", fakes::Reply::json(200, {{"ok", true}}));
  auto n = make_net(fake.host());
  post(*n, "", {{"slot", "screen"}});
  auto sent = fake.requests_to("/api/utils/log/set");
  ASSERT_EQ(sent.size(), 1u);
  auto body = nlohmann::json::parse(sent[0].body);
  EXPECT_EQ(body.at("action"), "Recording parts dropped");
  // Here an empty application is sent as an empty string, unlike the queued row, which then has
  // none.
  EXPECT_EQ(body.at("application"), "");
  EXPECT_EQ(body.at("details").at("slot"), "screen");
  EXPECT_EQ(body.at("details").at("appVersion"), "1.6.8+1");
  n->api().shutdown();
}

TEST_F(DirectPost, AFailedPostIsOneLineOnStandardError) {
  auto n = make_net("127.0.0.1:1");  // nothing listens there
  ::testing::internal::CaptureStderr();
  // Null details are accepted too. The call has to return normally: a failed post ends in a
  // message, not in an exception that get() would pass on.
  post(*n, "app-1", nullptr);
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("[recording] caskene: could not log 'Recording parts dropped' for app-1: unreachable: "),
            std::string::npos)
      << err;
  EXPECT_EQ(err.find("[telemetry]"), std::string::npos) << err;
  n->api().shutdown();
}

}  // namespace
