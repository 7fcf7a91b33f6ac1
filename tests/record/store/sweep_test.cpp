// The launch sweep and the settling of one leftover stretch, against scripted sign-in and
// finalize services.

#include "record/store/sweep.hpp"

#include <deque>
#include <mutex>
#include <thread>

#include <gmock/gmock.h>

#include "core/atomic_file.hpp"
#include "fakes/manual_clock.hpp"
#include "record/store/grant_file.hpp"
#include "record/store/journal.hpp"
#include "record/store/store_fixture.hpp"

namespace record::store {
namespace {

namespace fs = std::filesystem;
using boost::asio::awaitable;
using Kind = net::RecordingCallError::Kind;
using testing::StoreTest;

FinalizeResult fails(Kind kind, std::string text = "no") {
  return std::unexpected(net::RecordingCallError{kind, std::move(text)});
}
FinalizeResult answers(std::string status, std::uint32_t dropped = 0) {
  return FinalizeAnswer{std::move(status), 4, dropped};
}

struct Script {
  std::mutex mutex;
  std::deque<FinalizeResult> results;  // answers of finalize, in call order; "completed" once empty
  std::vector<std::string> events;     // action, or action + ":" + outcome
  std::vector<std::optional<std::string>> credentials;
  std::vector<bool> reported;
  int restores = 0;
  std::expected<bool, std::string> restore = true;
  std::set<net::Brand> refused_brands;
  std::set<fs::path> open;
  std::vector<std::uint64_t> journals;  // the journal's length as finalize found it (0: none)
};

class Sweep : public StoreTest {
 protected:
  void SetUp() override {
    StoreTest::SetUp();
    runtime.start();
    auto s = std::make_shared<SweepServices>();
    s->data = dir_;
    s->secrets = secrets;
    auto sc = script;
    s->open_stretches = [sc] {
      std::lock_guard l(sc->mutex);
      return sc->open;
    };
    s->restore_stored = [sc]() -> awaitable<std::expected<bool, std::string>> {
      std::lock_guard l(sc->mutex);
      ++sc->restores;
      co_return sc->restore;
    };
    s->open_brand_session = [sc](net::Brand b) -> awaitable<std::expected<void, std::string>> {
      if (sc->refused_brands.contains(b))
        co_return std::unexpected(std::string("Sign in before entering an olympiad."));
      co_return std::expected<void, std::string>{};
    };
    s->finalize = [sc](std::shared_ptr<SharedStretch> shared, std::optional<std::string> credential, net::Brand,
                       StatusReport report) -> awaitable<FinalizeResult> {
      FinalizeResult r = answers("completed");
      {
        std::lock_guard l(sc->mutex);
        sc->credentials.push_back(credential);
        sc->reported.push_back(static_cast<bool>(report));
        std::error_code ec;
        const auto length = fs::file_size(shared->stretch.dir / kJournalFile, ec);
        sc->journals.push_back(ec ? 0 : length);
        if (!sc->results.empty()) {
          r = sc->results.front();
          sc->results.pop_front();
        }
      }
      if (report && r) co_await report(r->status);
      if (report && !r && r.error().kind == Kind::session_gone) co_await report(std::nullopt);
      if (!r && r.error().kind == Kind::session_gone) remove_stretch(shared->stretch);
      co_return r;
    };
    s->post_event = [sc](std::string, std::string action, nlohmann::json details, net::Brand) -> awaitable<void> {
      std::lock_guard l(sc->mutex);
      sc->events.push_back(details.contains("outcome") ? action + ":" + details["outcome"].get<std::string>() : action);
      co_return;
    };
    auto clock = std::make_shared<fakes::ManualClock>();
    clock->set_wall(std::chrono::system_clock::time_point(std::chrono::milliseconds(1'000'000)));
    s->clock = clock;
    services = s;
  }

