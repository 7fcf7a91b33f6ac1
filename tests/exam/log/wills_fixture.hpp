#pragma once

// An exam log over a folder of the test's own, its will commands called the way the shell
// calls them, and helpers to place wills and wait for the disk worker.

#include <chrono>
#include <filesystem>
#include <future>
#include <optional>
#include <string>

#include <boost/asio/use_future.hpp>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/atomic_file.hpp"
#include "core/json/json.hpp"
#include "core/runtime.hpp"
#include "core/time.hpp"
#include "core/uuid.hpp"
#include "exam/log/telemetry.hpp"
#include "exam/log/telemetry_will_files.hpp"
#include "exam/log/telemetry_wills.hpp"
#include "shell/bridge.hpp"

namespace exam::wills_test {

namespace fs = std::filesystem;

inline constexpr const char* kLaunch = "0123abcd-4567-4def-8123-456789abcdef";

// A will of this computer (the test log has no service client, so its device id is empty).
inline Will will_of(std::string app, std::optional<std::string> user, std::string tab, std::string launch = kLaunch) {
  Will w;
  w.app = std::move(app);
  w.user = std::move(user);
  w.tab_id = std::move(tab);
  w.alive_at = core::unix_millis_now();
  w.phase = "active";
  w.launch_id = std::move(launch);
  return w;
}

struct Answer {
  int status = 0;
  nlohmann::json body;
};

class WillsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    base_ = fs::temp_directory_path() / ("cv-wills-" + core::uuid_v4_string());
    root_ = base_ / "telemetry";
    fs::create_directories(root_);
    log_ = ExamLog::create(root_, nullptr, kLaunch);
    runtime_.start();
    bridge_.emplace(will_commands([this] { return present_ ? log_ : nullptr; }), &runtime_);
  }
  void TearDown() override {
    drain();
    runtime_.stop();
    std::error_code ec;
    fs::remove_all(base_, ec);
  }

  fs::path file(const std::string& app) const { return root_ / ("will-" + app + ".json"); }
  void put(const Will& w) const { put_text(file(w.app), core::json::to_text(w)); }
  static void put_text(const fs::path& p, const std::string& text) {
    fs::create_directories(p.parent_path());
    ASSERT_TRUE(core::write_file_atomic(p, text));
  }
  std::string text(const fs::path& p) const {
    auto t = core::read_file(p);
    return t ? *t : "<" + t.error() + ">";
  }
  std::optional<Will> stored(const std::string& app) const {
    auto w = read_will_file(file(app));
    return w ? std::optional<Will>(*w) : std::nullopt;
  }

  // Returns once every job queued before this call has run.
  void drain() {
    std::promise<void> done;
    auto fut = done.get_future();
    log_->submit([&done] { done.set_value(); });
    ASSERT_EQ(fut.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  }

  // A page's call of a command with a JSON body; returns once answered.
  Answer call(std::string command, const nlohmann::json& body) {
    std::promise<platform::IpcAnswer> answered;
    auto future = answered.get_future();
    bridge_->on_ipc({std::move(command), body.dump(), "exam"},
                    [&answered](platform::IpcAnswer a) { answered.set_value(std::move(a)); });
    EXPECT_EQ(future.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    auto a = future.get();
    return {a.status, nlohmann::json::parse(a.body, nullptr, false)};
  }
  Answer take(const std::string& app, const std::string& tab) {
    return call("exam_will_take", {{"applicationId", app}, {"tabId", tab}});
  }
  Answer tick(const std::string& app, const std::string& tab, nlohmann::json extra = nlohmann::json::object()) {
    nlohmann::json w = {{"applicationId", app}, {"tabId", tab}, {"phase", "active"}};
    w.update(extra);
    return call("exam_will_tick", {{"will", w}});
  }

  // The page's telemetry context: the exam page sets it before it asks for the will.
  void set_context(std::string app, std::optional<std::string> user) {
    log_->context.with([&](auto& c) {
      c = TelemetryContext{};
      c->application = std::move(app);
      c->tab_id = "tab-ctx";
      c->user_key = std::move(user);
    });
  }

  fs::path base_, root_;
  std::shared_ptr<ExamLog> log_;
  bool present_ = true;  // false: the run has no exam log
  core::Runtime runtime_;
  std::optional<shell::Bridge> bridge_;
};

inline bool is_ok(const Answer& a) { return a.status >= 200 && a.status < 300; }

}  // namespace exam::wills_test
