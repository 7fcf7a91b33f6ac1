#pragma once
// A recording engine wired to the in-process fake services (a recording service that opens
// sessions, presigns parts to an object store that keeps what it is sent, takes reports and
// heartbeats), capture children that write a known byte stream, and a clock that runs the
// engine's waits faster. Every test drives the real tasks: start, pump, uploader, retries,
// supervision, heartbeat.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "core/atomic_file.hpp"
#include "record/fake_secret_store.hpp"
#include "record/recorder/recorder.hpp"
#include "record/recorder/slot_start.hpp"
#include "record/upload/upload_fixture.hpp"

namespace enginetest {

// What one fake capture child does once started.
struct CaptureScript {
  std::size_t chunk_bytes = 700;
  int chunks = 6;            // then it goes quiet (but keeps running) …
  bool exits_after = false;  // … or exits
  std::chrono::milliseconds every{15};
  std::optional<std::string> spawn_error;  // the start fails with this user text
  std::optional<std::string> failure;      // the child's stored failure sentence
  // A camera's "preview.jpg" is rewritten with every chunk: a new picture each time until
  // this many chunks, the same one after.
  int picture_changes = 1 << 30;
};

// The bytes every fake child of one slot wrote, in order, across its restarts.
class Emitted {
 public:
  void add(const std::string& slot, const std::vector<std::uint8_t>& bytes) {
    std::lock_guard g(lock_);
    streams_[slot].append(bytes.begin(), bytes.end());
  }
  std::string of(const std::string& slot) const {
    std::lock_guard g(lock_);
    auto it = streams_.find(slot);
    return it == streams_.end() ? std::string() : it->second;
  }

 private:
  mutable std::mutex lock_;
  std::map<std::string, std::string> streams_;
};

class FakeCapture final : public record::CaptureSource {
 public:
  FakeCapture(CaptureScript script, std::shared_ptr<Emitted> emitted)
      : script_(std::move(script)), emitted_(std::move(emitted)) {}
  ~FakeCapture() override { sidecar_quit(); }

  std::expected<void, record::CaptureError> sidecar_spawn(const record::CaptureParams& params, record::OutputSink sink,
                                                          const record::EncoderChooser&) override {
    if (script_.spawn_error) return std::unexpected(record::CaptureError::failed(*script_.spawn_error));
    running_ = true;
    const std::string slot = params.source.id;
    std::optional<std::filesystem::path> picture;
    if (params.source.kind != record::DeviceKind::screen) picture = params.stills_dir.parent_path() / "preview.jpg";
    thread_ = std::thread([this, sink = std::move(sink), slot, picture]() mutable {
      capture_thread_ = std::this_thread::get_id();
      std::unique_lock lk(m_);
      for (int i = 0; i < script_.chunks && !stop_; ++i) {
        std::vector<std::uint8_t> bytes(script_.chunk_bytes);
        for (std::size_t k = 0; k < bytes.size(); ++k) bytes[k] = std::uint8_t((written_ + k) * 31 + slot.size());
        written_ += bytes.size();
        emitted_->add(slot, bytes);
        if (picture) {
          const int shown = std::min(i, script_.picture_changes);
          std::string jpeg = "\xFF\xD8picture " + std::to_string(shown) + "\xFF\xD9";
          (void)core::write_file_atomic(*picture, jpeg);
        }
        sink(std::move(bytes));
        cv_.wait_for(lk, script_.every, [this] { return stop_; });
      }
      if (script_.exits_after) {
        running_ = false;
        sink = nullptr;  // the output ends
        return;
      }
      cv_.wait(lk, [this] { return stop_; });
      sink = nullptr;
    });
    return {};
  }
  void sidecar_quit() override {
    {
      std::lock_guard lk(m_);
      stop_ = true;
    }
    cv_.notify_all();
    if (capture_thread_ == std::this_thread::get_id()) {
      running_ = false;
      return;
    }
    // The engine's finish task and the fixture's end may both stop a source at once: one joins
    // the thread, the other waits for that (two joins of one thread never return).
    std::lock_guard joining(join_lock_);
    if (thread_.joinable()) thread_.join();
    running_ = false;
  }
  bool sidecar_is_running() const override { return running_; }
  std::optional<std::string> sidecar_stderr_tail() const override { return std::nullopt; }
  std::optional<std::string> sidecar_failure() const override { return script_.failure; }

