#pragma once
// An engine over a fresh data folder, with its events captured and its display-sleep
// inhibitor counted, and a runtime to run its coroutines to their end.
#include <chrono>
#include <filesystem>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <boost/asio/use_future.hpp>
#include <gtest/gtest.h>

#include "core/runtime.hpp"
#include "core/uuid.hpp"
#include "record/recorder/recorder.hpp"

namespace recorder_test {

struct Event {
  std::string name;
  nlohmann::json payload;
  std::string text;  // the payload as the engine wrote it
};

class Captured {
 public:
  void add(std::string_view name, std::string text) {
    std::lock_guard g(lock_);
    events_.push_back({std::string(name), nlohmann::json::parse(text), std::move(text)});
  }
  std::vector<Event> all() const {
    std::lock_guard g(lock_);
    return events_;
  }
  std::vector<Event> named(std::string_view name) const {
    std::vector<Event> out;
    for (auto& e : all())
      if (e.name == name) out.push_back(e);
    return out;
  }

 private:
  mutable std::mutex lock_;
  std::vector<Event> events_;
};

class RecorderTest : public ::testing::Test {
 protected:
  RecorderTest() {
    dir_ = std::filesystem::temp_directory_path() / ("cv-recorder-" + core::uuid_v4_string());
    std::filesystem::create_directories(dir_);
    runtime_.start();
    recorder_ = make_recorder();
  }
  ~RecorderTest() override {
    runtime_.stop();
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }

  // Without hooks of its own a test gets a keep-awake that counts its starts and never holds the
  // real inhibitor.
  std::shared_ptr<record::Recorder> make_recorder(std::optional<record::RecorderHooks> given = std::nullopt) {
    record::RecorderHooks hooks = given ? std::move(*given) : record::RecorderHooks{};
    auto events = events_;
    hooks.emit = [events](std::string_view name, std::string payload) { events->add(name, std::move(payload)); };
    if (!given) {
      // The machine's own disk never decides a test.
      hooks.free_space = [](const std::filesystem::path&) { return std::optional<std::uint64_t>(); };
      auto started = keep_awake_starts_;
      hooks.keep_awake = [started]() -> std::optional<record::KeepAwakeGuard> {
        ++*started;
        return std::nullopt;
      };
    }
    return std::make_shared<record::Recorder>(dir_, std::move(hooks));
  }

  template <typename T>
  T run(boost::asio::awaitable<T> task) {
    auto done = runtime_.spawn(std::move(task), boost::asio::use_future);
    EXPECT_EQ(done.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    return done.get();
  }

  // Puts slots of the given ids and states into the engine's map.
  void slots(std::vector<std::pair<std::string, record::SlotState>> wanted) {
    recorder_->with_slots([&](record::SlotMap& map) {
      std::vector<record::SlotView> views;
      for (auto& [id, state] : wanted) {
        auto v = record::new_slot_view(id, "label of " + id, true);
        v.state = state;
        views.push_back(std::move(v));
      }
      map.insert_slots(std::move(views));
    });
  }

  void prepare(std::string application = "app-1") {
    auto job = [this, application]() -> boost::asio::awaitable<void> {
      auto guard = co_await recorder_->state_lock.lock();
      record::Preparation p;
      p.application_id = application;
      recorder_->state.preparation = std::move(p);
    };
    run(job());
  }

  std::filesystem::path dir_;
  core::Runtime runtime_;
  std::shared_ptr<Captured> events_ = std::make_shared<Captured>();
  std::shared_ptr<int> keep_awake_starts_ = std::make_shared<int>(0);
  std::shared_ptr<record::Recorder> recorder_;
};

}  // namespace recorder_test
