// The command `exam_window` as the page calls it: the present is the services' clock, the
// answer is the record in its declared key order, and the bridge's failures come first.

#include "exam/exam_window_command.hpp"

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <string>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>
#include <gtest/gtest.h>
#include <unistd.h>

#include "core/instant.hpp"
#include "core/registry.hpp"
#include "core/time.hpp"
#include "core/uuid.hpp"
#include "exam/time_window.hpp"
#include "fakes/fake_services.hpp"
#include "net/net.hpp"
#include "shell/args.hpp"

namespace {

namespace fs = std::filesystem;

std::int64_t at(const char* text) { return core::parse_instant_ms(text).value(); }

class ExamWindowCommand : public testing::Test {
 protected:
  void SetUp() override {
    // The fake listens on 127.0.0.1; a proxy from the environment must not stand in between.
    ::setenv("no_proxy", "127.0.0.1,localhost", 1);
    ::setenv("NO_PROXY", "127.0.0.1,localhost", 1);
    core::registry_detail::clear_for_tests();
    runtime_.start();
  }
  void TearDown() override {
    runtime_.stop();
    core::registry_detail::clear_for_tests();
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }

  std::shared_ptr<net::Net> register_net() {
    net::NetOptions o;
    o.hosts = {
        fake_.host(), "gf.test", {"brevolt.test", "caskene.test", "dovrani.test", "estrelia.test", "fonmarra.test"}};
    o.api = net::ApiClientOptions{.extra_ca_pem = fake_.ca_pem()};
    auto n = net::Net::create(dir_, std::move(o));
    if (!n) throw std::runtime_error(n.error().fmt());
    core::register_object(*n);
    return *n;
  }

  // One answer of the services dated `date`, so that the offset is measured from it.
  void answer_dated(net::Net& n, std::string date) {
    fakes::Reply dated = fakes::Reply::json(200, nlohmann::json::object());
    dated.date = std::move(date);
    fake_.on("GET", "/api/user/my/overview", dated);
    net::ApiRequest r;
    r.host = n.hosts().sign_in;
    r.path = "/api/user/my/overview";
    auto done = boost::asio::co_spawn(runtime_.get_executor(), n.api().read_answer(r), boost::asio::use_future);
    ASSERT_TRUE(done.get());
    ASSERT_TRUE(net::clock_offset_ms(n).synced);
  }