 private:
  CaptureScript script_;
  std::shared_ptr<Emitted> emitted_;
  std::mutex m_;
  std::mutex join_lock_;
  std::atomic<std::thread::id> capture_thread_;
  std::condition_variable cv_;
  bool stop_ = false;
  std::size_t written_ = 0;
  std::atomic<bool> running_{false};
  std::thread thread_;
};

struct Event {
  std::string name;
  nlohmann::json payload;
};

class EngineTest : public uploadtest::UploadTest {
 protected:
  static constexpr double kFaster = 20;  // the engine's seconds pass 20 times faster

  // `faster`: how much faster than real time the engine's clock runs. `paced`, when above it:
  // how much faster only the engine's own pacing runs (heartbeats, back-offs, next tries),
  // while the bounds on the children keep `faster`.
  explicit EngineTest(double faster = kFaster, double paced = 0) : faster_(faster), paced_(paced) {
    sign_in();
    serve_recording();
    recorder = make_recorder();
  }
  ~EngineTest() override {
    // The fake's handlers use this fixture's members, which go before the fake itself would.
    fake.stop();
    // The children next: their threads must not outlive the engine's queues.
    std::vector<std::shared_ptr<FakeCapture>> all;
    {
      std::lock_guard g(lock);
      all = captures;
    }
    for (auto& c : all) c->sidecar_quit();
    recorder->recording_active->store(false);
    // The tasks hold this fixture's hooks: none may run once its members are gone.
    rt.stop();
  }

  std::shared_ptr<record::Recorder> make_recorder() {
    record::RecorderHooks hooks;
    // The payload arrives as the text the windows are sent; a text that is not JSON fails here.
    hooks.emit = [this](std::string_view name, std::string text) {
      auto payload = nlohmann::json::parse(text);
      std::lock_guard g(lock);
      events.push_back({std::string(name), std::move(payload)});
    };
    hooks.keep_awake = [this]() -> std::optional<record::KeepAwakeGuard> {
      ++keep_awake_starts;
      return std::nullopt;
    };
    hooks.upload_client = storage_client;
    hooks.clock = core::scaled_clock(faster_);
    if (paced_ > faster_) hooks.pacer = core::scaled_clock(paced_);
    hooks.net = [n = net] { return n; };
    hooks.environment = [](const std::vector<std::string>&) { return record::EnvironmentReport{}; };
    hooks.secrets = secrets;
    hooks.tally = nullptr;
    hooks.permission = [this](std::string_view) {
      ++permission_asks;  // once at every start of a slot, before anything is sent
      return permission.load();
    };
    hooks.settings_page = [this](std::string_view) { return settings_page.load(); };
    hooks.free_space = [this](const std::filesystem::path&) -> std::optional<std::uint64_t> {
      const std::int64_t free = free_space.load();
      if (free < 0) return std::nullopt;
      return static_cast<std::uint64_t>(free);
    };
    record::CaptureStarter capture;
    capture.probe = [this]() -> std::expected<record::ProbedCapture, record::CaptureError> {
      if (probe_error) return std::unexpected(record::CaptureError::unavailable(*probe_error));
      std::lock_guard g(lock);
      auto script = next_scripts.empty() ? default_script : next_scripts.front();
      if (!next_scripts.empty()) next_scripts.erase(next_scripts.begin());
      auto c = std::make_shared<FakeCapture>(script, emitted);
      captures.push_back(c);
      // The engine owns the source; the fixture keeps a handle to stop it at the end.
      return record::ProbedCapture{std::make_unique<Forward>(c), "/fake/ffmpeg"};
    };
    capture.modes = [](const std::filesystem::path&, const std::string&) { return std::vector<record::CameraMode>{}; };
    capture.choose_encoder = [](const record::Sidecar&) -> std::expected<std::string, record::CaptureError> {
      return std::string("fake");
    };
    hooks.capture = std::move(capture);
    return std::make_shared<record::Recorder>(dir / "data", std::move(hooks));
  }

