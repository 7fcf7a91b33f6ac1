// The recording engine running: slot starts with their server sessions, the capture pump
// into the journal and the parts the uploader sends, settlement in slot order, the start
// retry and the automatic retry, the supervision's stall bound, the heartbeat.
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>

#include <boost/asio/use_future.hpp>

#include "engine_fixture.hpp"
#include "permissions/permission_items.hpp"
#include "record/free_space.hpp"
#include "record/recorder/capture_pump.hpp"
#include "record/recorder/recorder_commands.hpp"
#include "record/recorder/restart.hpp"
#include "record/recorder/retries.hpp"
#include "record/recorder/supervision.hpp"
#include "record/store/stretch.hpp"

namespace enginetest {
namespace {

using namespace std::chrono_literals;
using record::DeviceKind;
namespace st = record::slot_state;
namespace fs = std::filesystem;

std::string file_text(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

TEST(SessionStartBody, ProbeEncodingAndNamesFollowKindAndTier) {
  struct Case {
    DeviceKind kind;
    record::QualityTier tier;
    nlohmann::json probe;
    nlohmann::json probe_after;
  };
  const nlohmann::json cam_balanced = {{"bitrate", 400000}, {"fps", 15}, {"maxHeight", 480}, {"maxWidth", 640}};
  const nlohmann::json screen_high = {{"bitrate", 800000}, {"fps", 8}, {"maxHeight", 720}, {"maxWidth", 1280}};
  const Case cases[] = {
      {DeviceKind::phone, record::QualityTier::balanced, "not an object", {{"encoding", cam_balanced}}},
      {DeviceKind::usb, record::QualityTier::balanced, nlohmann::json::object(), {{"encoding", cam_balanced}}},
      {DeviceKind::screen,
       record::QualityTier::high,
       {{"encoding", "old"}, {"tier", "high"}},
       {{"encoding", screen_high}, {"tier", "high"}}},
  };
  for (const auto& c : cases) {
    record::StartArgs a;
    a.application_id = "app";
    a.slot_id = "cam-1";
    a.source = {"dev", "My camera", c.kind};
    a.tier = c.tier;
    a.probe = c.probe;
    auto body = record::session_start_body(a);
    EXPECT_EQ(body["probe"], c.probe_after);
    EXPECT_EQ(body["sourceKind"], std::string(record::source_kind_name(c.kind)));
    EXPECT_EQ(body["mimeType"], "video/mp4");
    EXPECT_EQ(body["profile"], std::string(record::tier_name(c.tier)));
    EXPECT_EQ(body["deviceLabel"], "My camera");
  }
}

TEST(RetryTexts, SentencesNoticesAndDelays) {
  EXPECT_EQ(record::failure_sentence("   \t"), "This source could not start.");
  EXPECT_EQ(record::failure_sentence(" offline for now "), "Offline for now.");
  EXPECT_EQ(record::failure_sentence("really?"), "Really?");
  EXPECT_EQ(record::failure_sentence("stop!"), "Stop!");
  EXPECT_EQ(record::failure_sentence("ßig"), "SSig.");
  EXPECT_EQ(record::failure_sentence("élan"), "Élan.");
  EXPECT_EQ(record::retry_notice("later", 3s, 1), "Later. Trying again in 3 s (try 2 of 5).");
  EXPECT_EQ(record::auto_retry_delay(0), 5s);
  EXPECT_EQ(record::auto_retry_delay(2), 45s);
  EXPECT_EQ(record::auto_retry_delay(9), 120s);
}

// A disk that refuses writes is not mended by freeing space: only a full one asks for it.
TEST(RetryTexts, AStoppedWriteSaysWhatTheDiskDid) {
  const struct {
    std::errc failure;
    std::string_view text;
  } cases[] = {
      {std::errc::no_space_on_device, record::kWriteFailedText},
      {std::errc(EDQUOT), record::kWriteFailedText},
      {std::errc::io_error, record::kWriteFailedText},
      {std::errc::read_only_file_system, record::kUnwritableDiskText},
      {std::errc::permission_denied, record::kUnwritableDiskText},
      {std::errc::operation_not_permitted, record::kUnwritableDiskText},
  };
  for (const auto& c : cases) {
    const auto code = std::make_error_code(c.failure);
    EXPECT_EQ(record::write_failed_text(code), c.text) << code.message();
    // The file primitives hand over the system's own codes.
    EXPECT_EQ(record::write_failed_text(std::error_code(code.value(), std::system_category())), c.text)
        << code.message();
  }
  EXPECT_EQ(record::write_failed_text({}), record::kWriteFailedText) << "no code from the system";
  EXPECT_EQ(record::kUnwritableDiskText.find("Free some space"), std::string_view::npos);
}

TEST(PictureFingerprint, OnlyCompletePicturesCountAndTheFirstPrimes) {
  record::PictureFingerprint p;
  const std::string a = "\xFF\xD8"
                        "aaaa"
                        "\xFF\xD9",
                    b = "\xFF\xD8"
                        "bbbb"
                        "\xFF\xD9";
  record::picture_fingerprint(p, a, 100);
  EXPECT_TRUE(p.has);
  EXPECT_FALSE(p.changed);
  record::picture_fingerprint(p,
                              std::string("\xFF\xD8"
                                          "cut short"),
                              200);  // caught while written
  record::picture_fingerprint(p, std::nullopt, 250);
  record::picture_fingerprint(p, a, 300);
  EXPECT_FALSE(p.changed);
  record::picture_fingerprint(p, b, 400);
  EXPECT_TRUE(p.changed);
  EXPECT_EQ(p.changed_at, 400);
  EXPECT_NE(record::picture_hash(a), record::picture_hash(b));
}

// On the real clock: the fake children go quiet after their chunks, and on the fast clock a
// quiet source would fail at its bound and restart before the stream could be compared.
class RealTimeEngineTest : public EngineTest {
 protected:
  RealTimeEngineTest() : EngineTest(1.0) {}
};

TEST_F(RealTimeEngineTest, BothSlotsRecordAndStorageHoldsExactlyTheStream) {
  prepare({{"cam-1", DeviceKind::integrated}, {"screen", DeviceKind::screen}});
  auto answer = run(record::start_recording(recorder));
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_TRUE(answer->running);
  EXPECT_EQ(keep_awake_starts.load(), 1);
  ASSERT_TRUE(eventually([&] { return slot_is<st::Recording>("cam-1") && slot_is<st::Recording>("screen"); }));
  EXPECT_TRUE(recorder->is_busy());

  for (const std::string slot : {"cam-1", "screen"}) {
    SCOPED_TRACE(slot);
    const std::string session = slot + "-s1";
    // 6 chunks of 700 bytes: 4 parts of 1000 sent, 200 bytes still in the journal.
    ASSERT_TRUE(eventually([&] {
      std::lock_guard g(lock);
      return stored.contains("part=" + session + "-4");
    }));
    std::string stream;
    {
      std::lock_guard g(lock);
      for (int n = 1; n <= 4; ++n) stream += stored["part=" + session + "-" + std::to_string(n)];
      EXPECT_FALSE(stored.contains("part=" + session + "-5"));
    }
    const fs::path stretch = dir / "data" / "Recording" / "app-1" / slot / session;
    auto manifest = record::store::read_manifest(stretch, secrets);
    ASSERT_TRUE(manifest);
    const std::string journal = file_text(stretch / "wal.bin");
    stream += journal.substr(manifest->manifest.consumed_offset);
    const std::string sent = emitted->of(slot);
    // Sizes, not bytes, in the message: the streams are thousands of bytes long.
    EXPECT_TRUE(stream == sent) << "parts and journal hold " << stream.size() << " bytes, the child wrote "
                                << sent.size() << "; journal " << journal.size() << " bytes, consumed "
                                << manifest->manifest.consumed_offset;
    EXPECT_EQ(manifest->manifest.slot, slot);
    EXPECT_TRUE(manifest->manifest.captured_from_ms);
  }
  // The label the service gave the slot.
  for (const auto& v : snapshot().slots) EXPECT_EQ(v.label, "Label of " + v.id);
}

TEST_F(EngineTest, StartsGoOutTogetherAndAreSettledInSlotOrder) {
  prepare({{"cam-1", DeviceKind::integrated}, {"screen", DeviceKind::screen}});
  // The camera's answer waits for the screen's request: started one after the other, the
  // screen's would never come while the camera's is outstanding.
  std::mutex m;
  std::condition_variable cv;
  bool screen_asked = false;
  fake.on("POST", "/api/file/recording/v1/session/start", [&](const fakes::Recorded& r) {
    const std::string slot = nlohmann::json::parse(r.body).value("slot", "");
    std::unique_lock lk(m);
    if (slot == "screen") {
      screen_asked = true;
      cv.notify_all();
      return fakes::Reply::json(400, {{"message", "screen refused"}});
    }
    const bool together = cv.wait_for(lk, 10s, [&] { return screen_asked; });
    return fakes::Reply::json(400, {{"message", together ? "camera refused" : "the screen waited for the camera"}});
  });
  auto answer = run(record::start_recording(recorder));
  ASSERT_TRUE(answer);
  EXPECT_EQ(failed_text("cam-1"), "camera refused");
  EXPECT_EQ(failed_text("screen"), "screen refused");

  // The first settled publication shows the camera failed while the screen, whose answer
  // came first, is not settled yet.
  std::optional<nlohmann::json> first;
  for (const auto& e : named("recording:state")) {
    bool any_failed = false;
    for (const auto& s : e.payload["slots"]) any_failed |= s["state"]["state"] == "failed";
    if (any_failed) {
      first = e.payload;
      break;
    }
  }
  ASSERT_TRUE(first);
  EXPECT_EQ((*first)["slots"][0]["id"], "cam-1");
  EXPECT_EQ((*first)["slots"][0]["state"]["state"], "failed");
  EXPECT_NE((*first)["slots"][1]["state"]["state"], "failed");

  // A 400 is not retried: the slot keeps the service's message, nothing more is asked.
  std::this_thread::sleep_for(600ms);  // past the first retry pause (3 s at 20 times)
  EXPECT_EQ(failed_text("screen"), "screen refused");
  EXPECT_EQ(fake.requests_to("/api/file/recording/v1/session/start").size(), 2u);
  EXPECT_TRUE(recording_events("Recording slot start retried").empty());
  EXPECT_FALSE(recorder->is_busy());
}

TEST_F(EngineTest, UnavailableServiceIsRetriedOnTheScheduleThenGivesTheFinalSentence) {
  prepare({{"screen", DeviceKind::screen}});
  start_replies["screen"] = {fakes::Reply::json(503, {{"message", "later"}})};
  ASSERT_TRUE(run(record::start_recording(recorder)));
  const std::string final_text =
      "Later. Recording could not start after 5 tries. Check your internet connection, then press Try again.";
  // The slot's state changes before its event is delivered: wait for the final event itself.
  auto failure_notices = [&] {
    std::vector<std::string> notices;
    for (const auto& e : named("recording:state")) {
      const auto& s = e.payload["slots"][0]["state"];
      if (s["state"] == "failed") {
        std::string m = s["message"];
        if (notices.empty() || notices.back() != m) notices.push_back(m);
      }
    }
    return notices;
  };
  ASSERT_TRUE(eventually([&] {
    auto notices = failure_notices();
    return !notices.empty() && notices.back() == final_text;
  }));
  const std::vector<std::string> notices = failure_notices();
  const std::vector<std::string> expected = {
      "Later. Trying again in 3 s (try 2 of 5).", "Later. Trying again in 8 s (try 3 of 5).",
      "Later. Trying again in 15 s (try 4 of 5).", "Later. Trying again in 30 s (try 5 of 5).", final_text};
  std::vector<std::string> shown;
  for (const auto& n : notices)
    if (n != "later") shown.push_back(n);
  EXPECT_EQ(shown, expected);
  ASSERT_TRUE(eventually([&] { return recording_events("Recording slot start retried").size() >= 4; }));
  auto retried = recording_events("Recording slot start retried");
  ASSERT_EQ(retried.size(), 4u);
  for (std::size_t i = 0; i < retried.size(); ++i) {
    EXPECT_EQ(retried[i].payload["details"]["attempt"], i + 1);
    EXPECT_EQ(retried[i].payload["details"]["ok"], false);
    EXPECT_EQ(retried[i].payload["details"]["reason"], "later");
  }
  EXPECT_EQ(fake.requests_to("/api/file/recording/v1/session/start").size(), 5u);
  std::lock_guard g(recorder->task_sets_lock);
  EXPECT_FALSE(recorder->task_sets.retrying.contains("screen"));
}

TEST_F(EngineTest, ASecondRetryThatSucceedsLetsTheSourceRecord) {
  prepare({{"screen", DeviceKind::screen}});
  auto unavailable = fakes::Reply::json(503, {{"message", "later"}});
  start_replies["screen"] = {unavailable, unavailable, fakes::Reply{200, ""}};
  ASSERT_TRUE(run(record::start_recording(recorder)));
  ASSERT_TRUE(eventually([&] { return slot_is<st::Recording>("screen"); }));
  ASSERT_TRUE(eventually([&] { return recording_events("Recording slot start retried").size() == 2; }));
  auto retried = recording_events("Recording slot start retried");
  EXPECT_EQ(retried[0].payload["details"]["ok"], false);
  EXPECT_EQ(retried[1].payload["details"]["ok"], true);
  EXPECT_EQ(retried[1].payload["details"]["attempt"], 2);
}

// A running recording measures its disk: the pages are told when free space falls below what
// an exam needs, and again when it has come back.
TEST_F(EngineTest, TheLowDiskFlagRisesAndFallsWithTheMeasuredFreeSpace) {
  default_script.chunks = 1 << 20;
  free_space = static_cast<std::int64_t>(record::kMinFreeBytes / 2);
  prepare({{"screen", DeviceKind::screen}});
  ASSERT_TRUE(run(record::start_recording(recorder)));
  ASSERT_TRUE(eventually([&] { return snapshot().disk_low; }));
  // Whether a state event from the `from`th on carried the flag as `low`.
  auto told = [&](bool low, std::size_t from) {
    std::lock_guard g(lock);
    return std::any_of(
        events.begin() + static_cast<std::ptrdiff_t>(std::min(from, events.size())), events.end(),
        [&](const Event& e) { return e.name == "recording:state" && e.payload.value("diskLow", !low) == low; });
  };
  ASSERT_TRUE(eventually([&] { return told(true, 0); }));
  EXPECT_TRUE(slot_is<st::Recording>("screen")) << "a low disk still records";
  std::size_t seen = 0;
  {
    std::lock_guard g(lock);
    seen = events.size();
  }
  free_space = static_cast<std::int64_t>(record::kMinFreeBytes * 2);
  ASSERT_TRUE(eventually([&] { return !snapshot().disk_low; }));
  ASSERT_TRUE(eventually([&] { return told(false, seen); }));
}

TEST_F(EngineTest, AnAnswerWithoutSessionOrSlotIsFatalAndMakesNoStretch) {
  for (const auto& [field, value] : std::vector<std::pair<std::string, std::string>>{{"sessionId", ""}, {"slot", ""}}) {
    SCOPED_TRACE(field);
    prepare({{"screen", DeviceKind::screen}});
    nlohmann::json a = {{"sessionId", "s1"},       {"slot", "screen"},     {"slotLabel", "Screen"}, {"attempt", 1},
                        {"partTargetBytes", 1000}, {"minPartBytes", 1000}, {"heartbeatSeconds", 30}};
    a[field] = value;
    start_replies["screen"] = {fakes::Reply::json(200, a)};
    ASSERT_TRUE(run(record::start_recording(recorder)));
    EXPECT_NE(failed_text("screen").find("empty " + field), std::string::npos) << failed_text("screen");
    EXPECT_FALSE(fs::exists(dir / "data" / "Recording"));
    EXPECT_FALSE(recorder->is_busy());
    EXPECT_TRUE(fake.requests_to("/api/file/recording/v1/session/finalize").empty());
  }
}

TEST_F(EngineTest, ALocalFailureClosesTheSessionAndForgetsTheStretch) {
  struct Case {
    std::string name;
    fakes::Reply finalize;
    bool directory_stays;
  };
  const Case cases[] = {
      {"closed on the server",
       fakes::Reply::json(200, {{"status", "aborted"}, {"bytes", 0}, {"parts", 0}, {"dropped", 0}}), false},
      {"close refused", fakes::Reply::json(503, {{"message", "busy"}}), true},
  };
  probe_error = "The capture program is missing.";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fake.on("POST", "/api/file/recording/v1/session/finalize", c.finalize);
    fake.clear_requests();
    prepare({{"screen", DeviceKind::screen}});
    ASSERT_TRUE(run(record::start_recording(recorder)));
    EXPECT_EQ(failed_text("screen"), "The capture program is missing.");
    auto closes = fake.requests_to("/api/file/recording/v1/session/finalize");
    ASSERT_EQ(closes.size(), 1u);
    const auto session = "screen-s" + std::to_string(sessions_started["screen"]);
    EXPECT_EQ(nlohmann::json::parse(closes[0].body),
              (nlohmann::json{{"applicationId", "app-1"}, {"sessionId", session}}));
    EXPECT_EQ(fs::exists(dir / "data" / "Recording" / "app-1" / "screen" / session), c.directory_stays);
    EXPECT_FALSE(recorder->is_busy());
  }
}

// A store that cannot be written to (a file where the recordings' folder belongs refuses
// every write there, as a read-only disk does): no session is opened at the service, neither
// by the first start nor by the automatic retries after the source stopped, each of which
// could only close it again empty. Once the store takes writes the source records again.
TEST_F(EngineTest, NoSessionIsOpenedWhileTheStoreCannotBeWritten) {
  const fs::path store = dir / "data" / "Recording";
  const fs::path away = dir / "data" / "Recording.away";
  auto block = [&] {
    std::error_code ec;
    fs::rename(store, away, ec);  // nothing to move before the first stretch
    std::ofstream(store) << "not a folder";
  };
  auto unblock = [&] {
    fs::remove(store);
    std::error_code ec;
    fs::rename(away, store, ec);
  };
  auto starts = [&] { return fake.requests_to("/api/file/recording/v1/session/start").size(); };
  default_script.chunks = 3;  // then silent: the source stops at its bound and is retried by itself
  fs::create_directories(dir / "data");
  block();
  prepare({{"screen", DeviceKind::screen}});
  ASSERT_TRUE(run(record::start_recording(recorder)));
  EXPECT_EQ(failed_text("screen"), record::kWriteFailedText);
  EXPECT_EQ(starts(), 0u) << "a session was opened that could only be closed empty";

  unblock();
  ASSERT_TRUE(run(record::request_restart(recorder, "screen")));
  ASSERT_TRUE(eventually([&] { return slot_is<st::Recording>("screen"); }));
  block();
  ASSERT_TRUE(eventually([&] { return slot_is<st::Failed>("screen"); }));
  const int asked = permission_asks.load();
  ASSERT_TRUE(eventually([&] { return permission_asks.load() >= asked + 2; })) << "the source was not retried";
  EXPECT_EQ(starts(), 1u) << "an automatic retry opened a session";
  unblock();
  EXPECT_TRUE(eventually([&] { return starts() == 2u && slot_is<st::Recording>("screen"); }))
      << failed_text("screen");
}

// The refused slot names the settings page only where this computer has one: a button that
// cannot open anything is not offered.
TEST_F(EngineTest, ASourceTheSystemRefusesIsUnavailableAndNothingIsSent) {
  permission = permissions::PermissionState::denied;
  const std::pair<bool, std::optional<std::string>> cases[] = {{true, "screen"}, {false, std::nullopt}};
  for (const auto& [page, settings] : cases) {
    SCOPED_TRACE(page ? "a settings page" : "no settings page");
    settings_page = page;
    prepare({{"screen", DeviceKind::screen}});
    ASSERT_TRUE(run(record::start_recording(recorder)));
    auto s = state_of("screen");
    ASSERT_TRUE(s && std::holds_alternative<st::Unavailable>(*s));
    EXPECT_EQ(std::get<st::Unavailable>(*s).message, *permissions::permission_refusal_text("screen", permission));
    EXPECT_EQ(std::get<st::Unavailable>(*s).settings, settings);
    EXPECT_TRUE(fake.requests_to("/api/file/recording/v1/session/start").empty());
  }
}

TEST_F(EngineTest, AStalledSourceFailsAtItsBoundAndComesBackByItself) {
  default_script.chunks = 3;  // then silent, while the child still runs
  prepare({{"screen", DeviceKind::screen}});
  ASSERT_TRUE(run(record::start_recording(recorder)));
  ASSERT_TRUE(eventually([&] { return slot_is<st::Recording>("screen"); }));
  ASSERT_TRUE(eventually([&] { return failed_text("screen") == "This source stopped sending video."; }));
  // The event follows the state change.
  ASSERT_TRUE(eventually([&] { return !recording_events("Recording slot disconnected").empty(); }));
  auto gone = recording_events("Recording slot disconnected");
  EXPECT_EQ(gone[0].payload["details"]["reason"], "This source stopped sending video.");
  // Not before 12 s of silence: the last bytes lie at least that far back.
  const auto v = snapshot().slots[0];
  EXPECT_GE(recorder->clock().unix_ms() - v.last_bytes_at, 12'000);

  // Its stretch is closed and an automatic retry starts a new session that records again.
  ASSERT_TRUE(eventually([&] { return sessions_started["screen"] >= 2 && slot_is<st::Recording>("screen"); }));
  ASSERT_TRUE(eventually([&] { return !fake.requests_to("/api/file/recording/v1/session/finalize").empty(); }));
  EXPECT_NE(nlohmann::json::parse(fake.requests_to("/api/file/recording/v1/session/finalize")[0].body)["sessionId"],
            nullptr);
  EXPECT_TRUE(eventually([&] { return !recording_events("Recording slot reconnected").empty(); }));
}

TEST_F(EngineTest, ACaptureProgramThatLeftAFailureIsNotRetried) {
  default_script.exits_after = true;
  default_script.chunks = 2;
  default_script.failure = "A library the capture program needs is missing.";
  prepare({{"screen", DeviceKind::screen}});
  ASSERT_TRUE(run(record::start_recording(recorder)));
  ASSERT_TRUE(eventually([&] { return failed_text("screen") == "A library the capture program needs is missing."; }));
  ASSERT_TRUE(eventually([&] { return !recording_events("Recording sidecar unusable").empty(); }));
  std::this_thread::sleep_for(600ms);  // past the automatic retry's first pause (5 s at 20 times)
  EXPECT_EQ(sessions_started["screen"], 1);
}

// The engine's clock five times faster, not twenty: its 12 s bound on a source that sends
// nothing is 2.4 s of real time, which the fake children keep to on a loaded machine too (at
// 0.6 s they did not, and the restarts kept the first heartbeat from ever going out). Its
// pacing alone runs a hundred times faster: a beat every 0.3 s.
class SteadyEngineTest : public EngineTest {
 protected:
  SteadyEngineTest() : EngineTest(5, 100) {}
};

TEST_F(SteadyEngineTest, HeartbeatReportsEverySessionAndRestartsADeadOne) {
  prepare({{"cam-1", DeviceKind::integrated}, {"screen", DeviceKind::screen}});
  default_script.chunks = 1 << 20;  // keeps sending
  default_script.every = 20ms;
  ASSERT_TRUE(run(record::start_recording(recorder)));
  ASSERT_TRUE(eventually([&] { return slot_is<st::Recording>("cam-1") && slot_is<st::Recording>("screen"); }));
  // Beats go one after another: the second to arrive from now on was written after the first
  // was answered, so after both slots were recording.
  const std::string beats = "/api/file/recording/v1/session/heartbeat";
  const std::size_t before = fake.requests_to(beats).size();
  ASSERT_TRUE(eventually([&] { return fake.requests_to(beats).size() >= before + 2; }));
  auto beat = nlohmann::json::parse(fake.requests_to(beats)[before + 1].body);
  EXPECT_EQ(beat["applicationId"], "app-1");
  // Each slot's session as the beat names it: a child stalled past its bound on a loaded
  // machine records on in a newer session than the first.
  ASSERT_EQ(beat["sessionIds"].size(), 2u) << beat.dump();
  const std::string cam = beat["sessionIds"][0], screen = beat["sessionIds"][1];
  EXPECT_TRUE(cam.starts_with("cam-1-s")) << cam;
  EXPECT_TRUE(screen.starts_with("screen-s")) << screen;
  const auto& t = beat["telemetry"];
  EXPECT_EQ(t["source"], "desktop");
  EXPECT_EQ(t["tier"], "balanced");
  EXPECT_EQ(t["slots"], (nlohmann::json{{"cam-1", "recording"}, {"screen", "recording"}}));
  EXPECT_TRUE(t["pendingParts"].contains("cam-1") && t["pendingParts"].contains("screen"));
  EXPECT_EQ(t["sessions"][screen]["slot"], "screen");
  EXPECT_EQ(t["sessions"][screen]["pictureFrozen"], false);

  fake.on("POST", "/api/file/recording/v1/session/heartbeat",
          fakes::Reply::json(200, {{"alive", {cam}}, {"dead", {{{"sessionId", screen}, {"reason", "reaped"}}}}}));
  ASSERT_TRUE(eventually([&] { return !recording_events("Recording session closed by server").empty(); }));
  fake.on("POST", "/api/file/recording/v1/session/heartbeat",
          fakes::Reply::json(200, {{"alive", nlohmann::json::array()}, {"dead", nlohmann::json::array()}}));
  // The dead one records on in a session newer than the one the beat named.
  const int dead_number = std::stoi(screen.substr(std::string("screen-s").size()));
  ASSERT_TRUE(eventually([&] {
    std::lock_guard g(lock);
    return sessions_started["screen"] > dead_number;
  }));
  ASSERT_TRUE(eventually([&] { return slot_is<st::Recording>("screen"); }));
  // Only the dead session was closed: the camera's, alive, was left recording.
  for (const auto& e : recording_events("Recording session closed by server")) {
    EXPECT_EQ(e.payload["details"]["slot"], "screen") << e.payload.dump();
    EXPECT_EQ(e.payload["details"]["reason"], "reaped");
  }
}

TEST_F(EngineTest, AFrozenCameraPictureShowsTheNoticeAfterItsBound) {
  default_script.chunks = 1 << 20;
  default_script.every = 20ms;
  default_script.picture_changes = 3;
  prepare({{"cam-1", DeviceKind::integrated}});
  ASSERT_TRUE(run(record::start_recording(recorder)));
  ASSERT_TRUE(eventually([&] { return slot_is<st::Recording>("cam-1"); }));
  ASSERT_TRUE(eventually([&] { return snapshot().slots[0].notice.has_value(); }));
  EXPECT_EQ(*snapshot().slots[0].notice, record::kFrozenPictureText);
  EXPECT_TRUE(slot_is<st::Recording>("cam-1"));  // still being recorded
}

TEST_F(EngineTest, RetryByHandRestartsAFailedSourceAndRefusesWithoutPreparation) {
  EXPECT_EQ(run(record::request_restart(recorder, "screen")).error(), record::kNothingPreparedText);
  prepare({{"screen", DeviceKind::screen}});
  EXPECT_EQ(run(record::request_restart(recorder, "cam-9")).error(), record::kSourceGoneText);
  start_replies["screen"] = {fakes::Reply::json(400, {{"message", "no"}}),
                             fakes::Reply::json(400, {{"message", "still no"}}), fakes::Reply{200, ""}};
  ASSERT_TRUE(run(record::start_recording(recorder)));
  EXPECT_EQ(failed_text("screen"), "no");
  // A retry the service refuses too leaves the source failed, and says nothing came back.
  (void)run(record::request_restart(recorder, "screen"));
  EXPECT_EQ(failed_text("screen"), "still no");
  auto again = run(record::request_restart(recorder, "screen"));
  ASSERT_TRUE(again);
  ASSERT_TRUE(eventually([&] { return slot_is<st::Recording>("screen"); }));
  EXPECT_TRUE(eventually([&] { return !recording_events("Recording slot reconnected").empty(); }));
  // Once, for the retry that brought it back, not also for the one that was refused.
  EXPECT_EQ(recording_events("Recording slot reconnected").size(), 1u);
}

// A part of a camera's stretch is lost while the camera records: its file cut short while
// storage refused it, storage holding it at another size however often it is sent again, or
// the journal cut short by a byte before the part was cut from it, the parts folder removed while
// parts waited in it, or a file put in the place of the stretch's folder ("Not a directory" on
// the next append, which is lost recording, not a full disk). The stretch ends before the
// hole, its parts before it the start of the camera's stream, and the camera records on in a
// new session whose every part goes into its video, instead of dropping every part for the
// rest of the exam (or splicing the journal's later bytes in after the cut).
enum class Damage { file_cut_short, stored_at_another_size, journal_cut_short, parts_removed, folder_a_file };
void PrintTo(Damage d, std::ostream* os) {
  const char* names[] = {"cut short", "another size", "journal cut short", "parts removed", "folder a file"};
  *os << names[int(d)];
}

// The bounds on the children run only twice as fast: at twenty times a child has 0.6 s to send
// its next bytes, which a machine busy on every processor misses, and the camera then starts
// again in a new session before the damage is done. The engine's own pauses keep their pace.
class LostPartTest : public EngineTest, public ::testing::WithParamInterface<Damage> {
 protected:
  LostPartTest() : EngineTest(2, kFaster) {}
};

TEST_P(LostPartTest, TheStretchEndsAtTheHoleAndTheSourceRecordsOnInANewOne) {
  static constexpr int kHole = 3;
  default_script.chunks = 1 << 20;  // keeps sending
  default_script.every = 20ms;
  const Damage damage = GetParam();
  const std::string first = "cam-1-s1";
  // Cut short, parts removed: storage takes none of the first stretch's parts from the hole on,
  // so they wait on disk, where the part is damaged or goes with its folder.
  const bool parts_wait = damage == Damage::file_cut_short || damage == Damage::parts_removed;
  fake.on("PUT", "/s3", [this, parts_wait, first](const fakes::Recorded& r) {
    const bool early = r.query == "part=" + first + "-1" || r.query == "part=" + first + "-2";
    if (parts_wait && r.query.starts_with("part=" + first + "-") && !early)
      return fakes::Reply::json(503, {{"message", "later"}});
    std::lock_guard g(lock);
    stored[r.query] = r.body;
    auto reply = fakes::Reply::text(200, "", "");
    reply.headers.push_back({"ETag", "\"e-" + std::to_string(stored.size()) + "\""});
    return reply;
  });
  fake.on("POST", "/api/file/recording/v1/session/parts/report", [damage, first](const fakes::Recorded& r) {
    auto body = nlohmann::json::parse(r.body);
    nlohmann::json mismatched = nlohmann::json::array();
    if (damage == Damage::stored_at_another_size && body["sessionId"] == first)
      for (const auto& p : body["parts"])
        if (p["n"] == kHole && p["etag"] != record::kMissingPartEtag) mismatched.push_back({{"n", kHole}});
    return fakes::Reply::json(200, {{"accepted", 1}, {"mismatched", mismatched}});
  });
  prepare({{"cam-1", DeviceKind::integrated}});
  ASSERT_TRUE(run(record::start_recording(recorder)));
  ASSERT_TRUE(eventually([&] { return slot_is<st::Recording>("cam-1"); }));

  auto told = [&] {
    for (const auto& e : recording_events("Recording slot disconnected"))
      if (e.payload["details"]["reason"] == record::kLostPartText) return true;
    return false;
  };
  const fs::path stretch = record::store::stretch_dir(recorder->data_dir, "app-1", "cam-1", first);
  if (damage == Damage::file_cut_short) {
    const fs::path part = stretch / "parts" / (std::to_string(kHole) + ".part");
    ASSERT_TRUE(eventually([&] { return fs::exists(stretch / "parts" / (std::to_string(kHole + 2) + ".part")); }));
    fs::resize_file(part, part_bytes / 2);
  }
  if (damage == Damage::parts_removed) {
    // Once the parts before the hole are known sent: a part whose sending is under way when
    // its folder goes may still reach storage, and the hole then comes after it.
    auto sent_before_hole = [&] {
      auto text = core::read_file(stretch / "manifest.json");
      if (!text) return false;
      auto m = nlohmann::json::parse(*text, nullptr, false);
      if (!m.is_object()) return false;
      int sent = 0;
      for (const auto& p : m["parts"])
        if (p["n"].get<int>() < kHole && !p["etag"].is_null()) ++sent;
      return sent == kHole - 1;
    };
    ASSERT_TRUE(eventually([&] {
      return sent_before_hole() && fs::exists(stretch / "parts" / (std::to_string(kHole + 2) + ".part"));
    }));
    // Gone at once, as one rename: removed file by file it races the cuts into it.
    fs::rename(stretch / "parts", dir / "parts.away");
    fs::remove_all(dir / "parts.away");
  }
  if (damage == Damage::folder_a_file) {
    ASSERT_TRUE(eventually([&] {
      std::lock_guard g(lock);
      return stored.contains("part=" + first + "-2");
    }));
    fs::path away = stretch;
    away += ".away";
    fs::rename(stretch, away);
    std::ofstream(stretch) << "not the stretch's";
  }
  if (damage == Damage::journal_cut_short) {
    ASSERT_TRUE(eventually([&] { return fs::exists(stretch / "parts" / "2.part"); }));
    // A cut that came as a rewrite replaced the journal shortened the file it replaced: the
    // journal is cut again.
    for (int i = 0; i < 5 && !told(); ++i) {
      ASSERT_TRUE(eventually([&] { return fs::file_size(stretch / "wal.bin") > 0; }));
      fs::resize_file(stretch / "wal.bin", fs::file_size(stretch / "wal.bin") - 1);
      (void)eventually(told, std::chrono::seconds(2));
    }
  }

  // The student is told; the camera's next session records, and its first bytes announce it.
  ASSERT_TRUE(eventually(told)) << "the slot never said it stopped";
  ASSERT_TRUE(eventually([&] { return sessions_started["cam-1"] >= 2 && slot_is<st::Recording>("cam-1"); }));
  EXPECT_TRUE(eventually([&] { return !recording_events("Recording slot reconnected").empty(); }));

  // The first stretch is finalised while the camera goes on recording, its parts from the hole
  // on reported with the marker and nothing before it.
  const std::string finalize = "/api/file/recording/v1/session/finalize";
  ASSERT_TRUE(eventually([&] {
    for (const auto& r : fake.requests_to(finalize))
      if (nlohmann::json::parse(r.body)["sessionId"] == first) return true;
    return false;
  })) << "the damaged stretch was never finalised";
  std::map<int, std::string> first_etags;
  for (const auto& r : fake.requests_to("/api/file/recording/v1/session/parts/report")) {
    auto body = nlohmann::json::parse(r.body);
    if (body["sessionId"] != first) continue;
    for (const auto& p : body["parts"]) first_etags[p["n"].get<int>()] = p["etag"].get<std::string>();
  }
  ASSERT_FALSE(first_etags.empty());
  int hole = 0;
  for (const auto& [n, etag] : first_etags)
    if (etag == record::kMissingPartEtag && hole == 0) hole = n;
  if (damage != Damage::journal_cut_short && damage != Damage::folder_a_file) {
    EXPECT_EQ(hole, kHole);
  }
  ASSERT_GT(hole, 1);
  for (const auto& [n, etag] : first_etags)
    EXPECT_EQ(etag == record::kMissingPartEtag, n >= hole) << "part " << n << " of the damaged stretch";
  auto as_the_fake_writes = [](std::size_t size) {
    std::string out(size, '\0');
    for (std::size_t k = 0; k < size; ++k) out[k] = char(std::uint8_t(k * 31 + 5));
    return out;
  };
  std::string kept;
  {
    std::lock_guard g(lock);
    for (int n = 1; n < hole; ++n) kept += stored["part=" + first + "-" + std::to_string(n)];
  }
  EXPECT_TRUE(kept == as_the_fake_writes(kept.size())) << "the damaged stretch's parts are not its stream's start";

  // The new session's parts are its child's stream from its first byte, none of them left out.
  // The newest session: on a loaded machine a child can stall past its bound, and the camera
  // then records on in yet another session, each with a child of its own.
  std::string second;
  ASSERT_TRUE(eventually([&] {
    std::lock_guard g(lock);
    second = "cam-1-s" + std::to_string(sessions_started["cam-1"]);
    return second != first && stored.contains("part=" + second + "-8");
  })) << "no session after the damaged one stored 8 parts; the newest is " << second;
  std::string sent;
  {
    std::lock_guard g(lock);
    for (int n = 1; n <= 8; ++n) sent += stored["part=" + second + "-" + std::to_string(n)];
  }
  EXPECT_TRUE(sent == as_the_fake_writes(sent.size())) << "the new session's parts are not its stream";
  for (const auto& r : fake.requests_to("/api/file/recording/v1/session/parts/report")) {
    auto body = nlohmann::json::parse(r.body);
    if (body["sessionId"] != second) continue;
    for (const auto& p : body["parts"]) EXPECT_NE(p["etag"], record::kMissingPartEtag) << "part " << p["n"];
  }
}

INSTANTIATE_TEST_SUITE_P(Damages, LostPartTest,
                         ::testing::Values(Damage::file_cut_short, Damage::stored_at_another_size,
                                           Damage::journal_cut_short, Damage::parts_removed,
                                           Damage::folder_a_file),
                         [](const auto& info) {
                           switch (info.param) {
                             case Damage::file_cut_short:
                               return "FileCutShort";
                             case Damage::stored_at_another_size:
                               return "StoredAtAnotherSize";
                             case Damage::parts_removed:
                               return "PartsFolderRemoved";
                             case Damage::folder_a_file:
                               return "FolderReplacedByAFile";
                             case Damage::journal_cut_short:
                               break;
                           }
                           return "JournalCutShort";
                         });

// A credential store that holds every call until the test lets it go, as a locked keyring
// does while it waits for the student's password.
class HeldSecretStore final : public record::testing::FakeSecretStore {
 public:
  std::expected<std::optional<std::string>, std::string> get(std::string_view entry) override {
    wait();
    return FakeSecretStore::get(entry);
  }
  std::expected<void, std::string> set(std::string_view entry, std::string_view text) override {
    wait();
    return FakeSecretStore::set(entry, text);
  }
  std::expected<void, std::string> erase(std::string_view entry) override {
    wait();
    return FakeSecretStore::erase(entry);
  }
  // The bound only keeps a fault from hanging the test.
  bool asked_within(std::chrono::seconds bound) {
    std::unique_lock l(m_);
    return cv_.wait_for(l, bound, [this] { return calls_ > 0; });
  }
  void let_go() {
    std::lock_guard l(m_);
    open_ = true;
    cv_.notify_all();
  }

 private:
  void wait() {
    std::unique_lock l(m_);
    ++calls_;
    cv_.notify_all();
    cv_.wait(l, [this] { return open_; });
  }
  std::mutex m_;
  std::condition_variable cv_;
  int calls_ = 0;
  bool open_ = false;
};

// From the start's answer on the service holds the session. The stretch that names it is on
// the disk before the credential store is asked anything, so a run that ends while the store
// takes its time leaves the next launch a stretch to finalise: read here as the next launch
// reads it, with a store of its own.
TEST_F(EngineTest, AnOpenedSessionIsOnDiskBeforeTheCredentialStoreAnswers) {
  auto held = std::make_shared<HeldSecretStore>();
  secrets = held;
  recorder = make_recorder();
  prepare({{"cam-1", DeviceKind::phone}});
  record::StartArgs args;
  args.source = {"cam-1", "device cam-1", DeviceKind::phone};
  args.grant_secret = "grant-secret-1";
  args.net = net;
  args.application_id = "app-1";
  args.slot_id = "cam-1";
  args.brand = uploadtest::kBrand;
  auto started = rt.spawn(record::start_slot(recorder, std::move(args)), boost::asio::use_future);

  const bool asked = held->asked_within(20s);
  const fs::path stretch = record::store::stretch_dir(recorder->data_dir, "app-1", "cam-1", "cam-1-s1");
  auto left = record::store::read_manifest(stretch, std::make_shared<record::testing::FakeSecretStore>());
  held->let_go();
  ASSERT_TRUE(asked) << "the start never asked the credential store";
  ASSERT_TRUE(left) << "nothing on disk names the opened session: " << left.error().text;
  EXPECT_EQ(left->manifest.session_id, "cam-1-s1");
  EXPECT_EQ(left->manifest.application_id, "app-1");
  EXPECT_EQ(left->manifest.state, record::StretchState::recording);
  EXPECT_EQ(left->manifest.brand, std::string(net::brand_slug(uploadtest::kBrand)));

  auto outcome = started.get();
  ASSERT_TRUE(outcome) << outcome.error().fmt();
  EXPECT_EQ(held->entries.at(record::stretch_secret_entry("cam-1-s1")), "grant-secret-1");
  EXPECT_EQ(file_text(stretch / "manifest.json").find("grant-secret-1"), std::string::npos)
      << "the credential reached the file";
}

}  // namespace
}  // namespace enginetest