  platform::IpcAnswer call(const std::string& req) {
    std::promise<platform::IpcAnswer> answered;
    auto future = answered.get_future();
    bridge_.on_ipc({"exam_window", R"({"req":)" + req + "}", "exam"},
                   [&answered](platform::IpcAnswer a) { answered.set_value(std::move(a)); });
    EXPECT_EQ(future.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    return future.get();
  }

  // The `opensAt` of an exam with no start time: the present the command worked with.
  std::int64_t present_seen() {
    auto a = call(R"({"session":{},"exam":{},"applyTestCountry":false})");
    EXPECT_EQ(a.status, 200) << a.body;
    return nlohmann::json::parse(a.body).at("opensAt").get<std::int64_t>();
  }

  fakes::FakeServices fake_;
  fs::path dir_ = fs::temp_directory_path() / ("cv-exam-window-" + core::uuid_v4_string());
  core::Runtime runtime_;
  shell::Bridge bridge_{exam::exam_window_commands(), &runtime_};
};

TEST_F(ExamWindowCommand, WithoutNetTheBridgeRefuses) {
  auto a = call(R"({"session":{},"exam":{},"applyTestCountry":false})");
  EXPECT_EQ(a.status, 400);
  EXPECT_EQ(a.body, nlohmann::json(shell::not_running_text("exam_window", "net")).dump());
}

TEST_F(ExamWindowCommand, UnreadableRequestIsTheBridgesArgumentError) {
  register_net();
  const std::string pre = "invalid args `req` for command `exam_window`: ";
  struct Case {
    const char* req;
    std::string want;
  } cases[] = {
      {R"({"exam":{},"applyTestCountry":false})", pre + "missing field `session`"},
      {R"({"session":{},"exam":{},"applyTestCountry":false,"examStart":1})",
       pre + "invalid type: integer `1`, expected a string"},
  };
  for (const auto& c : cases) {
    auto a = call(c.req);
    EXPECT_EQ(a.status, 400) << c.req;
    EXPECT_EQ(a.body, nlohmann::json(c.want).dump()) << c.req;
  }
}

TEST_F(ExamWindowCommand, PresentIsThisClockPlusTheServicesOffset) {
  auto n = register_net();
  // Not measured yet: the offset is 0 and this computer's clock is used as it is.
  const std::int64_t before = core::unix_millis_now();
  const std::int64_t seen = present_seen();
  EXPECT_GE(seen, before - 1);
  EXPECT_LE(seen, core::unix_millis_now() + 1);

  // The services say it is 2099: the exam's present moves with them (the offset is measured
  // from a whole-second Date header, so it may lie up to a second below).
  answer_dated(*n, "Thu, 01 Jan 2099 00:00:00 GMT");
  const std::int64_t ahead = present_seen();
  EXPECT_GE(ahead, at("2098-12-31T23:59:58Z"));
  EXPECT_LE(ahead, at("2099-01-01T00:01:00Z"));
}

TEST_F(ExamWindowCommand, AnswerIsTheWholeRecordInOrder) {
  auto n = register_net();
  answer_dated(*n, "Thu, 01 Jan 2099 00:00:00 GMT");
  // A 2026 exam seen from the services' 2099: long closed, hand-ins still accepted.
  const std::string opens = std::to_string(at("2026-03-14T08:30:00Z"));
  const std::string closes = std::to_string(at("2026-03-14T10:30:00Z"));
  const std::string ends = std::to_string(at("2026-03-14T10:00:00Z"));
  auto a = call(R"({"session":{"startTime":"14-03-2026 09:30"},"exam":{"duration":2,"examTime":90},)"
                R"("countryTz":"Europe/Berlin","applyTestCountry":false,)"
                R"("serverTiming":{"serverNow":"2099-01-01T00:00:00.250Z","activeExtension":{"minutes":15}}})");
  EXPECT_EQ(a.status, 200);
  EXPECT_EQ(a.body, R"({"opensAt":)" + opens + R"(,"closesAt":)" + closes + R"(,"examEndsAt":)" + ends +
                        R"(,"canStart":false,"closed":true,"testCountryApplied":false,"sessionDateDisagrees":false,)"
                        R"("submitDeadline":)" +
                        ends +
                        R"(,"canWrite":false,"canSubmit":true,"hasExtension":true,"extraMinutes":15.0,)"
                        R"("extraReason":null,"extraEndsAt":null,"serverNow":)" +
                        std::to_string(at("2099-01-01T00:00:00.250Z")) + R"(,"fromServer":true,"awaitingOpen":false})");
}

// The rehearsal country opens the exam at any time, so a fixed timetable gives way to the
// student's own start there.
TEST(ExamWindowRehearsal, FixedTimetableGivesWay) {
  exam::WindowRequest r;
  r.session.start_time = "14-03-2026 09:30";
  r.session.exam_duration_calculation = "fixed";
  r.exam.duration = 2;
  r.exam.exam_time = 90;
  r.country_tz = "Europe/Berlin";
  r.exam_start = "2026-03-14T09:10:00Z";
  r.apply_test_country = true;
  const std::int64_t now = at("2026-03-14T09:20:00Z");

  r.country_iso2 = "DE";
  EXPECT_EQ(exam::compute_exam_window(r, now).opens_at, at("2026-03-14T08:30:00Z"));
  r.country_iso2 = "Ku";
  exam::ExamWindow w = exam::compute_exam_window(r, now);
  EXPECT_EQ(w.opens_at, at("2026-03-14T09:10:00Z") - 315'360'000'000);
  EXPECT_EQ(w.closes_at, at("2026-03-14T09:10:00Z") + 315'360'000'000);
  EXPECT_EQ(w.exam_ends_at, at("2026-03-14T10:40:00Z")) << "the student started, so the writing time runs from then";
}

}  // namespace