  // From here on the engine's own pacing runs `paced` times faster than real time: for a test
  // of one fixture that waits for heartbeats; before the engine has started anything.
  void pace_faster(double paced) {
    paced_ = paced;
    recorder = make_recorder();
  }

  // A source held by the engine that forwards to a fixture-owned fake.
  class Forward final : public record::CaptureSource {
   public:
    explicit Forward(std::shared_ptr<FakeCapture> c) : c_(std::move(c)) {}
    std::expected<void, record::CaptureError> sidecar_spawn(const record::CaptureParams& p, record::OutputSink s,
                                                            const record::EncoderChooser& e) override {
      return c_->sidecar_spawn(p, std::move(s), e);
    }
    void sidecar_quit() override { c_->sidecar_quit(); }
    bool sidecar_is_running() const override { return c_->sidecar_is_running(); }
    std::optional<std::string> sidecar_stderr_tail() const override { return c_->sidecar_stderr_tail(); }
    std::optional<std::string> sidecar_failure() const override { return c_->sidecar_failure(); }

   private:
    std::shared_ptr<FakeCapture> c_;
  };

  // The recording service: a session per start (numbered per slot), presigned parts to the
  // fake's "/s3" (kept by address), reports accepted, heartbeats answered alive.
  void serve_recording() {
    fake.on("POST", "/api/file/recording/v1/session/start", [this](const fakes::Recorded& r) {
      auto body = nlohmann::json::parse(r.body);
      const std::string slot = body.value("slot", "");
      std::lock_guard g(lock);
      if (auto it = start_replies.find(slot); it != start_replies.end() && !it->second.empty()) {
        auto reply = it->second.front();
        if (it->second.size() > 1) it->second.erase(it->second.begin());
        if (reply.status != 200 || !reply.body.empty()) return reply;
      }
      const std::string session = slot + "-s" + std::to_string(++sessions_started[slot]);
      auto reply = fakes::Reply::json(200, {{"sessionId", session},
                                            {"slot", slot},
                                            {"slotLabel", "Label of " + slot},
                                            {"attempt", sessions_started[slot]},
                                            {"partTargetBytes", part_bytes},
                                            {"minPartBytes", part_bytes},
                                            {"heartbeatSeconds", 30}});
      if (auto d = start_delay.find(slot); d != start_delay.end()) reply.delay = d->second;
      return reply;
    });
    fake.on("POST", "/api/file/recording/v1/session/parts/presign", [this](const fakes::Recorded& r) {
      auto body = nlohmann::json::parse(r.body);
      nlohmann::json items = nlohmann::json::array();
      for (const auto& n : body["partNumbers"])
        items.push_back({{"n", n},
                         {"url", storage_url("/s3?part=" + body["sessionId"].get<std::string>() + "-" +
                                             std::to_string(n.get<int>()))}});
      return fakes::Reply::json(200, {{"items", items}});
    });
    fake.on("PUT", "/s3", [this](const fakes::Recorded& r) {
      std::lock_guard g(lock);
      stored[r.query] = r.body;
      auto reply = fakes::Reply::text(200, "", "");
      reply.headers.push_back({"ETag", "\"e-" + std::to_string(stored.size()) + "\""});
      return reply;
    });
    fake.on("POST", "/api/file/recording/v1/session/parts/report",
            fakes::Reply::json(200, {{"accepted", 1}, {"mismatched", nlohmann::json::array()}}));
    fake.on("POST", "/api/file/recording/v1/frames/presign", fakes::Reply::json(503, {{"message", "later"}}));
    fake.on("POST", "/api/file/recording/v1/session/heartbeat",
            fakes::Reply::json(200, {{"alive", nlohmann::json::array()}, {"dead", nlohmann::json::array()}}));
    fake.on("POST", "/api/file/recording/v1/session/finalize",
            fakes::Reply::json(200, {{"status", "completed"}, {"bytes", 0}, {"parts", 0}, {"dropped", 0}}));
  }

