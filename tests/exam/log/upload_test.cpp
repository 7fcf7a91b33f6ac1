// The log-line upload against the local fake: what is posted and with whose session, what
// happens to the line file on each kind of answer, the per-queue waits, the renewal after a
// 401, one pass at a time, the timer's arming rules and `telemetry_flush`.
#include <future>
#include <limits>
#include <thread>

#include <gtest/gtest.h>

#include "core/atomic_file.hpp"
#include "core/registry.hpp"
#include "core/time.hpp"
#include "exam/log/telemetry_queue.hpp"
#include "exam/log/telemetry_upload.hpp"
#include "fakes/fake_exam.hpp"
#include "net/session_fixture.hpp"

namespace {

using fakes::Reply;
using nlohmann::json;
using namespace exam;
using namespace std::chrono_literals;

constexpr const char* kLog = "/api/utils/log/set";

// Each test gets an exam log in its own folder, with one olympiad session already held: brevolt,
// user tu-1, token ta-1. Lines go in through queue() or memory_rows, pass() runs one upload over
// them, and the fake's recorded requests, the files and the back_off table show what became of
// them.
class Upload : public sessiontest::SessionTest {
 protected:
  std::shared_ptr<ExamLog> elog = ExamLog::create(dir / "data" / "telemetry", net, "0123456789abcdef-launch");

  void SetUp() override {
    // The registry is shared by the process. It is cleared here and in TearDown so that a log
    // registered by one test is not found by the next.
    core::registry_detail::clear_for_tests();
    // The registry wants shared ownership, but the runtime is a member of the fixture; the empty
    // deleter keeps the registry from destroying it.
    core::register_object(std::shared_ptr<core::Runtime>(&rt, [](core::Runtime*) {}));
    adopt("acc-1", "r-0");
    hold_tenant("brevolt", "tu-1", "ta-1");
  }
  void TearDown() override { core::registry_detail::clear_for_tests(); }

  // Holding a session for a slug that is already there replaces it, which is how tests change the
  // student. The slug must be a known brand, since the result of the lookup is used unchecked.
  void hold_tenant(const std::string& slug, const std::string& user, const std::string& token) {
    run([](std::shared_ptr<net::Net> n, net::TenantSession t) -> boost::asio::awaitable<void> {
      auto w = co_await n->session_lock.write();
      n->session.tenants.insert_or_assign(t.organization, t);
    }(net, net::TenantSession{slug, token, "tr-" + user, user, *net::brand_from_slug(slug)}));
  }

  static Row line(std::string brand, std::optional<std::string> user, std::uint64_t seq,
                  std::string action = "Answer saved") {
    Row r;
    r.brand = std::move(brand);
    r.user_key = std::move(user);
    r.tab_id = "tab-1";
    r.seq = seq;
    // The line is dated five seconds back, so a correct queuedMs is at least 5000. It names no
    // launch, so its age is taken from the wall clock.
    r.enqueued_at = core::unix_millis_now() - 5'000;
    r.action = std::move(action);
    r.application = "app-1";
    r.details = {{"q", 3}};
    return r;
  }
  // Writes the file directly under the name line_file() gives it, without the log's worker, so the
  // line is on disk when this returns.
  std::filesystem::path queue(const Row& r) {
    auto file = line_file(elog->root, r);
    EXPECT_TRUE(file);
    EXPECT_TRUE(write_file_atomic(*file, core::json::to_text(r)));
    return *file;
  }
  Row on_disk(const std::filesystem::path& file) {
    auto text = core::read_file(file);
    // A missing file gives a default row, whose attempt is 0. Check that the file exists before
    // relying on that number.
    if (!text) return {};
    return *core::json::from_text<Row>(*text);
  }