  Stretch leftover(const std::string& session, std::optional<std::string> brand = "brevolt",
                   std::optional<std::string> grant = std::nullopt) {
    Manifest m = make_manifest(session, "app-1", "screen", 1, 8, 1, std::move(brand));
    m.grant_secret = std::move(grant);
    auto s = create_stretch(dir_, m, secrets);
    EXPECT_TRUE(s);
    return std::move(*s);
  }
  std::uint64_t sweep() { return testing::run_on(runtime, launch_sweep(services)); }
  std::uint32_t sweeps_of(const Stretch& s) { return reread(s).manifest.sweeps; }

  core::Runtime runtime;
  std::shared_ptr<Script> script = std::make_shared<Script>();
  std::shared_ptr<const SweepServices> services;
};

TEST_F(Sweep, NothingOnDiskNothingDone) {
  EXPECT_EQ(sweep(), 0u);
  EXPECT_EQ(script->restores, 0);
  EXPECT_TRUE(script->events.empty());
}

TEST_F(Sweep, FinishedStretchesGoUnlessOpen) {
  Stretch done = leftover("done");
  Stretch open = leftover("open");
  for (Stretch* s : {&done, &open}) {
    s->manifest.state = StretchState::done;
    ASSERT_TRUE(write_manifest(*s));
  }
  script->open.insert(open.dir);
  EXPECT_EQ(sweep(), 0u);
  EXPECT_FALSE(fs::exists(done.dir));
  EXPECT_TRUE(fs::exists(open.dir));
  EXPECT_TRUE(script->credentials.empty());
}

TEST_F(Sweep, StudentStretchPostsItsLinesAndIsRemoved) {
  Stretch s = leftover("s1");
  script->results.push_back(answers("completed", 2));
  EXPECT_EQ(sweep(), 1u);
  EXPECT_FALSE(fs::exists(s.dir));
  EXPECT_EQ(script->events, (std::vector<std::string>{"Recording torn down unexpectedly",
                                                      "Recording leftover found:finalize", "Recording parts dropped"}));
  EXPECT_EQ(script->reported, std::vector<bool>{true});
  EXPECT_EQ(script->restores, 1);
}

TEST_F(Sweep, BorrowedCameraPostsNothingAndNeedsNoSignIn) {
  Stretch own = leftover("own", "svo", "own-grant");
  ASSERT_TRUE(
      write_grant(Grant{"file-grant", "app-1", "screen", "Screen", "2030-01-01T00:00:00Z", "Org"}, dir_, *secrets));
  Stretch by_grant = leftover("by-grant", "caskene");
  script->results = {answers("partial"), answers("completed")};
  EXPECT_EQ(sweep(), 2u);
  EXPECT_EQ(script->restores, 0);
  EXPECT_TRUE(script->events.empty());
  EXPECT_EQ(script->reported, (std::vector<bool>{false, false}));
  std::vector<std::optional<std::string>> creds = script->credentials;
  std::sort(creds.begin(), creds.end());
  EXPECT_EQ(creds, (std::vector<std::optional<std::string>>{"file-grant", "own-grant"}));
}

TEST_F(Sweep, WithoutStoredSignInOnlyCredentialStretchesAreSettled) {
  std::vector<Stretch> students{leftover("a"), leftover("b"), leftover("c")};
  Stretch cam = leftover("cam", "svo", "g");
  script->restore = false;
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(sweep(), 1u);
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("[record] no stored session; 3 stretch(es) wait for the next sign-in\n"), std::string::npos)
      << err;
  for (const auto& s : students) EXPECT_EQ(sweeps_of(s), 0u) << "untouched";
  EXPECT_FALSE(fs::exists(cam.dir));
}

// A stretch without a known brand waits for a later launch; one whose manifest is no manifest
// never reads, so it is set aside once (the file kept beside its parts) and no later sweep
// takes it up or logs it again.
TEST_F(Sweep, UnreadableStretchesAreSetAsideOnceAndBrandlessOnesLeftAlone) {
  Stretch no_brand = leftover("nb", std::nullopt);
  Stretch odd_brand = leftover("ob", "elsewhere");
  Stretch broken = leftover("broken");
  put(broken.dir / "manifest.json", "{");
  Stretch no_slot = leftover("no-slot");
  auto fields = nlohmann::json::parse(core::read_file(no_slot.dir / "manifest.json").value());
  fields.erase("slot");
  put(no_slot.dir / "manifest.json", fields.dump());
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(sweep(), 0u);
  const std::string log = ::testing::internal::GetCapturedStderr();
  for (const auto* s : {&no_brand, &odd_brand}) EXPECT_TRUE(fs::exists(s->dir / "manifest.json"));
  for (const auto* s : {&broken, &no_slot}) {
    EXPECT_FALSE(fs::exists(s->dir / "manifest.json"));
    EXPECT_TRUE(fs::exists(s->dir / "manifest.unreadable.json"));
    EXPECT_TRUE(fs::exists(s->dir / "parts"));
  }
  EXPECT_EQ(read(broken.dir / "manifest.unreadable.json"), "{");
  EXPECT_TRUE(script->credentials.empty());
  // The line says what the reader found wrong, the field it names among it.
  EXPECT_THAT(log, ::testing::HasSubstr("[record] abandoned stretch " + no_slot.dir.string() +
                                        " has an unreadable manifest (missing field `slot` at line 1 column "));
  EXPECT_THAT(log, ::testing::ContainsRegex("abandoned stretch [^ ]*/broken has an unreadable manifest \\(.+\\); set "
                                            "aside as manifest.unreadable.json"));

  ::testing::internal::CaptureStderr();
  EXPECT_EQ(sweep(), 0u);
  const std::string again = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(again.find("unreadable"), std::string::npos) << again;
  EXPECT_NE(again.find(no_brand.dir.string() + " has no brand recorded"), std::string::npos) << again;
}

TEST_F(Sweep, FailuresCountToFiveButOfflineLaunchesDoNot) {
  Stretch s = leftover("s1", "svo", "g");
  script->results = {fails(Kind::retryable), fails(Kind::offline), fails(Kind::retryable), fails(Kind::retryable),
                     fails(Kind::retryable)};
  const std::uint32_t want[] = {1, 1, 2, 3, 4};
  for (std::uint32_t w : want) {
    EXPECT_EQ(sweep(), 0u);
    ASSERT_TRUE(fs::exists(s.dir));
    EXPECT_EQ(sweeps_of(s), w);
  }
  script->results = {fails(Kind::access_token_expired, "")};  // with a credential: an ordinary failure
  EXPECT_EQ(sweep(), 0u);
  EXPECT_FALSE(fs::exists(s.dir)) << "given up on the fifth counted launch";
}

// The pages sweep at start-up and after each sign-in: a launch counts once, however often it
// sweeps, and only once one of its sweeps reached a server.
TEST_F(Sweep, ALaunchCountsOnceWhateverItsSweeps) {
  Stretch s = leftover("s1", "svo", "g");
  script->results = {fails(Kind::offline), fails(Kind::retryable), fails(Kind::retryable), fails(Kind::retryable)};
  auto launch = [&] {
    auto one = std::make_shared<SweepServices>(*services);
    one->launch_counts = std::make_shared<LaunchCounts>();
    return std::shared_ptr<const SweepServices>(one);
  };
  const auto first = launch();
  const std::uint32_t want[] = {0, 1, 1};  // offline, then reached twice
  for (std::uint32_t w : want) {
    EXPECT_EQ(testing::run_on(runtime, launch_sweep(first)), 0u);
    EXPECT_EQ(sweeps_of(s), w);
  }
  EXPECT_EQ(testing::run_on(runtime, launch_sweep(launch())), 0u);
  EXPECT_EQ(sweeps_of(s), 2u) << "the next launch";
}

TEST_F(Sweep, CounterAtItsTopStaysThere) {
  Stretch s = leftover("s1", "svo", "g");
  s.manifest.sweeps = UINT32_MAX;
  ASSERT_TRUE(write_manifest(s));
  script->results = {fails(Kind::offline)};
  EXPECT_EQ(sweep(), 0u);
  EXPECT_EQ(sweeps_of(s), UINT32_MAX - 1) << "counted as the top, then the offline launch given back";
}

TEST_F(Sweep, ExpiredAccessIsRenewedOnceThenDiscarded) {
  Stretch once = leftover("once");
  script->results = {fails(Kind::access_token_expired, ""), answers("completed")};
  EXPECT_EQ(sweep(), 1u);
  EXPECT_EQ(script->credentials.size(), 2u);

  Stretch twice = leftover("twice");
  script->events.clear();
  script->results = {fails(Kind::access_token_expired, ""), fails(Kind::access_token_expired, "")};
  EXPECT_EQ(sweep(), 0u);
  EXPECT_FALSE(fs::exists(twice.dir));
  EXPECT_EQ(script->events,
            (std::vector<std::string>{"Recording torn down unexpectedly", "Recording leftover found:discard"}));
}

TEST_F(Sweep, GoneSessionIsPurgedAndOtherStatusesToo) {
  Stretch gone = leftover("gone");
  script->results = {fails(Kind::session_gone, "not found")};
  EXPECT_EQ(sweep(), 0u);
  EXPECT_FALSE(fs::exists(gone.dir));
  EXPECT_EQ(script->events,
            (std::vector<std::string>{"Recording torn down unexpectedly", "Recording leftover found:purge"}));
  script->events.clear();
  Stretch partial = leftover("partial");
  script->results = {answers("partial")};
  EXPECT_EQ(sweep(), 1u);
  EXPECT_EQ(script->events,
            (std::vector<std::string>{"Recording torn down unexpectedly", "Recording leftover found:purge"}))
      << "the leftover line goes once, although the outcome is reached twice";
}

TEST_F(Sweep, FiveLeftoversAreSettledTwoAtATime) {
  for (int i = 0; i < 5; ++i) leftover("s" + std::to_string(i), "svo", "g");
  script->results = {answers("completed"), fails(Kind::retryable), answers("completed"), answers("completed"),
                     answers("completed")};
  EXPECT_EQ(sweep(), 4u);
}

TEST_F(Sweep, GateRunsOneSweepAndDefersWhileBusy) {
  leftover("s1", "svo", "g");
  auto gate = std::make_shared<SweepGate>();
  std::atomic<bool> busy{true};
  gate->busy = [&busy] { return busy.load(); };
  gate->recheck = std::chrono::milliseconds(10);
  EXPECT_EQ(testing::run_on(runtime, drain_abandoned(gate, services)), 0u);
  EXPECT_TRUE(gate->sweep_pending.load());
  EXPECT_EQ(testing::run_on(runtime, drain_abandoned(gate, services)), 0u) << "a second request only waits too";
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_TRUE(script->credentials.empty()) << "nothing is swept while busy";

  busy = false;
  for (int i = 0; i < 400 && (gate->sweep_pending || gate->sweep_running || script->credentials.empty()); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_EQ(script->credentials.size(), 1u);
  EXPECT_FALSE(gate->sweep_pending.load());

  gate->sweep_running = true;
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(testing::run_on(runtime, drain_abandoned(gate, services)), 0u);
  EXPECT_NE(::testing::internal::GetCapturedStderr().find("[record] a launch sweep is already running"),
            std::string::npos);
  EXPECT_TRUE(gate->sweep_running.load()) << "the running sweep's mark stays";
}

// A crash in the middle of an append left its start at the journal's end: the sweep hands
// finalize a journal that holds the whole appends and nothing of the one cut short.
TEST_F(Sweep, ALeftoverJournalKeepsOnlyItsWholeAppends) {
  Stretch s = leftover("torn");
  ASSERT_TRUE(wal_append(s, bytes("whole-")));
  ASSERT_TRUE(wal_append(s, bytes("appends")));
  {
    std::FILE* f = std::fopen((s.dir / kJournalFile).c_str(), "ab");
    ASSERT_TRUE(f);
    std::fputs("cut sh", f);
    std::fclose(f);
  }
  EXPECT_EQ(sweep(), 1u);
  ASSERT_EQ(script->journals.size(), 1u);
  EXPECT_EQ(script->journals[0], std::string("whole-appends").size());
}

}  // namespace
}  // namespace record::store
