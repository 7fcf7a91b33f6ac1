#pragma once
// A notifier over the local fake with a signed-in student in one olympiad, windows, toasts and
// a clock the test controls, and the program log read back.
#include <condition_variable>
#include <fstream>
#include <mutex>

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <fmt/format.h>

#include "net/session_fixture.hpp"
#include "notify/notify_task.hpp"
#include "settings/settings_file.hpp"

namespace notifytest {

using namespace std::chrono_literals;

class TestWindows final : public notify::NotifyWindows {
 public:
  boost::asio::awaitable<notify::WindowFacts> facts() override {
    std::lock_guard l(m);
    co_return state;
  }
  boost::asio::awaitable<std::expected<void, std::string>> tell_main(nlohmann::json payload) override {
    std::lock_guard l(m);
    if (!emit_error.empty()) co_return std::unexpected(emit_error);
    told.push_back(std::move(payload));
    co_return std::expected<void, std::string>{};
  }
  void set(notify::WindowFacts f) {
    std::lock_guard l(m);
    state = f;
  }
  std::vector<nlohmann::json> events() {
    std::lock_guard l(m);
    return told;
  }
  std::mutex m;
  notify::WindowFacts state;  // no window at all
  std::vector<nlohmann::json> told;
  std::string emit_error;
};

class TestNotifier final : public platform::DesktopNotifier {
 public:
  std::expected<void, std::string> show(const platform::DesktopNotice& n) override {
    std::lock_guard l(m);
    shown.push_back(n);
    if (!error.empty()) return std::unexpected(error);
    return {};
  }
  std::vector<platform::DesktopNotice> notices() {
    std::lock_guard l(m);
    return shown;
  }
  std::mutex m;
  std::vector<platform::DesktopNotice> shown;
  std::string error;
};

// The notification task's clock: time moves only when the test says, from a fixed day.
inline std::shared_ptr<fakes::ManualClock> test_day_clock() {
  auto clock = std::make_shared<fakes::ManualClock>();
  clock->set_wall(std::chrono::sys_days{std::chrono::year{2026} / 3 / 10});
  return clock;
}

inline nlohmann::json row(const std::string& id, const std::string& created, bool promotional = false) {
  return {
      {"_id", id}, {"title", "T " + id}, {"short", "S " + id}, {"createdAt", created}, {"promotional", promotional}};
}

inline constexpr const char* kList = "/api/statics/push-notification/my";
inline constexpr const char* kEligibility = "/api/user/my/promotional-eligibility";

class NotifyTest : public sessiontest::SessionTest {
 protected:
  std::shared_ptr<TestWindows> windows = std::make_shared<TestWindows>();
  std::shared_ptr<TestNotifier> toasts = std::make_shared<TestNotifier>();
  std::shared_ptr<fakes::ManualClock> test_clock = test_day_clock();
  std::atomic<bool> recording{false};
  std::atomic<int> identity_checks{0};
  std::filesystem::path settings_file = dir / "data" / "settings.json";
  std::filesystem::path marks_file = dir / "config" / "notifications.json";
  std::shared_ptr<notify::Notifier> notifier = make_notifier();
  bool signed_in = (sign_in("acc1", "org1"), true);

  std::shared_ptr<notify::Notifier> make_notifier() {
    notify::NotifyDeps d;
    d.net = [n = net] { return n; };
    d.windows = windows;
    d.notifier = toasts;
    d.before_first_toast = [this] { ++identity_checks; };
    d.settings_path = [this] { return std::optional(settings_file); };
    d.marks_path = [this] { return std::optional(marks_file); };
    d.recording = [this] { return recording.load(); };
    d.clock = test_clock;
    return std::make_shared<notify::Notifier>(std::move(d));
  }

  void sign_in(const std::string& account, const std::string& organization) {
    run([](std::shared_ptr<net::Net> n, std::string account, std::string org) -> boost::asio::awaitable<void> {
      auto w = co_await n->session_lock.write();
      n->session.main = net::SignInTokens{sessiontest::access_for(account), "refresh", account};
      n->session.entered_olympiad = org;
      n->session.tenants[org] = net::TenantSession{org, "tenant-token-" + account, "", "tu-" + account, 0};
    }(net, account, organization));
  }
  void sign_out() {
    run([](std::shared_ptr<net::Net> n) -> boost::asio::awaitable<void> {
      auto w = co_await n->session_lock.write();
      n->session = {};
    }(net));
  }

  // The list answer; without a Date header unless one is given, so that the services' clock
  // offset stays 0 and the stamps are this test clock's.
  void list(nlohmann::json rows, std::string date = "") {
    auto reply = fakes::Reply::json(200, {{"result", std::move(rows)}});
    reply.date = std::move(date);
    fake.on("GET", kList, reply);
  }
  bool look(bool fetch = true) { return run(notifier->poll_notifications(fetch)); }
  void settings(bool notifications, std::vector<std::string> promotional = {}) {
    ASSERT_TRUE(settings::Settings::write(settings_file, {settings::Appearance::system, notifications, promotional}));
  }
  notify::Marks marks(const std::string& key = "acc1/org1") { return notify::read_marks(marks_file).of(key); }
  std::vector<std::string> titles() {
    std::vector<std::string> out;
    for (auto& n : toasts->notices()) out.push_back(n.title);
    return out;
  }
  // A first look over `rows`, so the student's marks exist.
  void stamped(nlohmann::json rows) {
    list(std::move(rows));
    look();
  }
};

}  // namespace notifytest