  // Prepares slots with their devices, as a preparation leaves them.
  void prepare(std::vector<std::pair<std::string, record::DeviceKind>> sources) {
    recorder->with_slots([&](record::SlotMap& map) {
      map.clear();
      std::vector<record::SlotView> views;
      for (auto& [id, kind] : sources) views.push_back(record::new_slot_view(id, "label of " + id, true));
      map.insert_slots(std::move(views));
    });
    run([](std::shared_ptr<record::Recorder> r,
           std::vector<std::pair<std::string, record::DeviceKind>> s) -> boost::asio::awaitable<int> {
      auto guard = co_await r->state_lock.lock();
      record::Preparation p;
      p.application_id = "app-1";
      p.brand = uploadtest::kBrand;
      p.tier = record::QualityTier::balanced;
      for (auto& [id, kind] : s) p.sources[id] = record::CaptureDevice{id, "device " + id, kind};
      r->state.preparation = std::move(p);
      co_return 0;
    }(recorder, std::move(sources)));
  }

  // Waits (in real time) until the condition holds. The bound is only a last resort: a machine
  // with two processors busy with other tests took over 20 s to see a finish reach its
  // finalize that takes about one second on a quiet one.
  template <typename F>
  bool eventually(F condition, std::chrono::milliseconds bound = std::chrono::seconds(90)) {
    const auto until = std::chrono::steady_clock::now() + bound;
    while (std::chrono::steady_clock::now() < until) {
      if (condition()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return condition();
  }

  record::RecorderSnapshot snapshot() { return recorder->snapshot_slots(); }
  std::optional<record::SlotState> state_of(const std::string& slot) {
    for (const auto& v : snapshot().slots)
      if (v.id == slot) return v.state;
    return std::nullopt;
  }
  template <typename S>
  bool slot_is(const std::string& slot) {
    auto s = state_of(slot);
    return s && std::holds_alternative<S>(*s);
  }
  std::string failed_text(const std::string& slot) {
    auto s = state_of(slot);
    if (!s) return {};
    if (auto* f = std::get_if<record::slot_state::Failed>(&*s)) return f->message;
    return {};
  }
  std::vector<Event> named(std::string_view name) {
    std::lock_guard g(lock);
    std::vector<Event> out;
    for (auto& e : events)
      if (e.name == name) out.push_back(e);
    return out;
  }
  std::vector<Event> recording_events(std::string_view action) {
    std::vector<Event> out;
    for (auto& e : named("recording:event"))
      if (e.payload.value("action", "") == action) out.push_back(e);
    return out;
  }

  double faster_;
  double paced_;
  std::mutex lock;
  std::vector<Event> events;
  std::atomic<int> keep_awake_starts{0};
  std::shared_ptr<Emitted> emitted = std::make_shared<Emitted>();
  std::vector<std::shared_ptr<FakeCapture>> captures;
  CaptureScript default_script;
  std::vector<CaptureScript> next_scripts;
  std::optional<std::string> probe_error;
  std::atomic<permissions::PermissionState> permission{permissions::PermissionState::not_applicable};
  std::atomic<int> permission_asks{0};
  std::atomic<bool> settings_page{true};  // this computer has a settings page for the permission
  // The free space the engine measures on its data folder's disk; negative: it cannot be read.
  std::atomic<std::int64_t> free_space{-1};
  std::map<std::string, std::vector<fakes::Reply>> start_replies;  // by slot; an empty-bodied 200 opens a session
  std::map<std::string, std::chrono::milliseconds> start_delay;
  std::map<std::string, int> sessions_started;
  std::map<std::string, std::string> stored;  // storage: "part=<session>-<n>" -> bytes
  std::uint64_t part_bytes = 1000;
  std::shared_ptr<record::testing::FakeSecretStore> secrets = std::make_shared<record::testing::FakeSecretStore>();
  std::shared_ptr<record::Recorder> recorder;
};

}  // namespace enginetest