  // Returns the time at which the next pass is due, on the clock of mono_ms(), or nothing when no
  // queue is waiting. Draining afterwards lets the tests look for deleted files at once.
  std::optional<std::int64_t> pass(bool force = false) {
    auto next = run(upload_detail::upload_loop(elog, force));
    drain();
    return next;
  }
  // Returns once every disk job queued so far has run (the deletions a pass starts).
  void drain() {
    std::promise<void> done;
    auto f = done.get_future();
    elog->submit([&done] { done.set_value(); });
    ASSERT_EQ(f.wait_for(10s), std::future_status::ready);
  }
  ExamLog::QueueWait wait_of(const std::string& key) {
    // A due time of -1 means the queue has no entry. The lookup asks contains() first because
    // m[key] would otherwise add one.
    return elog->back_off.with([&](auto& m) { return m.contains(key) ? m[key] : ExamLog::QueueWait{-1, 0}; });
  }
  // Polls until `done` holds or 10 s passed.
  template <typename F>
  bool eventually(F done) {
    for (auto end = std::chrono::steady_clock::now() + 10s; std::chrono::steady_clock::now() < end;) {
      if (done()) return true;
      std::this_thread::sleep_for(20ms);
    }
    // One last look, in case the condition came true during the final sleep.
    return done();
  }
  static json body(const fakes::Recorded& r) { return json::parse(r.body); }
};

TEST_F(Upload, QueuedAndKeptLinesArePostedWithTheirOlympiadsSessionAndForgotten) {
  fake.on("POST", kLog, Reply::json(200, {{"ok", true}}));
  Row on_file = line("brevolt", "tu-1", 1);
  // The upload owns queuedMs and overwrites what the page put there; the check for at least 5000
  // below would fail on 999.
  on_file.details["queuedMs"] = 999;  // the page's value is replaced
  const auto file = queue(on_file);
  Row in_memory = line("brevolt", "tu-1", 2, "Exam page opened");
  in_memory.application.reset();
  in_memory.details.clear();
  elog->memory_rows.with([&](auto& rows) { rows.push_back(in_memory); });

  EXPECT_EQ(pass(), std::nullopt) << "nothing waits: no timer is asked for";

  auto sent = fake.requests_to(kLog);
  ASSERT_EQ(sent.size(), 2u);
  for (const auto& r : sent) {
    EXPECT_EQ(r.header("Authorization"), "Bearer ta-1");
    EXPECT_NE(r.query.find("quorvel_client_id="), std::string::npos);
  }
  // The raw text is compared because parsing would hide the order of the keys.
  EXPECT_TRUE(sent[0].body.starts_with(R"({"action":"Answer saved","application":"app-1","details":{"attempt":1,)"))
      << sent[0].body;
  auto first = body(sent[0]);
  EXPECT_EQ(first["details"]["q"], 3);
  EXPECT_GE(first["details"]["queuedMs"].get<std::int64_t>(), 5'000);
  EXPECT_LT(first["details"]["queuedMs"].get<std::int64_t>(), 60'000);
  auto second = body(sent[1]);
  EXPECT_EQ(second["action"], "Exam page opened");
  EXPECT_TRUE(second["application"].is_null());
  EXPECT_EQ(second["details"]["attempt"], 1);

  EXPECT_FALSE(std::filesystem::exists(file));
  EXPECT_TRUE(elog->memory_rows.copy().empty());
}

// The portal took the line but its answer was lost on the way back: the line goes again with
// the same stamp, and the portal keeps it once.
TEST_F(Upload, ALineWhoseAnswerWasLostIsSentAgainAndKeptOnce) {
  fakes::FakeExamPortal portal(fake, {});
  portal.lose_answers("log");
  Row r = line("brevolt", "tu-1", 7);
  // The tab, sequence number and client time in the details are the stamp by which the portal
  // recognises a line it already has.
  r.details = {{"tabId", "tab-1"}, {"seq", 7}, {"clientAt", "2026-12-19T10:00:00.000Z"}, {"q", 3}};
  const auto file = queue(r);
  pass();
  ASSERT_TRUE(std::filesystem::exists(file)) << "no answer came: the line is kept";
  // The lost answer put the queue on a wait, and an unforced pass would skip it.
  elog->back_off.with([](auto& m) { m.clear(); });
  pass();
  EXPECT_FALSE(std::filesystem::exists(file));

  auto sent = fake.requests_to(kLog);
  ASSERT_EQ(sent.size(), 2u);
  // The bodies are not compared whole, because the attempt count rises between the two sends.
  for (const char* key : {"tabId", "seq", "clientAt"})
    EXPECT_EQ(body(sent[0])["details"][key], body(sent[1])["details"][key]) << key;
  ASSERT_EQ(portal.log_lines().size(), 1u);
  EXPECT_EQ(portal.log_lines()[0].details["seq"], 7);
}

TEST_F(Upload, LinesDroppedOverTheCapAreReportedOnceWithTheNextAcceptedLine) {
  // Of 402 lines the cap keeps 400. The first is accepted and takes the dropped count of 2 with
  // it; the second gets 503, which ends the pass for this queue. That leaves 402 - 2 - 1 = 399
  // lines in memory.
  fake.on_sequence("POST", kLog, {Reply::json(200, json::object()), Reply::json(503, {{"message", "Busy."}})});
  elog->memory_rows.with([&](auto& rows) {
    for (std::uint64_t i = 0; i < 402; ++i) rows.push_back(line("brevolt", "tu-1", i + 1));
  });

  pass();

  EXPECT_EQ(log.count("2 log line(s) dropped for brevolt/tu-1: older than six hours or over the cap"), 1);
  auto sent = fake.requests_to(kLog);
  ASSERT_EQ(sent.size(), 2u) << "the second line is answered 503 and the queue stops";
  EXPECT_EQ(body(sent[0])["details"]["outboxDropped"], 2);
  EXPECT_FALSE(body(sent[1])["details"].contains("outboxDropped"));
  // The count is cleared once a line carrying it was accepted, so a later line does not report the
  // same loss again.
  EXPECT_TRUE(elog->dropped_counts.copy().empty());
  EXPECT_EQ(elog->memory_rows.copy().size(), 399u);
}

TEST_F(Upload, EachAnswerDecidesTheLinesFateAndTheQueuesWait) {
  // The second site shares the fake's certificates. A redirect that was followed would therefore
  // connect and be recorded there, rather than fail on TLS and go unnoticed.
  fakes::FakeServices elsewhere({.certificates = fake.certificates()});
  Reply away = Reply::json(302, {});
  away.headers = {{"Location", "https://" + elsewhere.host() + "/maintenance"}};
  struct Case {
    const char* name;
    Reply reply;
    bool kept;
    // A line refused as another student's keeps attempt 0, while failures that may pass by
    // themselves count. For lines that are dropped the number is not looked at.
    std::uint32_t attempt_on_disk;
    std::int64_t wait_ms;  // -1: the queue has no wait
    const char* logged;
  };
  const std::vector<Case> cases = {
      {"server error", Reply::json(503, {{"message", "Busy."}}), true, 1, 5'000, ""},
      {"too many", Reply::json(429, {{"message", "Slow down."}}), true, 1, 5'000, ""},
      {"connection broke", Reply::close(), true, 1, 5'000, ""},
      {"sent on to another site", away, true, 1, 5'000, ""},
      {"expired session", Reply::json(401, {{"message", "Expired."}}), true, 1, 15'000, ""},
      {"not the owner", Reply::json(409, {{"code", "LOG_NOT_OWNER"}, {"message", "Not yours."}}), true, 0, -1,
       "'Answer saved' is another student's line; kept for its own student"},
      {"bad request", Reply::json(400, {{"message", "Bad line."}}), false, 0, -1,
       "'Answer saved' was refused and dropped: server 400: Bad line."},
      {"conflict of another kind", Reply::json(409, {{"code", "OTHER"}, {"message", "No."}}), false, 0, -1,
       "'Answer saved' was refused and dropped: server 409: No."},
  };
  std::uint64_t seq = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fake.on("POST", kLog, c.reply);
    // The wait left by the case before would make this unforced pass skip the queue.
    elog->back_off.with([](auto& m) { m.clear(); });
    const auto file = queue(line("brevolt", "tu-1", ++seq));
    // The wait is set somewhere within the pass, so its due time must lie between the clock before
    // plus the wait and the clock after plus the wait.
    const auto before = elog->mono_ms();
    auto next = pass();
    EXPECT_EQ(std::filesystem::exists(file), c.kept);
    if (c.kept) {
      EXPECT_EQ(on_disk(file).attempt, c.attempt_on_disk);
    }
    auto wait = wait_of("brevolt/tu-1");
    if (c.wait_ms < 0) {
      EXPECT_EQ(wait.due, -1);
      EXPECT_EQ(next, std::nullopt);
    } else {
      EXPECT_GE(wait.due, before + c.wait_ms);
      EXPECT_LE(wait.due, elog->mono_ms() + c.wait_ms);
      EXPECT_EQ(next, wait.due);
    }
    if (*c.logged) {
      EXPECT_EQ(log.count(c.logged), 1) << log.text();
    }
    // Kept lines are removed by hand, or the next case would send them along with its own.
    std::error_code ec;
    std::filesystem::remove(file, ec);
  }
  EXPECT_TRUE(elsewhere.requests().empty()) << "the line and its token stay with the portal";
}

TEST_F(Upload, RepeatedFailuresBackOffLongerUntilAPassGoesThrough) {
  fake.on("POST", kLog, Reply::json(500, {{"message", "Down."}}));
  const auto file = queue(line("brevolt", "tu-1", 1));
  // The wait starts at 5 seconds and doubles with each failure up to a ceiling of 60: the fifth
  // would be 80 and is cut to 60, and the sixth stays there.
  const std::vector<std::int64_t> waits = {5'000, 10'000, 20'000, 40'000, 60'000, 60'000};
  for (std::size_t i = 0; i < waits.size(); ++i) {
    SCOPED_TRACE(i);
    const auto before = elog->mono_ms();
    // Forcing ignores the wait, so six failures can follow each other without the test sleeping
    // through the waits between them.
    pass(true);
    auto w = wait_of("brevolt/tu-1");
    EXPECT_EQ(w.attempts, i + 1);
    EXPECT_GE(w.due, before + waits[i]);
    EXPECT_LE(w.due, elog->mono_ms() + waits[i]);
  }
  EXPECT_EQ(on_disk(file).attempt, waits.size());
  EXPECT_EQ(pass(), wait_of("brevolt/tu-1").due) << "an unforced pass leaves a waiting queue alone";
  EXPECT_EQ(fake.requests_to(kLog).size(), waits.size());

  fake.on("POST", kLog, Reply::json(200, json::object()));
  pass(true);
  EXPECT_EQ(wait_of("brevolt/tu-1").due, -1);
  EXPECT_FALSE(std::filesystem::exists(file));
  // Six failed sends are recorded in the file, so the one that goes through is number 7.
  EXPECT_EQ(body(fake.requests_to(kLog).back())["details"]["attempt"], waits.size() + 1);
}

TEST_F(Upload, ALineGoesOnlyWithTheSessionOfItsOwnStudentAndOlympiad) {
  fake.on("POST", kLog, Reply::json(200, json::object()));
  // Four lines with four fates while only brevolt's tu-1 is signed in: a different student and a
  // different olympiad wait, a line without a student goes with the session at hand, and an
  // unknown brand is deleted without being sent.
  const auto other_student = queue(line("brevolt", "tu-2", 1));
  const auto other_olympiad = queue(line("caskene", "tu-1", 2));
  const auto nobodys = queue(line("brevolt", std::nullopt, 3));
  const auto unknown = queue(line("nowhere", "tu-1", 4));

  const std::int64_t before = elog->mono_ms();
  auto next = pass();

  auto sent = fake.requests_to(kLog);
  ASSERT_EQ(sent.size(), 1u) << "only the line without a student, with brevolt's session";
  EXPECT_EQ(body(sent[0])["details"]["attempt"], 1);
  EXPECT_EQ(sent[0].header("Authorization"), "Bearer ta-1");
  EXPECT_FALSE(std::filesystem::exists(nobodys));
  EXPECT_FALSE(std::filesystem::exists(unknown)) << "a line of no known olympiad is forgotten";
  for (const auto& kept : {other_student, other_olympiad}) {
    EXPECT_TRUE(std::filesystem::exists(kept));
    EXPECT_EQ(on_disk(kept).attempt, 0u) << "never sent, so never counted";
  }
  // Deferred 15 s from the pass, however long the pass itself took.
  for (const char* queue_key : {"brevolt/tu-2", "caskene/tu-1"}) {
    EXPECT_GE(wait_of(queue_key).due, before + 15'000) << queue_key;
    EXPECT_LE(wait_of(queue_key).due, elog->mono_ms() + 15'000) << queue_key;
  }
  ASSERT_TRUE(next);

  // The right student's session for the other olympiad arrives.
  hold_tenant("caskene", "tu-1", "tc-1");
  // Forced, because the 15-second wait from the first pass still stands. Brevolt's session is
  // still that of tu-1, so the line of tu-2 stays where it is.
  pass(true);
  sent = fake.requests_to(kLog);
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[1].header("Authorization"), "Bearer tc-1");
  EXPECT_FALSE(std::filesystem::exists(other_olympiad));
  EXPECT_TRUE(std::filesystem::exists(other_student));
}

TEST_F(Upload, AnotherStudentsLineIsNotOfferedAgainToTheSameStudent) {
  fake.on("POST", kLog, Reply::json(409, {{"code", "LOG_NOT_OWNER"}, {"message", "Not yours."}}));
  const auto file = queue(line("brevolt", std::nullopt, 1));
  // A line without a student is offered to whoever is signed in. Both passes are forced, so the
  // single request shows that the refusal by tu-1 was remembered, not that the queue was waiting.
  pass(true);
  pass(true);
  EXPECT_EQ(fake.requests_to(kLog).size(), 1u);
  EXPECT_EQ(on_disk(file).attempt, 0u);

  // A new student holds the session now, and the line may be offered again because the refusal was
  // tied to tu-1.
  hold_tenant("brevolt", "tu-9", "ta-9");
  fake.on("POST", kLog, Reply::json(200, json::object()));
  pass(true);
  auto sent = fake.requests_to(kLog);
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[1].header("Authorization"), "Bearer ta-9");
  EXPECT_FALSE(std::filesystem::exists(file));
}

TEST_F(Upload, A401RenewsTheOlympiadsSessionOnceAndSendsAgainAtOnce) {
  // The answer depends on the token: the old one is refused and only the renewed one is accepted,
  // so the second send cannot succeed without a renewal.
  fake.on("POST", kLog, [](const fakes::Recorded& r) {
    if (r.header("Authorization") == "Bearer ta-1") return Reply::json(401, {{"message", "Expired."}});
    return Reply::json(200, json::object());
  });
  fake.on("POST", "/api/user/auth/signin/refresh",
          Reply::json(200, {{"accessToken", "ta-2"}, {"tenantRefreshToken", "tr-2"}, {"tenantUserId", "tu-1"}}));
  const auto file = queue(line("brevolt", "tu-1", 1));

  pass();
  // pass() does not wait for the renewal and the send that follows it, so the deletion is polled
  // for.
  ASSERT_TRUE(eventually([&] { return !std::filesystem::exists(file); })) << log.text();
  auto sent = fake.requests_to(kLog);
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[1].header("Authorization"), "Bearer ta-2");
  EXPECT_EQ(body(sent[1])["details"]["attempt"], 2);
  EXPECT_EQ(fake.requests_to("/api/user/auth/signin/refresh").size(), 1u);

  // A second 401 of the same olympiad within a minute asks for no renewal.
  fake.on("POST", kLog, Reply::json(401, {{"message", "Expired."}}));
  queue(line("brevolt", "tu-1", 2));
  pass(true);
  // Something that must not happen cannot be polled for; this pause gives an unwanted renewal time
  // to show up.
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(fake.requests_to("/api/user/auth/signin/refresh").size(), 1u);
}

TEST_F(Upload, ARenewalForAStudentWhoLeftIsNotAttempted) {
  // The refresh route would succeed if called, so its empty request list proves that the renewal
  // was given up before anything was sent.
  fake.on("POST", "/api/user/auth/signin/refresh",
          Reply::json(200, {{"accessToken", "ta-2"}, {"tenantRefreshToken", "tr-2"}, {"tenantUserId", "tu-1"}}));
  // Another student takes the olympiad's session while the line is out.
  fake.on("POST", kLog, [this](const fakes::Recorded&) {
    // The handler swaps the session before it answers, so by the time the 401 arrives the olympiad
    // belongs to tu-5 and renewing it would act for the wrong student.
    hold_tenant("brevolt", "tu-5", "ta-5");
    return Reply::json(401, {{"message", "Expired."}});
  });
  const auto file = queue(line("brevolt", "tu-1", 1));
  pass();
  ASSERT_TRUE(eventually([&] {
    return log.count(
               "the session a log line was refused with could not be renewed: no session: "
               "This session was replaced on this computer.") == 1;
  })) << log.text();
  EXPECT_TRUE(fake.requests_to("/api/user/auth/signin/refresh").empty());
  EXPECT_TRUE(std::filesystem::exists(file));
}

TEST_F(Upload, OnePassAtATimeAndTriggersDuringItFoldIntoOneForcedPass) {
  // The counters are shared with the handler, which belongs to the fixture's fake and may outlive
  // the locals of this test body.
  auto in_flight = std::make_shared<std::atomic<int>>(0);
  auto most = std::make_shared<std::atomic<int>>(0);
  fake.on("POST", kLog, [in_flight, most](const fakes::Recorded&) {
    int now = ++*in_flight;
    int seen = most->load();
    // Raises the recorded maximum without a lock. When another thread changed it first, the failed
    // exchange reloads `seen`, and the loop ends once the stored value is at least `now`.
    while (now > seen && !most->compare_exchange_weak(seen, now)) {
    }
    // Keeps the first post open long enough for the three triggers below to arrive during it.
    std::this_thread::sleep_for(300ms);
    --*in_flight;
    return Reply::json(500, {{"message", "Down."}});
  });
  queue(line("brevolt", "tu-1", 1));

  start_upload_run(elog);
  ASSERT_TRUE(eventually([&] { return fake.requests_to(kLog).size() == 1; }));
  // The first failure puts the queue on a 5-second wait. If the two unforced triggers after this
  // one cleared the force, the follow-up pass would send nothing and the second request would
  // never come.
  start_upload_run(elog, true);  // folded: the queue now waits, so only a forced pass sends
  start_upload_run(elog);
  start_upload_run(elog);
  // The request is recorded before its answer is handled, so the free permit is waited for too;
  // only then has the run finished.
  ASSERT_TRUE(eventually([&] { return fake.requests_to(kLog).size() == 2 && elog->upload_permit.available() == 1; }));
  // Long enough for a wrong third pass to show, and far shorter than the 10-second wait the second
  // failure sets.
  std::this_thread::sleep_for(500ms);
  EXPECT_EQ(fake.requests_to(kLog).size(), 2u);
  EXPECT_EQ(most->load(), 1);
  EXPECT_FALSE(elog->run_requested.load());
  auto armed = elog->armed_due.copy();
  ASSERT_TRUE(armed) << "the waiting queue arms the timer";
  EXPECT_EQ(*armed, wait_of("brevolt/tu-1").due);
}

TEST_F(Upload, TheTimerIsArmedAtLeastASecondAheadAndOnlyEarlier) {
  fake.on("POST", kLog, Reply::json(200, json::object()));
  const auto file = queue(line("brevolt", "tu-1", 1));

  auto now = elog->mono_ms();
  // The slot holds one due time. An earlier one replaces it and a later one is ignored, since the
  // pass that runs first looks at the queues anyway.
  schedule_upload(elog, now + 60'000);
  EXPECT_EQ(elog->armed_due.copy(), now + 60'000);
  schedule_upload(elog, now + 90'000);
  EXPECT_EQ(elog->armed_due.copy(), now + 60'000) << "a later time arms nothing";

  now = elog->mono_ms();
  // Asking for half a second gives a full one: the due time is raised to at least 1000 ms from the
  // moment of the call.
  schedule_upload(elog, now + 500);
  auto armed = elog->armed_due.copy();
  ASSERT_TRUE(armed);
  EXPECT_GE(*armed, now + 1'000);
  EXPECT_LE(*armed, elog->mono_ms() + 1'000);
  EXPECT_TRUE(fake.requests_to(kLog).empty());

  ASSERT_TRUE(eventually([&] { return !std::filesystem::exists(file); }));
  EXPECT_GE(elog->mono_ms(), *armed);
  EXPECT_EQ(elog->armed_due.copy(), std::nullopt) << "the timer that fired emptied the slot";
}

// A pass that runs when the exit begins sends nothing more: the lines wait on disk for the next
// launch, where an answer the process could no longer see would have it send them twice.
TEST_F(Upload, APassSendsNothingOnceTheExitBegan) {
  fake.on("POST", kLog, Reply::json(200, {{"ok", true}}));
  const auto file = queue(line("brevolt", "tu-1", 1));
  // The flag is checked even by a forced pass, and the empty result means no timer is asked for
  // either.
  elog->exiting.store(true);
  EXPECT_EQ(pass(true), std::nullopt);
  EXPECT_TRUE(fake.requests_to(kLog).empty());
  EXPECT_TRUE(std::filesystem::exists(file));
}

TEST_F(Upload, FlushSendsAtOnceOnlyWhenTheExamLogRuns) {
  fake.on("POST", kLog, Reply::json(200, json::object()));
  const auto file = queue(line("brevolt", "tu-1", 1));
  // A ten-minute wait outlasts the polling below, so the line can only leave through a forced
  // pass.
  elog->back_off.with([&](auto& m) { m["brevolt/tu-1"] = {elog->mono_ms() + 600'000, 3}; });

  auto rows = upload_commands();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].name, "telemetry_flush");
  // Calls the command as the shell would and waits for its reply. The reply is null in both cases
  // and says nothing about whether anything was sent.
  auto flush = [&] {
    std::promise<shell::Outcome> answer;
    auto f = answer.get_future();
    rows[0].run(shell::Invocation{"telemetry_flush", json::object(), "exam",
                                  [&answer](shell::Outcome o) { answer.set_value(std::move(o)); }},
                &rt);
    EXPECT_EQ(f.wait_for(10s), std::future_status::ready);
    return f.get();
  };

  ASSERT_EQ(core::find_object<ExamLog>(), nullptr);
  // The line is on disk but no exam log is registered, so the command answers and finds nothing to
  // run.
  auto answered = flush();
  EXPECT_EQ(answered.kind, shell::Outcome::Kind::Value);
  EXPECT_TRUE(answered.value.is_null());
  std::this_thread::sleep_for(200ms);
  EXPECT_TRUE(fake.requests_to(kLog).empty());

  // The command looks the log up by type at the time of the call, so registering it now is enough
  // for the same command row.
  ASSERT_TRUE(core::register_object(elog));
  answered = flush();
  EXPECT_TRUE(answered.value.is_null());
  ASSERT_TRUE(eventually([&] { return !std::filesystem::exists(file); })) << "forced past the queue's wait";
  EXPECT_EQ(fake.requests_to(kLog).size(), 1u);
}

// --- the rules of one pass without a service -----------------------------------------------

upload_detail::UploadLine row_at(std::int64_t enqueued_at, std::string action, std::uint64_t seq) {
  Row r;
  r.brand = "brevolt";
  r.tab_id = "tab-1";
  r.seq = seq;
  r.enqueued_at = enqueued_at;
  r.action = std::move(action);
  return {r, std::nullopt};
}

TEST(UploadTrim, AgeAndCapDropNavigationFirstThenTheOldest) {
  constexpr std::int64_t now = 1'800'000'000'000;
  std::vector<upload_detail::UploadLine> lines;
  // Six hours are 21,600,000 ms: one more is too old, exactly that many is not. This leaves 1 +
  // 401 + 3 = 405 lines, five over the cap of 400. The three navigation lines go first, then the
  // two oldest others, which are the six-hour line and seq 10, so seq 11 is the first one kept.
  lines.push_back(row_at(now - 21'600'001, "Too old", 1));
  lines.push_back(row_at(now - 21'600'000, "Exactly six hours", 2));
  for (std::uint64_t i = 0; i < 401; ++i)
    lines.push_back(row_at(now - 1'000 + static_cast<std::int64_t>(i), "Answer", 10 + i));
  for (std::uint64_t i = 0; i < 3; ++i)
    lines.push_back(
        row_at(now - 500, i == 0 ? "User navigated to question " : "User navigated to question 7", 500 + i));
  // The input is turned round so that the ascending order checked at the end has to come from
  // trim_queue.
  std::reverse(lines.begin(), lines.end());

  auto t = upload_detail::trim_queue(std::move(lines), now);

  ASSERT_EQ(t.kept.size(), 400u);
  ASSERT_EQ(t.dropped.size(), 6u);  // the old one, 3 navigation lines, 2 oldest others
  std::vector<std::string> dropped;
  for (auto& d : t.dropped) dropped.push_back(d.row.action);
  EXPECT_EQ(std::count(dropped.begin(), dropped.end(), "Too old"), 1);
  EXPECT_EQ(std::count(dropped.begin(), dropped.end(), "Exactly six hours"), 1);
  EXPECT_EQ(std::count_if(dropped.begin(), dropped.end(), [](auto& a) { return a.starts_with("User navigated"); }), 3);
  EXPECT_EQ(t.kept.front().row.seq, 11u);
  for (std::size_t i = 1; i < t.kept.size(); ++i) EXPECT_LT(t.kept[i - 1].row.enqueued_at, t.kept[i].row.enqueued_at);
}

// A damaged line file may carry any stamp: ages stop at the limits instead of overflowing.
TEST(UploadTrim, ExtremeStampsSaturate) {
  constexpr std::int64_t lowest = std::numeric_limits<std::int64_t>::min();
  constexpr std::int64_t highest = std::numeric_limits<std::int64_t>::max();
  Row r;
  r.launch = "this-run";
  r.enqueued_at = lowest;
  r.mono_at = lowest;
  // The launch matches, so the run's own clock is used: 9000 minus the lowest value does not fit
  // into 64 bits and stops at the highest.
  EXPECT_EQ(upload_detail::row_age_ms(r, 12'000, 9'000, "this-run"), highest);
  r.enqueued_at = highest;
  r.mono_at = highest;
  // Here the difference falls below the lowest value, stops there, and is then raised to 0 like
  // other negative ages.
  EXPECT_EQ(upload_detail::row_age_ms(r, -12'000, -9'000, "this-run"), 0);

  std::vector<upload_detail::UploadLine> lines;
  lines.push_back(row_at(lowest, "From the dawn of time", 1));
  lines.push_back(row_at(highest, "From the far future", 2));
  // With `now` at -1000, subtracting the highest stamp leaves the 64-bit range. Wrapped round it
  // would look like a huge age and drop the line; held at the limit it counts as new and is kept.
  auto t = upload_detail::trim_queue(std::move(lines), -1'000);
  ASSERT_EQ(t.dropped.size(), 1u);
  EXPECT_EQ(t.dropped[0].row.seq, 1u);
  ASSERT_EQ(t.kept.size(), 1u);
  EXPECT_EQ(t.kept[0].row.seq, 2u);
}

TEST(UploadBody, AgeAttemptAndDroppedCount) {
  Row r;
  r.action = "Answer saved";
  r.enqueued_at = 10'000;
  r.mono_at = 1'000;
  r.launch = "this-run";
  // Within the same launch the age is 9000 - 1000 = 8000 from the run's own clock, which a changed
  // wall clock cannot disturb. For another launch that clock means nothing, so the wall clock
  // gives 12000 - 10000 = 2000.
  EXPECT_EQ(upload_detail::row_age_ms(r, 12'000, 9'000, "this-run"), 8'000) << "the clock of this run counts";
  EXPECT_EQ(upload_detail::row_age_ms(r, 12'000, 9'000, "earlier-run"), 2'000);
  EXPECT_EQ(upload_detail::row_age_ms(r, 5'000, 0, "earlier-run"), 0) << "never negative";

  // line_body() sets this when the body holds the dropped count, which tells the caller whether an
  // accepted line has reported it.
  bool carried = false;
  auto b = upload_detail::line_body(r, 2, 8'000, 5, carried);
  EXPECT_TRUE(carried);
  EXPECT_EQ(b, json::parse(R"({"action":"Answer saved","application":null,
                               "details":{"attempt":2,"queuedMs":8000,"outboxDropped":5}})"));
  // The page's own outboxDropped is left alone, unlike its queuedMs. The count of 5 was then not
  // sent, so `carried` must turn false again for it to go with a later line.
  r.details["outboxDropped"] = "page's";
  b = upload_detail::line_body(r, 1, 0, 5, carried);
  EXPECT_FALSE(carried);
  EXPECT_EQ(b["details"]["outboxDropped"], "page's");
  // With nothing dropped the key is left out instead of being sent as 0.
  b = upload_detail::line_body(Row{}, 1, 0, 0, carried);
  EXPECT_FALSE(carried);
  EXPECT_FALSE(b["details"].contains("outboxDropped"));
}

}  // namespace
